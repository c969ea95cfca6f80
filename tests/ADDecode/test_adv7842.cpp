// The ADV7842 driver against the simulated receiver: format classification
// and its boundaries, detection with retries and the fatal flag, signal
// type (HDMI, DVI, component), HDCP, audio rate, the register programme of
// each source, and the write check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ADDecode/ad_decode.h"
#include "ADDecode/adv7842.h"
#include "ADDecode/sim_adv7842.h"
#include "Comm/parameter/parameter.h"
#include "OS/zk_platform.h"
#include "addecode_test.h"
#include "zk_test.h"

using namespace adtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.02", 1), true);

Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }

class Adv7842 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        StartBoard(kBoardHdmi);
        SimAdv7842_Create(0);
        SimAdv7842_Create(1);
        for (u32 port = 0; port < 2; ++port) {
            web().InputSourceType[port].value = PE_INPUT_HDMI;
            // Something other than what the detection stores, so a store shows.
            web().InputHDMISignalType[port].value = 99;
            live().InputHDMISignalType[port].value = 99;
        }
        LogCapture::Get().Clear();
    }

    ENCODER_HDHDMI_InputVideoResolution detect(u32 port)
    {
        ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_Auto;
        EXPECT_EQ(ADV7842_GetInputVideoRes(port, &result), 0);
        return result;
    }
    u32 signalType(u32 port)
    {
        EXPECT_EQ(web().InputHDMISignalType[port].value, live().InputHDMISignalType[port].value);
        return web().InputHDMISignalType[port].value;
    }
};

size_t stdiValidReads(u32 port) { return CountReads(I2cJournal(), port, ADV7842_MAP_CP, 0xB1); }

}  // namespace

