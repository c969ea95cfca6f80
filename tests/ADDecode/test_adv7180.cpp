// The ADV7180 composite decoders behind the simulated caption device:
// detection of lock and line standard, chip addressing on both card models,
// the composite programme, the decoder path in the logic, and captions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ADDecode/adv7180.h"
#include "ADDecode/gs2971.h"
#include "ADDecode/sim_adv7180.h"
#include "Comm/parameter/parameter.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "ZelkorCc/cc_device.h"
#include "addecode_test.h"
#include "zk_test.h"

using namespace adtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

Encoder_Parameter &web() { return *Parameter_GetParamsHandle_Web(); }
Encoder_Parameter &live() { return *Parameter_GetParamsHandle(); }

u32 pinLevel(u32 pin)
{
    u32 level = 9;
    GPIO_GetGpio(pin, &level);
    return level;
}

class Adv7180 : public ::testing::Test {
protected:
    void start(u32 boardType)
    {
        ASSERT_TRUE(s_scaled);
        StartBoard(boardType);
        SimAdv7180_Create(0);
        SimAdv7180_Create(1);
        LogCapture::Get().Clear();
    }
    void SetUp() override { start(kBoardSdi); }

    ENCODER_HDHDMI_InputVideoResolution detect(u32 port)
    {
        ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_Auto;
        EXPECT_EQ(ADV7180_GetSDIResolution(port, &result), 0);
        // Stored where the encoder control and the web read it.
        EXPECT_EQ(Encode_GetEncodeParams(port)->stEncodeStatus.u32VideoInputResolution, (u32)result);
        EXPECT_EQ(web().VID_InputResolution[port].value, (u32)result);
        EXPECT_EQ(web().InputHDMISignalType[port].value, live().InputHDMISignalType[port].value);
        return result;
    }
};

}  // namespace

// Lock and standard to format: 525-line standards are 480i, 625-line ones
// 576i; no lock is no video. On both ports, on both card models.
TEST_F(Adv7180, DetectionTable)
{
    struct Case {
        u8 status;
        ENCODER_HDHDMI_InputVideoResolution expected;
    };
    const Case cases[] = {
        {0x01, ENCODER_HDHDMI_RES720x480_60i},  // NTSC M/J
        {0x11, ENCODER_HDHDMI_RES720x480_60i},  // NTSC 4.43
        {0x21, ENCODER_HDHDMI_RES720x480_60i},  // PAL M
        {0x31, ENCODER_HDHDMI_RES720x480_60i},  // PAL 60
        {0x41, ENCODER_HDHDMI_RES720x576_50i},  // PAL B/G/H/I/D
        {0x51, ENCODER_HDHDMI_RES720x576_50i},  // SECAM
        {0x61, ENCODER_HDHDMI_RES720x576_50i},  // PAL N
        {0x71, ENCODER_HDHDMI_RES720x480_60i},  // SECAM 525
        {0xC1, ENCODER_HDHDMI_RES720x576_50i},  // bit 7 is not part of the standard
        {0x00, ENCODER_HDHDMI_No_Video},
        {0x40, ENCODER_HDHDMI_No_Video},  // a standard without lock
    };
    for (u32 board : {kBoardSdi, kBoardHdmi}) {
        start(board);
        for (u32 port = 0; port < 2; ++port) {
            for (const Case &c : cases) {
                SimAdv7180_SetReg(port, 0x10, c.status);
                SimAdv7180_SetReg(1 - port, 0x10, 0x00);
                EXPECT_EQ(detect(port), c.expected) << "board " << board << " port " << port << " status 0x"
                                                    << std::hex << (int)c.status;
                u32 type = c.expected == ENCODER_HDHDMI_No_Video ? AD_SIGNAL_NONE : AD_SIGNAL_COMPOSITE;
                EXPECT_EQ(web().InputHDMISignalType[port].value, type);
            }
        }
    }
    ENCODER_HDHDMI_InputVideoResolution *none = nullptr;
    EXPECT_EQ(ADV7180_GetSDIResolution(0, none), -1);
}

// The input helper sets lock, standard, lock pin and audio power at once.
TEST_F(Adv7180, InputInOneStep)
{
    SimCvbsInput input;
    input.standard = ADV7180_VS_PAL_BGHID;
    input.audioPower = 1234;
    SimAdv7180_SetInput(1, input);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x576_50i);
    u32 power = 0;
    FPGA_GetAudioPower(1, &power);
    EXPECT_EQ(power, 1234u);
    EXPECT_EQ(pinLevel(35), 1u);
    input.locked = false;
    SimAdv7180_SetInput(1, input);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(pinLevel(35), 0u);
}

