// The supervision on a simulated card with scaled time and a manual card
// clock: restart requests coalescing, the gate, stable and unstable input
// formats (scripted receiver and the simulated ADV7842), the rate watchdog
// on fresh samples only, the bounded recovery of a dead module, the HDMI
// audio-format debounce, the upgrade pause, and the channel start's own
// decisions. No module answers here (their versions are known), except
// where a test says so.
//
// Every test runs in a process of its own (one ctest entry per test): the
// supervision thread of the upgrade test runs until its process ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ADDecode/ad_decode.h"
#include "ADDecode/ad_decode_internal.h"
#include "ADDecode/sim_adv7842.h"
#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "Encoder/encode/encode_internal.h"
#include "SIprocess/sip.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "encode_test.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace encodetest;
using namespace oxbintest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.02", 1), true);

Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }
Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }

void clearPending(u32 ch)
{
    for (int i = 0; i < 6; ++i) Encode_SetEncodeChannelReset(ch, 0);
}

bool waitFor(int realMs, const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Supervision : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        StartCard(kBoardHdmi);
        SilenceEncoderAlarms();  // no back board here
        UseScriptedReceiver();
        // The modules' versions are known: the version report asks nothing.
        Resource_SetOxbinVersion(0, 0x010000);
        if (KnowsModule1()) Resource_SetOxbinVersion(1, 0x010000);
        ClearLog();
        ClearPinJournal();
    }
    virtual bool KnowsModule1() const { return true; }
};

// Module 1's version was never learnt, and its line never opened.
class SupervisionOfAnUnknownModule : public Supervision {
protected:
    bool KnowsModule1() const override { return false; }
};

}  // namespace

TEST_F(Supervision, RestartRequestsCoalesce)
{
    for (int i = 0; i < 6; ++i) Encode_SetEncodeChannelReset(0, 1);
    EXPECT_EQ(LogCount("port-0 need reset 5 times"), 2);
    EXPECT_EQ(LogCount("port-0 need reset 6 times"), 0);
    Encode_SetEncodeChannelReset(2, 1);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(2), 0u);

    // One start per pass, each taking one request back.
    for (int pass = 1; pass <= 5; ++pass) {
        EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u) << pass;
        Encode_SupervisionPass();
        EXPECT_EQ(LogCount("Configurate Encode[0] Start"), pass);
        EXPECT_EQ(LogCount("port-0 still need reset " + std::to_string(5 - pass) + " times"), 1);
    }
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 5);
    EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 0);

    // A lowering with nothing pending tells -1 and leaves nothing pending.
    Encode_SetEncodeChannelReset(0, 0);
    EXPECT_EQ(LogCount("port-0 still need reset -1 times"), 1);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    Encode_SetEncodeChannelReset(0, 1);
    EXPECT_EQ(LogCount("port-0 need reset 1 times"), 2);
}

