// The channels' alarms as the simulated back board receives them: each is
// sent once per change of what it follows, at the encoder location, with
// the card's slot and the channel number plus one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/encode/encode.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "encode_test.h"
#include "zk_test.h"

using namespace chassistest;
using namespace encodetest;

namespace {

// An alarm report the card has no answer to within 5 s of card time (1 s
// here) is sent again: far longer than the simulated back board takes to
// answer on a busy machine, so each report reaches it once.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.2", 1), true);
constexpr int kSlot = 5;

Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }
Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }

struct Alarm {
    int id;
    bool active;
    int channel;
    bool operator==(const Alarm &o) const { return id == o.id && active == o.active && channel == o.channel; }
};

std::ostream &operator<<(std::ostream &os, const Alarm &a)
{
    return os << a.id << (a.active ? "+" : "-") << "@" << a.channel;
}

typedef std::vector<Alarm> Alarms;

class EncodeAlarms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        Status_SetSlotID(kSlot);
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
        startCard(kBoardHdmi);
    }

    // No module answers, and their versions stay unknown: the version
    // report then has nothing to send to the back board.
    void startCard(u32 board)
    {
        StartCard(board);
        UseScriptedReceiver();
    }

    // The reports the back board took since the last call.
    Alarms NewAlarms()
    {
        Alarms all;
        for (const auto &f : m_bb->FramesOf(IPCOMM_ALARM_REPORT)) {
            if (f.action != "ack") continue;
            cJSON *root = cJSON_Parse(std::string(f.data.begin(), f.data.end()).c_str());
            const cJSON *e = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "data"), 0);
            all.push_back({(int)NumberField(e, "id"), cJSON_IsTrue(cJSON_GetObjectItem(e, "active")) != 0,
                           (int)NumberField(e, "channel")});
            EXPECT_EQ(NumberField(e, "location"), 9);
            EXPECT_EQ(NumberField(e, "slot"), kSlot);
            EXPECT_EQ(NumberField(e, "port"), 4294967295.0);
            cJSON_Delete(root);
        }
        Alarms fresh(all.begin() + (long)std::min(m_seen, all.size()), all.end());
        m_seen = all.size();
        return fresh;
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
    size_t m_seen = 0;
};

}  // namespace

// "Input not present" follows the no-video format, and nothing else: a
// restart for an encryption change leaves it alone.
TEST_F(EncodeAlarms, HdmiInputNotPresent)
{
    for (int i = 0; i < 2; ++i) Encode_Check(0);
    EXPECT_EQ(NewAlarms(), Alarms{});  // never present yet: nothing to clear

    Scripted(0).format = ENCODER_HDHDMI_RES1920x1080_60p;
    for (int i = 0; i < 3; ++i) Encode_Check(0);
    EXPECT_EQ(NewAlarms(), (Alarms{{280, false, 1}}));

    Scripted(0).encrypted = true;
    Encode_Check(0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    Encode_Check(0);
    EXPECT_EQ(NewAlarms(), Alarms{});

    Scripted(0).format = ENCODER_HDHDMI_No_Video;
    for (int i = 0; i < 3; ++i) Encode_Check(0);
    EXPECT_EQ(NewAlarms(), (Alarms{{280, true, 1}}));
    Scripted(0).format = ENCODER_HDHDMI_RES1280x720_60p;
    for (int i = 0; i < 2; ++i) Encode_Check(0);
    EXPECT_EQ(NewAlarms(), (Alarms{{280, false, 1}}));
    EXPECT_EQ(Encode_GetEncodeParams(1)->stEncodeStatus.u32VideoInputResolution, 12u);
}

TEST_F(EncodeAlarms, SignalAlarmsOfTheHdmiCard)
{
    struct Step {
        u32 signal, encrypted;
        Alarms sent;
    } const steps[] = {
        {0, 0, {}},
        {1, 0, {{279, false, 2}}},
        {1, 0, {}},
        {0, 0, {{279, true, 2}}},
        {5, 1, {{279, false, 2}, {278, true, 2}}},
        {5, 1, {}},
        {1, 0, {{278, false, 2}}},
    };
    for (const Step &s : steps) {
        live().InputHDMISignalType[1].value = s.signal;
        live().InputHDMISignalEncrypt[1].value = s.encrypted;
        Encode_SignalStatusAlarmReport(1);
        EXPECT_EQ(NewAlarms(), s.sent) << s.signal << "/" << s.encrypted;
    }
}

TEST_F(EncodeAlarms, SignalAlarmOfTheSdiCard)
{
    startCard(kBoardSdi);
    const u32 signals[] = {0, 4, 4, 0, 0, 4};
    const Alarms sent[] = {{}, {{281, false, 1}}, {}, {{281, true, 1}}, {}, {{281, false, 1}}};
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        live().InputHDMISignalType[0].value = signals[i];
        live().InputHDMISignalEncrypt[0].value = 1;  // no HDCP alarm on this card
        Encode_SignalStatusAlarmReport(0);
        EXPECT_EQ(NewAlarms(), sent[i]) << i;
    }
}