// On the SDI card the device address names the decoder; on the HDMI card
// the port does.
TEST_F(Adv7180, ChipAddressing)
{
    struct Case {
        u32 board;
        u32 port;
        u32 address;
        u32 chip;
    };
    const Case cases[] = {
        {kBoardSdi, 0, 0x42, 0}, {kBoardSdi, 1, 0x40, 1},  {kBoardSdi, 0, 0x40, 1}, {kBoardSdi, 1, 0x42, 0},
        {kBoardSdi, 1, 0x44, 1}, {kBoardHdmi, 0, 0x42, 0}, {kBoardHdmi, 1, 0x42, 1}, {kBoardHdmi, 0, 0x40, 0},
    };
    for (const Case &c : cases) {
        start(c.board);
        EXPECT_EQ(ADV7180_WriteOneReg(c.port, c.address, 0x20, 0x5A), 0);
        EXPECT_EQ(SimAdv7180_Reg(c.chip, 0x20), 0x5A) << c.board << " " << c.port << " " << c.address;
        EXPECT_EQ(SimAdv7180_Reg(1 - c.chip, 0x20), 0x00);
        u32 value = 0;
        EXPECT_EQ(ADV7180_ReadOneReg(c.port, c.address, 0x20, &value), 0);
        EXPECT_EQ(value, 0x5Au);
    }
    EXPECT_EQ(ADV7180_GetI2CAddrByIndex(0), 0x42u);
    EXPECT_EQ(ADV7180_GetI2CAddrByIndex(1), 0x40u);
}

// The composite programme's end state on each decoder; on the SDI card
// register 0x01 loses bits 3 and 6, on the HDMI card it is left alone.
TEST_F(Adv7180, CompositeProgramme)
{
    const std::vector<std::pair<u8, u8>> programme = {
        {0x0F, 0x00}, {0x00, 0x10}, {0xC4, 0x80}, {0xC3, 0x01}, {0x03, 0x0C}, {0x04, 0x77}, {0x17, 0x41},
        {0x31, 0x02}, {0x3A, 0x17}, {0x3D, 0xA2}, {0x3E, 0x6A}, {0x3F, 0xA0}, {0x55, 0x81}, {0x0E, 0x20},
        {0x50, 0x01}};
    for (u32 board : {kBoardSdi, kBoardHdmi}) {
        for (u32 port = 0; port < 2; ++port) {
            start(board);
            SimAdv7180_SetReg(port, 0x01, 0xFF);
            SimAdv7180_SetReg(port, 0x0F, 0x80);
            EXPECT_EQ(ADV7180_Config(port, PE_INPUT_SDI), 1);
            EXPECT_EQ(LogCapture::Get().Contains("[DEBUG][ENCODE][ADV7180_ConfigCVBS:"), board == kBoardSdi);
            EXPECT_EQ(LogCapture::Get().Contains("###[0x01]=0xb7"), board == kBoardSdi);
            for (u32 reg = 0; reg < 256; ++reg) {
                u8 expected = 0;
                for (const auto &r : programme)
                    if (r.first == reg) expected = r.second;
                if (reg == 0x01) expected = board == kBoardSdi ? 0xB7 : 0xFF;
                EXPECT_EQ(SimAdv7180_Reg(port, (u8)reg), expected)
                    << "board " << board << " port " << port << " register 0x" << std::hex << reg;
                EXPECT_EQ(SimAdv7180_Reg(1 - port, (u8)reg), 0) << "other decoder, register 0x" << std::hex << reg;
            }
        }
    }
}

// Init pulses the decoder's reset, holds the channel's SDI receiver in
// reset and selects the decoder path of that channel only.
TEST_F(Adv7180, InitSelectsTheDecoderPathOfItsChannel)
{
    GS2971_Init(0);
    GS2971_Init(1);
    ASSERT_EQ(Logic_SimPeek(23) & 3u, 3u);
    ASSERT_EQ(Logic_SimPeek(32) & 3u, 0u);
    EXPECT_EQ(ADV7180_Init(1), 0);
    EXPECT_EQ(Logic_SimPeek(23) & 3u, 1u);  // channel 1 on its decoder, channel 0 untouched
    EXPECT_EQ(Logic_SimPeek(32) & 3u, 2u);
    EXPECT_EQ(pinLevel(45), 0u);
    EXPECT_EQ(pinLevel(53), 1u);
    // The decoder answers after it.
    SimAdv7180_SetReg(1, 0x10, 0x41);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x576_50i);
}

