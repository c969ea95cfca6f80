// The hourly caption-chip refresh, with the hour scaled down.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "Encoder/ClosedCaption/cclist.h"
#include "OS/os.h"
#include "OS/zk_platform.h"

// Before anything reads the scale: an hour takes about a third of a second.
static const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.0001", 1), true);

static std::atomic<int> s_init[2];
static std::atomic<int> s_config[2];

static int countInit(int port)
{
    if (port >= 0 && port < 2) ++s_init[port];
    return 0;
}
static int countConfig(int port)
{
    if (port >= 0 && port < 2) ++s_config[port];
    return 1;
}
static int noCaptions(int, u8 *, u8 *) { return -1; }

// The decoder as this test sees it.
static const CCGetChip kCountingChip = {countInit, countConfig, noCaptions};

// Channel 1 takes SDI, channel 0 composite.
static u32 inputSource(u32 port) { return port == 1 ? 4 : 0; }
static int noFrameRate(int) { return 0; }
static const CcListEnv kEnv = {noFrameRate, inputSource, &kCountingChip};

namespace {

TEST(CcChipRefresh, ResetsTheChipOfNonSdiChannelsEveryHour)
{
    ASSERT_TRUE(s_scaled);
    cclist_SetEnv(&kEnv);
    ASSERT_NE(0u, Thread_NewDetach(cclist_timer_reset_ccChip, nullptr, "cclist_timer_reset_ccChip", __FILE__,
                                   __LINE__));
    u64 deadline = OS_MonotonicUs() + 60 * 1000000ull;
    while (s_config[0].load() < 2 && OS_MonotonicUs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(s_init[0].load(), 2);
    EXPECT_GE(s_config[0].load(), 2);
    EXPECT_EQ(0, s_init[1].load()) << "an SDI channel's decoder is left alone";
    EXPECT_EQ(0, s_config[1].load());
}

}  // namespace
