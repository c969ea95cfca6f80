// Signal-lock pin events of the SDI card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "Driver/pin_event.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

std::string valueFile(int pin) { return zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + 906) + "/value"); }

void setLevel(int pin, int level) { zktest::WriteFile(valueFile(pin), level ? "1\n" : "0\n"); }

void clearRestarts()
{
    for (u32 channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 5; ++i) Encode_SetEncodeChannelReset(channel, 0);
}

// A manual clock for the handler: each wait moves the pin to its next
// scripted reading (the settling wait to the first one).
int s_pin = 29;
std::vector<int> s_script;
size_t s_next = 0;
std::vector<u32> s_waits;

void scriptedSleep(u32 milliseconds)
{
    s_waits.push_back(milliseconds);
    if (s_next < s_script.size()) setLevel(s_pin, s_script[s_next++]);
}

size_t countOf(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class PinEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = stPinEvent;
        ASSERT_EQ(registerGpioEvent(&table), 0);
        ASSERT_GE(table.pinEventfd[0], 0);
        ASSERT_GE(table.pinEventfd[1], 0);
        clearRestarts();
        PinEvent_SetSleep(scriptedSleep);
    }
    void TearDown() override
    {
        PinEvent_SetSleep(nullptr);
        table.closeGpioEventfd(&table);
    }
    // Runs the handler for `pin` over the scripted readings; returns how
    // many readings it logged.
    size_t run(int index, int pin, const std::vector<int> &readings)
    {
        s_pin = pin;
        s_script = readings;
        s_next = 0;
        s_waits.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(HandlerSignalLockEvent(&table, index), 0);
        return countOf(testing::internal::GetCapturedStdout(), "SignalLockVal[");
    }
    PinEvent table;
};

}  // namespace

// The pins come up as rising-edge inputs.
TEST_F(PinEvents, Registration)
{
    for (int pin : {29, 35}) {
        std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + 906));
        EXPECT_EQ(zktest::ReadFile(dir + "/direction"), "in\n");
        EXPECT_EQ(zktest::ReadFile(dir + "/edge"), "rising\n");
    }
    EXPECT_EQ(registerGpioEvent(nullptr), -1);
    EXPECT_EQ(table.clearGpioEvent(&table, 5), -1);
    EXPECT_EQ(table.handleGpioEvent(&table, 5), -1);
    PinEvent closed = stPinEvent;
    EXPECT_EQ(HandlerSignalLockEvent(&closed, 0), -1);
    EXPECT_EQ(HandlerSignalLockEvent(nullptr, 0), -1);
}

TEST_F(PinEvents, ConfirmingReadings)
{
    struct Case {
        const char *name;
        std::vector<int> readings;
        bool restart;
        size_t logged;
    } cases[] = {
        {"1 0 1 0 1 1: restart at the fifth", {1, 0, 1, 0, 1, 1}, true, 5},
        {"1 1 0 0 0 0: no restart", {1, 1, 0, 0, 0, 0}, false, 6},
        {"1 1 1: restart at the third", {1, 1, 1, 1, 1, 1}, true, 3},
        {"0 0 0 0 0 0", {0, 0, 0, 0, 0, 0}, false, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRestarts();
        EXPECT_EQ(run(0, 29, c.readings), c.logged);
        EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), c.restart ? 1u : 0u);
        EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 0u);
        // A settling wait, then the readings spaced apart.
        ASSERT_EQ(s_waits.size(), c.logged);
        EXPECT_EQ(s_waits[0], PIN_EVENT_SETTLE_MS);
        for (size_t i = 1; i < s_waits.size(); ++i) EXPECT_EQ(s_waits[i], PIN_EVENT_READING_GAP_MS);
    }
}

// Pin 35 is channel 1; a restart already pending is not asked for again.
TEST_F(PinEvents, ChannelsAndPendingRestarts)
{
    run(1, 35, {1, 1, 1});
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    run(1, 35, {1, 1, 1});
    // One request taken back leaves none: the second event asked nothing.
    Encode_SetEncodeChannelReset(1, 0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 0u);
}

// The watcher thread: a lock pin already high at start-up restarts
// nothing; a rising edge restarts its own channel only.
TEST(PinEventThread, EdgesReachTheHandler)
{
    clearRestarts();
    zktest::MakeDirs(zktest::RootPath("/sys/class/gpio/gpio935"));
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio935/direction"), "in\n");
    zktest::WriteFile(zktest::RootPath("/sys/class/gpio/gpio935/edge"), "none\n");
    setLevel(29, 1);
    Thread_NewDetach(PinInternet_TaskStart, nullptr, "PinInternet_TaskStart", __FILE__, __LINE__);
    for (int i = 0; i < 500 && (stPinEvent.pinEventfd[0] < 0 || stPinEvent.pinEventfd[1] < 0); ++i) usleep(10000);
    ASSERT_GE(stPinEvent.pinEventfd[1], 0);
    usleep(300000);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    // A rising edge on pin 35 (repeated until the watcher has seen one).
    bool restarted = false;
    for (int attempt = 0; attempt < 20 && !restarted; ++attempt) {
        setLevel(35, 0);
        usleep(50000);
        setLevel(35, 1);
        for (int i = 0; i < 50 && !restarted; ++i) {
            usleep(10000);
            restarted = Encode_IsEncodeChannelNeedReset(1) != 0;
        }
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    // A falling edge is not watched; the next rising one is.
    setLevel(29, 0);
    usleep(200000);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    restarted = false;
    for (int attempt = 0; attempt < 20 && !restarted; ++attempt) {
        setLevel(29, 1);
        for (int i = 0; i < 50 && !restarted; ++i) {
            usleep(10000);
            restarted = Encode_IsEncodeChannelNeedReset(0) != 0;
        }
        if (!restarted) {
            setLevel(29, 0);
            usleep(50000);
        }
    }
    EXPECT_TRUE(restarted);
}
