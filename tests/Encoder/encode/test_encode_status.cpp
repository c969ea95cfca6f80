// The channels' status records: format texts and the output-valid flag,
// the H.264 level kept able to carry the width, the input text of each card,
// rates from the simulated logic's meters, the rate-change record, the
// output choices of the web, and the remux's output-rate estimate against
// an independent reference (rate_reference.py).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/encode/encode.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace oxbintest;

namespace {

// The comma expression runs setenv during static initialization, so the time scale is in the
// environment before any test's SetUp starts the encoder code; setenv's result is discarded and
// the flag is always true, which SetUp asserts so the variable is used.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// live() and web() are the two parameter copies: tests plant live values for the refresh code to
// read and check that both copies end up with the same level.
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }
Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
// A writable reference into the channel's record, so tests can plant fields that the getters then
// read back.
EncodeStatus &status(u32 ch) { return Encode_GetEncodeParams(ch)->stEncodeStatus; }

// Register 14 holds the board type that decides the input texts: board 1 gives the "59/60" forms
// and board 0 the plain "60" forms.
void setBoardType(u32 type)
{
    // ASSERT_EQ in a void helper returns only from this helper on failure; the test itself goes
    // on, with gtest's fatal failure recorded.
    ASSERT_EQ(logic_OpenDevice(), 0);
    REG_Write(14, type);
}

class EncodeStatusTest : public ::testing::Test {
protected:
    // The init chain runs in this order on every test: general parameters, module parameters, the
    // channel records, then the resolution tables, with board type 1 written last.
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        Parameter_Init();
        PARAMS_Oxbin_Init_ENCODER();
        Encode_InitParams();
        Encode_InitVideoResInfo();
        setBoardType(1);
    }
};

// One output picture: rate is the frame rate (29 and 59 stand for 29.97 and 59.94), and scan 1 is
// progressive and 0 interlaced, as the expected texts show.
struct Chosen {
    u32 width, height, rate, scan;
};

// StandardMode 1 makes the refresh use the chosen output instead of following the input; only the
// live copy is written.
void choose(u32 ch, u32 codec, u32 input, const Chosen &c)
{
    live().VID_EncoderType[ch].value = codec;
    live().VID_InputResolution[ch].value = input;
    live().VID_StandardMode[ch].value = 1;
    live().OutputVideoResWidth[ch].value = c.width;
    live().OutputVideoResHeighth[ch].value = c.height;
    live().OutputVideoResFrameRate[ch].value = c.rate;
    live().OutputVideoResScanType[ch].value = c.scan;
}

}  // namespace