// The classification of one measurement, at and beside every edge of its
// windows: lines in vertical sync, lines per field, block length.
TEST(Adv7842Classify, WindowsAndTheirEdges)
{
    struct Case {
        u8 bl;
        u8 lcvs;
        u32 lcf;
        ENCODER_HDHDMI_InputVideoResolution expected;
    };
    const ENCODER_HDHDMI_InputVideoResolution none = ENCODER_HDHDMI_No_Video;
    const Case cases[] = {
        // 480i: LCVS 2..5, LCF 257..267
        {0x80, 3, 260, ENCODER_HDHDMI_RES720x480_60i},
        {0x80, 2, 257, ENCODER_HDHDMI_RES720x480_60i},
        {0x80, 5, 267, ENCODER_HDHDMI_RES720x480_60i},
        {0x80, 1, 260, none},
        {0x80, 6, 260, none},
        {0x80, 3, 256, none},
        {0x80, 3, 268, none},
        // 576i: LCF 307..317
        {0x80, 3, 307, ENCODER_HDHDMI_RES720x576_50i},
        {0x80, 5, 317, ENCODER_HDHDMI_RES720x576_50i},
        {0x80, 3, 306, none},
        {0x80, 3, 318, none},
        // the progressive rows need LCVS 4..6
        {0x80, 3, 520, none},
        {0x80, 4, 514, ENCODER_HDHDMI_RES720x480_60p},
        {0x80, 6, 534, ENCODER_HDHDMI_RES720x480_60p},
        {0x80, 7, 525, none},
        {0x80, 5, 513, none},
        {0x80, 5, 535, none},
        {0x80, 4, 614, ENCODER_HDHDMI_RES720x576_50p},
        {0x80, 6, 634, ENCODER_HDHDMI_RES720x576_50p},
        {0x80, 5, 613, none},
        {0x80, 5, 635, none},
        // 720p: 50 Hz only for a block length of 208..216
        {208, 5, 745, ENCODER_HDHDMI_RES1280x720_50p},
        {216, 5, 755, ENCODER_HDHDMI_RES1280x720_50p},
        {207, 5, 750, ENCODER_HDHDMI_RES1280x720_60p},
        {217, 5, 750, ENCODER_HDHDMI_RES1280x720_60p},
        {212, 5, 744, none},
        {212, 5, 756, none},
        // 1080i: 50 Hz for 197..205
        {197, 5, 557, ENCODER_HDHDMI_RES1920x1080_50i},
        {205, 5, 567, ENCODER_HDHDMI_RES1920x1080_50i},
        {196, 5, 562, ENCODER_HDHDMI_RES1920x1080_60i},
        {206, 5, 562, ENCODER_HDHDMI_RES1920x1080_60i},
        {200, 5, 556, none},
        {200, 5, 568, none},
        // 1080p: the block length names the rate
        {0, 5, 1125, ENCODER_HDHDMI_RES1920x1080_24p},
        {32, 5, 1125, ENCODER_HDHDMI_RES1920x1080_24p},
        {33, 5, 1125, ENCODER_HDHDMI_RES1920x1080_30p},
        {197, 5, 1119, ENCODER_HDHDMI_RES1920x1080_25p},
        {205, 5, 1129, ENCODER_HDHDMI_RES1920x1080_25p},
        {220, 5, 1125, ENCODER_HDHDMI_RES1920x1080_50p},
        {228, 5, 1125, ENCODER_HDHDMI_RES1920x1080_50p},
        {229, 5, 1125, ENCODER_HDHDMI_RES1920x1080_30p},
        {0x40, 5, 1125, ENCODER_HDHDMI_RES1920x1080_60p},
        {48, 5, 1125, ENCODER_HDHDMI_RES1920x1080_60p},
        {69, 5, 1125, ENCODER_HDHDMI_RES1920x1080_60p},
        {70, 5, 1125, ENCODER_HDHDMI_RES1920x1080_30p},
        {0x80, 5, 1125, ENCODER_HDHDMI_RES1920x1080_30p},
        {0x40, 5, 1118, none},
        {0x40, 5, 1130, none},
        {0x40, 3, 1125, none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ADV7842_ClassifyStdi(c.bl, c.lcvs, c.lcf), c.expected)
            << "BL " << (int)c.bl << " LCVS " << (int)c.lcvs << " LCF " << c.lcf;
}

// Every format the receiver reports comes back out of the detection, with
// the signal type of an HDMI source in both parameter copies.
TEST_F(Adv7842, EveryFormatIsDetected)
{
    const ENCODER_HDHDMI_InputVideoResolution formats[] = {
        ENCODER_HDHDMI_RES1920x1080_60i, ENCODER_HDHDMI_RES1920x1080_50i, ENCODER_HDHDMI_RES1280x720_60p,
        ENCODER_HDHDMI_RES1280x720_50p,  ENCODER_HDHDMI_RES720x480_60i,   ENCODER_HDHDMI_RES720x576_50i,
        ENCODER_HDHDMI_RES1920x1080_60p, ENCODER_HDHDMI_RES1920x1080_50p, ENCODER_HDHDMI_RES1920x1080_24p,
        ENCODER_HDHDMI_RES1920x1080_25p, ENCODER_HDHDMI_RES1920x1080_30p, ENCODER_HDHDMI_RES720x480_60p,
        ENCODER_HDHDMI_RES720x576_50p,
    };
    for (u32 port = 0; port < 2; ++port) {
        for (ENCODER_HDHDMI_InputVideoResolution format : formats) {
            SimHdmiInput input;
            input.format = format;
            SimAdv7842_SetInput(port, input);
            EXPECT_EQ(detect(port), format) << "port " << port;
            EXPECT_EQ(signalType(port), (u32)AD_SIGNAL_HDMI);
        }
    }
    // Each port asked its own chip only.
    for (const std::string &line : I2cJournal()) EXPECT_EQ(line.find("nack"), std::string::npos) << line;
}

// The line count's high bits and the block length's high bits sit in other
// registers than their low bytes: only the documented bits count.
TEST_F(Adv7842, MeasurementRegisterLayout)
{
    SimAdv7842_SetStdi(0, true, 0x3F00 | 0x42, 5, 1125);  // high block-length bits set
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES1920x1080_60p);
    SimAdv7842_SetStdi(0, true, 0x0042, 5, 1125 & 0xFF);  // line count without its high bits
    SimAdv7842_SetReg(0, ADV7842_MAP_IO, 0x6F, 0);        // no cable: no retries
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
}

