// The carried ADV7611 driver on the simulated I2C bus: chip addressing and
// initialisation, the equaliser file, classification and audio codes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ADDecode/adv7611.h"
#include "ADDecode/edid.h"
#include "ADDecode/sim_board.h"
#include "Comm/parameter/parameter.h"
#include "OS/zk_platform.h"
#include "addecode_test.h"
#include "zk_test.h"

using namespace adtest;

namespace {

const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

// Register file of the chip at the 8-bit address on bus 0.
std::string chip(u8 address)
{
    char name[32];
    snprintf(name, sizeof name, "/sim/i2c-0/0x%02x.regs", address >> 1);
    return zktest::RootPath(name);
}

u8 reg(u8 address, u8 r)
{
    u8 value = 0;
    SimBoard_ReadByte(chip(address), r, &value);
    return value;
}

void setReg(u8 address, u8 r, u8 value) { SimBoard_WriteByte(chip(address), r, value); }

// Both chips with every map at the addresses the driver gives them.
void createChips()
{
    for (u32 index = 0; index < 2; ++index) {
        u8 offset = ADV7611_GetI2COffset(index);
        for (u8 base : {ADV7611_MAP_CEC, ADV7611_MAP_INFOFRAME, ADV7611_MAP_DPLL, ADV7611_MAP_KSV, ADV7611_MAP_EDID,
                        ADV7611_MAP_HDMI, ADV7611_MAP_CP})
            SimBoard_CreateRegisterFile(chip((u8)(base + offset)), 256);
        u8 io = ADV7611_GetChipAddr(index);
        SimBoard_CreateRegisterFile(chip(io), 256);
        setReg(io, 0xEA, 0x20);
        setReg(io, 0xEB, 0x51);
        setReg((u8)(ADV7611_MAP_KSV + offset), 0x76, 0x01);
    }
}

class Adv7611 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        StartBoard(kBoardHdmi);
        zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
        createChips();
        LogCapture::Get().Clear();
    }
};

}  // namespace

// Index 0 answers at 0x9A with its maps 2 above the bases, index 1 at 0x98
// with its maps at the bases; initialisation places the maps, loads the
// EDID file and enables it.
TEST_F(Adv7611, AddressingAndInit)
{
    EXPECT_EQ(ADV7611_GetI2CPort(0), 0u);
    EXPECT_EQ(ADV7611_GetI2CPort(1), 0u);
    EXPECT_EQ(ADV7611_GetI2CPort(2), 2u);
    EXPECT_EQ(ADV7611_Init(0), 0);
    EXPECT_EQ(reg(0x9A, 0xFB), 0x6A);
    EXPECT_EQ(reg(0x9A, 0xFD), 0x46);
    EXPECT_EQ(reg(0x9A, 0xFA), 0x6E);
    EXPECT_EQ(reg(0x98, 0x1B), 0x01);  // the other chip is told first
    EXPECT_EQ(reg(0x6A, 0x6C), 0x18);
    EXPECT_EQ(reg(0x66, 0x74), 0x01);
    std::string ram;
    for (u32 i = 0; i < EDID_SIZE; ++i) ram.push_back((char)reg(0x6E, (u8)i));
    EXPECT_EQ(ram, std::string((const char *)u8EDIDTable_bak, EDID_SIZE));
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath(EDID_FILE)), ram);
    EXPECT_TRUE(LogCapture::Get().Contains("Port -- 0, Enable EDID Successful"));

    EXPECT_EQ(ADV7611_Init(1), 0);
    EXPECT_EQ(reg(0x98, 0xFB), 0x68);
    EXPECT_EQ(reg(0x98, 0xF4), 0x80);
    EXPECT_EQ(reg(0x68, 0x6C), 0x18);

    // A chip that does not identify itself is refused.
    setReg(0x98, 0xEA, 0x00);
    EXPECT_EQ(ADV7611_Init(1), -1);
    EXPECT_TRUE(LogCapture::Get().Contains("Error: ADVHDMI[1] is not working"));
}