// Encode_InitParams copies the six PIDs from the live parameters into the channel's record and
// resets its status, so the planted total rate of 99 comes back as 0.
TEST_F(EncodeStatusTest, InitialRecords)
{
    live().TS_PMT_PID[1].value = 0x30;
    live().TS_PCR_PID[1].value = 0x31;
    live().TS_Video_PID[1].value = 0x32;
    live().TS_HW_Audio_PID[1].value = 0x33;
    live().TS_HW_Audio2_PID[1].value = 0x34;
    live().TS_SW_Audio_PID[1].value = 0x35;
    status(1).u32TotalRate = 99;
    ASSERT_EQ(Encode_InitParams(), 0);
    const EncodeParams &r = *Encode_GetEncodeParams(1);
    EXPECT_EQ(r.stTsPid.u32PMTPid, 0x30u);
    EXPECT_EQ(r.stTsPid.u32PCRPid, 0x31u);
    EXPECT_EQ(r.stTsPid.u32VideoPid, 0x32u);
    EXPECT_EQ(r.stTsPid.u32HW_AudioPid, 0x33u);
    EXPECT_EQ(r.stTsPid.u32HW_Audio2Pid, 0x34u);
    EXPECT_EQ(r.stTsPid.u32SW_AudioPid, 0x35u);
    EXPECT_EQ(r.stEncodeStatus.u32TotalRate, 0u);
    // Code 12 is the no-video input, which the input-text table also maps to "No_Video".
    EXPECT_EQ(r.stEncodeStatus.u32VideoInputResolution, 12u);
    EXPECT_EQ(r.stEncodeStatus.u8OutputResValidFlag, 1);
    EXPECT_EQ(r.stEncodeStatus.u32InputVideoWidth, 1280u);
    EXPECT_STREQ(r.stEncodeStatus.OutputResDescriptor, "No_Video");
    EXPECT_EQ(r.stEncodeStatus.u8InputAudioFormat, 255);
    EXPECT_EQ(Encode_GetRefleshEncodeStatusFlag(), 1u);

    // A later set of PIDs replaces them; a missing set changes nothing.
    live().TS_Video_PID[1].value = 0x40;
    // Encode_SetTsParams returns 0 after copying, and 1 for a null handle without touching the
    // record.
    EXPECT_EQ(Encode_SetTsParams(1, Parameter_GetParamsHandle()), 0);
    EXPECT_EQ(Encode_GetEncodeParams(1)->stTsPid.u32VideoPid, 0x40u);
    EXPECT_EQ(Encode_SetTsParams(1, nullptr), 1);
    EXPECT_EQ(Encode_GetEncodeParams(1)->stTsPid.u32VideoPid, 0x40u);
}

// An interlaced choice doubles the frame rate into fields: 25 gives 50i and 29 gives 59.94i. A
// field rate above 60, a picture wider than the input, or MPEG-2 at 1080p50 or faster clears the
// valid flag, yet the text is still written.
TEST_F(EncodeStatusTest, ChosenFormatTexts)
{
    struct Case {
        const char *name;
        u32 codec, input;
        Chosen chosen;
        const char *text;
        u8 valid;
    } const cases[] = {
        {"interlaced 25 is 50 fields", 0, 2, {1920, 1080, 25, 0}, "1920x1080_50i", 1},
        {"interlaced 29", 0, 1, {1920, 1080, 29, 0}, "1920x1080_59.94i", 1},
        {"progressive 59", 0, 7, {1920, 1080, 59, 1}, "1920x1080_59.94p", 1},
        {"progressive 29", 0, 11, {1920, 1080, 29, 1}, "1920x1080_29.97p", 1},
        {"interlaced 59", 0, 7, {1920, 1080, 59, 0}, "1920x1080_119.88i", 0},
        {"interlaced 60", 0, 7, {1920, 1080, 60, 0}, "1920x1080_120i", 0},
        {"interlaced 50 on a 50p input", 0, 8, {1920, 1080, 50, 0}, "1920x1080_100i", 0},
        {"interlaced 50 on a 1080i input", 0, 2, {1920, 1080, 50, 0}, "1920x1080_100i", 0},
        {"smaller progressive", 0, 1, {1280, 720, 30, 1}, "1280x720_30p", 1},
        {"wider than the input", 0, 3, {1920, 1080, 60, 1}, "1920x1080_60p", 0},
        {"MPEG-2 1080p60 from 1080p60", 1, 7, {1920, 1080, 60, 1}, "1920x1080_60p", 0},
        {"MPEG-2 1080p59 from 1080p60", 1, 7, {1920, 1080, 59, 1}, "1920x1080_59.94p", 0},
        {"H.264 1080p60 from 1080p60", 0, 7, {1920, 1080, 60, 1}, "1920x1080_60p", 1},
        {"MPEG-2 1080p50 from 1080p50", 1, 8, {1920, 1080, 50, 1}, "1920x1080_50p", 0},
        {"MPEG-2 720p50 from 1080p50", 1, 8, {1280, 720, 50, 1}, "1280x720_50p", 1},
        // A size no text can hold is cut to the text's length.
        {"oversized numbers", 0, 1, {4294967295u, 4294967295u, 4294967295u, 0}, "4294967295x42949672", 0},
    };
    // The cases share channel 0's record with no reset between them, so each case sets every field
    // the refresh reads.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        choose(0, c.codec, c.input, c.chosen);
        Encode_RefleshResInfoToEncodeStatus(0);
        EXPECT_STREQ(status(0).OutputResDescriptor, c.text);
        EXPECT_EQ(status(0).u8OutputResValidFlag, c.valid);
        // The input code reaches the status record whether or not the choice is valid.
        EXPECT_EQ(status(0).u32VideoInputResolution, c.input);
    }
}

