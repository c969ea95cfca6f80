// The refresh path: which groups an edit of the web copy marks, in which
// order their refreshes run, what reaches the live copy, and the thread that
// batches notifies into one pass with one save. The encoder restart and the
// TS rebuild belong to subsystems that are not built yet: the tests put
// recording stand-ins into the group table instead of the product's hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/fpga.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "Params/params_backup.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

std::mutex s_callsMutex;
std::vector<std::string> s_calls;

template <int Group>
void Record(u32 channel)
{
    static const char *const names[] = {"Q40", "TS", "HWVol", "SWVol", "Delay"};
    std::lock_guard<std::mutex> lock(s_callsMutex);
    s_calls.push_back(std::string(names[Group]) + " " + std::to_string(channel));
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(s_callsMutex);
    return s_calls;
}

void InstallRecorders()
{
    ParamRefreshGroup *table = Parameter_GetRefreshGroupTable();
    table[PARAM_GROUP_Q40].refresh_params = Record<0>;
    table[PARAM_GROUP_TS].refresh_params = Record<1>;
    table[PARAM_GROUP_HW_VOLUME].refresh_params = Record<2>;
    table[PARAM_GROUP_SW_VOLUME].refresh_params = Record<3>;
    table[PARAM_GROUP_AUDIO_DELAY].refresh_params = Record<4>;
    std::lock_guard<std::mutex> lock(s_callsMutex);
    s_calls.clear();
}

class ParameterRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::FactoryStore();
        InstallRecorders();
    }
    Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
    Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }
    // One comparison and handling, as the refresh thread does per wake-up.
    std::vector<std::string> Pass()
    {
        EncoderParamsStatus status;
        Parameter_InitParamsStatus(&status);
        Parameter_ModifyParams(&live(), &web(), &status);
        Parameter_HandleParamsStatus(&status);
        return Calls();
    }
};

using V = std::vector<std::string>;

