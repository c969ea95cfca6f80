// The channel record's defaults and its single-cell accessors. The expected
// defaults come from the independent image tool (sim/tools/param_image.py),
// which carries its own copy of the record's table.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

// One address/value pair, in the order the image tool lists them and the order Param_Cells yields
// them, so the two lists can be compared index by index.
struct Cell {
    u32 address;
    u32 value;
};

// The factory cells the tool computes for a board, version and advanced mode.
std::vector<Cell> ToolDefaults(u32 boardType, u32 version, const char *advanced)
{
    // The tool writes its defaults to an image file under the test root, then its dump command
    // prints that image as JSON; the two tool runs share only this file.
    std::string image = zktest::RootPath("/tool_defaults.img");
    std::string out;
    // A failing tool run is recorded but does not stop the helper; the empty or stale result then
    // fails the size check in ExpectCells.
    EXPECT_EQ(ptest::RunImageTool("defaults --board-type " + std::to_string(boardType) + " --hw-version " +
                                  std::to_string(version) + " --advanced " + advanced + " '" + image + "'"),
              0);
    EXPECT_EQ(ptest::RunImageTool("dump '" + image + "'", &out), 0);
    std::vector<Cell> cells;
    // The dump holds a "cells" array of [address, value] pairs. If the output does not parse,
    // cJSON gives a null root and the loop below sees no pairs, so the list comes back empty.
    cJSON *root = cJSON_Parse(out.c_str());
    const cJSON *list = cJSON_GetObjectItem(root, "cells");
    const cJSON *pair = nullptr;
    cJSON_ArrayForEach(pair, list)
    {
        // JSON numbers arrive as doubles and are cast back to u32; a double holds every u32
        // exactly, 0xFFFFFFFF included.
        cells.push_back({(u32)cJSON_GetArrayItem(pair, 0)->valuedouble, (u32)cJSON_GetArrayItem(pair, 1)->valuedouble});
    }
    cJSON_Delete(root);
    return cells;
}

// The size is asserted first, so a short list stops this helper before want is indexed past its
// end; `what` labels each failure with board, version and user.
void ExpectCells(const Encoder_Parameter &record, const std::vector<Cell> &want, const std::string &what)
{
    ASSERT_EQ(want.size(), ENCODER_PARAM_CELLS) << what;
    const Parameter_Common *cells = Param_Cells(&record);
    for (u32 i = 0; i < ENCODER_PARAM_CELLS; ++i) {
        EXPECT_EQ(cells[i].address, want[i].address) << what << " cell " << i;
        EXPECT_EQ(cells[i].value, want[i].value) << what << " cell " << i << " address 0x" << std::hex
                                                 << want[i].address;
    }
}

// Each case starts from a cleared log, a zeroed store with no settings files, an ordinary user, an
// HDMI board (type 1) and hardware version 0.
class ParameterCells : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::LogCapture::Get().Clear();
        ptest::ResetStore();
        ZKUser_SetAverageUser();
        ptest::SetBoardType(1);
        ptest::SetHWVersion(0);
    }
};

// Three boards times eight versions times two users gives 48 initialisations, each checked against
// the tool's table.
TEST_F(ParameterCells, DefaultsMatchTheTableForEveryBoardVersionAndUser)
{
    for (u32 board : {0u, 1u, 0xFFFFFFFFu}) {
        for (u32 version = 0; version < 8; ++version) {
            for (bool super : {true, false}) {
                // The reset is repeated on every pass because an ordinary user keeps advanced
                // cells from the web copy, so one pass's values would otherwise leak into the
                // next.
                ptest::ResetStore();
                ptest::SetBoardType(board);
                ptest::SetHWVersion(version);
                if (super)
                    ZKUser_SetSuperUser();
                else
                    ZKUser_SetAverageUser();
                Parameter_Init();
                // A fresh store: an ordinary user keeps the (zero) advanced cells.
                std::string what = "board " + std::to_string(board) + " version " + std::to_string(version) +
                                   (super ? " super user" : " ordinary user");
                // A super user gets the coded advanced defaults. An ordinary user gets "zero"
                // because the store was just zeroed and those cells are kept, not defaulted. After
                // Init the live and web records must match byte for byte.
                ExpectCells(*Parameter_GetParamsHandle(), ToolDefaults(board, version, super ? "coded" : "zero"), what);
                EXPECT_EQ(memcmp(Parameter_GetParamsHandle(), Parameter_GetParamsHandle_Web(), sizeof(Encoder_Parameter)),
                          0)
                    << what;
            }
        }
    }
}