TEST_F(EncodeAlarms, RateAlarms)
{
    const TsPid pids = Encode_GetEncodeParams(0)->stTsPid;
    auto meter = [&](u32 video, u32 audio) {
        SimLogic_SetPidMeter(254, pids.u32VideoPid, video);
        SimLogic_SetPidMeter(254, pids.u32HW_AudioPid, audio);
    };
    web().HW_Audio2_Source[0].value = 0;
    struct Step {
        const char *name;
        u32 format, video, audio, sample;
        Alarms sent;
    } const steps[] = {
        {"no input, no rate", 12, 0, 0, 0, {}},
        {"video, no audio encoded, none received", 7, 100, 0, 3, {{283, false, 1}, {289, true, 1}}},
        {"same again", 7, 100, 0, 3, {}},
        {"audio arrives", 7, 100, 50, 0, {{290, false, 1}, {289, false, 1}}},
        {"video stops", 7, 0, 50, 0, {{283, true, 1}}},
        {"input gone", 12, 0, 0, 0, {{290, true, 1}}},
        {"still gone", 12, 0, 0, 3, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        live().VID_InputResolution[0].value = s.format;
        meter(s.video, s.audio);
        Scripted(0).audioSample = s.sample;
        Encode_InputAudioAndVedioStatusDetected(0);
        EXPECT_EQ(NewAlarms(), s.sent);
    }
}

// Inputs other than HDMI tell missing audio by the logic's audio power.
TEST_F(EncodeAlarms, NoAudioReceivedOnAComponentInput)
{
    const TsPid pids = Encode_GetEncodeParams(1)->stTsPid;
    live().InputSourceType[1].value = web().InputSourceType[1].value = PE_INPUT_COMPONENT;
    live().VID_InputResolution[1].value = 3;
    SimLogic_SetPidMeter(255, pids.u32VideoPid, 100);
    SimLogic_SetPidMeter(255, pids.u32HW_AudioPid, 0);
    Scripted(1).audioSample = 0;
    Logic_SimPoke(1217, 0);  // channel 1's audio power on the HDMI card
    Encode_InputAudioAndVedioStatusDetected(1);
    EXPECT_EQ(NewAlarms(), (Alarms{{283, false, 2}, {289, true, 2}}));
    Logic_SimPoke(1217, 40);
    Encode_InputAudioAndVedioStatusDetected(1);
    EXPECT_EQ(NewAlarms(), (Alarms{{289, false, 2}}));
}

TEST_F(EncodeAlarms, WrongSdiOutputFormat)
{
    startCard(kBoardSdi);
    live().VID_InputResolution[0].value = 2;  // 1080i50
    live().VID_StandardMode[0].value = 1;
    live().OutputVideoResWidth[0].value = 1920;
    live().OutputVideoResHeighth[0].value = 1080;
    live().OutputVideoResScanType[0].value = 0;
    const struct {
        u32 rate;
        Alarms sent;
    } steps[] = {{25, {}}, {50, {{282, true, 1}}}, {50, {}}, {25, {{282, false, 1}}}, {25, {}}};
    for (const auto &s : steps) {
        live().OutputVideoResFrameRate[0].value = s.rate;
        Encode_RefleshResInfoToEncodeStatus(0);
        EXPECT_EQ(NewAlarms(), s.sent) << s.rate;
    }
    // The HDMI card has no such alarm.
    startCard(kBoardHdmi);
    live().OutputVideoResFrameRate[1].value = 50;
    live().VID_InputResolution[1].value = 2;
    live().VID_StandardMode[1].value = 1;
    Encode_RefleshResInfoToEncodeStatus(1);
    EXPECT_EQ(Encode_GetEncodeParams(1)->stEncodeStatus.u8OutputResValidFlag, 0);
    EXPECT_EQ(NewAlarms(), Alarms{});
}
