// A channel's parameters as module registers: the rate budget (with the
// module's null-packet adjustment that follows it), every code map, the
// output-format refusals and fall-backs, the automatic aspect and the
// AC-3 pass-through preference.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace oxbintest;

namespace {

// The comma expression calls setenv during static initialization, so the variable is in the
// environment before main and before any test runs. Its value is always true; SetUp asserts it,
// which keeps the variable referenced.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// Both copies come from the parameter module. translate() hands the live copy to the encoder. The
// web copy is set beside it where a test needs both to agree, and
// FittedLevelIsKeptInBothCopiesAndLoggedOnce lets the two differ on purpose.
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }
Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
// The register table that Encode_SetOxbinEncoderParms fills. Every register expectation in these
// tests reads it after a translate().
Parameter_Oxbin &reg() { return *Oxbin_Gethandler(); }

// The output picture the user chose for channel 0.
void chooseOutput(const VideoResolution &picture)
{
    // Writes only channel 0. The cases that pass a real choice also set VID_StandardMode to 1; the
    // cases with mode 0 pass zeros and expect the input's own format.
    live().OutputVideoResWidth[0].value = picture.u32ResWidth;
    live().OutputVideoResHeighth[0].value = picture.u32ResHeighth;
    live().OutputVideoResFrameRate[0].value = picture.u32ResFrameRate;
    live().OutputVideoResScanType[0].value = picture.u32ResScanType;
}

// The logic's board-type register: 1 HDMI card, 0 SDI/composite card.
void setBoardType(u32 type)
{
    // The device has to open before REG_Write. ASSERT_EQ in a void helper returns only from the
    // helper, and the failure still marks the test.
    ASSERT_EQ(logic_OpenDevice(), 0);
    REG_Write(14, type);
}

// An input pin of the simulated GPIO tree reading `value`.
void setPin(u32 pin, u32 value)
{
    // The directory name is the pin plus a fixed base under the test root; for example, pin 16
    // gives gpio922.
    const std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + 906));
    // The directory is made first so the three files can be written. Each holds one value ending
    // in a newline, as a sysfs attribute does.
    zktest::MakeDirs(dir);
    zktest::WriteFile(dir + "/direction", "in\n");
    zktest::WriteFile(dir + "/edge", "none\n");
    zktest::WriteFile(dir + "/value", std::to_string(value) + "\n");
}

// Hardware version pins 16, 32, 24 are bits 0, 1, 2.
void setHardwareVersion(u32 version)
{
    // Example: version 6 is binary 110, so pin 16 reads 0, pin 32 reads 1 and pin 24 reads 1.
    setPin(16, version & 1);
    setPin(32, (version >> 1) & 1);
    setPin(24, (version >> 2) & 1);
    // Called only after all three pins are written. AutomaticAspect changes the version between
    // cases and expects each case's own result.
    PIN_ForgetHWVerSion();
}

// Sets both copies to the same value; RateBudget turns audio 2 on only when a case gives it a
// code.
void setAudio2(u32 port, bool on)
{
    live().HW_Audio2_Source[port].value = on ? 1 : 0;
    web().HW_Audio2_Source[port].value = on ? 1 : 0;
}

// Always translates the live copy. The port defaults to channel 0, which is the channel the
// fixture prepares.
void translate(u32 port = 0) { Encode_SetOxbinEncoderParms(port, Parameter_GetParamsHandle()); }

// Each test starts from freshly initialized parameters and registers, so no case depends on an
// earlier test.
class EncodeConfig : public ::testing::Test {
protected:
    // Log capture starts before the module init calls, and the tests then compare exact message
    // counts such as 1.
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        Parameter_Init();
        PARAMS_Oxbin_Init_ENCODER();
        Encode_InitParams();
        // A plain H.264 channel with the input known.
        live().VID_InputResolution[0].value = 1;
        // With standard mode 0 and codec 0, the register output follows the input format, per the
        // "follows 1080i" case of OutputFormatRegisters.
        live().VID_StandardMode[0].value = 0;
        live().VID_EncoderType[0].value = 0;
    }
};

}  // namespace

// ---- the rate budget ----

struct RateCase {
    // Names the case in SCOPED_TRACE, so a failure shows which row broke.
    const char *name;
    // Given in kbit/s, while both expected registers are in bit/s: for example, 1999 gives
    // 1999000.
    u32 rate;       // VID_EncodeRate, kbit/s
    u32 delNull;    // DelVideoNullPacket
    u32 a1Code;     // HW_AudioEncoderRate
    // A negative code means setAudio2 switches audio 2 off, and a register code of 0 is written in
    // its place.
    int a2Code;     // HW_Audio2EncoderRate, -1: audio 2 off
    // When false, the PCR PID is set equal to the video PID, and the PCR then adds nothing to the
    // low-rate budget.
    bool pcrOwnPid; // PCR on a PID of its own
    u32 pcrInterval, psiInterval;
    u32 total, video;  // registers TS_TotalRate, VID_EncodeRate
};