// The measurement never becomes valid and no cable is in: exactly four
// reads of the valid flag, no video, signal type 0, no fatal flag.
TEST_F(Adv7842, MeasurementNeverValidWithoutCable)
{
    SimHdmiInput input;
    input.cable = false;
    SimAdv7842_SetInput(0, input);
    ClearI2cJournal();
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(stdiValidReads(0), 4u);
    EXPECT_EQ(signalType(0), (u32)AD_SIGNAL_NONE);
    EXPECT_FALSE(ADV7842_GetFatalError(0));
    EXPECT_EQ(LogCapture::Get().Count("NO digital video standard detected"), 1u);
    // The component input makes no retries either, cable or not.
    web().InputSourceType[0].value = PE_INPUT_COMPONENT;
    SimAdv7842_SetReg(0, ADV7842_MAP_IO, 0x6F, 0x02);
    ClearI2cJournal();
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(stdiValidReads(0), 4u);
}

// A cable is in but nothing is recognised: 21 retries after the first
// detection, then the fatal flag; no video and signal type 0. The next
// initialisation clears the flag.
TEST_F(Adv7842, UnrecognisedInputWithCableBecomesFatal)
{
    SimHdmiInput input;
    input.format = ENCODER_HDHDMI_No_Video;
    SimAdv7842_SetInput(0, input);
    ClearI2cJournal();
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(stdiValidReads(0), 4u * 22u);
    EXPECT_TRUE(ADV7842_GetFatalError(0));
    EXPECT_FALSE(ADV7842_GetFatalError(1));
    EXPECT_EQ(signalType(0), (u32)AD_SIGNAL_NONE);
    EXPECT_TRUE(LogCapture::Get().Contains("Port-0 hdmi receiver is abnormal (21)"));
    EXPECT_FALSE(LogCapture::Get().Contains("Port-0 hdmi receiver is abnormal (22)"));
    EXPECT_EQ(LogCapture::Get().Count("[ERROR][HW]"), 1u);
    EXPECT_TRUE(LogCapture::Get().Contains("Port-0 hdmi receiver can't recongnize the input resolution, need reset"));
    ADV7842_Init(0);
    EXPECT_FALSE(ADV7842_GetFatalError(0));
}

// The source comes up while the driver retries: the detection reports what
// the last retry found, and the signal type describes that same format.
TEST_F(Adv7842, RetryThatFindsTheFormatIsTheResult)
{
    SimHdmiInput input;
    input.format = ENCODER_HDHDMI_No_Video;
    SimAdv7842_SetInput(0, input);
    ClearI2cJournal();
    std::atomic<bool> done{false};
    std::thread source([&] {
        // After three failed detections a DVI source starts sending 720p50.
        while (!done && stdiValidReads(0) < 12) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SimHdmiInput dvi;
        dvi.format = ENCODER_HDHDMI_RES1280x720_50p;
        dvi.hdmi = false;
        SimAdv7842_SetInput(0, dvi);
    });
    ENCODER_HDHDMI_InputVideoResolution result = detect(0);
    done = true;
    source.join();
    EXPECT_EQ(result, ENCODER_HDHDMI_RES1280x720_50p);
    EXPECT_EQ(signalType(0), (u32)AD_SIGNAL_DVI);
    EXPECT_FALSE(ADV7842_GetFatalError(0));
}

// Signal type by source and mode; a composite source with video leaves it
// alone.
TEST_F(Adv7842, SignalTypeBySource)
{
    struct Case {
        u32 source;
        bool hdmi;
        u32 expected;
    };
    const Case cases[] = {
        {PE_INPUT_HDMI, true, AD_SIGNAL_HDMI},
        {PE_INPUT_HDMI, false, AD_SIGNAL_DVI},
        {PE_INPUT_COMPONENT, true, AD_SIGNAL_COMPONENT},
        {PE_INPUT_COMPONENT, false, AD_SIGNAL_COMPONENT},
    };
    for (const Case &c : cases) {
        web().InputSourceType[1].value = c.source;
        SimHdmiInput input;
        input.format = ENCODER_HDHDMI_RES1920x1080_50i;
        input.hdmi = c.hdmi;
        SimAdv7842_SetInput(1, input);
        EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES1920x1080_50i);
        EXPECT_EQ(signalType(1), c.expected) << "source " << c.source << " hdmi " << c.hdmi;
    }

    // Composite through the standard-definition processor: present with a
    // 625-line standard, then absent; the signal type is not touched.
    web().InputSourceType[1].value = PE_INPUT_AV;
    web().InputHDMISignalType[1].value = 77;
    live().InputHDMISignalType[1].value = 77;
    SimAdv7842_SetReg(1, ADV7842_MAP_SDP, 0x5A, 0x01);
    SimAdv7842_SetReg(1, ADV7842_MAP_SDP, 0x52, 0x07);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x576_50i);
    SimAdv7842_SetReg(1, ADV7842_MAP_SDP, 0x52, 0x06);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x480_60i);
    EXPECT_EQ(signalType(1), 77u);
    // No video is signal type 0 whatever the source.
    SimAdv7842_SetReg(1, ADV7842_MAP_SDP, 0x5A, 0x00);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(signalType(1), (u32)AD_SIGNAL_NONE);
    web().InputSourceType[1].value = PE_INPUT_SDI;
    web().InputHDMISignalType[1].value = 77;
    live().InputHDMISignalType[1].value = 77;
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(signalType(1), (u32)AD_SIGNAL_NONE);

    ENCODER_HDHDMI_InputVideoResolution *none = nullptr;
    EXPECT_EQ(ADV7842_GetInputVideoRes(0, none), -1);
    EXPECT_TRUE(LogCapture::Get().Contains("[ERROR][SYS]"));
}

