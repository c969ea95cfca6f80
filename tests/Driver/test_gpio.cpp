// GPIO pins through the simulated sysfs tree, and the board pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Driver/gpio.h"
#include "zk_test.h"

namespace {

std::string pinFile(u32 pin, const char *attribute)
{
    return zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + 906) + "/" + attribute);
}

// An exported input pin reading `value` (the text as the file holds it).
void setInput(u32 pin, const std::string &value)
{
    zktest::WriteFile(pinFile(pin, "direction"), "in\n");
    zktest::WriteFile(pinFile(pin, "edge"), "none\n");
    zktest::WriteFile(pinFile(pin, "value"), value);
}

std::vector<std::string> journalOf(u32 pin)
{
    std::vector<std::string> lines;
    std::string name = " gpio" + std::to_string(pin + 906) + " ";
    for (const auto &line : zktest::ReadLines(zktest::RootPath("/sim/gpio.journal"))) {
        size_t at = line.find(name);
        if (at != std::string::npos) lines.push_back(line.substr(at + 1));
    }
    return lines;
}

class Gpio : public ::testing::Test {
protected:
    void SetUp() override
    {
        GPIO_SimSetJournal(true);
        unlink(zktest::RootPath("/sim/gpio.journal").c_str());
    }
};

}  // namespace

TEST_F(Gpio, InvalidPin)
{
    EXPECT_EQ(GPIO_GetLinuxGPIONum(128), 1034u);
    EXPECT_EQ(GPIO_GetLinuxGPIONum(129), 0u);
    u32 value = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GPIO_CreateGPIOController(129), 1);
    EXPECT_EQ(GPIO_SetGPIODirection(129, GPIO_OUT), 1);
    EXPECT_EQ(GPIO_SetGpio(129, 1), 1);
    EXPECT_EQ(GPIO_GetGpio(129, &value), 1);
    std::string out = testing::internal::GetCapturedStdout();
    size_t count = 0;
    for (size_t at = out.find("GPIO index 129 is error!"); at != std::string::npos;
         at = out.find("GPIO index 129 is error!", at + 1))
        ++count;
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(value, 7u);
}

// Export makes the pin's directory; reads take exactly "digit\n".
TEST_F(Gpio, ExportAndRead)
{
    EXPECT_EQ(GPIO_CreateGPIOController(40), 0);
    EXPECT_EQ(zktest::ReadFile(pinFile(40, "direction")), "in\n");
    EXPECT_EQ(zktest::ReadFile(pinFile(40, "value")), "0\n");
    // Exporting again is harmless.
    EXPECT_EQ(GPIO_CreateGPIOController(40), 0);

    u32 value = 9;
    zktest::WriteFile(pinFile(40, "value"), "1\n");
    EXPECT_EQ(GPIO_GetGpio(40, &value), 0);
    EXPECT_EQ(value, 1u);
    zktest::WriteFile(pinFile(40, "value"), "1");
    value = 9;
    EXPECT_EQ(GPIO_GetGpio(40, &value), 8);
    EXPECT_EQ(value, 9u);

    EXPECT_EQ(GPIO_SetGPIODirection(40, 2), 4);
    EXPECT_EQ(GPIO_SetGPIODirection(41, GPIO_IN), 2);
}

// Setting an output writes its level once: "high"/"low" to direction the
// first time, the value alone afterwards; a repeated "set high" never
// passes through low.
TEST_F(Gpio, OutputLevelsWriteOnce)
{
    EXPECT_EQ(GPIO_SetGpio(44, 1), 0);
    EXPECT_EQ(zktest::ReadFile(pinFile(44, "direction")), "out\n");
    EXPECT_EQ(zktest::ReadFile(pinFile(44, "value")), "1\n");
    EXPECT_EQ(GPIO_SetGpio(44, 1), 0);
    EXPECT_EQ(GPIO_SetGpio(44, 5), 0);
    EXPECT_EQ(GPIO_SetGpio(44, 0), 0);
    EXPECT_EQ(zktest::ReadFile(pinFile(44, "value")), "0\n");
    EXPECT_EQ(journalOf(44), (std::vector<std::string>{"gpio950 export", "gpio950 direction high", "gpio950 value 1",
                                                       "gpio950 value 1", "gpio950 value 0"}));

    // An input pin turned output starts at the level asked for.
    setInput(45, "1\n");
    EXPECT_EQ(GPIO_SetGpio(45, 0), 0);
    EXPECT_EQ(journalOf(45), (std::vector<std::string>{"gpio951 direction low"}));
    // The simulated kernel refuses a value written to an input.
    setInput(46, "0\n");
    EXPECT_EQ(GPIO_WriteAttr(46, "value", "1"), -1);
    EXPECT_EQ(zktest::ReadFile(pinFile(46, "value")), "0\n");
}

TEST_F(Gpio, BoardPins)
{
    setInput(16, "1\n");
    setInput(32, "0\n");
    setInput(24, "1\n");
    PIN_ForgetHWVerSion();
    EXPECT_EQ(PIN_GetHWVerSion(), 5u);
    // The straps are read once: later calls touch no pin.
    unlink(zktest::RootPath("/sim/gpio.journal").c_str());
    setInput(32, "1\n");
    EXPECT_EQ(PIN_GetHWVerSion(), 5u);
    EXPECT_TRUE(journalOf(16).empty() && journalOf(32).empty() && journalOf(24).empty());
    PIN_ForgetHWVerSion();
    EXPECT_EQ(PIN_GetHWVerSion(), 7u);
    setInput(40, "1\n");
    setInput(41, "0\n");
    setInput(42, "1\n");
    setInput(43, "1\n");
    EXPECT_EQ(PIN_GetSlot(), 13);
    // A pin that cannot be read repeats the one read before it.
    setInput(41, "0");
    setInput(42, "0\n");
    setInput(43, "0\n");
    EXPECT_EQ(PIN_GetSlot(), 3);
}