// Scaled rates: 8000 x 1.02 / 1.05 = 7771 after truncation, and the total is that plus 1000000.
// The scaling applies from 2000 up to 12000 inclusive. On the low path the divisions are integer:
// 1504/40 = 37 and 1504/100 = 15, so 1000 + 409.6 + 37 + 15 + 20 gives 1481600.
TEST_F(EncodeConfig, RateBudget)
{
    // Audio 2 code 3 is 64 kbit/s, which is why "audio 2 counts" is exactly 64000 above "mid rate
    // scaled". Audio 1 moves the high-path total not at all. Rows 801/keep and 1001/remove take
    // the +1 Mbit/s path; 1000/remove does not.
    const RateCase cases[] = {
        // 8000 x 1.02 / 1.05 = 7771.4; with the null-packet path the module
        // gets the video rate plus a fixed 1 Mbit/s.
        {"mid rate scaled", 8000, 0, 9, -1, false, 10, 80, 8771000, 7771000},
        {"2000 is scaled", 2000, 0, 9, -1, false, 10, 80, 2942000, 1942000},
        {"1999 is not", 1999, 0, 9, -1, false, 10, 80, 2999000, 1999000},
        {"12000 is scaled", 12000, 0, 9, -1, false, 10, 80, 12657000, 11657000},
        {"12001 is not", 12001, 0, 9, -1, false, 10, 80, 13001000, 12001000},
        // Multiplied first, then divided: 2030 x 1.02 = 2070.6, / 1.05 =
        // 1971.999...; dividing the factors first would give 1972.
        {"evaluation order", 2030, 0, 9, -1, false, 10, 80, 2971000, 1971000},
        {"audio 2 counts", 8000, 0, 9, 3, false, 10, 80, 8835000, 7771000},
        {"audio 1 does not", 8000, 0, 0, -1, false, 10, 80, 8771000, 7771000},
        // Below the null-packet path: video + 1.6 x audio + PCR + PSI + 20.
        // 1000 + 1.6 x (192 + 64) + 1504/40 + 1504/100 + 20 (kbit/s).
        {"low rate, every budget", 1000, 1, 9, 3, true, 40, 100, 1481600, 1000000},
        {"PCR on the video PID costs nothing", 500, 0, 0, -1, false, 40, 0, 589200, 500000},
        {"PCR interval 0 is 150", 500, 0, 0, -1, true, 0, 0, 739200, 500000},
        {"unknown audio code is 196", 800, 0, 15, -1, true, 10, 80, 1301600, 800000},
        {"1001 with null packets removed", 1001, 1, 9, -1, false, 10, 80, 2001000, 1001000},
        {"1000 with null packets removed", 1000, 1, 0, -1, false, 10, 80, 1089200, 1000000},
        {"801 with null packets kept", 801, 0, 0, -1, false, 10, 80, 1801000, 801000},
        {"another null-packet value", 8000, 2, 9, -1, false, 10, 80, 8116200, 7771000},
        // Products beyond 32 bits are held at the largest value.
        {"overflow saturates", 5000000, 0, 9, -1, false, 10, 80, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    // Every field is written for every case, so no case inherits an input from the one before it.
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        live().VID_EncodeRate[0].value = c.rate;
        live().DelVideoNullPacket[0].value = c.delNull;
        live().HW_AudioEncoderRate[0].value = c.a1Code;
        setAudio2(0, c.a2Code >= 0);
        live().HW_Audio2EncoderRate[0].value = c.a2Code >= 0 ? (u32)c.a2Code : 0;
        live().TS_Video_PID[0].value = 101;
        live().TS_PCR_PID[0].value = c.pcrOwnPid ? 102 : 101;
        live().PCR_Output_Interval[0].value = c.pcrInterval;
        live().PSI_Output_Interval[0].value = c.psiInterval;
        // The expected registers are read straight after translation, before any null-packet
        // adjustment (that is the next test).
        translate();
        EXPECT_EQ(reg().TS_TotalRate[0].value, c.total);
        EXPECT_EQ(reg().VID_EncodeRate[0].value, c.video);
    }
}

// What the module finally receives: the budget, then the module link's
// null-packet adjustment of the two registers.
TEST_F(EncodeConfig, NullPacketAdjustmentOfTheBudget)
{
    // Expected video registers are the scaled rate times 900, for example 7771 x 900 = 6993900.
    // The 11000 and 20000 rows also lose 500000. The totals add 530000, 360000, 560000 or 760000
    // according to rate and flag.
    struct Case {
        u32 rate, delNull, total, video;
    } const cases[] = {
        {8000, 1, 7771000 + 530000, 7771 * 900},
        {8000, 0, 7771000 + 360000, 7771 * 900},
        {11000, 1, 10685000 + 560000, 10685 * 900 - 500000},
        {20000, 0, 20000000 + 360000, 20000 * 900 - 500000},
        {900, 0, 900000 + 760000, 900 * 900},
        // Budget of the low-rate path kept: 900 + 1.6 x 192 + 18 + 20.
        {900, 1, 900000 + 307200 + 18000 + 20000, 900 * 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.delNull));
        live().VID_EncodeRate[0].value = c.rate;
        live().DelVideoNullPacket[0].value = c.delNull;
        live().HW_AudioEncoderRate[0].value = 9;
        setAudio2(0, false);
        // Puts the PCR on the video PID so that the low-rate row's budget has no PCR term.
        live().TS_PCR_PID[0].value = live().TS_Video_PID[0].value;
        live().PSI_Output_Interval[0].value = 80;
        translate();
        // The adjustment takes the live parameters and the register table that translate() just
        // wrote, and changes the two registers in place. It returns 0 for every case here.
        ASSERT_EQ(Oxbin_VideoNullPacketAdjust(Parameter_GetParamsHandle(), Oxbin_Gethandler(), 0), 0);
        EXPECT_EQ(reg().TS_TotalRate[0].value, c.total);
        EXPECT_EQ(reg().VID_EncodeRate[0].value, c.video);
    }
}