// In follow mode (StandardMode 0) the text comes from the input code, and the H.264 level is moved
// to fit the lines: 1080 lines take 3 when the level is 0 or 6 and keep 4, 720 lines take 1 unless
// the level is 2, and SD keeps any level.
TEST_F(EncodeStatusTest, FollowedFormatTextsAndLevel)
{
    // Output registers for the case marked "module registers", whose expected text follows them.
    Parameter_Oxbin &t = *Oxbin_Gethandler();
    struct Case {
        const char *name;
        u32 codec, input, dct, level;
        const char *text;
        u32 width, levelAfter;
    } const cases[] = {
        {"1080p60 on HDMI", 0, 7, 0, 0, "1920x1080_59/60p", 1920, 3},
        {"level able to carry 1080", 0, 1, 0, 4, "1920x1080_59/60i", 1920, 4},
        {"level 6 too high for HD", 0, 1, 0, 6, "1920x1080_59/60i", 1920, 3},
        {"720p with level 0", 0, 3, 0, 0, "1280x720_59/60p", 1280, 1},
        {"720p with level 6", 0, 3, 0, 6, "1280x720_59/60p", 1280, 1},
        {"720p keeps level 2", 0, 3, 0, 2, "1280x720_59/60p", 1280, 2},
        {"SD keeps any level", 0, 5, 0, 9, "720x480_60i", 720, 9},
        {"MPEG-2 1080p60 goes out interlaced", 1, 7, 0, 3, "1920x1080_60i", 1920, 3},
        {"MPEG-2 1080p50 goes out interlaced", 1, 8, 0, 3, "1920x1080_50i", 1920, 3},
        // The scan the module was given decides the text.
        {"module registers", 0, 6, 1, 3, "720x576_50i", 720, 3},
    };
    t.VID_OutputVideoResWidth[0].value = 720;
    t.VID_OutputVideoResHeighth[0].value = 576;
    t.VID_OutputVideoResFrameRate[0].value = 25;
    t.VID_OutputVideoResScanType[0].value = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        live().VID_StandardMode[0].value = 0;
        live().VID_EncoderType[0].value = c.codec;
        live().VID_InputResolution[0].value = c.input;
        live().MbDCTtype[0].value = c.dct;
        live().VID_H264_LEVEL[0].value = c.level;
        web().VID_H264_LEVEL[0].value = c.level;
        // The refresh returns nonzero exactly when it rewrote the level, and the rewrite lands in
        // both the live and the web copy.
        EXPECT_EQ(Encode_RefleshResInfoToEncodeStatus(0), c.level != c.levelAfter);
        EXPECT_STREQ(status(0).OutputResDescriptor, c.text);
        EXPECT_EQ(status(0).u8OutputResValidFlag, 1);
        EXPECT_EQ(status(0).u32InputVideoWidth, c.width);
        EXPECT_EQ(live().VID_H264_LEVEL[0].value, c.levelAfter);
        EXPECT_EQ(web().VID_H264_LEVEL[0].value, c.levelAfter);
    }
    // An edit of the web copy not taken over yet is not overwritten: the
    // refresh thread takes it over and restarts the channel.
    live().VID_InputResolution[0].value = 1;
    // Live level 4 and web level 5 differ, so the refresh must leave both and report no change.
    live().MbDCTtype[0].value = 0;
    live().VID_H264_LEVEL[0].value = 4;
    web().VID_H264_LEVEL[0].value = 5;
    EXPECT_FALSE(Encode_RefleshResInfoToEncodeStatus(0));
    EXPECT_EQ(live().VID_H264_LEVEL[0].value, 4u);
    EXPECT_EQ(web().VID_H264_LEVEL[0].value, 5u);
    // Switching to code 12 brings the text back to "No_Video" after a valid picture.
    live().VID_InputResolution[0].value = 12;
    Encode_RefleshResInfoToEncodeStatus(0);
    EXPECT_STREQ(status(0).OutputResDescriptor, "No_Video");
}