// The equaliser file's registers follow the fixed programme; a line with a
// register but no value writes nothing; a line that is no entry ends it.
TEST_F(Adv7611, EqualiserFile)
{
    zktest::WriteFile(zktest::RootPath(ADV7611_EQ_FILE),
                      "reg:0x10 value:0x22\nreg:0x11\nreg:0x9b value:0x07\nnonsense\nreg:0x12 value:0x33\n");
    ADV7611_SetOutputResolution(0, ENCODER_HDHDMI_RES1920x1080_50i);
    EXPECT_EQ(reg(0x6A, 0x10), 0x22);
    EXPECT_EQ(reg(0x6A, 0x11), 0x00);
    EXPECT_EQ(reg(0x6A, 0x9B), 0x07);
    EXPECT_EQ(reg(0x6A, 0x12), 0x00);
    EXPECT_EQ(reg(0x6A, 0x6C), 0xA3);  // the fixed programme ran first
    EXPECT_EQ(reg(0x9A, 0x01), 0x15);
    EXPECT_EQ(reg(0x9A, 0x00), 0x14);
    EXPECT_EQ(reg(0x9A, 0x19), 0x83);
    EXPECT_TRUE(LogCapture::Get().Contains("sscanf error"));
    // Index 1's HDMI map stayed as it was.
    EXPECT_EQ(reg(0x68, 0x10), 0x00);
}

// Classification, through the chip: LCF 1120, LCVS 5, BL 125 is 1080p30.
TEST_F(Adv7611, Classification)
{
    EXPECT_EQ(ADV7611_GetResolution(0, 125, 5, 1120), ENCODER_HDHDMI_RES1920x1080_30p);
    EXPECT_EQ(ADV7611_GetResolution(0, 10, 5, 1114), ENCODER_HDHDMI_RES1920x1080_24p);
    EXPECT_EQ(ADV7611_GetResolution(0, 225, 6, 1134), ENCODER_HDHDMI_RES1920x1080_50p);
    EXPECT_EQ(ADV7611_GetResolution(0, 66, 4, 1125), ENCODER_HDHDMI_RES1920x1080_60p);
    EXPECT_EQ(ADV7611_GetResolution(0, 66, 3, 1125), ENCODER_HDHDMI_No_Video);
    EXPECT_EQ(ADV7611_GetResolution(0, 0, 3, 262), ENCODER_HDHDMI_RES720x480_60i);

    const u8 cp = 0x46, hdmi = 0x6A;
    setReg(cp, 0xB1, 0x80);
    setReg(cp, 0xB2, 125);
    setReg(cp, 0xB3, 5 << 3);
    setReg(cp, 0xA3, 0x04);
    setReg(cp, 0xA4, 0x60);
    setReg(hdmi, 0x05, 0x80);
    ENCODER_HDHDMI_InputVideoResolution result = ENCODER_HDHDMI_Auto;
    EXPECT_EQ(ADV7611_GetHDMIInputResolution(0, &result), 0);
    EXPECT_EQ(result, ENCODER_HDHDMI_RES1920x1080_30p);
    EXPECT_EQ(Parameter_GetParamsHandle_Web()->VID_InputResolution[0].value, (u32)result);
    EXPECT_EQ(Parameter_GetParamsHandle()->InputHDMISignalType[0].value, (u32)AD_SIGNAL_HDMI);
}

TEST_F(Adv7611, AudioCodes)
{
    const u8 hdmi = 0x6A;
    struct Case {
        u8 code;
        ENCODER_HDHDMI_Audio_Sample rate;
        AUDIO_SAMPLE sample;
    };
    const Case cases[] = {{2, ENCODER_HDMI_Sample_48KHZ, AUDIO_SAMPLE_48KHZ},
                          {3, ENCODER_HDMI_Sample_32KHZ, AUDIO_SAMPLE_32KHZ},
                          {0, ENCODER_HDMI_Sample_44_1_KHZ, AUDIO_SAMPLE_44_1KHZ},
                          {14, ENCODER_HDMI_Sample_No_Audio, AUDIO_SAMPLE_192KHZ}};
    for (const Case &c : cases) {
        setReg(hdmi, 0x39, c.code);
        ENCODER_HDHDMI_Audio_Sample rate = ENCODER_HDMI_Sample_No_Audio;
        EXPECT_EQ(ADV7611_GetAudioSampleRate(0, &rate), 0);
        EXPECT_EQ(rate, c.rate) << (int)c.code;  // other codes leave it as it was
        EXPECT_EQ(ADV7611_GetAudioSampleRate2(0), c.sample) << (int)c.code;
    }
    EXPECT_EQ(ADV7611_GetAudioSampleRate(0, nullptr), -1);
}