TEST_F(Adv7842, HdcpFollowsTheInput)
{
    SimHdmiInput input;
    input.encrypted = true;
    SimAdv7842_SetInput(0, input);
    EXPECT_TRUE(ADV7842_IsStreamEncrypt(0));
    EXPECT_FALSE(ADV7842_IsStreamEncrypt(1));
    input.encrypted = false;
    SimAdv7842_SetInput(0, input);
    EXPECT_FALSE(ADV7842_IsStreamEncrypt(0));
    // A receiver that does not answer reports no encryption.
    SimAdv7842_Remove(1);
    EXPECT_FALSE(ADV7842_IsStreamEncrypt(1));
}

// Channel-status codes to rates; no audio; a code outside the three rates.
TEST_F(Adv7842, AudioRateTable)
{
    struct Case {
        bool audio;
        u8 code;
        ENCODER_HDHDMI_Audio_Sample expected;
        const char *line;
    };
    const Case cases[] = {
        {true, 2, ENCODER_HDMI_Sample_48KHZ, "[INFO][HW][ADV7842_GetAudioSampleRate:"},
        {true, 0, ENCODER_HDMI_Sample_44_1_KHZ, "channel[0] Input AudioSampleRate = 44.1 kHZ"},
        {true, 3, ENCODER_HDMI_Sample_32KHZ, "channel[0] Input AudioSampleRate = 32 kHZ"},
        {true, 8, ENCODER_HDMI_Sample_48KHZ, "[ERROR][HW][ADV7842_GetAudioSampleRate:"},
        {true, 8, ENCODER_HDMI_Sample_48KHZ, "[port - 0] Error: AudioSampleRate = 8"},
        {false, 2, ENCODER_HDMI_Sample_No_Audio, "channel[0]  AudioSampleRate = No_Audio"},
    };
    for (const Case &c : cases) {
        SimHdmiInput input;
        input.audio = c.audio;
        input.audioCode = c.code;
        SimAdv7842_SetInput(0, input);
        LogCapture::Get().Clear();
        ENCODER_HDHDMI_Audio_Sample rate = (ENCODER_HDHDMI_Audio_Sample)99;
        EXPECT_EQ(ADV7842_GetAudioSampleRate(0, &rate), 0);
        EXPECT_EQ(rate, c.expected) << "code " << (int)c.code;
        EXPECT_TRUE(LogCapture::Get().Contains(c.line)) << c.line;
    }
    EXPECT_EQ(ADV7842_GetAudioSampleRate(0, nullptr), 0);
}

