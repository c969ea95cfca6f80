// The remux's control without any stream: the logic entries it writes, the
// caption switch, what a reset starts, the wait for the encoder, stop
// requests seen in every wait, serialised starts, a reset that cannot stop
// the old thread, and the stop and recovery around an upgrade. Outside the
// card's namespace no stream can be opened, so a started thread waits for
// its encoder or retries its open until it is stopped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "ZelkorCc/cc_device.h"
#include "ZelkorCcUdp/cc_udp.h"
#include "stream_net.h"
#include "zk_test.h"

using namespace streamtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.2", 1), true);

// Remux threads of this process, by the name the kernel shows.
int remuxThreads()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/task");
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = zktest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        n += comm.rfind("zkCCUdpMainThr", 0) == 0;
    }
    closedir(dir);
    return n;
}

constexpr u32 ip(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }

// Channel 0 with an HDMI input and captions on: not through, so a reset
// starts its remux thread.
void captionsOn(u32 ch)
{
    web().InputSourceType[ch].value = PE_INPUT_HDMI;
    web().Status_HW_CCSwitch[ch].value = 1;
    live() = web();
}

void encoderGivesAStream(u32 ch)
{
    SimLogic_SetChannelMeter(254 + ch, 1500, 1200);
    ASSERT_EQ(Encode_RefleshEncodeStatus(ch), 0);
}

bool stoppedWithin(int ch, int ms)
{
    return WaitUntil(ms, [&] { return zkCCUDP_FindHandler(ch)->thread_status.load() == 0 && remuxThreads() == 0; });
}

class CcUdpControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        KeepCardLog();
        ASSERT_EQ(logic_OpenDevice(), 0);
        SimLogic_ResetTables();
        ASSERT_GE(cc_OpenDev(), 0);
        Parameter_Init();
        KeepCardLog();
    }
    void TearDown() override
    {
        zkCCUDP_Stop(0);
        zkCCUDP_Stop(1);
        EXPECT_TRUE(stoppedWithin(0, 10000));
        EXPECT_TRUE(stoppedWithin(1, 10000));
    }
};

TEST_F(CcUdpControl, LogicEntriesOfTheInternalStreams)
{
    zkCCUDP_SetOutputIP(0);
    zkCCUDP_SetOutputIP(1);
    zkCCUDP_SetOutputIP(2);
    auto cpu = SimLogic_TsipCpuEntries();
    ASSERT_EQ(cpu.size(), 4u) << "channel 2 writes nothing";
    EXPECT_EQ(cpu[0x206], (SimLogicRow{0, ip(227, 10, 20, 31)}));
    EXPECT_EQ(cpu[0x306], (SimLogicRow{0x01005E0A, 0x141Fu << 16 | 1234}));
    EXPECT_EQ(cpu[0x207], (SimLogicRow{0, ip(227, 10, 20, 31)}));
    EXPECT_EQ(cpu[0x307], (SimLogicRow{0x01005E0A, 0x141Fu << 16 | 1235}));
    EXPECT_EQ(zkCCUdpSetOutputIpMac(2, 1, 2, 3, 4), -1);
    EXPECT_EQ(SimLogic_TsipCpuEntries().size(), 4u);
    EXPECT_EQ(CardLogCount("Error channel = 2"), 1);

    EXPECT_EQ(zkUdp_IPConfigure(), 0);
    auto recv = SimLogic_RecvEntries();
    EXPECT_EQ(recv[252], (SimLogicRow{6666, ip(227, 10, 20, 66)}));
    EXPECT_EQ(recv[253], (SimLogicRow{7777, ip(227, 10, 20, 77)}));
}

TEST_F(CcUdpControl, CaptionSwitchOfTheRemux)
{
    struct Case {
        u32 source, sw;
        int want;
    };
    const Case cases[] = {{PE_INPUT_HDMI, 1, 1}, {PE_INPUT_HDMI, 0, 0}, {PE_INPUT_AV, 1, 1}, {PE_INPUT_SDI, 1, 0}};
    for (const Case &c : cases) {
        live().InputSourceType[1].value = c.source;
        live().Status_HW_CCSwitch[1].value = c.sw;
        EXPECT_EQ(zkCCUdp_GetCCSwitch(1), c.want) << c.source << "/" << c.sw;
    }
    EXPECT_EQ(zkCCUdp_GetCCSwitch(2), 0);
}

