// Capture threads fed by the simulated caption device: pairs reach the list
// in order, filler pairs follow each pair at 59.94 and 60 frames per second,
// and stopping a channel while the remux looks pairs up is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Encoder/ClosedCaption/cclist.h"
#include "OS/zk_platform.h"
#include "ZelkorCc/cc_device.h"
#include "cc_sim_queue.h"

using namespace cctest;

// The remux's view of the input frame rate, set by the tests.
static std::atomic<int> s_frameRate{30};
static int frameRate(int) { return s_frameRate.load(); }
static u32 composite(u32) { return 0; }

namespace {

// Waits (bounded, generously) until the channel's list holds `count` nodes.
bool waitForNodes(int ch, u32 count)
{
    u64 deadline = OS_MonotonicUs() + 20 * 1000000ull;
    while (cclist_get_node_count(ch) < count) {
        if (OS_MonotonicUs() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<u8> pairs(int count, u8 base)
{
    std::vector<u8> v;
    for (int i = 0; i < count; ++i) {
        v.push_back((u8)(base + i));
        v.push_back((u8)(0xC0 + i));
    }
    return v;
}

class CcCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The decoder's real caption source over the simulated device, with
        // the frame rate the test chooses.
        static const CcListEnv env = {frameRate, composite, &CC_ADV7180};
        cclist_SetEnv(&env);
        ASSERT_GE(cc_OpenDev(), 0);
    }
    void TearDown() override
    {
        cclist_stop(0);
        cclist_stop(1);
    }
};

TEST_F(CcCapture, PairsReachTheListInOrder)
{
    s_frameRate = 30;
    replaceQueue(0, pairs(5, 0x10));
    ASSERT_EQ(0, cclist_reset(0, 1));
    ASSERT_TRUE(waitForNodes(0, 5));
    EXPECT_EQ("1\n", switchState(0)) << "capture switched on at the device";
    CCData d;
    ASSERT_EQ(1, cclist_get_ccdata(0, &d, 1, 0, 0));
    EXPECT_EQ(0x10, d.cc1);
    EXPECT_EQ(0xC0, d.cc2);
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(1, cclist_get_ccdata(0, &d, 0, 0, i));
        EXPECT_EQ(0x10 + i, d.cc1);
    }
    // Pairs arriving later are captured too.
    appendQueue(0, pairs(2, 0x30));
    ASSERT_TRUE(waitForNodes(0, 7));
    ASSERT_EQ(1, cclist_get_ccdata(0, &d, 0, 0, 6));
    EXPECT_EQ(0x31, d.cc1);

    ASSERT_EQ(0, cclist_stop(0));
    EXPECT_EQ("0\n", switchState(0)) << "capture switched off at the device";
    EXPECT_EQ(0u, cclist_get_node_count(0));
}

TEST_F(CcCapture, FillerPairFollowsEachPairAtSixtyFrames)
{
    struct Case {
        int rate;
        bool filler;
    };
    const Case cases[] = {{30, false}, {58, false}, {59, true}, {60, true}, {61, false}};
    for (const Case &c : cases) {
        s_frameRate = c.rate;
        // Stopped first, so that the last run's thread cannot take the new pairs.
        ASSERT_EQ(0, cclist_stop(1));
        replaceQueue(1, pairs(4, 0x41));
        ASSERT_EQ(0, cclist_reset(1, 1));
        u32 want = c.filler ? 8 : 4;
        ASSERT_TRUE(waitForNodes(1, want)) << c.rate;
        EXPECT_EQ(want, cclist_get_node_count(1)) << c.rate;
        CCData d;
        ASSERT_EQ(1, cclist_get_ccdata(1, &d, 1, 0, 0));
        for (u32 i = 1; i < want; ++i) {
            ASSERT_EQ(1, cclist_get_ccdata(1, &d, 0, 0, (int)i)) << c.rate;
            bool isFiller = c.filler && i % 2 == 1;
            EXPECT_EQ(isFiller ? 0x80 : 0x41 + (c.filler ? i / 2 : i), d.cc1) << c.rate << " node " << i;
            if (isFiller) {
                EXPECT_EQ(0x80, d.cc2);
            }
        }
    }
}

TEST_F(CcCapture, StopAndResetWhileTheRemuxLooksUp)
{
    s_frameRate = 60;
    std::vector<u8> many = pairs(100, 0x01);
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread remux([&] {
        int index = 0;
        while (!done.load()) {
            CCData d;
            int rc = cclist_get_ccdata(0, &d, index % 7 == 0, 0, index);
            if (rc == 1) ++found;
            ++index;
        }
    });
    for (int round = 0; round < 20; ++round) {
        replaceQueue(0, many);
        ASSERT_EQ(0, cclist_reset(0, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 3 == 0) {
            ASSERT_EQ(0, cclist_stop(0));
        }
    }
    ASSERT_EQ(0, cclist_reset(0, 1));
    replaceQueue(0, pairs(3, 0x01));
    ASSERT_TRUE(waitForNodes(0, 1));
    done = true;
    remux.join();
    ASSERT_EQ(0, cclist_stop(0));
    EXPECT_EQ(0u, cclist_get_node_count(0));
}

}  // namespace