namespace {

typedef std::map<std::pair<u8, u8>, u8> Registers;  // (map, register) -> value

void put(Registers &r, u8 map, std::initializer_list<std::pair<u8, u8>> values)
{
    for (const auto &v : values) r[{map, v.first}] = v.second;
}

Registers hdmiProgramme(bool hd, u8 mode)
{
    Registers r;
    put(r, ADV7842_MAP_IO,
        {{0x00, mode}, {0x01, 0x05}, {0x02, 0xF4}, {0x03, hd ? 0x8D : 0x01}, {0x04, 0x62}, {0x05, 0x2C},
         {0x06, 0xE6}, {0x07, 0xFD}, {0x08, 0x3D}, {0x0C, 0x40}, {0x15, 0x80}, {0x19, hd ? 0x83 : 0xC3},
         {0x33, 0x40}, {0x14, 0x7F}});
    put(r, ADV7842_MAP_HDMI,
        {{0x69, 0x04}, {0xC1, 0xFF}, {0xC2, 0xFF}, {0xC3, 0xFF}, {0xC4, 0xFF}, {0xC5, 0x00}, {0xC6, 0x00},
         {0xC0, 0x00}, {0x00, 0x22}, {0x01, 0x53}, {0x0D, 0x34}, {0x1A, 0x8A}, {0x3D, 0x10}, {0x44, 0x85},
         {0x46, 0x1F}, {0x60, 0x88}, {0x61, 0x88}, {0x6C, 0x18}, {0x57, 0xB6}, {0x58, 0x03}, {0x67, 0x20},
         {0x75, 0x10}, {0x85, 0x1F}, {0x87, 0x70}, {0x89, 0x04}, {0x8A, 0x1E}, {0x93, 0x04}, {0x94, 0x1E},
         {0x9D, 0x02}, {0x99, 0xA1}, {0x9B, 0x09}, {0xC9, 0x01}});
    put(r, ADV7842_MAP_CP,
        {{0xBA, 0x01}, {0x3E, 0x00}, {0x3C, 0x00}, {0x67, 0x20}, {0x69, 0x10}, {0x6C, 0x00}, {0x73, 0xD0},
         {0x85, 0x1B}, {0xB5, 0x03}, {0x4F, 0x03}, {0x41, 0x1A}});
    put(r, ADV7842_MAP_AFE, {{0x00, 0xFF}, {0x01, 0xFE}});
    put(r, ADV7842_MAP_SDPIO, {{0xC9, 0x1C}});
    // The EDID enabled on both ports; the status the chip reports stays.
    put(r, ADV7842_MAP_KSV, {{0x77, 0x0C}, {0x76, 0x9E}, {0x7D, 0x0C}});
    return r;
}

void sdpBlock(Registers &r)
{
    put(r, ADV7842_MAP_SDPIO,
        {{0x7A, 0xA5}, {0x7B, 0x8F}, {0x60, 0x01}, {0x97, 0x00}, {0xAA, 0x05}, {0xB0, 0xCC}, {0xB2, 0x6C}});
    put(r, ADV7842_MAP_SDP,
        {{0x00, 0x7F}, {0x01, 0x00}, {0x03, 0xE3}, {0x04, 0xE8}, {0x05, 0xC4}, {0x06, 0x11}, {0x12, 0x01},
         {0xA7, 0x00}});
}

Registers componentHd(u8 io01, u8 mode)
{
    Registers r;
    put(r, ADV7842_MAP_IO,
        {{0x00, mode}, {0x01, io01}, {0x02, 0x74}, {0x03, 0x8D}, {0x05, 0x2C}, {0x06, 0xA6}, {0x0C, 0x40},
         {0x15, 0xB0}, {0x14, 0x7F}});
    put(r, ADV7842_MAP_CP,
        {{0x71, 0x07}, {0x40, 0x5C}, {0x73, 0x10}, {0x74, 0x8A}, {0x75, 0xA2}, {0x76, 0xA8}, {0x85, 0x1B},
         {0xC3, 0x33}, {0xB5, 0x03}, {0x4F, 0x03}, {0x41, 0x1A}, {0x3C, 0x00}, {0x67, 0x20}, {0x69, 0x10},
         {0x3E, 0x84}});
    put(r, ADV7842_MAP_AFE,
        {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0x80}, {0x02, 0x01}, {0x05, 0x07}, {0x06, 0x20}, {0x07, 0x1F},
         {0x15, 0x5A}});
    put(r, ADV7842_MAP_KSV, {{0x7D, 0x0C}});
    return r;
}