TEST_F(Supervision, NoCheckWhileTheGateIsClosed)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        ASSERT_EQ(Encode_SetCheckSwitch(0), 0);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Encode_SetCheckSwitch(1), 0);
    });
    ASSERT_TRUE(waitFor(2000, [&] { return held.load(); }));
    EXPECT_EQ(Encode_GetCheckSwitch(), 0u);
    for (int i = 0; i < 3; ++i) {
        Encode_RefleshEncodeStatus(0);  // fresh low-rate samples too
        Encode_Check(0);
    }
    EXPECT_EQ(Scripted(0).formatReads.load(), 0u);
    EXPECT_EQ(live().VID_InputResolution[0].value, 12u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    EXPECT_EQ(LogCount("work is abnormal"), 0);
    release = true;
    holder.join();

    EXPECT_EQ(Encode_GetCheckSwitch(), 1u);
    Encode_Check(0);
    EXPECT_EQ(Scripted(0).formatReads.load(), 2u);
    EXPECT_EQ(live().VID_InputResolution[0].value, 7u);
    EXPECT_EQ(web().VID_InputResolution[0].value, 7u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    // The check gives the gate back.
    EXPECT_EQ(Encode_GetCheckSwitch(), 1u);
}

TEST_F(Supervision, UnstableFormatNeverRestarts)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Scripted(0).other = ENCODER_HDHDMI_RES1920x1080_50p;
    Scripted(0).alternate = true;
    for (int i = 0; i < 5; ++i) Encode_Check(0);
    EXPECT_EQ(LogCount("Error: Input Signal[0] is unstable, [7] -> [8]"), 5);
    EXPECT_EQ(live().VID_InputResolution[0].value, 12u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    // Once it holds, one restart, and no more while it holds.
    Scripted(0).alternate = false;
    for (int i = 0; i < 4; ++i) Encode_Check(0);
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [12] -> [7]"), 1);
    EXPECT_EQ(LogCount("port-0 need reset 1 times"), 1);
    EXPECT_EQ(LogCount("port-0 need reset 2 times"), 0);
    EXPECT_EQ(Encode_GetEncodeParams(0)->stEncodeStatus.u32VideoInputResolution, 7u);

    Scripted(0).format = ENCODER_HDHDMI_RES1280x720_50p;
    Encode_Check(0);
    Encode_Check(0);
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [7] -> [4]"), 1);
    EXPECT_EQ(LogCount("port-0 need reset 2 times"), 1);
    EXPECT_EQ(LogCount("port-1 need reset"), 0);
}

TEST_F(Supervision, StableChangesOfTheSimulatedReceiver)
{
    ad_registry_clear();
    SimAdv7842_Create(0);
    SimAdv7842_Create(1);
    SimHdmiInput input;
    input.format = ENCODER_HDHDMI_RES1920x1080_60i;
    SimAdv7842_SetInput(0, input);
    SimHdmiInput none;
    none.cable = false;
    none.format = ENCODER_HDHDMI_No_Video;
    SimAdv7842_SetInput(1, none);
    ASSERT_EQ(ad_register_all(), 0);
    ClearLog();

    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [12] -> [1]"), 1);
    EXPECT_EQ(live().VID_InputResolution[0].value, 1u);
    EXPECT_EQ(live().InputHDMISignalType[0].value, 1u);  // HDMI, as the receiver tells
    EXPECT_EQ(live().VID_InputResolution[1].value, 12u);
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    input.format = ENCODER_HDHDMI_RES1280x720_50p;
    SimAdv7842_SetInput(0, input);
    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [1] -> [4]"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 2);
    EXPECT_STREQ(Encode_GetEncodeParams(0)->stEncodeStatus.OutputResDescriptor, "1280x720_50p");

    SimAdv7842_SetInput(0, none);
    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Input Resolution[0] Modify, [4] -> [12]"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 3);
    EXPECT_EQ(LogCount("is unstable"), 0);
}

// The start fits the level before the module gets it; a level the status
// refresh fits under a module that runs the unfit level restarts the
// channel once, and a level edited since the last start is left to the
// start its edit asks for.
TEST_F(Supervision, LevelFittedToThePictureReachesTheModule)
{
    // Level 1 on an SD picture chosen from 1080 lines.
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60i;
    live().VID_StandardMode[0].value = 1;
    live().OutputVideoResWidth[0].value = 720;
    live().OutputVideoResHeighth[0].value = 480;
    live().OutputVideoResFrameRate[0].value = 30;
    live().OutputVideoResScanType[0].value = 0;
    live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = 6;
    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    ASSERT_EQ(LogCount("Configurate Encode[0] Start"), 1);
    EXPECT_EQ(Oxbin_Gethandler()->VID_VideoLevel[0].value, 0u);  // 1
    ClearLog();

    // The picture becomes the input's 1080 lines without a restart asked
    // for: the next check fits the level and restarts the channel, once.
    live().VID_StandardMode[0].value = 0;
    Encode_Check(0);
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(web().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(LogCount("Port-0 module runs H.264 level code 6"), 1);
    EXPECT_EQ(LogCount("port-0 need reset 1 times"), 1);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 1);
    EXPECT_EQ(Oxbin_Gethandler()->VID_VideoLevel[0].value, 11u);  // 4
    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 1);

    // An edited level (the refresh thread asks for the start) is fitted by
    // the check without a second restart, and by the start if it comes first.
    live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = 7;
    Encode_Check(0);
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = 0;
    ASSERT_EQ(Encode_Start(0), 0);
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(web().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(Oxbin_Gethandler()->VID_VideoLevel[0].value, 11u);
    EXPECT_EQ(LogCount("channel 1: H.264 level 3 cannot carry a 1920-pixel-wide picture; level 4 is used"), 1);
    Encode_Check(0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    EXPECT_EQ(LogCount("channel 1: H.264 level 3 cannot carry"), 1);
    EXPECT_EQ(LogCount("module runs H.264 level"), 1);
}

// Output TS indexes for which the SI store holds an SDT.
std::set<u32> streamsWithAnSdt()
{
    std::set<u32> streams;
    const SIPacket_t *store = SSD_GetSIPacketParam();
    for (const SIPacketInfo_t &e : store->arstSIPacketInfo)
        if (e.stList.u8ValidFlag == 1 && e.u16PID == 0x11) streams.insert(e.u16OutTSIndex);
    return streams;
}

TEST_F(Supervision, VideoAppearingOrGoingRebuildsTheTables)
{
    // Streams through (captions off): the card builds their SDT while they
    // have video. The model comes from the parameters, with no video yet.
    for (u32 ch = 0; ch < 2; ++ch) {
        live().InputSourceType[ch].value = web().InputSourceType[ch].value = PE_INPUT_HDMI;
        live().Status_HW_CCSwitch[ch].value = web().Status_HW_CCSwitch[ch].value = 0;
    }
    ASSERT_EQ(TSP_Init(), ZK_SUCCESS);
    EXPECT_EQ(streamsWithAnSdt(), std::set<u32>{});
    auto checks = [] {
        Encode_Check(0);
        Encode_Check(1);
    };
    checks();
    EXPECT_EQ(streamsWithAnSdt(), std::set<u32>{});
    EXPECT_EQ(LogCount("rebuild tables"), 2) << "once at the first formats read";

    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60i;
    checks();
    EXPECT_EQ(streamsWithAnSdt(), std::set<u32>{0});
    EXPECT_EQ(LogCount("Port-0 video present, rebuild tables"), 1);
    Scripted(1).format = ENCODER_HDHDMI_RES1280x720_50p;
    checks();
    EXPECT_EQ(streamsWithAnSdt(), (std::set<u32>{0, 1}));
    // Another format with video, or the same again, changes no table.
    Scripted(0).format = ENCODER_HDHDMI_RES1280x720_60p;
    checks();
    checks();
    EXPECT_EQ(LogCount("rebuild tables"), 4);

    Scripted(0).format = ENCODER_HDHDMI_No_Video;
    checks();
    EXPECT_EQ(streamsWithAnSdt(), std::set<u32>{1});
    EXPECT_EQ(LogCount("Port-0 video gone, rebuild tables"), 2) << "at the first format and now";
    // An unstable input decides nothing.
    Scripted(1).alternate = true;
    Scripted(1).other = ENCODER_HDHDMI_No_Video;
    checks();
    EXPECT_EQ(streamsWithAnSdt(), std::set<u32>{1});
    EXPECT_EQ(LogCount("rebuild tables"), 5);
}

TEST_F(Supervision, ReceiverFatalErrorAsksForARestart)
{
    Scripted(1).fatal = true;
    Encode_Check(1);
    EXPECT_EQ(LogCount("Port-1 ad is abnormal, need reset"), 1);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
}

// A rate sample the main loop took since the last check is the only thing
// the watchdog judges: without samples it never restarts anything.
TEST_F(Supervision, RateWatchdogJudgesFreshSamplesOnly)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_Check(0);
    clearPending(0);
    // No back board, no refresh: the stale zero rate says nothing.
    for (int i = 0; i < 30; ++i) Encode_Check(0);
    EXPECT_EQ(LogCount("work is abnormal"), 0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    // Ten fresh low samples, each seen by several checks, count ten.
    for (int sample = 1; sample <= 10; ++sample) {
        ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
        for (int i = 0; i < 3; ++i) Encode_Check(0);
        EXPECT_EQ(LogCount("Port-0 work is abnormal, error count (" + std::to_string(sample) + ")"), 1);
    }
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    // A sample with rate clears the count.
    SimLogic_SetPidMeter(254, Encode_GetEncodeParams(0)->stTsPid.u32VideoPid, 100);
    ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
    Encode_Check(0);
    SimLogic_SetPidMeter(254, Encode_GetEncodeParams(0)->stTsPid.u32VideoPid, 0);
    ClearLog();
    for (int sample = 1; sample <= 10; ++sample) {
        ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
        Encode_Check(0);
    }
    EXPECT_EQ(LogCount("Port-0 work is abnormal, error count (10)"), 1);
    EXPECT_EQ(LogCount("abnormal, need reset"), 0);
    // The eleventh restarts; no module answers its probes here, so it is
    // also declared fatal.
    ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
    Encode_Check(0);
    EXPECT_EQ(LogCount("Port-0 work is abnormal, need reset"), 1);
    EXPECT_EQ(LogCount("Port-0 encoder is abnormal, need reset"), 1);
    EXPECT_EQ(Encode_GetChannelFatalErr(0), 1u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 0u);
}

TEST_F(Supervision, NoVideoClearsTheWatchdog)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_Check(0);
    for (int sample = 0; sample < 8; ++sample) {
        ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
        Encode_Check(0);
    }
    EXPECT_EQ(LogCount("error count (8)"), 1);
    Scripted(0).format = ENCODER_HDHDMI_No_Video;
    ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
    Encode_Check(0);
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_Check(0);
    ClearLog();
    for (int sample = 1; sample <= 10; ++sample) {
        ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
        Encode_Check(0);
    }
    // Counted afresh from 1: eleven would have restarted the channel.
    EXPECT_EQ(LogCount("error count (10)"), 1);
    EXPECT_EQ(LogCount("error count (11)"), 0);
    EXPECT_EQ(LogCount("work is abnormal, need reset"), 0);
}

// A module that never answers is probed once per pass, every 3 s of card
// time, twenty times; the other channel is checked on every pass meanwhile
// and the channel starts once the recovery is over.
TEST_F(Supervision, RecoveryOfADeadModuleIsBounded)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_SetEncodeChannelReset(1, 1);
    Encode_SetChannelFatalErr(1, 1);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("port-1 reset encoder-chip because fatal error"), 1);
    EXPECT_TRUE(Encode_IsRecovering(1));
    const std::vector<std::string> levels = PinLevels(OXBIN_RESET_PIN_CH1);
    ASSERT_GE(levels.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(levels.end() - 3, levels.end()), (std::vector<std::string>{"1", "0", "1"}));
    EXPECT_TRUE(PinLevels(OXBIN_RESET_PIN_CH0).empty());

    // No probe before its time.
    const int failedBefore = LogCount("[port1]get firm version failed");
    for (int i = 0; i < 3; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("[port1]get firm version failed"), failedBefore);

    for (u32 probe = 1; probe <= 20; ++probe) {
        const u32 readsBefore = Scripted(0).formatReads.load();
        AdvanceClockMs(3000);
        Encode_SupervisionPass();
        EXPECT_EQ(LogCount("Port-1 is reset ...(" + std::to_string(probe) + ")"), 1);
        EXPECT_EQ(Scripted(0).formatReads.load(), readsBefore + 2) << "channel 0 checked on pass " << probe;
        EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 0);
        EXPECT_EQ(Encode_GetChannelFatalErr(1), 1u);
    }
    EXPECT_EQ(LogCount("[port1]get firm version failed"), failedBefore + 20);
    AdvanceClockMs(3000);
    Encode_SupervisionPass();
    EXPECT_EQ(LogCount("Port-1 reconfiguration failed"), 1);
    EXPECT_FALSE(Encode_IsRecovering(1));
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 0u);
    // The pending start runs once the recovery is over.
    EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 1);
    EXPECT_EQ(LogCount("Port-1 is reset ...(21)"), 0);
}