TEST_F(CcUdpControl, UnknownChannels)
{
    EXPECT_EQ(zkCCUDP_FindHandler(2), nullptr);
    EXPECT_EQ(zkCCUDP_FindHandler(1)->channel_id, 1);
    EXPECT_STREQ(zkCCUDP_FindHandler(1)->inputURL, "udp://227.10.20.31:1235");
    EXPECT_STREQ(zkCCUDP_FindHandler(1)->outputURL, "udp://227.10.20.77:7777?pkt_size=1316");
    EXPECT_EQ(zkCCUDP_StopFlag(2), 0);
    EXPECT_EQ(zkCCUDP_Reset(-1), ZKCCUDP_RESET_NO_CHANNEL);
    EXPECT_EQ(zkCCUDP_Stop(3), 1);
    EXPECT_EQ(zkCCUDP_GetInputFrameRate(2), 0);
    EXPECT_EQ(zkCCUdpStart(nullptr), -1);
    EXPECT_EQ(CardLogCount("channel id 2 is wrong"), 2);
}

TEST_F(CcUdpControl, ThroughModeStartsNoThread)
{
    // An SDI input, or captions off, leaves the stream through.
    struct Case {
        u32 source, sw;
    };
    for (const Case &c : {Case{PE_INPUT_SDI, 1}, Case{PE_INPUT_HDMI, 0}}) {
        web().InputSourceType[0].value = c.source;
        web().Status_HW_CCSwitch[0].value = c.sw;
        live() = web();
        SimLogic_ResetTables();
        EXPECT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
        EXPECT_EQ(zkCCUDP_FindHandler(0)->thread_status.load(), 0);
        EXPECT_EQ(remuxThreads(), 0);
        EXPECT_TRUE(SimLogic_TsipCpuEntries().empty()) << "no output entry for the remux";
    }
}

TEST_F(CcUdpControl, ResetStartsTheThreadAndAStopIsSeenWhileItWaitsForTheEncoder)
{
    captionsOn(0);
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(0);
    EXPECT_EQ(control->thread_status.load(), 1);
    EXPECT_EQ(control->udp_switch.load(), 1);
    EXPECT_EQ(control->cc_switch.load(), 1);
    EXPECT_EQ(remuxThreads(), 1);
    EXPECT_EQ(SimLogic_TsipCpuEntries().count(0x206), 1u) << "the logic sends the encoded stream";
    ASSERT_EQ(zkCCUDP_Stop(0), 1);
    EXPECT_EQ(control->udp_switch.load(), 0);
    EXPECT_EQ(control->cc_switch.load(), 0);
    // The whole wait is 21 x 500 ms (2.1 s scaled); the stop ends it before.
    EXPECT_TRUE(stoppedWithin(0, 10000));
    EXPECT_EQ(CardLogCount("wait total-rate times failed"), 0);
}

TEST_F(CcUdpControl, ZeroEncoderRateKeepsTheThreadWaitingUntilItIsStopped)
{
    captionsOn(1);
    ASSERT_EQ(zkCCUDP_Reset(1), ZKCCUDP_RESET_DONE);
    // Well past the 21 waits of 500 ms (2.1 s scaled) after which the wait
    // is said to be overdue: the thread still waits, without opening.
    EXPECT_TRUE(WaitUntil(10000, [] { return CardLogCount("Channel 1 udp thread wait total-rate times failed") == 1; }));
    SleepMs(1500);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(1);
    EXPECT_EQ(control->thread_status.load(), 1);
    EXPECT_EQ(control->udp_switch.load(), 1);
    EXPECT_EQ(remuxThreads(), 1);
    EXPECT_EQ(CardLogCount("Channel 1 udp thread wait total-rate times failed"), 1) << "said once";
    EXPECT_EQ(CardLogCount("Channel 1 udp thread u32TotalBite is < 0, need to wait"), 21) << "then silent";
    EXPECT_EQ(CardLogCount("zkCCInit is starting"), 0);
    EXPECT_TRUE(SimLogic_DDRRates().empty()) << "the open sets the pacing rate first; it never ran";
    // A stop still ends it within one slice of the wait.
    const u64 asked = NowMs();
    ASSERT_EQ(zkCCUDP_Stop(1), 1);
    EXPECT_TRUE(stoppedWithin(1, 2000));
    EXPECT_LT(NowMs() - asked, 2000u);
    EXPECT_EQ(control->udp_switch.load(), 0);
}