Registers componentSd(u8 mode)
{
    Registers r;
    put(r, ADV7842_MAP_IO,
        {{0x00, mode}, {0x01, 0x00}, {0x03, 0x01}, {0x04, 0x62}, {0x0C, 0x40}, {0x15, 0x80}, {0x19, 0x83},
         {0x33, 0x40}, {0x02, 0x64}, {0x14, 0x7F}});
    put(r, ADV7842_MAP_AFE,
        {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0x00}, {0x02, 0x01}, {0x05, 0x0F}, {0x06, 0x20}, {0x07, 0x1F},
         {0x15, 0x5A}});
    sdpBlock(r);
    put(r, ADV7842_MAP_KSV, {{0x7D, 0x0C}});
    return r;
}

Registers composite(u8 mode)
{
    Registers r;
    put(r, ADV7842_MAP_IO,
        {{0x00, mode}, {0x01, 0x00}, {0x03, 0x01}, {0x04, 0x62}, {0x0C, 0x40}, {0x15, 0x80}, {0x19, 0x83},
         {0x33, 0x40}, {0x14, 0x7F}});
    put(r, ADV7842_MAP_AFE, {{0x0C, 0x1F}, {0x12, 0x63}, {0x00, 0xEE}, {0x02, 0x80}, {0x03, 0xB0}});
    sdpBlock(r);
    put(r, ADV7842_MAP_KSV, {{0x7D, 0x0C}});
    return r;
}

const u8 kProgrammeMaps[] = {ADV7842_MAP_IO,  ADV7842_MAP_SDP, ADV7842_MAP_SDPIO, ADV7842_MAP_AFE,
                             ADV7842_MAP_KSV, ADV7842_MAP_HDMI, ADV7842_MAP_CP};

}  // namespace

// What each source's programme leaves in the chip, register by register:
// the registers it writes hold their last value, every other register of
// the maps it touches is as it was (zero).
TEST_F(Adv7842, ProgrammeEndStates)
{
    struct Case {
        EN_INPUTSOURCE source;
        u32 resolution;
        Registers expected;
    };
    const Case cases[] = {
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES1920x1080_60i, hdmiProgramme(true, 0x14)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES1920x1080_50p, hdmiProgramme(true, 0x14)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_No_Video, hdmiProgramme(true, 0x14)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES1280x720_50p, hdmiProgramme(true, 0x13)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES1920x1080_60p, hdmiProgramme(true, 0x1E)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES1920x1080_25p, hdmiProgramme(true, 0x16)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES720x480_60i, hdmiProgramme(false, 0x01)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES720x480_60p, hdmiProgramme(false, 0x0C)},
        {PE_INPUT_HDMI, ENCODER_HDHDMI_RES720x576_50p, hdmiProgramme(false, 0x0D)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES1920x1080_50i, componentHd(0x11, 0x14)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES1280x720_50p, componentHd(0x11, 0x13)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES1280x720_60p, componentHd(0x01, 0x13)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES1920x1080_30p, componentHd(0x01, 0x16)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES720x576_50i, componentSd(0x11)},
        {PE_INPUT_COMPONENT, ENCODER_HDHDMI_RES720x480_60p, componentSd(0x0C)},
        {PE_INPUT_AV, ENCODER_HDHDMI_RES720x480_60i, composite(0x01)},
        {PE_INPUT_AV, ENCODER_HDHDMI_No_Video, composite(0x14)},
    };
    for (const Case &c : cases) {
        SimAdv7842_Create(0);
        live().VID_InputResolution[0].value = c.resolution;
        EXPECT_EQ(ADV7842_Work(0, c.source), 1);
        for (u8 map : kProgrammeMaps) {
            for (u32 reg = 0; reg < 256; ++reg) {
                auto it = c.expected.find({map, (u8)reg});
                u8 expected = it == c.expected.end() ? 0 : it->second;
                EXPECT_EQ(SimAdv7842_Reg(0, map, (u8)reg), expected)
                    << "source " << c.source << " resolution " << c.resolution << " map 0x" << std::hex
                    << (int)map << " register 0x" << reg;
            }
        }
    }
}

