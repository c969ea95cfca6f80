// The card's status: slot from its pins, plug bitmap, chassis time and the
// chip temperature read through the runner.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// The raw IIO temperature reading that the code under test reads, placed under the test root.
const char kSensor[] = "/sys/bus/iio/devices/iio:device0/in_temp0_raw";

// Writes the same sysfs GPIO layout as the resource tests: the directory is pin + GPIO_LINUX_BASE,
// holding direction, edge and value files.
void setPin(u32 pin, int value)
{
    std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + GPIO_LINUX_BASE));
    zktest::MakeDirs(dir);
    zktest::WriteFile(dir + "/direction", "in\n");
    zktest::WriteFile(dir + "/edge", "none\n");
    zktest::WriteFile(dir + "/value", std::to_string(value) + "\n");
}

}  // namespace

TEST(Status, SlotFromThePinsReachesTheLogic)
{
    ASSERT_EQ(FPGA_Init(), 0);
    // The values 1, 0, 1 and 1 on bits 0 to 3 give 1 + 4 + 8 = 13.
    const int pins[4] = {1, 0, 1, 1};  // pins 40..43: bits 0..3
    for (int bit = 0; bit < 4; ++bit) setPin(40 + bit, pins[bit]);
    EXPECT_EQ(Status_Init(), 0);
    EXPECT_EQ(Status_GetSlotID(), 13);
    // Status_Init also writes the slot number into logic register 17.
    EXPECT_EQ(Logic_SimPeek(17), 13u);
    EXPECT_FALSE(Status_GetIPReqflag());
    EXPECT_EQ(Status_GetSubBoardPlugStatus(), 0);
}

TEST(Status, PlugBitmap)
{
    LogRecorder log;
    // 0x0005 has bits 0 and 2 set, so slots 0 and 2 are present, and the IP-communication flag
    // reports the same bitmap.
    Status_SetSubBoardPlugStatus(0x0005);
    EXPECT_EQ(Status_GetSubBoardIPCommflag(), 0x0005);
    const u8 present[16] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (u8 slot = 0; slot < 16; ++slot) EXPECT_EQ(Status_CheckSubBoardPlugExist(slot), present[slot]) << (int)slot;
    // Slot 16 is past the bitmap, so the check returns 0 and logs an out-of-range message.
    EXPECT_EQ(Status_CheckSubBoardPlugExist(16), 0);
    EXPECT_TRUE(log.Contains("SlotID out of range"));
}

TEST(Status, TemperatureReadings)
{
    struct Case {
        const char *text;
        bool reading;
        u32 celsius;
    };
    // The result is truncated toward zero. 2830 gives 348.2 - 273.15 = 75.05, so 75, and 4095
    // gives 230.7, so 230. 100 gives a value below zero and is refused. A trailing newline is
    // optional, but any other non-digit text, or a minus sign, is refused.
    const Case cases[] = {
        {"2500\n", true, 34},     // 2500 x 503.975 / 4096 - 273.15 = 34.45
        {"2830", true, 75},       {"4095\n", true, 230}, {"abc\n", false, 0},
        {"", false, 0},           {"12x\n", false, 0},   {"-5\n", false, 0},
        {"100\n", false, 0},  // below 0 degrees: no unsigned reading
    };
    for (const Case &c : cases) {
        zktest::WriteFile(zktest::RootPath(kSensor), c.text);
        // The output is preset to a non-zero value and is checked only when a reading is reported.
        u32 celsius = 12345;
        EXPECT_EQ(Status_ReadZynqTemperature(&celsius), c.reading) << c.text;
        if (c.reading) {
            EXPECT_EQ(celsius, c.celsius) << c.text;
        }
        // The XADC getter returns 0 whenever the reading fails.
        EXPECT_EQ(Status_GetZynqTemperatureByXADC(), c.celsius) << c.text;
    }
    // Once the sensor file is gone, the read fails even with a null output pointer.
    unlink(zktest::RootPath(kSensor).c_str());
    EXPECT_FALSE(Status_ReadZynqTemperature(nullptr));
}

// Without its addresses from the back board the card sends no temperature
// (an attempt would fail: no address is known yet).
TEST(Status, NoTemperatureReportBeforeTheAddresses)
{
    Status_SetIPReqflag(false);
    EXPECT_EQ(Status_SendTemperature(40), ZK_SUCCESS);
    Status_SetIPReqflag(true);
    EXPECT_EQ(Status_SendTemperature(40), ZK_ERR_SOCKET_CONNECT_FAIL);
}

TEST(Status, ChassisTimeSetsTheClock)
{
    // TZ is set to UTC so the date strings do not depend on the host. 1600000000 seconds is
    // 2020-09-13 12:26:40 UTC.
    setenv("TZ", "UTC", 1);
    zktest::ClearJournal();
    EXPECT_EQ(Status_SetSystemTime(0), 0);
    EXPECT_EQ(Status_SetSystemTime(1600000000), 0);
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"date -s \"1970-01-01 00:00:00\"", "date -s \"2020-09-13 12:26:40\""}));
}