// A chosen output is the picture the level must carry, when the input can
// give it.
TEST_F(EncodeStatusTest, LevelFittedToTheChosenPicture)
{
    // Cases: 720 lines from a 1080 input bring level 6 down to 1, an SD choice keeps 6, and a
    // refused 720x480 progressive choice on input 1 falls back to the input's 1080 lines and level
    // 3.
    struct Case {
        const char *name;
        u32 input;
        Chosen chosen;
        u32 level, levelAfter;
    } const cases[] = {
        {"720 lines from 1080", 1, {1280, 720, 30, 1}, 6, 1},
        {"1080 lines kept", 2, {1920, 1080, 25, 0}, 0, 3},
        {"SD from 1080 keeps level 1", 1, {720, 480, 30, 0}, 6, 6},
        {"refused choice: the input's 1080 lines", 1, {720, 480, 50, 1}, 6, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        choose(0, 0, c.input, c.chosen);
        // The chained assignment sets both copies alike, so there is no pending web edit to
        // protect.
        live().VID_H264_LEVEL[0].value = web().VID_H264_LEVEL[0].value = c.level;
        EXPECT_EQ(Encode_RefleshResInfoToEncodeStatus(0), c.level != c.levelAfter);
        EXPECT_EQ(live().VID_H264_LEVEL[0].value, c.levelAfter);
        EXPECT_EQ(web().VID_H264_LEVEL[0].value, c.levelAfter);
        // A second refresh changes nothing, so the fitting settles in one pass.
        EXPECT_FALSE(Encode_RefleshResInfoToEncodeStatus(0));
    }
}

// Codes outside the table (16, 54 and 0xFFFFFFFF) give an empty text, not an error; a null output
// or channel 2 returns 4.
TEST_F(EncodeStatusTest, InputTextOfEachCard)
{
    struct Case {
        u32 board, format;
        const char *text;
    } const cases[] = {
        {1, 1, "1920x1080_59/60i"}, {0, 1, "1920x1080_60i"},   {1, 3, "1280x720_59/60p"}, {0, 3, "1280x720_60p"},
        {1, 7, "1920x1080_59/60p"}, {0, 7, "1920x1080_60p"},   {0, 6, "720x576_50i"},      {1, 12, "No_Video"},
        {1, 0, "Auto"},             {0, 15, "720x576_50p"},    {1, 16, ""},                {0, 54, ""},
        {1, 0xFFFFFFFF, ""},
    };
    for (const Case &c : cases) {
        setBoardType(c.board);
        status(1).u32VideoInputResolution = c.format;
        EncodeStatus out;
        ASSERT_EQ(Encode_GetEncodeStatusParams(1, &out), 0);
        EXPECT_STREQ(out.ResolutionDescriptor, c.text) << c.board << "/" << c.format;
        EXPECT_EQ(out.u32VideoInputResolution, c.format);
    }
    EncodeStatus out;
    EXPECT_EQ(Encode_GetEncodeStatusParams(0, nullptr), 4);
    EXPECT_EQ(Encode_GetEncodeStatusParams(2, &out), 4);
}

TEST_F(EncodeStatusTest, RatesFromTheMeters)
{
    // The meters are planted on the PIDs the channel itself records, so the rates are read from
    // its own PIDs.
    const TsPid pids = Encode_GetEncodeParams(1)->stTsPid;
    // Logic channel 255 carries encoder channel 1; rates are 1504 bits per
    // counted packet, in kbit/s.
    SimLogic_SetChannelMeter(255, 5000, 4000);
    SimLogic_SetPidMeter(255, pids.u32VideoPid, 3000);
    SimLogic_SetPidMeter(255, pids.u32HW_AudioPid, 100);
    SimLogic_SetPidMeter(255, pids.u32HW_Audio2Pid, 50);

    // Audio2 source 0 keeps the second audio rate at 0 although its meter counts 50 packets;
    // source 1 counts it.
    web().HW_Audio2_Source[1].value = 0;
    ASSERT_EQ(Encode_RefleshEncodeStatus(1), 0);
    // Example: 3000 packets times 1504 bits, divided by 1000, is 4512 kbit/s.
    EXPECT_EQ(status(1).u32VideoRate, 3000u * 1504 / 1000);
    EXPECT_EQ(status(1).u32HW_AudioRate, 100u * 1504 / 1000);
    EXPECT_EQ(status(1).u32HW_Audio2Rate, 0u);
    EXPECT_EQ(status(1).u32SW_AudioRate, 0u);
    // The effective rate is what the PIDs carry, not the meter's own figure.
    EXPECT_EQ(status(1).u32EffetiveRate, 3000u * 1504 / 1000 + 100u * 1504 / 1000);
    // The channel meter's 5000 gives the total of 7520; its second figure, 4000, appears in
    // neither rate.
    EXPECT_EQ(status(1).u32TotalRate, 5000u * 1504 / 1000);
    EXPECT_EQ(Encode_GetChannelTotalRate(1), 5000u * 1504 / 1000);
    EXPECT_EQ(Encode_GetChannelEffetiveRate(1), status(1).u32EffetiveRate);

    web().HW_Audio2_Source[1].value = 1;
    ASSERT_EQ(Encode_RefleshEncodeStatus(1), 0);
    EXPECT_EQ(status(1).u32HW_Audio2Rate, 50u * 1504 / 1000);
    // Each rate truncated on its own: 4512 + 150 + 75.
    EXPECT_EQ(status(1).u32EffetiveRate, 4512u + 150 + 75);
    // Channel 0 was not measured.
    EXPECT_EQ(status(0).u32TotalRate, 0u);

    // Channel 2 is out of range: the refresh returns 4 and both getters give 0.
    EXPECT_EQ(Encode_RefleshEncodeStatus(2), 4);
    EXPECT_EQ(Encode_GetChannelTotalRate(2), 0u);
    EXPECT_EQ(Encode_GetChannelEffetiveRate(2), 0u);
}

TEST_F(EncodeStatusTest, RateChangeRecord)
{
    struct Step {
        u32 effective;
        bool logged;
    } const steps[] = {
        {400, false},  {2500, true}, {2600, false}, {400, true}, {1500, false}, {400, false}, {2001, true},
        {500, false},  {2001, false}, {499, true},  {0, false},  {2000, false}, {2001, false},
    };
    // The steps run in order on one record, so whether a step is logged depends on the rates
    // before it; only the log lines added by that step are counted.
    for (const Step &s : steps) {
        const int before = LogCount("###### Channel0 Detect Rate Changed! #####");
        status(0).u32EffetiveRate = s.effective;
        EXPECT_EQ(Encode_RecordEncodeRateChanged(0), 0);
        EXPECT_EQ(LogCount("###### Channel0 Detect Rate Changed! #####") - before, s.logged ? 1 : 0) << s.effective;
    }
    // An out-of-range channel returns -1 and logs its index.
    EXPECT_EQ(Encode_RecordEncodeRateChanged(2), -1);
    EXPECT_EQ(LogCount("u32Index(2) is Over The Max Channel Num"), 1);
}

TEST_F(EncodeStatusTest, OutputChoicesForAnInput)
{
    // The tables hold 12 widths, 9 heights, 11 frame rates and 2 scans; only their valid flags
    // change with the input.
    VideoResolutionInfo *info = Encode_GetVideoResInfoHandle(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->u32ResWidthValidNum, 12u);
    EXPECT_EQ(info->u32ResHeighthValidNum, 9u);
    EXPECT_EQ(info->u32ResFrameRateValidNum, 11u);
    EXPECT_EQ(info->u32ResScanTypeValidNum, 2u);

    // Collects the values flagged valid, in table order, so the expected lists also fix the order.
    auto valid = [](const VideoResCommon *entries, u32 count) {
        std::vector<u32> out;
        for (u32 i = 0; i < count; ++i)
            if (entries[i].u32ResValid) out.push_back(entries[i].u32ResValue);
        return out;
    };
    struct Case {
        const char *name;
        VideoResolution input;
        u32 scanChoice;
        std::vector<u32> widths, heights, rates;
    } const cases[] = {
        {"576i, progressive choice", {720, 576, 25, 0}, 1, {720, 704, 640, 544, 480, 352, 320, 160},
         {576, 288, 180, 120}, {25, 12, 10, 5}},
        {"480i", {720, 480, 30, 0}, 1, {720, 704, 640, 544, 480, 352, 320, 160}, {480, 240, 180, 120},
         {30, 29, 15, 10, 5}},
        {"720p60, interlaced choice", {1280, 720, 60, 1}, 0, {1280, 960, 720, 704, 640, 544, 480, 352, 320, 160},
         {720, 576, 480, 288, 240, 180, 120, 90}, {30, 29}},
        {"720p50, interlaced choice", {1280, 720, 50, 1}, 0, {1280, 960, 720, 704, 640, 544, 480, 352, 320, 160},
         {720, 576, 480, 288, 240, 180, 120, 90}, {25}},
        {"1080p24", {1920, 1080, 24, 1}, 1, {1920, 1440, 1280, 960, 720, 704, 640, 544, 480, 352, 320, 160},
         {1080, 720, 576, 480, 288, 240, 180, 120, 90}, {24, 12}},
    };
    // The web copy's scan choice narrows the rates: a 720p60 input with an interlaced choice
    // leaves only 30 and 29, and 720p50 leaves only 25.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        web().OutputVideoResScanType[0].value = c.scanChoice;
        ASSERT_EQ(Encode_InputOutputAllRes_Check(0, &c.input), 0);
        EXPECT_EQ(info->InputResolution.u32ResWidth, c.input.u32ResWidth);
        EXPECT_EQ(valid(info->OutputResWidth, 12), c.widths);
        EXPECT_EQ(valid(info->OutputResHeighth, 9), c.heights);
        EXPECT_EQ(valid(info->OutputResFrameRate, 11), c.rates);
        EXPECT_EQ(valid(info->OutputResScanType, 2), (std::vector<u32>{0, 1}));
    }
    const VideoResolution any = {720, 576, 25, 0};
    // A null input and channel 2 are both rejected with -1, and there is no table handle for
    // channel 2.
    EXPECT_EQ(Encode_InputOutputAllRes_Check(0, nullptr), -1);
    EXPECT_EQ(Encode_InputOutputAllRes_Check(2, &any), -1);
    EXPECT_EQ(Encode_GetVideoResInfoHandle(2), nullptr);
}