TEST_F(ParameterRefresh, EditsMarkTheirGroupsAndRunInGroupOrder)
{
    struct Case {
        const char *what;
        std::function<void(Encoder_Parameter &)> edit;
        V calls;
    } cases[] = {
        {"HDCP switch restarts both channels", [](Encoder_Parameter &w) { w.HDCP_SWITCH.value = 1; }, {"Q40 0", "Q40 1"}},
        {"through switch restarts both", [](Encoder_Parameter &w) { w.Through_Switch.value ^= 1; }, {"Q40 0", "Q40 1"}},
        {"PMT PID of channel 1", [](Encoder_Parameter &w) { w.TS_PMT_PID[1].value = 300; }, {"Q40 1", "TS 1"}},
        {"first audio volume", [](Encoder_Parameter &w) { w.HW_AudioVolume[0].value = 2000; }, {"HWVol 0"}},
        {"second audio volume", [](Encoder_Parameter &w) { w.HW_Audio2Volume[1].value = 1; }, {"HWVol 1"}},
        {"software volume", [](Encoder_Parameter &w) { w.SW_AudioVolume[0].value = 3000; }, {"SWVol 0"}},
        {"software delay", [](Encoder_Parameter &w) { w.SW_AudioDelay[1].value = 40; }, {"Delay 1"}},
        {"transport stream id", [](Encoder_Parameter &w) { w.TransportStreamID[0].value = 9; }, {"TS 0"}},
        {"caption switch", [](Encoder_Parameter &w) { w.Status_HW_CCSwitch[0].value = 0; }, {"Q40 0", "TS 0"}},
        {"program name cell", [](Encoder_Parameter &w) { w.TS_ProgramName[1][3].value = 0x41; }, {"Q40 1", "TS 1"}},
        {"video coding", [](Encoder_Parameter &w) { w.VID_EncoderType[0].value = 0; }, {"Q40 0", "TS 0"}},
        {"input audio format", [](Encoder_Parameter &w) { w.InputAudioFormat[1].value = 1; }, {"TS 1"}},
        {"AAC framing of audio 2", [](Encoder_Parameter &w) { w.HW_AUD_AAC_FORMAT_2[0].value = 1; }, {"TS 0"}},
        {"advanced cell", [](Encoder_Parameter &w) { w.PeakToAverage[1].value = 200; }, {"Q40 1"}},
        {"PSI interval (advanced)", [](Encoder_Parameter &w) { w.PSI_Output_Interval[0].value = 90; }, {"Q40 0"}},
        {"audio 1 source", [](Encoder_Parameter &w) { w.HW_Audio1_Source[1].value = 3; }, {"Q40 1", "TS 1"}},
        {"program number: no refresh", [](Encoder_Parameter &w) { w.TS_ProgramNumber[0].value = 5; }, {}},
        {"detected resolution: no refresh", [](Encoder_Parameter &w) { w.VID_InputResolution[1].value = 1; }, {}},
        {"first audio delay: no refresh", [](Encoder_Parameter &w) { w.HW_AudioDelay[0].value = 10; }, {}},
        {"AAC profile: no refresh", [](Encoder_Parameter &w) { w.HW_AUD_AAC_PROFILE_1[0].value = 1; }, {}},
        {"software coding: no refresh", [](Encoder_Parameter &w) { w.SW_AudioEncoderType[1].value = 4; }, {}},
        {"PCR interval: no refresh", [](Encoder_Parameter &w) { w.TS_PCR_INTERVAL[0].value = 30; }, {}},
        {"AC-3 priority: no refresh", [](Encoder_Parameter &w) { w.IsAC3PassthroughPriority.value = 1; }, {}},
        {"several at once",
         [](Encoder_Parameter &w) {
             w.SW_AudioDelay[0].value = 5;
             w.HW_AudioVolume[1].value = 7;
             w.TS_PMT_PID[0].value = 400;
             w.HDCP_SWITCH.value = 1;
         },
         {"Q40 0", "Q40 1", "TS 0", "HWVol 1", "Delay 0"}},
    };
    for (const Case &c : cases) {
        SetUp();
        c.edit(web());
        EXPECT_EQ(Pass(), c.calls) << c.what;
        EXPECT_EQ(memcmp(&live(), &web(), sizeof(Encoder_Parameter)), 0) << c.what;
    }
}

TEST_F(ParameterRefresh, WalkStopsAtTheEndMarkerAndAtTheRecordsEnd)
{
    // Behind the marker nothing is compared.
    web().ReservedArray[5].value = 42;
    EXPECT_EQ(Pass(), V{});
    EXPECT_EQ(live().ReservedArray[5].value, 0u);

    // Without a marker the walk still ends with the record's last cell.
    live().ReservedArray[0].address = 0x2001;
    live().ReservedArray[19].address = 0x2002;
    web().ReservedArray[19].value = 42;
    EXPECT_EQ(Pass(), V{});
    EXPECT_EQ(live().ReservedArray[19].value, 42u);
}

TEST_F(ParameterRefresh, CellsWithoutAValidAddressAreNotApplied)
{
    live().Reserved1 = {0x100, 1};
    web().Reserved1.value = 2;
    // A damaged address naming a port beyond the two channels marks nothing.
    live().Reserved2 = {0x2374, 0};
    web().Reserved2.value = 9;
    EXPECT_EQ(Pass(), V{});
    EXPECT_EQ(live().Reserved1.value, 1u);
    EXPECT_EQ(live().Reserved2.value, 9u);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Error: addr = 0x100, value[1] -> value[2]"));
}

TEST_F(ParameterRefresh, HooksRefuseChannelsAboveOne)
{
    u32 pending = Encode_IsEncodeChannelNeedReset(1);
    Parameter_RefreshEncoderParams(2);
    Parameter_RefreshTsParams(5);
    Parameter_RefreshHW_VolumeParams(2);
    Parameter_RefreshSW_VolumeParams(2);
    EXPECT_EQ(ptest::LogCapture::Get().Count("Channel is Over The Max Channel Num"), 4u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), pending);
    Parameter_RefreshEncoderParams(1);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
}