// ---- code maps ----

struct MapCase {
    // Each map is a parameter setter, a register getter and a list of rows. This lets one loop
    // check every code map.
    const char *name;
    std::function<void(u32)> set;
    std::function<u32()> get;
    // Values outside a parameter's list are included, to show which register value they fall back
    // to; for example, audio 1 rate code 17 gives 9.
    std::vector<std::pair<u32, u32>> rows;  // parameter value -> register value
};

// Rows inside one map run in order without a reset. Each row's setter overwrites only its own
// field, so the fields set by earlier maps stay as they were left.
TEST_F(EncodeConfig, EveryCodeMap)
{
    // Needed for the aspect rows: with the HDMI board and a 1080-line input, codes 0, 1, 2 and 5
    // all come out 3.
    setBoardType(1);  // automatic aspect decides on the HDMI card
    const MapCase maps[] = {
        {"codec", [](u32 v) { live().VID_EncoderType[0].value = v; }, [] { return reg().VID_EncoderMode[0].value; },
         {{0, 0}, {1, 1}, {2, 1}}},
        {"rate control", [](u32 v) { live().VID_EncoderMode[0].value = v; },
         [] { return reg().VID_VideoBitrateMode[0].value; }, {{0, 0}, {1, 1}, {7, 1}}},
        {"profile", [](u32 v) { live().VID_H264_Profile[0].value = v; }, [] { return reg().VID_VideoProfile[0].value; },
         {{0, 2}, {1, 1}, {2, 0}, {3, 2}}},
        // On a 720-wide picture, which every level carries (the fitting to
        // wider pictures is tested below).
        {"level",
         [](u32 v) {
             // Input 6 is 720 x 576 in PictureSizes. That width is below 1280, so
             // LevelFittedToTheWidth leaves every code unchanged and the raw map shows.
             live().VID_H264_LEVEL[0].value = v;
             live().VID_InputResolution[0].value = 6;
         },
         [] { return reg().VID_VideoLevel[0].value; },
         {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 0}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5},
          {12, 6}, {13, 7}, {14, 11}}},
        {"input format", [](u32 v) { live().VID_InputResolution[0].value = v; },
         [] { return reg().VID_InputResolution[0].value; },
         {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {4, 9}, {5, 11}, {6, 10}, {7, 1}, {8, 3}, {9, 7}, {10, 6}, {11, 5},
          {12, 12}, {13, 13}, {14, 16}, {15, 16}, {16, 12}, {99, 12}}},
        {"audio 1 mode", [](u32 v) { live().HW_AudioEncoderType[0].value = v; }, [] { return reg().AUD_Mode[0].value; },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 3}}},
        {"audio 2 mode", [](u32 v) { live().HW_Audio2EncoderType[0].value = v; },
         [] { return reg().AUD2_Mode[0].value; }, {{0, 3}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 3}}},
        {"audio 1 rate", [](u32 v) { live().HW_AudioEncoderRate[0].value = v; },
         [] { return reg().AUD_EncodeRate[0].value; },
         {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 9}, {8, 10}, {9, 11}, {10, 12}, {11, 13},
          {12, 14}, {13, 15}, {14, 9}, {15, 1}, {16, 0}, {17, 9}}},
        {"audio 2 rate", [](u32 v) { live().HW_Audio2EncoderRate[0].value = v; },
         [] { return reg().AUD2_EncodeRate[0].value; },
         {{0, 2}, {1, 2}, {2, 2}, {3, 5}, {4, 6}, {5, 7}, {6, 8}, {7, 9}, {8, 10}, {9, 11}, {10, 12}, {11, 13},
          {12, 14}, {13, 15}, {14, 9}, {15, 1}, {16, 0}, {17, 9}}},
        {"audio 1 sample rate", [](u32 v) { live().SW_AudioSampleRate[0].value = v; },
         [] { return reg().AUD_SampleRate[0].value; }, {{0, 2}, {1, 1}, {2, 0}, {3, 2}}},
        {"audio 2 sample rate", [](u32 v) { live().SW_AudioSampleRate[0].value = v; },
         [] { return reg().AUD2_SampleRate[0].value; }, {{0, 2}, {1, 1}, {2, 0}, {3, 2}}},
        {"GOP structure", [](u32 v) { live().VID_GOP_Struct[0].value = v; }, [] { return reg().GOP_Struct[0].value; },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}}},
        // GOP size 12 less the B pictures of the structure and the I picture.
        {"GOP size by B pictures",
         [](u32 v) {
             // Example: structure 0 has 2 B pictures by AudioRatesAndBFrames, so 12 - 2 - 1 = 9;
             // structure 3 has 3, giving 8.
             live().VID_GOP_Struct[0].value = v;
             live().VID_GOP_Size[0].value = 12;
         },
         [] { return reg().GOP_Size[0].value; }, {{0, 9}, {1, 11}, {2, 10}, {3, 8}, {4, 11}}},
        // 0 and unknown codes are the automatic aspect: 1080 lines on HDMI.
        {"aspect", [](u32 v) { live().AspectRatio[0].value = v; }, [] { return reg().AspectRatio[0].value; },
         {{0, 3}, {1, 3}, {2, 3}, {3, 2}, {4, 2}, {5, 3}}},
        {"captions", [](u32 v) { live().EIA_708_Switch[0].value = v; }, [] { return reg().EIA_708_SWITCH[0].value; },
         {{0, 0}, {1, 1}, {3, 3}}},
        {"audio 2 switch", [](u32 v) { setAudio2(0, v != 0); }, [] { return reg().AUD2_Enable[0].value; },
         {{0, 0}, {1, 1}, {4, 1}}},
    };
    for (const MapCase &m : maps) {
        // The level map leaves the input at 6 and the input-format map leaves it at 99. Resetting
        // to 1 (1920 x 1080) before each map keeps the aspect rows on a 1080-line picture.
        live().VID_InputResolution[0].value = 1;
        for (const auto &row : m.rows) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(row.first));
            m.set(row.first);
            translate();
            EXPECT_EQ(m.get(), row.second);
        }
    }
}

