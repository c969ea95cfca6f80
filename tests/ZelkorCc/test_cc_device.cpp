// The caption device wrappers against the simulated device.
#include <gtest/gtest.h>

#include "ZelkorCc/cc_device.h"
#include "cc_sim_queue.h"

using namespace cctest;

namespace {

// Reads one frame from channel ch. On success it expects exactly two bytes and copies them to a
// and b. On failure a and b are left as they were, and the -1 is returned.
int readPair(int ch, u8 &a, u8 &b)
{
    adv7180_cc_frame_st frame{};
    frame.chipIndex = (u32)ch;
    int rc = cc_GetCCFrame(&frame);
    if (rc == 0) {
        EXPECT_EQ(2u, frame.CCDataLen);
        a = frame.CCData[0];
        b = frame.CCData[1];
    }
    return rc;
}

// This relies on gtest running the tests of this file in the order they are written. With no
// handle open, every wrapper returns -1.
TEST(CcDevice, ClosedDeviceRefusesEverything)
{
    // Runs first: nothing has opened the device in this process yet.
    ASSERT_LT(cc_GetDevHandler(), 0);
    adv7180_cc_frame_st frame{};
    EXPECT_EQ(-1, cc_GetCCFrame(&frame));
    EXPECT_EQ(-1, cc_SetCCSwitch(0, 1));
    EXPECT_EQ(-1, cc_GetCCPacketNumber(0));
    EXPECT_EQ(-1, cc_BindEventFd(0, 3));
    // The card's implementation looks for its node under the root, where there is none.
    EXPECT_LT(g_ccDeviceCard.open(), 0);
}

// Channel 0 holds three pairs and channel 1 holds one.
TEST(CcDevice, PairsComeOutInOrderWhileCaptureIsOn)
{
    ASSERT_GE(cc_OpenDev(), 0);
    EXPECT_EQ(cc_GetDevHandler(), cc_OpenDev()) << "opening again keeps one handle";
    replaceQueue(0, {0x94, 0x20, 0x94, 0x20, 0xC8, 0xC5});
    replaceQueue(1, {0x15, 0x2C});
    u8 a = 0, b = 0;
    EXPECT_EQ(-1, readPair(0, a, b)) << "capture is off";
    // The pair count is reported even while capture is off.
    EXPECT_EQ(3, cc_GetCCPacketNumber(0));

    ASSERT_EQ(0, cc_SetCCSwitch(0, 1));
    EXPECT_EQ("1\n", switchState(0));
    // Each read takes the next pair in order, and the count drops by one.
    ASSERT_EQ(0, readPair(0, a, b));
    EXPECT_EQ(0x94, a);
    EXPECT_EQ(0x20, b);
    EXPECT_EQ(2, cc_GetCCPacketNumber(0));
    ASSERT_EQ(0, readPair(0, a, b));
    ASSERT_EQ(0, readPair(0, a, b));
    EXPECT_EQ(0xC8, a);
    EXPECT_EQ(0xC5, b);
    EXPECT_EQ(-1, readPair(0, a, b)) << "queue drained";
    EXPECT_EQ(-1, readPair(1, a, b)) << "channel 1 is still off";

    // Three bytes make one whole pair. The trailing 0x13 is never returned.
    appendQueue(0, {0x80, 0x80, 0x13});  // a pair and half of the next
    ASSERT_EQ(0, readPair(0, a, b));
    EXPECT_EQ(0x80, a);
    EXPECT_EQ(-1, readPair(0, a, b)) << "half a pair is not a frame";

    replaceQueue(0, {0x11, 0x22});
    // Replacing the queue also resets the read position.
    ASSERT_EQ(0, readPair(0, a, b)) << "a new queue is read from its start";
    EXPECT_EQ(0x11, a);

    ASSERT_EQ(0, cc_SetCCSwitch(0, 0));
    EXPECT_EQ("0\n", switchState(0));
}

// Only channels 0 and 1 are valid here. Index 2, index −1 and a chip index of 5 are refused.
TEST(CcDevice, BadArguments)
{
    ASSERT_GE(cc_OpenDev(), 0);
    EXPECT_EQ(-1, cc_GetCCPacketNumber(2));
    EXPECT_EQ(-1, cc_GetCCPacketNumber(-1));
    EXPECT_EQ(-1, cc_SetCCSwitch(2, 1));
    // Channel 7 is refused. Binding and then closing on channel 1 succeeds.
    EXPECT_EQ(-1, cc_CloseEventFd(7));
    EXPECT_EQ(-1, cc_GetCCFrame(nullptr));
    adv7180_cc_frame_st frame{};
    frame.chipIndex = 5;
    EXPECT_EQ(-1, cc_GetCCFrame(&frame));
    EXPECT_EQ(0, cc_BindEventFd(1, 9));
    EXPECT_EQ(0, cc_CloseEventFd(1));
}

}  // namespace