u32 Reg(u32 index)
{
    u32 v = 0;
    FPGA_REG_Read(index, &v);
    return v;
}

TEST_F(ParameterRefresh, HardwareVolumeReachesTheLogic)
{
    // HDMI card: both paths of the channel.
    live().HW_AudioVolume[0].value = 0;
    live().HW_Audio2Volume[0].value = (u32)-6020;
    FPGA_REG_Write(1026, 0);
    FPGA_REG_Write(1028, 0);
    Parameter_RefreshHW_VolumeParams(0);
    EXPECT_EQ(Reg(1026), 16u);
    EXPECT_EQ(Reg(1028), 8u);

    // Composite card (version 4 or 7): the first audio's volume on the second path only.
    ptest::SetBoardType(0);
    for (u32 version : {4u, 7u}) {
        ptest::SetHWVersion(version);
        FPGA_REG_Write(1027, 0);
        FPGA_REG_Write(1029, 0);
        live().HW_AudioVolume[1].value = 0;
        live().HW_Audio2Volume[1].value = (u32)-6020;
        Parameter_RefreshHW_VolumeParams(1);
        EXPECT_EQ(Reg(1027), 0u) << version;
        EXPECT_EQ(Reg(1029), 16u) << version;
    }
    // SDI card: both paths again; start-up sets both channels.
    ptest::SetHWVersion(2);
    FPGA_REG_Write(1026, 0);
    FPGA_REG_Write(1027, 0);
    live().HW_AudioVolume[0].value = 0;
    live().HW_AudioVolume[1].value = 0;
    Parameter_SetVolumeParam();
    EXPECT_EQ(Reg(1026), 16u);
    EXPECT_EQ(Reg(1027), 16u);
}

// The thread: notifies made before it wakes are handled in one pass, every
// pass saves once, and a notify without a change still rewrites the files.
TEST_F(ParameterRefresh, ThreadBatchesNotifiesIntoOnePassWithOneSave)
{
    ptest::LogCapture &log = ptest::LogCapture::Get();
    web().TS_PMT_PID[1].value = 300;
    ASSERT_EQ(Parameter_NotifyParamsModify_Web(), 0);
    web().HW_AudioVolume[0].value = 1000;
    ASSERT_EQ(Parameter_NotifyParamsModify_Web(), 0);

    ASSERT_NE(Thread_NewDetach(Parameter_CtrlParamsRefresh, nullptr, "Parameter_CtrlParamsRefresh", __FILE__,
                               __LINE__),
              0u);
    ASSERT_TRUE(log.WaitFor("Handle Params Status", 1));
    // The line is logged as the pass begins; its groups run right after.
    for (int i = 0; i < 6000 && Calls().size() < 3; ++i) usleep(10000);
    EXPECT_EQ(Calls(), (V{"Q40 1", "TS 1", "HWVol 0"}));
    EXPECT_EQ(log.Count("Write The Params To File"), 1u);
    EXPECT_EQ(log.Count("Get Event Msg"), 1u);
    EXPECT_EQ(live().TS_PMT_PID[1].value, 300u);
    EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0);
    EXPECT_EQ(PARAMS_GetCurParamsHandler()->stQV_4_Params.stEncoderParams.TS_PMT_PID[1].value, 300u);
    EXPECT_TRUE(zktest::FileExists(ptest::JsonPath()));

    // No change: the files are written again, no group runs.
    unlink(ptest::ImagePath().c_str());
    unlink(ptest::JsonPath().c_str());
    ASSERT_EQ(Parameter_NotifyParamsModify_Web(), 0);
    ASSERT_TRUE(log.WaitFor("Handle Params Status", 2));
    ASSERT_TRUE(log.WaitFor("Write The Params To File", 2));
    EXPECT_EQ(log.Count("Write The Params To File"), 2u);
    EXPECT_EQ(Calls().size(), 3u);
    EXPECT_TRUE(zktest::FileExists(ptest::ImagePath()));
    EXPECT_TRUE(zktest::FileExists(ptest::JsonPath()));
}

}  // namespace