// ---- the H.264 level the picture needs ----

TEST_F(EncodeConfig, LevelFittedToTheWidth)
{
    // The fitted code of each code 0..13 and of 14, a code outside the
    // page's list: 0 3.0, 1 3.1, 2 3.2, 3 4, 4 4.1, 5 4.2, 6..13 1 to 2.2.
    const u32 same[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // Above 1280 pixels every code fits to at least code 3. Codes 4 and 5 stay as they are, and
    // code 14 is treated like the low codes.
    const u32 full[15] = {3, 3, 3, 3, 4, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    // At exactly 1280, codes 0, 6 to 13 and 14 become 1. Codes 2 to 5 already carry the picture
    // and stay.
    const u32 hd720[15] = {1, 1, 2, 3, 4, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Width 0 stands for an unknown picture and, like 1279, leaves each code as it is.
    const std::pair<u32, const u32 *> widths[] = {{1920, full}, {1440, full}, {1281, full}, {1280, hd720},
                                                  {1279, same}, {720, same},  {0, same}};
    for (const auto &w : widths)
        for (u32 code = 0; code < 15; ++code)
            EXPECT_EQ(Encode_FitH264Level(code, w.first), w.second[code]) << w.first << " wide, code " << code;
}

// The register is the fitted code passed through the level map. For example, "1080 lines at level
// 1" fits code 6 to 3, and the map turns 3 into 11.
TEST_F(EncodeConfig, LevelSentFitsThePictureEncoded)
{
    struct Case {
        const char *name;
        u32 codec, input, standard;
        VideoResolution chosen;
        u32 level, width, reg;  // the parameter, the picture's width, register VID_VideoLevel
    } const cases[] = {
        {"1080 lines at level 1", 0, 2, 0, {0, 0, 0, 0}, 6, 1920, 11},
        {"1080 lines at level 3.0", 0, 1, 0, {0, 0, 0, 0}, 0, 1920, 11},
        {"1080 lines at level 4.2", 0, 1, 0, {0, 0, 0, 0}, 5, 1920, 13},
        {"MPEG-2 1080p50 goes out 1080i", 1, 8, 0, {0, 0, 0, 0}, 0, 1920, 11},
        {"720 lines at level 3.0", 0, 3, 0, {0, 0, 0, 0}, 0, 1280, 9},
        {"720 lines at level 3.2", 0, 4, 0, {0, 0, 0, 0}, 2, 1280, 10},
        {"576 lines at level 1", 0, 6, 0, {0, 0, 0, 0}, 6, 720, 0},
        {"chosen 720 lines from 1080", 0, 1, 1, {1280, 720, 30, 1}, 0, 1280, 9},
        {"chosen SD from 1080 keeps level 1", 0, 1, 1, {720, 480, 30, 0}, 6, 720, 0},
        // The module refuses a rate the input cannot give and encodes the
        // input's own picture.
        {"refused choice encodes the input", 0, 1, 1, {720, 480, 50, 1}, 6, 1920, 11},
        {"no size known yet", 0, 13, 0, {0, 0, 0, 0}, 6, 0, 0},
        {"no video", 0, 12, 0, {0, 0, 0, 0}, 6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        live().VID_EncoderType[0].value = c.codec;
        live().VID_InputResolution[0].value = c.input;
        live().VID_StandardMode[0].value = c.standard;
        chooseOutput(c.chosen);
        live().VID_H264_LEVEL[0].value = c.level;
        // The width is that of the picture actually encoded. The refused 720 x 480 at 50 choice
        // therefore reports the input's 1920.
        EXPECT_EQ(Encode_PictureWidth(0, &live()), c.width);
        translate();
        EXPECT_EQ(reg().VID_VideoLevel[0].value, c.reg);
        // The translation reads; it stores nothing.
        EXPECT_EQ(live().VID_H264_LEVEL[0].value, c.level);
    }
    // A null parameter set and port 2 each give width 0, the same as no picture.
    EXPECT_EQ(Encode_PictureWidth(0, nullptr), 0u);
    EXPECT_EQ(Encode_PictureWidth(2, &live()), 0u);
}

TEST_F(EncodeConfig, FittedLevelIsKeptInBothCopiesAndLoggedOnce)
{
    // The channel is printed as the port plus one: port 0 is "channel 1".
    const char *said = "channel 1: H.264 level 1 cannot carry a 1920-pixel-wide picture; level 4 is used";
    live().VID_InputResolution[0].value = 2;
    live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = 6;
    // Returns true only when it changed the level. The second call finds code 3 already fitting,
    // returns false and logs nothing, so the message count stays at 1.
    EXPECT_TRUE(Encode_KeepH264LevelFit(0));
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 3u);
    EXPECT_EQ(web().VID_H264_LEVEL[0].value, 3u);
    EXPECT_FALSE(Encode_KeepH264LevelFit(0));
    EXPECT_EQ(LogCount(said), 1);

    // An edit of the web copy that the refresh thread has not taken over is
    // left to it.
    live().VID_InputResolution[1].value = 3;
    // Live and web differ here: only the live code is fitted, from 0 to 1, and web's 9 is left
    // unchanged.
    live().VID_H264_LEVEL[1].value = 0;
    web().VID_H264_LEVEL[1].value = 9;
    EXPECT_TRUE(Encode_KeepH264LevelFit(1));
    EXPECT_EQ(live().VID_H264_LEVEL[1].value, 1u);
    EXPECT_EQ(web().VID_H264_LEVEL[1].value, 9u);
    EXPECT_EQ(LogCount("channel 2: H.264 level 3 cannot carry a 1280-pixel-wide picture; level 3.1 is used"), 1);

    // A code outside the list is named by its number.
    live().VID_H264_LEVEL[1].value = web().VID_H264_LEVEL[1].value = 40;
    // Code 40 is not in the list, so it is fitted like the other low codes to 1, that is 3.1, and
    // the message gives its number.
    EXPECT_TRUE(Encode_KeepH264LevelFit(1));
    EXPECT_EQ(LogCount("channel 2: H.264 level code 40 cannot carry a 1280-pixel-wide picture; level 3.1 is used"), 1);

    // Without a picture there is nothing to fit.
    live().VID_InputResolution[0].value = 12;
    live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = 6;
    // Input 12 has no picture size, so the function returns false and the level stays 6. Port 2 is
    // refused the same way.
    EXPECT_FALSE(Encode_KeepH264LevelFit(0));
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 6u);
    EXPECT_FALSE(Encode_KeepH264LevelFit(2));
}

TEST_F(EncodeConfig, AudioRatesAndBFrames)
{
    // Codes 15 and 16 are past the list and both give 196, the fallback the RateBudget "unknown
    // audio code" row uses.
    const u32 kbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 196, 196};
    for (u32 code = 0; code < sizeof kbps / sizeof kbps[0]; ++code) EXPECT_EQ(Encode_GetAudioRate(1, code), kbps[code]);
    // Port 2 is refused with 0 kbit/s and one log line.
    EXPECT_EQ(Encode_GetAudioRate(2, 0), 0u);
    EXPECT_EQ(LogCount("Param error! port(2) > Max(1)"), 1);

    // Pairs of GOP structure and B-picture count. Structure 4 has none, the same as structure 1.
    const std::pair<u32, u32> bFrames[] = {{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 0}};
    for (const auto &b : bFrames) {
        live().VID_GOP_Struct[1].value = b.first;
        EXPECT_EQ(Encode_GetBFrameNumber(1), b.second) << b.first;
    }
    // An out-of-range port gives 0 B pictures instead of reading past the channel arrays.
    EXPECT_EQ(Encode_GetBFrameNumber(2), 0u);
}

// A GOP shorter than its B pictures cannot be sent as a negative count.
TEST_F(EncodeConfig, ShortGopIsHeldAtZero)
{
    live().VID_GOP_Struct[0].value = 3;  // three B pictures
    // Sizes 0, 2 and 3 would give 0 - 3 - 1 and the like, which would wrap around as u32. The
    // register is held at 0 instead.
    for (u32 size : {0u, 2u, 3u}) {
        live().VID_GOP_Size[0].value = size;
        translate();
        EXPECT_EQ(reg().GOP_Size[0].value, 0u) << size;
    }
    // Size 4 gives exactly 4 - 3 - 1 = 0, and size 5 is the first to give a positive count.
    live().VID_GOP_Size[0].value = 4;
    translate();
    EXPECT_EQ(reg().GOP_Size[0].value, 0u);
    live().VID_GOP_Size[0].value = 5;
    translate();
    EXPECT_EQ(reg().GOP_Size[0].value, 1u);
}

// Several registers have names that differ from their parameters: TS_PMT_PID goes to TS_PMTPID and
// TS_PCR_INTERVAL goes to TS_PCRValue.
TEST_F(EncodeConfig, IdentifiersAndCopiedRegisters)
{
    live().TS_ProgramNumber[1].value = 77;
    live().TS_PMT_PID[1].value = 0x100;
    live().TS_Video_PID[1].value = 0x101;
    live().TS_HW_Audio_PID[1].value = 0x102;
    live().TS_PCR_PID[1].value = 0x103;
    live().TS_PCR_INTERVAL[1].value = 35;
    live().TS_HW_Audio2_PID[1].value = 0x104;
    live().Sharpness[1].value = 5;
    live().AVCOutMVOptimization[1].value = 6;
    live().TBCEnableInput[1].value = 7;
    live().VID_GOP_Close[1].value = 1;
    live().VID_InputResolution[1].value = 4;
    // Only channel 1 is translated, so the channel 0 registers keep what the fixture's init gave
    // them.
    translate(1);
    const Parameter_Oxbin &t = reg();
    EXPECT_EQ(t.TS_ProgramNumber[1].value, 77u);
    EXPECT_EQ(t.TS_PMTPID[1].value, 0x100u);
    EXPECT_EQ(t.TS_VIDPID[1].value, 0x101u);
    EXPECT_EQ(t.TS_AUDPID[1].value, 0x102u);
    EXPECT_EQ(t.TS_PCRPID[1].value, 0x103u);
    EXPECT_EQ(t.TS_PCRValue[1].value, 35u);
    EXPECT_EQ(t.TS_AUDPID2[1].value, 0x104u);
    EXPECT_EQ(t.Sharpness[1].value, 5u);
    EXPECT_EQ(t.AVCOutMVOptimization[1].value, 6u);
    EXPECT_EQ(t.TBCEnableInput[1].value, 7u);
    EXPECT_EQ(t.GOP_Close[1].value, 1u);
    EXPECT_EQ(t.AUD_FLAG[1].value, 0u);
    // Channel 0's registers are not touched by channel 1's translation.
    EXPECT_EQ(t.TS_ProgramNumber[0].value, 1u);
    // Registers the translation leaves alone.
    EXPECT_EQ(t.CC_Field_Flag[1].value, 0u);
    // Zero is what these registers hold after init; the translation writes neither of them.
    EXPECT_EQ(t.VID_OutputResolution[1].value, 0u);
}

TEST_F(EncodeConfig, RefusedPortsAndMissingParameters)
{
    // A full copy of the register table, compared byte for byte below. It shows that neither
    // refused call wrote anything.
    const Parameter_Oxbin before = reg();
    Encode_SetOxbinEncoderParms(0, nullptr);
    Encode_SetOxbinEncoderParms(2, Parameter_GetParamsHandle());
    // A null parameter pointer and port 2 are each refused before any register is touched, and
    // each logs its own message once.
    EXPECT_EQ(memcmp(&before, Oxbin_Gethandler(), sizeof before), 0);
    EXPECT_EQ(LogCount("Param = NULL"), 1);
    EXPECT_EQ(LogCount("Param error! port(2) > Max(1)"), 1);
}

// ---- output format ----

TEST_F(EncodeConfig, OutputFormatRefusals)
{
    // Examples: 60 to 59 and 60 to 15 are accepted while 60 to 50 is refused. 24 to 12 is accepted
    // while 24 to 15 is refused. MPEG-2 accepts 29 but refuses 15.
    struct Case {
        const char *name;
        u32 codec;
        VideoResolution in, want;
        int result;
    } const cases[] = {
        {"smaller 720p from 1080i", 0, {1920, 1080, 30, 0}, {1280, 720, 30, 1}, 0},
        {"wider than the input", 0, {1280, 720, 60, 1}, {1920, 720, 60, 1}, -1},
        {"taller than the input", 0, {1280, 720, 60, 1}, {1280, 1080, 60, 1}, -1},
        {"576 lines to 480", 0, {720, 576, 25, 0}, {720, 480, 25, 1}, -1},
        {"576 lines to 288", 0, {720, 576, 25, 0}, {720, 288, 25, 1}, 0},
        {"480 lines to 288", 0, {720, 480, 30, 0}, {720, 288, 30, 1}, -1},
        {"480 lines to 240", 0, {720, 480, 30, 0}, {720, 240, 30, 1}, 0},
        {"faster than the input", 0, {1280, 720, 50, 1}, {1280, 720, 60, 1}, -1},
        {"60 to 50", 0, {1280, 720, 60, 1}, {1280, 720, 50, 1}, -1},
        {"60 to 59", 0, {1280, 720, 60, 1}, {1280, 720, 59, 1}, 0},
        {"60 to 15", 0, {1280, 720, 60, 1}, {1280, 720, 15, 1}, 0},
        {"25 to 24", 0, {1920, 1080, 25, 1}, {1920, 1080, 24, 1}, -1},
        {"50 to 12", 0, {1280, 720, 50, 1}, {1280, 720, 12, 1}, 0},
        {"24 to 12", 0, {1920, 1080, 24, 1}, {1920, 1080, 12, 1}, 0},
        {"24 to 15", 0, {1920, 1080, 24, 1}, {1920, 1080, 15, 1}, -1},
        {"MPEG-2 at 15", 1, {1280, 720, 60, 1}, {1280, 720, 15, 1}, -1},
        {"MPEG-2 at 29", 1, {1280, 720, 60, 1}, {1280, 720, 29, 1}, 0},
        {"interlaced below 480 lines", 0, {1920, 1080, 30, 0}, {1280, 288, 30, 0}, -1},
        {"interlaced below 320 pixels", 0, {1920, 1080, 30, 0}, {160, 1080, 30, 0}, -1},
        {"progressive below 480 lines", 0, {1920, 1080, 30, 0}, {1280, 288, 30, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to values that fit no case, so the checks prove the function writes every field
        // of the result, whether it accepts or refuses.
        VideoResolution out = {1, 2, 3, 4};
        EXPECT_EQ(Encode_ResResolutionConvert(c.codec, &c.in, &c.want, &out), c.result);
        // On acceptance the result is the wanted format; on refusal it is the input's own format.
        const VideoResolution &expected = c.result == 0 ? c.want : c.in;
        EXPECT_EQ(out.u32ResWidth, expected.u32ResWidth);
        EXPECT_EQ(out.u32ResHeighth, expected.u32ResHeighth);
        EXPECT_EQ(out.u32ResFrameRate, expected.u32ResFrameRate);
        EXPECT_EQ(out.u32ResScanType, expected.u32ResScanType);
    }
    const VideoResolution any = {720, 576, 25, 0};
    VideoResolution out;
    // Any one null pointer gives -1. With a null result pointer there is nowhere to write a
    // format.
    EXPECT_EQ(Encode_ResResolutionConvert(0, nullptr, &any, &out), -1);
    EXPECT_EQ(Encode_ResResolutionConvert(0, &any, nullptr, &out), -1);
    EXPECT_EQ(Encode_ResResolutionConvert(0, &any, &any, nullptr), -1);
}

// For MPEG-2 from a 1080p50 input the module gets 1080 lines at 25 frames, interlaced, with
// MbDCTtype 1. DCT type 2 keeps it progressive at 25 and sends 2.
TEST_F(EncodeConfig, OutputFormatRegisters)
{
    struct Case {
        const char *name;
        u32 codec, input, standardMode, dct;
        VideoResolution wanted;
        VideoResolution sent;
        u32 mbDct;  // register MbDCTtype
    } const cases[] = {
        {"follows 1080i", 0, 1, 0, 0, {0, 0, 0, 0}, {1920, 1080, 30, 0}, 0},
        {"follows 720p", 0, 3, 0, 0, {0, 0, 0, 0}, {1280, 720, 60, 1}, 0},
        {"MPEG-2 has no 1080p50", 1, 8, 0, 0, {0, 0, 0, 0}, {1920, 1080, 25, 0}, 1},
        {"MPEG-2 has no 1080p60", 1, 7, 0, 0, {0, 0, 0, 0}, {1920, 1080, 30, 0}, 1},
        {"H.264 keeps 1080p50", 0, 8, 0, 0, {0, 0, 0, 0}, {1920, 1080, 50, 1}, 0},
        {"DCT type 1 is interlaced", 1, 8, 0, 1, {0, 0, 0, 0}, {1920, 1080, 25, 0}, 1},
        {"DCT type 2 is progressive", 1, 8, 0, 2, {0, 0, 0, 0}, {1920, 1080, 25, 1}, 2},
        {"chosen and possible", 0, 1, 1, 0, {1280, 720, 30, 1}, {1280, 720, 30, 1}, 0},
        // The wanted 720p60 is refused: the module gets the input's own 576i.
        {"chosen but refused", 0, 6, 1, 0, {1280, 720, 60, 1}, {720, 576, 25, 0}, 0},
        {"MPEG-2 chosen progressive", 1, 1, 1, 0, {1280, 720, 30, 1}, {1280, 720, 30, 1}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        live().VID_EncoderType[0].value = c.codec;
        live().VID_InputResolution[0].value = c.input;
        live().VID_StandardMode[0].value = c.standardMode;
        // Written for every case because the MPEG-2 rows depend on it; the H.264 rows expect 0
        // with DCT 0.
        live().MbDCTtype[0].value = c.dct;
        chooseOutput(c.wanted);
        translate();
        EXPECT_EQ(reg().VID_OutputVideoResWidth[0].value, c.sent.u32ResWidth);
        EXPECT_EQ(reg().VID_OutputVideoResHeighth[0].value, c.sent.u32ResHeighth);
        EXPECT_EQ(reg().VID_OutputVideoResFrameRate[0].value, c.sent.u32ResFrameRate);
        EXPECT_EQ(reg().VID_OutputVideoResScanType[0].value, c.sent.u32ResScanType);
        EXPECT_EQ(reg().MbDCTtype[0].value, c.mbDct);
    }
}

// Codes 12 and 13 are absent from this table; ValidOutputFormatTables names them no video and an
// empty row.
TEST_F(EncodeConfig, PictureSizes)
{
    const std::pair<u32, VideoResolution> sizes[] = {
        {1, {1920, 1080, 30, 0}}, {2, {1920, 1080, 25, 0}}, {3, {1280, 720, 60, 1}},  {4, {1280, 720, 50, 1}},
        {5, {720, 480, 30, 0}},   {6, {720, 576, 25, 0}},   {7, {1920, 1080, 60, 1}}, {8, {1920, 1080, 50, 1}},
        {9, {1920, 1080, 24, 1}}, {10, {1920, 1080, 25, 1}}, {11, {1920, 1080, 30, 1}}, {14, {720, 480, 60, 1}},
        {15, {720, 576, 50, 1}},
    };
    for (const auto &s : sizes) {
        VideoResolution size;
        ASSERT_EQ(Encode_GetResolutionSize(s.first, &size), 0) << s.first;
        EXPECT_EQ(size.u32ResWidth, s.second.u32ResWidth) << s.first;
        EXPECT_EQ(size.u32ResHeighth, s.second.u32ResHeighth) << s.first;
        EXPECT_EQ(size.u32ResFrameRate, s.second.u32ResFrameRate) << s.first;
        EXPECT_EQ(size.u32ResScanType, s.second.u32ResScanType) << s.first;
    }
    // Each unknown code returns -1 and clears the width even though it was preset to 9.
    for (u32 other : {0u, 12u, 13u, 16u, 54u}) {
        VideoResolution size = {9, 9, 9, 9};
        EXPECT_EQ(Encode_GetResolutionSize(other, &size), -1) << other;
        EXPECT_EQ(size.u32ResWidth, 0u) << other;
    }
    // Only the message naming code 54 is counted here, and it appears once.
    EXPECT_EQ(LogCount("Unknow resolution 54"), 1);
    EXPECT_EQ(Encode_GetResolutionSize(1, nullptr), -1);
}

// ---- aspect ----

TEST_F(EncodeConfig, AutomaticAspect)
{
    // The width is 1920 in every case; only the board, the hardware version and the height change
    // the aspect.
    struct Case {
        const char *name;
        u32 board, hwVersion, height, aspect;
    } const cases[] = {
        {"HDMI card, HD", 1, 0, 1080, 3},
        {"HDMI card, 576 lines", 1, 0, 576, 2},
        {"SDI card, HD", 0, 2, 720, 3},
        {"SDI card, SD", 0, 6, 480, 2},
        {"composite card, even HD", 0, 4, 1080, 2},
        {"composite card, version 7", 0, 7, 576, 2},
        {"version out of range decides nothing", 0, 5, 1080, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setBoardType(c.board);
        setHardwareVersion(c.hwVersion);
        // Cleared before each case, so that the version-5 case shows 0 rather than the value left
        // by the previous case.
        reg().AspectRatio[1].value = 0;
        const VideoResolution in = {1920, c.height, 30, 1};
        // Returns 0 whether or not it decided an aspect; only the register shows the outcome.
        EXPECT_EQ(Encode_AdaptAutoVideoAspect(1, &in), 0);
        EXPECT_EQ(reg().AspectRatio[1].value, c.aspect);
    }
    // A null input returns 4 and logs once, and the register is left as it was.
    EXPECT_EQ(Encode_AdaptAutoVideoAspect(1, nullptr), 4);
    EXPECT_EQ(LogCount("Input Param Error"), 1);
}

// ---- AC-3 pass-through preference ----

TEST_F(EncodeConfig, AC3PassthroughPreference)
{
    struct Case {
        const char *name;
        u32 board, preference;
        // The tests use 1 for AC-3 in, 0 for PCM and 255 while the format is unknown.
        u8 inputAudio;
        u32 mode;
    } const cases[] = {
        {"HDMI, preferred, AC-3 in", 1, 1, 1, 2},
        {"HDMI, preferred, PCM in", 1, 1, 0, 3},
        {"HDMI, not preferred", 1, 0, 1, 3},
        {"HDMI, format not yet known", 1, 1, 255, 3},
        {"SDI card", 0, 1, 1, 3},
    };
    // Mode 3 is what every case sends without pass-through. Mode 2 comes only when the HDMI board,
    // the preference and an AC-3 input all meet.
    live().HW_AudioEncoderType[0].value = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setBoardType(c.board);
        live().IsAC3PassthroughPriority.value = c.preference;
        // Written into the channel's status, which is where the preference check reads the
        // detected input audio.
        Encode_GetEncodeParams(0)->stEncodeStatus.u8InputAudioFormat = c.inputAudio;
        // The check and the translated register agree in every case: 1 exactly when the register
        // becomes 2.
        EXPECT_EQ(Encode_IsSetAC3PassthroughPriority(0), c.mode == 2 ? 1u : 0u);
        translate();
        EXPECT_EQ(reg().AUD_Mode[0].value, c.mode);
    }
    EXPECT_EQ(Encode_IsSetAC3PassthroughPriority(2), 0u);
}

// A wanted format of 0 is returned as 0 for H.264. For MPEG-2 it becomes the interlaced
// counterpart of a progressive input: 8 gives 2 and 7 gives 1.
TEST_F(EncodeConfig, ValidOutputFormatTables)
{
    struct Case {
        // The fields are, in order, the wanted format code, the codec, the input format code and
        // the code expected back.
        u32 wanted, codec, input, result;
    } const cases[] = {
        {14, 0, 7, 14},  // listed for H.264
        {14, 1, 7, 7},   // not in the MPEG-2 row: the input's own format
        {0, 1, 8, 2},    // MPEG-2 follows 1080p50 as 1080i50
        {0, 1, 7, 1},
        {0, 0, 8, 0},
        {45, 0, 4, 45},
        {3, 0, 9, 9},
        {5, 0, 12, 12},  // no row for no video
        {5, 0, 13, 13},  // an empty row
    };
    for (const Case &c : cases)
        EXPECT_EQ(Encode_GetValidOutputResolution(c.wanted, c.codec, c.input), c.result)
            << c.wanted << " " << c.codec << " " << c.input;
}