// The version report reads the modules whose version is unknown; a module
// that is being recovered, or did not answer, is left alone until it does.
TEST_F(SupervisionOfAnUnknownModule, VersionReportWaitsForASilentModule)
{
    Encode_Check(0);
    EXPECT_EQ(LogCount("port1 get firmware version failed"), 1);
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 1u);
    Encode_SupervisionPass();  // checks (two reports), then the recovery begins
    EXPECT_TRUE(Encode_IsRecovering(1));
    const int reports = LogCount("port1 get firmware version failed");
    for (int i = 0; i < 21; ++i) {
        AdvanceClockMs(3000);
        Encode_SupervisionPass();
    }
    EXPECT_FALSE(Encode_IsRecovering(1));
    for (int i = 0; i < 5; ++i) Encode_SupervisionPass();
    EXPECT_EQ(LogCount("port1 get firmware version failed"), reports);
    EXPECT_EQ(Encode_GetChannelFatalErr(1), 0u);
}

TEST_F(Supervision, HdmiAudioFormatDebounce)
{
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    live().IsAC3PassthroughPriority.value = 1;
    Logic_SimPoke(1092, 0x80000000u);  // channel 0's input audio: AC-3
    Logic_SimPoke(1094, 1);             // the logic's output audio: PCM on channel 0
    Encode_Check(0);  // the new format's restart resets the debounce
    clearPending(0);
    EncodeStatus &status = Encode_GetEncodeParams(0)->stEncodeStatus;
    ASSERT_EQ(status.u8InputAudioFormat, 255);

    struct Step {
        u64 advanceMs;
        u32 count;
        bool taken;
    } const steps[] = {{1000, 0, false}, {2500, 1, false}, {2000, 1, false}, {1000, 2, true}};
    for (const Step &s : steps) {
        AdvanceClockMs(s.advanceMs);
        Encode_Check(0);
        EXPECT_EQ(status.u8InputAudioFormat, s.taken ? 1 : 255) << s.advanceMs;
    }
    EXPECT_EQ(LogCount("Channel[0] InputAudioFormat change count:1, but no need todo:255 => 1"), 2);
    EXPECT_EQ(LogCount("Channel[0] InputAudioFormat:255 => 1"), 1);
    EXPECT_EQ(web().InputAudioFormat[0].value, 1u);
    EXPECT_EQ(Logic_SimPeek(1094) & 1u, 0u);  // the logic's output audio follows
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    clearPending(0);

    // A change that goes back before its second count is forgotten.
    Logic_SimPoke(1092, 0);
    AdvanceClockMs(2000);
    Encode_Check(0);
    AdvanceClockMs(2000);
    Encode_Check(0);  // count 1
    Logic_SimPoke(1092, 0x80000000u);
    AdvanceClockMs(1000);
    Encode_Check(0);  // back: count 0
    Logic_SimPoke(1092, 0);
    AdvanceClockMs(2000);
    Encode_Check(0);
    AdvanceClockMs(2000);
    Encode_Check(0);  // count 1 again
    EXPECT_EQ(status.u8InputAudioFormat, 1);
    AdvanceClockMs(3000);
    Encode_Check(0);  // count 2: taken
    EXPECT_EQ(status.u8InputAudioFormat, 0);
    EXPECT_EQ(LogCount("Channel[0] InputAudioFormat:1 => 0"), 1);
    EXPECT_EQ(Logic_SimPeek(1094) & 1u, 1u);

    // Without the AC-3 preference the format is taken without a restart.
    clearPending(0);
    live().IsAC3PassthroughPriority.value = 0;
    web().InputAudioFormat[0].value = 7;
    Logic_SimPoke(1092, 0x80000000u);
    for (int i = 0; i < 3; ++i) {
        AdvanceClockMs(3000);
        Encode_Check(0);
    }
    EXPECT_EQ(status.u8InputAudioFormat, 1);
    EXPECT_EQ(web().InputAudioFormat[0].value, 7u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
}

TEST_F(Supervision, UpgradePausesChecksAndStarts)
{
    Scripted(0).format = ENCODER_HDHDMI_No_Video;
    Thread_NewDetach(Encode_StartCheckTask, nullptr, "Encode_StartCheckTask", __FILE__, __LINE__);
    ASSERT_TRUE(waitFor(30000, [] { return Scripted(0).formatReads.load() >= 4; }));
    EXPECT_EQ(LogCount("Start Check Task"), 1);

    g_isUpgrading = 1;
    // The pass under way ends and the loop waits: no format read for a
    // second of real time, hundreds of passes (a pass reads the format each
    // time), however long a busy machine keeps that last pass.
    u32 reads = Scripted(0).formatReads.load();
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(60000, [&] {
        const u32 now = Scripted(0).formatReads.load();
        if (now != reads) {
            reads = now;
            quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(1);
    }));
    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    Encode_SetEncodeChannelReset(1, 1);
    OS_SleepMs(10000);
    EXPECT_EQ(Scripted(0).formatReads.load(), reads);
    EXPECT_EQ(live().VID_InputResolution[0].value, 12u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
    EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 0);

    g_isUpgrading = 0;
    EXPECT_TRUE(waitFor(30000, [] {
        return Encode_IsEncodeChannelNeedReset(1) == 0 && Encode_IsEncodeChannelNeedReset(0) == 0 &&
               Parameter_GetParamsHandle()->VID_InputResolution[0].value == 7;
    }));
    EXPECT_EQ(LogCount("Configurate Encode[1] Start"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[0] Start"), 1);

    FinishWithThreadsRunning();
}

// ---- the channel start ----

TEST_F(Supervision, StartRefusesAnEncryptedInputWithoutHdcp)
{
    live().VID_InputResolution[0].value = 7;
    live().InputHDMISignalEncrypt[0].value = 1;
    live().HDCP_SWITCH.value = 0;
    EXPECT_EQ(Encode_Start(0), 1);
    EXPECT_EQ(LogCount("HDCP is not Auth and The stream is encrypt"), 1);
    EXPECT_EQ(LogCount("Oxbin Config Encoder port = 0"), 0);

    live().HDCP_SWITCH.value = 1;
    EXPECT_EQ(Encode_Start(0), 0);
    EXPECT_EQ(LogCount("Oxbin Config Encoder port = 0"), 1);
    EXPECT_EQ(LogCount("Configurate Encode[0] end"), 1);

    // The component input is never HDCP-protected.
    live().HDCP_SWITCH.value = 0;
    live().InputSourceType[0].value = web().InputSourceType[0].value = PE_INPUT_COMPONENT;
    EXPECT_EQ(Encode_Start(0), 0);
    EXPECT_EQ(LogCount("HDCP is not Auth"), 1);
    EXPECT_EQ(Encode_Start(2), 4);
}

TEST_F(Supervision, StartWithoutVideo)
{
    struct Case {
        u32 board;
        u32 rateKbps;
        bool modulePulsed;
    } const cases[] = {{kBoardHdmi, 0, false}, {kBoardHdmi, 1500, true}, {kBoardSdi, 1500, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + "/" + std::to_string(c.rateKbps));
        Logic_SimPoke(14, c.board);
        ClearPinJournal();
        ClearLog();
        Encode_GetEncodeParams(0)->stEncodeStatus.u32EffetiveRate = c.rateKbps;
        live().VID_InputResolution[0].value = 12;
        const u32 resets = Scripted(0).resets.load(), inits = Scripted(0).inits.load();
        EXPECT_EQ(Encode_Start(0), 0);
        EXPECT_EQ(LogCount("Port - [0]: Video Resolution = 12"), 1);
        EXPECT_EQ(LogCount("HD streaming without input source"), c.modulePulsed ? 1 : 0);
        EXPECT_EQ(PinLevels(OXBIN_RESET_PIN_CH0).empty(), !c.modulePulsed);
        EXPECT_EQ(LogCount("Oxbin Config Encoder"), 0);
        // The receiver chip restarts in every case: driver reset, reset pin
        // 22 pulsed, then init and config.
        EXPECT_EQ(Scripted(0).resets.load(), resets + 1);
        EXPECT_EQ(Scripted(0).inits.load(), inits + 1);
        const std::vector<std::string> pin = PinLevels(22);
        ASSERT_GE(pin.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(pin.end() - 3, pin.end()), (std::vector<std::string>{"1", "0", "1"}));
        EXPECT_TRUE(PinLevels(23).empty());
    }
}

TEST_F(Supervision, StartRoutesAudioAndEmptyPackets)
{
    web().HW_Audio1_Source[1].value = 5;
    web().HW_Audio2_Source[1].value = 2;
    web().TS_Video_PID[1].value = 0x1E1;
    live().VID_InputResolution[1].value = 12;
    ASSERT_EQ(Encode_Start(1), 0);
    EXPECT_EQ(Logic_SimPeek(1025), 7u);
    EXPECT_EQ(Logic_SimPeek(1077), 3u);
    const std::map<u32, u32> entries = SimLogic_EmptyPacketEntries();
    ASSERT_EQ(entries.count(0xFF), 1u);
    EXPECT_EQ(entries.at(0xFF) & 0x1FFFu, 0x1E1u);
}

TEST_F(Supervision, AudioSelectorValues)
{
    struct Case {
        u32 channel, source, input, value;
    } const cases[] = {
        {0, 2, PE_INPUT_HDMI, 2},      {0, 4, PE_INPUT_HDMI, 4},      {0, 5, PE_INPUT_HDMI, 6},
        {0, 6, PE_INPUT_HDMI, 8},      {0, 0, PE_INPUT_HDMI, 0},      {0, 0, PE_INPUT_COMPONENT, 2},
        {0, 0, PE_INPUT_AV, 2},        {0, 0, PE_INPUT_SDI, 0},       {0, 3, PE_INPUT_HDMI, 0},
        {1, 2, PE_INPUT_HDMI, 3},      {1, 4, PE_INPUT_HDMI, 5},      {1, 5, PE_INPUT_HDMI, 7},
        {1, 6, PE_INPUT_HDMI, 9},      {1, 0, PE_INPUT_HDMI, 1},      {1, 0, PE_INPUT_AV, 3},
        {1, 7, PE_INPUT_HDMI, 1},
    };
    for (const Case &c : cases) {
        web().InputSourceType[c.channel].value = c.input;
        EXPECT_EQ(Encode_GetAudioChannelSelector_RegValue(c.channel, c.source), c.value)
            << c.channel << "/" << c.source << "/" << c.input;
    }
    // Audio 2 without a source of its own takes audio 1's route.
    web().InputSourceType[0].value = PE_INPUT_HDMI;
    Encode_SetAudioChannelSelector2(0, 4, 0);
    EXPECT_EQ(Logic_SimPeek(1024), 4u);
    EXPECT_EQ(Logic_SimPeek(1076), 4u);
    Logic_SimPoke(1025, 0x55);
    Encode_SetAudioChannelSelector2(2, 4, 4);
    EXPECT_EQ(LogCount("Param error! channel(2) > Max(1)"), 1);
    EXPECT_EQ(Logic_SimPeek(1025), 0x55u);
}

TEST_F(Supervision, BypassAndOwnTables)
{
    struct Case {
        u32 source, ccSwitch, format;
        u32 through, table;
    } const cases[] = {
        {PE_INPUT_SDI, 1, 7, 1, 1},  {PE_INPUT_HDMI, 0, 7, 1, 1},  {PE_INPUT_HDMI, 1, 7, 0, 0},
        {PE_INPUT_HDMI, 0, 12, 1, 0}, {PE_INPUT_SDI, 1, 12, 1, 0},
    };
    for (const Case &c : cases) {
        live().InputSourceType[0].value = web().InputSourceType[0].value = c.source;
        live().Status_HW_CCSwitch[0].value = web().Status_HW_CCSwitch[0].value = c.ccSwitch;
        live().VID_InputResolution[0].value = c.format;
        EXPECT_EQ(Encode_GetParamsThroughSwitch(0), c.through) << c.source << "/" << c.ccSwitch;
        EXPECT_EQ(Encode_NeedToConstructTable(0), c.table) << c.source << "/" << c.ccSwitch << "/" << c.format;
    }
    // Channels 2 and 3 stand for 0 and 1 under an alert; none runs.
    EXPECT_EQ(Encode_NeedToConstructTable(2), 0u);
    EXPECT_EQ(Encode_NeedToConstructTable(3), 0u);
    EXPECT_EQ(Encode_NeedToConstructTable(4), 1u);
    EXPECT_EQ(Encode_GetParamsThroughSwitch(2), 0u);
}

TEST_F(Supervision, SmallAccessors)
{
    live().HDCP_SWITCH.value = 1;
    EXPECT_EQ(Encode_IsHDCP_ON(), 1u);
    live().HDCP_SWITCH.value = 0;
    EXPECT_EQ(Encode_IsHDCP_ON(), 0u);
    live().HW_AudioEncoderType[1].value = 2;
    EXPECT_EQ(Encode_IsAC3Passthrough(1), 1u);
    live().HW_AudioEncoderType[1].value = 3;
    EXPECT_EQ(Encode_IsAC3Passthrough(1), 0u);
    EXPECT_EQ(Encode_IsAC3Passthrough(2), 0u);
    EXPECT_EQ(LogCount("Input Parameter is Error"), 1);
    live().VID_InputResolution[1].value = 9;
    EXPECT_EQ(Encode_GetInputResolution(1), 9u);
    EXPECT_EQ(Encode_GetInputResolution(2), 12u);
    web().InputSourceType[1].value = PE_INPUT_SDI;
    EXPECT_EQ(Encode_GetInputSrc(1), (u32)PE_INPUT_SDI);
    EXPECT_EQ(Encode_GetInputSrc(2), (u32)PE_INPUT_NULL);
    Encode_SetChannelFatalErr(3, 1);
    EXPECT_EQ(LogCount("Error port(3)"), 1);
    EXPECT_EQ(Encode_GetChannelFatalErr(3), 0u);
    EXPECT_EQ(Encode_GetSubboard(), (u32)SUBBOARD_OXBIN);
    EXPECT_EQ(Encode_Reset(2), 1);
    EXPECT_EQ(LogCount("no find valid ad object"), 1);
}