// The estimate against rate_reference.py, written from the formula alone,
// over a table of video rates and both audio settings.
TEST_F(EncodeStatusTest, OutputRateMatchesTheReference)
{
    // 26 video rates, 4 first-audio settings and audio2 off or on give 208 rows; audio2 off also
    // means a2 3 and source 0, on means a2 13 and source 2.
    const u32 rates[] = {0,    100,  500,  800,  1000, 1999, 2000,  2100,  2200,  2586,  2587,  2600,  3000,
                         4000, 4177, 4178, 5000, 8000, 9999, 10000, 12000, 15000, 20000, 40000, 80000, 104000};
    const u32 audio1[] = {0, 9, 14, 15};
    struct Row {
        u32 rate, a1, a2;
        bool audio2;
        u32 estimate;
    };
    std::vector<Row> rows;
    std::ostringstream input;
    for (u32 rate : rates) {
        for (u32 a1 : audio1) {
            for (bool audio2 : {false, true}) {
                const u32 a2 = audio2 ? 13 : 3;
                web().VID_EncodeRate[1].value = rate;
                web().HW_AudioEncoderRate[1].value = a1;
                web().HW_Audio2EncoderRate[1].value = a2;
                web().HW_Audio2_Source[1].value = audio2 ? 2 : 0;
                rows.push_back({rate, a1, a2, audio2, Encode_GetOutputBitrate(1)});
                // Each row becomes one line "rate a1 a2 flag" of the script's input, so the
                // script's outputs line up with the rows by order.
                input << rate << " " << a1 << " " << a2 << " " << (audio2 ? 1 : 0) << "\n";
            }
        }
    }
    const std::string in = zktest::Root() + "/rates.in";
    ASSERT_TRUE(zktest::WriteFile(in, input.str()));
    std::string out;
    // The script reads the file on stdin; a nonzero exit fails the test before any comparison.
    ASSERT_EQ(zktest::Run("/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/tests/Encoder/encode/rate_reference.py < " +
                              in,
                          &out),
              0);
    std::istringstream reference(out);
    for (const Row &r : rows) {
        unsigned long long expected = 0;
        // The assertion stops at the first missing number, so a short output fails instead of
        // being compared as zeros.
        ASSERT_TRUE(reference >> expected);
        EXPECT_EQ(r.estimate, expected) << r.rate << " " << r.a1 << " " << r.a2 << " " << r.audio2;
    }
    // The worked example: 8000 kbit/s gives v 7659, then 6812, then the
    // oscillator's rounding of 8211000.
    web().VID_EncodeRate[1].value = 8000;
    // Traced through the integer divisions: 150400000000 / 8211000 rounds down to 18316, and
    // 150400000000 / 18316 gives 8211399.
    web().HW_AudioEncoderRate[1].value = 9;
    web().HW_Audio2_Source[1].value = 0;
    EXPECT_EQ(Encode_GetOutputBitrate(1), 150400000000ull / (150400000000ull / 8211000));

    // An out-of-range channel returns 1 and logs the parameter error.
    EXPECT_EQ(Encode_GetOutputBitrate(2), 1u);
    EXPECT_EQ(LogCount("pstEncodTParam Param Is Error"), 1);
}

// Rates far beyond the card's give the largest rate the logic can be asked
// for, never a wrapped one.
TEST_F(EncodeStatusTest, OutputRateOfAnOversizedRate)
{
    web().HW_AudioEncoderRate[0].value = 9;
    web().HW_Audio2_Source[0].value = 0;
    // Starting from 0, the first estimate must be positive and each larger rate must give a
    // strictly larger estimate.
    u32 last = 0;
    for (u32 rate : {100000u, 1000000u, 2000000u}) {
        web().VID_EncodeRate[0].value = rate;
        const u32 estimate = Encode_GetOutputBitrate(0);
        EXPECT_GT(estimate, last) << rate;
        last = estimate;
    }
    // The 32-bit rate's ceiling, through the oscillator's rounding.
    const u32 ceiling = (u32)(150400000000ull / (150400000000ull / 0x7FFFFFFF));
    for (u32 rate : {4000000u, 0xFFFFFFFFu}) {
        web().VID_EncodeRate[0].value = rate;
        EXPECT_EQ(Encode_GetOutputBitrate(0), ceiling) << rate;
    }
    // The 2000000 estimate lies below the ceiling, so the clamp starts between 2000000 and
    // 4000000.
    EXPECT_GT(ceiling, last);
}