// Version 5 on board 0 is reported on standard output, not through the log. Init still sets input
// source 0 and second-channel audio 1 source 1.
TEST_F(ParameterCells, OutOfRangeVersionIsAnnouncedOnTheConsole)
{
    ptest::SetBoardType(0);
    ptest::SetHWVersion(5);
    testing::internal::CaptureStdout();
    Parameter_Init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HWVersion[5] is no in range"), std::string::npos) << out;
    EXPECT_EQ(Parameter_GetParamsHandle()->InputSourceType[0].value, 0u);
    EXPECT_EQ(Parameter_GetParamsHandle()->HW_Audio1_Source[1].value, 1u);
}

// PeakToAverage, DelVideoNullPacket and PSI_Output_Interval come through from the web copy for an
// ordinary user, with the live cell keeping its address 0x20D0. VID_EncodeRate is not kept: 5555
// goes back to 10000.
TEST_F(ParameterCells, OrdinaryUserKeepsAdvancedSettingsUnlessTheFlagAsksForDefaults)
{
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    web->PeakToAverage[0].value = 77;
    web->DelVideoNullPacket[1].value = 1;
    web->PSI_Output_Interval[0].value = 120;
    web->VID_EncodeRate[0].value = 5555;  // not advanced: back to its default
    Parameter_Init();
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    EXPECT_EQ(live->PeakToAverage[0].value, 77u);
    EXPECT_EQ(live->PeakToAverage[0].address, 0x20D0u);
    EXPECT_EQ(live->DelVideoNullPacket[1].value, 1u);
    EXPECT_EQ(live->PSI_Output_Interval[0].value, 120u);
    EXPECT_EQ(live->VID_EncodeRate[0].value, 10000u);

    // With the flag set the coded defaults win, and the flag is cleared.
    Parameter_SetAdvanceParamsDefaultFlag();
    // Written again after setting the flag, so the test shows the flag overriding a kept value.
    // Init then yields the coded 150 and clears the flag.
    Parameter_GetParamsHandle_Web()->PeakToAverage[0].value = 77;
    Parameter_Init();
    EXPECT_EQ(Parameter_GetParamsHandle()->PeakToAverage[0].value, 150u);
    EXPECT_EQ(Parameter_isDefaultAdvanceParams(), 0);
}

// Init leaves Reserved cells alone: both the odd address 0x1234 and the all-ones value survive.
TEST_F(ParameterCells, ReservedCellsSurviveTheFactoryDefault)
{
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    live->Reserved0 = {0x1234, 5};
    live->Reserved5 = {0x2F00, 0xFFFFFFFFu};
    Parameter_Init();
    EXPECT_EQ(live->Reserved0.address, 0x1234u);
    EXPECT_EQ(live->Reserved0.value, 5u);
    EXPECT_EQ(live->Reserved5.value, 0xFFFFFFFFu);
}

// The length starts at 0xEE, so a getter that never writes it fails the strlen comparison. The
// 33-byte buffer is a 32-byte name plus terminator.
std::string NameOf(bool program, u32 channel)
{
    u8 buffer[33] = {0};
    u8 length = 0xEE;
    zkErrCode rc = program ? Parameter_GetProgramName(channel, buffer, &length)
                           : Parameter_GetProviderName(channel, buffer, &length);
    EXPECT_EQ(rc, ZK_SUCCESS);
    EXPECT_EQ(length, strlen((const char *)buffer));
    return std::string((const char *)buffer);
}