// A decoder that cannot be reached reads as no video, with the reason in
// the log: held in reset, or no register handle.
TEST_F(Adv7180, UnreachableDecoderIsNoVideo)
{
    SimAdv7180_SetReg(0, 0x10, 0x41);
    GPIO_SetGpio(ADV7180_RESET_PIN_PORT0, 0);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(web().InputHDMISignalType[0].value, (u32)AD_SIGNAL_NONE);
    EXPECT_TRUE(LogCapture::Get().Contains("[DEBUG][HW][ADV7180_I2C_ReadReg:"));
    EXPECT_TRUE(LogCapture::Get().Contains("read error! index=0, addr=0x10"));

    GPIO_SetGpio(ADV7180_RESET_PIN_PORT0, 1);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES720x576_50i);
    int fd = g_adv7180_i2c_fd.exchange(-1);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(ADV7180_ConfigCVBS(0), 1);
    EXPECT_TRUE(LogCapture::Get().Contains("[ERROR][HW][ADV7180_I2C_ReadReg:"));
    EXPECT_TRUE(LogCapture::Get().Contains("g_adv7180_i2c_fd[-1] < 0"));
    g_adv7180_i2c_fd = fd;
    EXPECT_EQ(ADV7180_I2C_Open(), 0);
    EXPECT_GT(g_adv7180_i2c_fd.load(), 0);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES720x576_50i);
}

// The caption source is the decoder driver's: captions come from the
// channel's caption frames, its reset and composite programme reach the
// decoder.
TEST_F(Adv7180, CaptionSource)
{
    ASSERT_EQ(cc_SetCCSwitch(1, 1), 0);
    zktest::WriteFile(zktest::RootPath("/sim/cc/1.queue"), std::string("\x94\x2C\x15\x20", 4));
    u8 cc1 = 0, cc2 = 0;
    EXPECT_EQ(CC_ADV7180.get_ccdata(1, &cc1, &cc2), 0);
    EXPECT_EQ(cc1, 0x94);
    EXPECT_EQ(cc2, 0x2C);
    EXPECT_EQ(ADV7180_GetCCData(1, &cc1, &cc2), 0);
    EXPECT_EQ(cc1, 0x15);
    EXPECT_EQ(cc2, 0x20);
    EXPECT_EQ(ADV7180_GetCCData(1, &cc1, &cc2), -1);  // nothing more
    EXPECT_EQ(ADV7180_GetCCData(0, &cc1, &cc2), -1);  // capture of channel 0 is off

    GPIO_SimSetJournal(true);
    EXPECT_EQ(CC_ADV7180.init(0), 0);
    EXPECT_EQ(pinLevel(52), 1u);
    EXPECT_EQ(CC_ADV7180.config(0), 1);
    EXPECT_EQ(SimAdv7180_Reg(0, 0x00), 0x10);
    EXPECT_EQ(SimAdv7180_Reg(0, 0x50), 0x01);
}

TEST_F(Adv7180, NoAudioRate)
{
    ENCODER_HDHDMI_Audio_Sample rate = ENCODER_HDMI_Sample_32KHZ;
    EXPECT_EQ(ADV7180_GetAudioSampleRate(0, &rate), 1);
    EXPECT_EQ(rate, ENCODER_HDMI_Sample_32KHZ);
}

// The decoders as the run command's tool lays them out and drives them.
TEST_F(Adv7180, DrivenByTheReceiversTool)
{
    const std::string tool =
        std::string("/usr/bin/python3 ") + ZK_SOURCE_DIR + "/sim/peers/receivers.py --root '" + zktest::Root() + "' ";
    ASSERT_EQ(zktest::Run(tool + "layout --board 0"), 0);
    EXPECT_EQ(detect(0), ENCODER_HDHDMI_RES720x480_60i);
    ASSERT_EQ(zktest::Run(tool + "cvbs --port 1 --standard pal"), 0);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_RES720x576_50i);
    ASSERT_EQ(zktest::Run(tool + "cvbs --port 1 --standard none"), 0);
    EXPECT_EQ(detect(1), ENCODER_HDHDMI_No_Video);
}