TEST_F(CcUdpControl, OpenIsRetriedThenTheThreadEnds)
{
    // Outside the card's namespace the internal streams cannot be opened.
    captionsOn(0);
    web().VID_EncodeRate[0].value = 2000;
    live() = web();
    encoderGivesAStream(0);
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    EXPECT_TRUE(stoppedWithin(0, 20000));
    EXPECT_EQ(CardLogCount("Channel 0 u32TotalBite is"), 1);
    EXPECT_EQ(CardLogCount("internal streams are reachable only"), 21);
    EXPECT_EQ(CardLogCount("Channel 0 zkCCInit 21 WaitCnt failed"), 1);
    EXPECT_EQ(SimLogic_DDRRates().count(8), 1u) << "entry 8 paces channel 0's remuxed stream";
}

TEST_F(CcUdpControl, TwoStartsAtOnceStartOneThread)
{
    captionsOn(0);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(0);
    std::atomic<int> started{0}, refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { (zkCCUdpStart(control) == 0 ? started : refused)++; });
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(remuxThreads(), 1);
    EXPECT_EQ(CardLogCount("zkCCUdpStart is running"), 3);
}

TEST_F(CcUdpControl, ResetReplacesARunningThread)
{
    captionsOn(0);
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    std::thread other([] { EXPECT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE); });
    EXPECT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    other.join();
    EXPECT_TRUE(WaitUntil(5000, [] { return remuxThreads() == 1; }));
    EXPECT_EQ(zkCCUDP_FindHandler(0)->thread_status.load(), 1);
}

TEST_F(CcUdpControl, ResetThatCannotStopTheOldThreadSaysSo)
{
    captionsOn(1);
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(1);
    // A thread that never ends: the record says one runs, none does.
    control->thread_status = 1;
    EXPECT_EQ(zkCCUDP_Reset(1), ZKCCUDP_RESET_NOT_STOPPED);
    EXPECT_EQ(CardLogCount("Error, reset udp thread[1] failed > max(10),thread_status[1]"), 1);
    EXPECT_EQ(remuxThreads(), 0) << "nothing else was done";
    EXPECT_TRUE(SimLogic_TsipCpuEntries().empty());
    control->thread_status = 0;
}

TEST_F(CcUdpControl, UpgradeStopsRunningThreadsAndRecoversThemAfterwards)
{
    captionsOn(0);
    captionsOn(1);
    ASSERT_EQ(zkCCUDP_Reset(0), ZKCCUDP_RESET_DONE);
    // Channel 1 does not run: an upgrade leaves it alone.
    zkCCUDP_StopByUpgrade();
    EXPECT_TRUE(stoppedWithin(0, 2000));
    zkCCUDP_StopByUpgrade();
    // Recovery restarts channel 0 once, and only channel 0.
    zkCCUDP_RecoverByUpgrade();
    EXPECT_EQ(zkCCUDP_FindHandler(0)->thread_status.load(), 1);
    EXPECT_EQ(zkCCUDP_FindHandler(1)->thread_status.load(), 0);
    EXPECT_TRUE(WaitUntil(5000, [] { return remuxThreads() == 1; }));
    zkCCUDP_Stop(0);
    EXPECT_TRUE(stoppedWithin(0, 2000));
    zkCCUDP_RecoverByUpgrade();
    EXPECT_EQ(zkCCUDP_FindHandler(0)->thread_status.load(), 0) << "the mark was cleared";
}

}  // namespace