// A 33-character name is cut to 32 bytes, which is eight 4-byte cells. A null name is refused with
// ZK_ERR_PARAMS, yet channel 1 then reads back "program-2" and "encoder ", not the "Hello" set
// just before.
TEST_F(ParameterCells, NamesAreStoredFourBytesPerCell)
{
    Parameter_Init();
    struct Case {
        bool program;
        u32 channel;
        const char *name;  // nullptr: the null case
        zkErrCode rc;
        std::string stored;
    } cases[] = {
        {true, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", ZK_SUCCESS, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {true, 1, "Hello", ZK_SUCCESS, "Hello"},
        {false, 0, "", ZK_SUCCESS, ""},
        {true, 1, nullptr, ZK_ERR_PARAMS, "program-2"},
        {false, 1, nullptr, ZK_ERR_PARAMS, "encoder "},
    };
    for (const Case &c : cases) {
        const u8 *name = reinterpret_cast<const u8 *>(c.name);
        zkErrCode rc = c.program ? Parameter_SetProgramName(c.channel, name) : Parameter_SetProviderName(c.channel, name);
        EXPECT_EQ(rc, c.rc) << (c.name ? c.name : "null");
        EXPECT_EQ(NameOf(c.program, c.channel), c.stored) << (c.name ? c.name : "null");
    }
    // "Hello" fills two cells: the second holds 'o' and three zero bytes.
    Parameter_SetProgramName(1, reinterpret_cast<const u8 *>("Hello"));
    const Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    u8 second[4];
    // The cell's value bytes are copied as they lie in memory. "Hello" packs "Hell" into the first
    // cell and 'o' with three zero bytes into the second, and the third cell is zero.
    memcpy(second, &web->TS_ProgramName[1][1].value, 4);
    EXPECT_EQ(second[0], 'o');
    EXPECT_EQ(second[1] | second[2] | second[3], 0);
    EXPECT_EQ(web->TS_ProgramName[1][2].value, 0u);
    EXPECT_EQ(web->TS_ProgramName[1][0].address, 0x2138u);
}

// Only channels 0 and 1 exist. Each refused call, including one with a null output pointer, must
// log "Input parameter is ERROR" and leave the web record unchanged.
TEST_F(ParameterCells, ChannelsAboveOneAreRefused)
{
    Parameter_Init();
    Encoder_Parameter before = *Parameter_GetParamsHandle_Web();
    u8 buffer[33] = {0};
    u8 length = 0;
    u32 source = 0;
    EXPECT_EQ(Parameter_SetProgramName(2, reinterpret_cast<const u8 *>("x")), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_SetProviderName(7, nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetProgramName(2, buffer, &length), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetProviderName(0, nullptr, &length), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetProviderName(0, buffer, nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetInputSourceType(2, &source), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_GetInputSourceType(0, nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(Parameter_ModifyInputAudioFormat(2, 1), ZK_ERR_PARAMS);
    EXPECT_FALSE(Parameter_GetAudio2Enable(2));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Input parameter is ERROR"));
    EXPECT_EQ(memcmp(&before, Parameter_GetParamsHandle_Web(), sizeof before), 0);
}

// Channel 1 defaults to HDMI input. Modifying the audio format turns 0x1234501 into a stored 1 in
// the web copy only; the live cell stays 255 until the next refresh.
TEST_F(ParameterCells, SingleCellAccessors)
{
    Parameter_Init();
    u32 source = 0;
    EXPECT_EQ(Parameter_GetInputSourceType(1, &source), ZK_SUCCESS);
    EXPECT_EQ(source, (u32)PE_INPUT_HDMI);
    EXPECT_EQ(Parameter_ModifyInputAudioFormat(1, 0x1234501), ZK_SUCCESS);
    EXPECT_EQ(Parameter_GetParamsHandle_Web()->InputAudioFormat[1].value, 1u);
    EXPECT_EQ(Parameter_GetParamsHandle()->InputAudioFormat[1].value, 255u);  // live copy waits for the refresh
    EXPECT_FALSE(Parameter_GetAudio2Enable(0));
    Parameter_GetParamsHandle_Web()->HW_Audio2_Source[0].value = 3;
    EXPECT_TRUE(Parameter_GetAudio2Enable(0));
}

// Volumes below 1000 map to 16, 1000 and 1500 to 32, and 7000 or more to 128. With the top bit
// set, 0x80000000|1500 still maps to 32, just as 1500 does. A null output pointer is refused.
TEST_F(ParameterCells, SoftwareVolumeMapping)
{
    const struct {
        u32 volume;
        u32 mapped;
    } cases[] = {{0, 16}, {999, 16}, {1000, 32}, {7000, 128}, {7999, 128}, {8000, 128}, {0x7FFFFFFFu, 128},
                 {0x80000000u | 1500, 32}};
    for (const auto &c : cases) {
        u32 out = 0;
        EXPECT_EQ(Parameter_AudioVolume_Modify(c.volume, &out), ZK_SUCCESS);
        EXPECT_EQ(out, c.mapped) << c.volume;
    }
    EXPECT_EQ(Parameter_AudioVolume_Modify(1000, nullptr), ZK_ERR_PARAMS);
}

// On a composite card (board 0, version 4) Init sets first-audio source 2. The audio reset
// rewrites every audio cell shown to its coded default (encoder type 3 at 0x2070, PID 204, profile
// 0, volume 0, source 1) but keeps the live video rate 4321, then copies the whole live record
// over the web copy, so the web's rate of 1 is lost.
TEST_F(ParameterCells, AudioResetRewritesOnlyAudioCellsAndCopiesToWeb)
{
    ptest::SetBoardType(0);
    ptest::SetHWVersion(4);  // composite: first audio from the analogue input
    Parameter_Init();
    Encoder_Parameter *live = Parameter_GetParamsHandle();
    EXPECT_EQ(live->HW_Audio1_Source[0].value, 2u);
    live->HW_AudioEncoderType[0] = {0, 7};
    live->TS_HW_Audio2_PID[1].value = 999;
    live->HW_AUD_AAC_PROFILE_2[0].value = 2;
    live->SW_AudioVolume[1].value = 3000;
    live->VID_EncodeRate[0].value = 4321;
    Parameter_GetParamsHandle_Web()->VID_EncodeRate[1].value = 1;
    Parameter_InitAudioParams();
    EXPECT_EQ(live->HW_AudioEncoderType[0].address, 0x2070u);
    EXPECT_EQ(live->HW_AudioEncoderType[0].value, 3u);
    EXPECT_EQ(live->TS_HW_Audio2_PID[1].value, 204u);
    EXPECT_EQ(live->HW_AUD_AAC_PROFILE_2[0].value, 0u);
    EXPECT_EQ(live->SW_AudioVolume[1].value, 0u);
    EXPECT_EQ(live->HW_Audio1_Source[0].value, 1u);  // 1 on every card
    EXPECT_EQ(live->VID_EncodeRate[0].value, 4321u);
    EXPECT_EQ(memcmp(live, Parameter_GetParamsHandle_Web(), sizeof *live), 0);
}

// Strap pin gpio907 reads 0 for HW_QN21C and 1 for HW_QN21, and Parameter_SetHWType returns 0 for
// both.
TEST_F(ParameterCells, HardwareTypeFromTheStrapPin)
{
    for (u32 pin : {0u, 1u}) {
        std::string dir = zktest::RootPath("/sys/class/gpio/gpio907");
        zktest::MakeDirs(dir);
        zktest::WriteFile(dir + "/direction", "in\n");
        zktest::WriteFile(dir + "/value", pin ? "1\n" : "0\n");
        EXPECT_EQ(Parameter_SetHWType(), 0);
        EXPECT_EQ(Parameter_GetHWType(), pin == 0 ? (u32)HW_QN21C : (u32)HW_QN21);
    }
}

}  // namespace