// A register the chip does not take is written once more, with a line;
// the programme goes on.
TEST_F(Adv7842, WriteCheckRewritesOnce)
{
    SimAdv7842_Remove(1);
    ClearI2cJournal();
    EXPECT_NE(ADV7842_Write(1, ADV7842_MAP_IO, 0x14, 0x7F), 0);
    EXPECT_EQ(I2cJournal(), (std::vector<std::string>{"i2c-1 0x20 w:14,7f nack", "i2c-1 0x20 w:14 r:1 nack",
                                                      "i2c-1 0x20 w:14,7f nack"}));
    EXPECT_TRUE(LogCapture::Get().Contains(
        "[ERROR][ENCODE][AD_Work] index(1) chipaddr:0x40 regaddr:0x14  writeVal:0x7f != readVal:0x0"));
    // A chip that answers takes the write at once: one write, one read.
    ClearI2cJournal();
    EXPECT_EQ(ADV7842_Write(0, ADV7842_MAP_CP, 0x3E, 0x84), 0);
    EXPECT_EQ(I2cJournal().size(), 2u);
    EXPECT_EQ(SimAdv7842_Reg(0, ADV7842_MAP_CP, 0x3E), 0x84);
    // The whole programme still runs on a receiver that is not there.
    live().VID_InputResolution[1].value = ENCODER_HDHDMI_RES1920x1080_60i;
    EXPECT_EQ(ADV7842_Work(1, PE_INPUT_COMPONENT), 1);
}

// The EDID enable keeps the other bits and reports each port's status.
TEST_F(Adv7842, EdidEnableReportsBothPorts)
{
    SimAdv7842_SetReg(0, ADV7842_MAP_KSV, 0x77, 0x01);
    EXPECT_EQ(ADV7842_EnableEDID(0), 0);
    EXPECT_EQ(SimAdv7842_Reg(0, ADV7842_MAP_KSV, 0x77), 0x0D);
    EXPECT_TRUE(LogCapture::Get().Contains("[DEBUG][HW][ADV7842_EnableEDID:"));
    EXPECT_TRUE(LogCapture::Get().Contains("channel0-portB, Enable EDID Successful"));
    EXPECT_TRUE(LogCapture::Get().Contains("channel0-portA, Enable EDID Successful"));
    SimAdv7842_SetReg(1, ADV7842_MAP_KSV, 0x7D, 0x04);
    EXPECT_EQ(ADV7842_EnableEDID(1), 0);
    EXPECT_TRUE(LogCapture::Get().Contains("#### ERROR:channel1-portB, Enable EDID Failed"));
    EXPECT_TRUE(LogCapture::Get().Contains("channel1-portA, Enable EDID Successful"));
}

// Ports beyond the two channels are refused by reset and the fatal flag.
TEST_F(Adv7842, InvalidPorts)
{
    ADV7842_Reset(2);
    EXPECT_TRUE(LogCapture::Get().Contains("[ADV7842_Reset] reset error, index(2) invalid value"));
    ADV7842_SetFatalError(2, true);
    EXPECT_FALSE(ADV7842_GetFatalError(2));
    EXPECT_EQ(LogCapture::Get().Count("[ERROR][ENCODE][ADV7842_SetFatalError:"), 1u);
    EXPECT_EQ(LogCapture::Get().Count("[ERROR][ENCODE][ADV7842_GetFatalError:"), 1u);
    EXPECT_FALSE(ADV7842_GetFatalError(0));
}

// The receivers as the run command's tool lays them out and drives them
// from outside the process.
TEST_F(Adv7842, DrivenByTheReceiversTool)
{
    const std::string tool =
        std::string("/usr/bin/python3 ") + ZK_SOURCE_DIR + "/sim/peers/receivers.py --root '" + zktest::Root() + "' ";
    ASSERT_EQ(zktest::Run(tool + "layout --board 1"), 0);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES1920x1080_60p);
    EXPECT_EQ(signalType(0), (u32)AD_SIGNAL_HDMI);
    ASSERT_EQ(zktest::Run(tool + "hdmi --port 1 --format 720p50 --dvi --hdcp --rate 32"), 0);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES1280x720_50p);
    EXPECT_EQ(signalType(1), (u32)AD_SIGNAL_DVI);
    EXPECT_TRUE(ADV7842_IsStreamEncrypt(1));
    ENCODER_HDHDMI_Audio_Sample rate = ENCODER_HDMI_Sample_48KHZ;
    ADV7842_GetAudioSampleRate(1, &rate);
    EXPECT_EQ(rate, ENCODER_HDMI_Sample_32KHZ);
    ASSERT_EQ(zktest::Run(tool + "hdmi --port 1 --format none --no-cable"), 0);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
    EXPECT_FALSE(ADV7842_GetFatalError(1));
}
