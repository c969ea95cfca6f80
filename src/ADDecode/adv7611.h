// The ADV7611 HDMI receiver: an HDMI-only alternative to the ADV7842 with
// the same registry object shape. No current card registers it; it is
// carried so that a board with these receivers can be served by
// registering AD_ADV7611. Its EDID file functions (ADDecode/edid.h) serve
// the HDMI card.
//
// Chip index 0 and 1 sit on I2C bus 0 (other indexes: bus 2). Index 0's IO
// map answers at 0x9A, index 1's at 0x98; every other map sits at a fixed
// base plus 2 for index 0 and plus 0 for index 1.
#pragma once

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

#define ADV7611_EQ_FILE "/zelkor_data/eq.conf"

// Map bases (index 1; index 0 adds 2).
constexpr u8 ADV7611_MAP_CEC = 0x80;
constexpr u8 ADV7611_MAP_INFOFRAME = 0x7C;
constexpr u8 ADV7611_MAP_DPLL = 0x4C;
constexpr u8 ADV7611_MAP_KSV = 0x64;
constexpr u8 ADV7611_MAP_EDID = 0x6C;
constexpr u8 ADV7611_MAP_HDMI = 0x68;
constexpr u8 ADV7611_MAP_CP = 0x44;

typedef enum {
    AUDIO_SAMPLE_32KHZ = 0,
    AUDIO_SAMPLE_44_1KHZ = 1,
    AUDIO_SAMPLE_48KHZ = 2,
    AUDIO_SAMPLE_88_2KHZ = 3,
    AUDIO_SAMPLE_768KHZ = 4,
    AUDIO_SAMPLE_96KHZ = 5,
    AUDIO_SAMPLE_176KHZ = 6,
    AUDIO_SAMPLE_192KHZ = 7,
} AUDIO_SAMPLE;

extern const AD_Decode AD_ADV7611;

// ---- registry operations ----
void ADV7611_Reset(u32 index);
// 0, or -1 when the chip's identity is not found.
int ADV7611_Init(u32 index);
int ADV7611_Setup(u32 index, EN_INPUTSOURCE source);
int ADV7611_GetHDMIInputResolution(u32 index, ENCODER_HDHDMI_InputVideoResolution *resolution);
int ADV7611_GetAudioSampleRate(u32 index, ENCODER_HDHDMI_Audio_Sample *rate);
bool ADV7611_IsStreamEncrypt(u32 index);

// ---- addressing and register access ----
u32 ADV7611_GetI2CPort(u32 index);
u8 ADV7611_GetChipAddr(u32 index);
u8 ADV7611_GetI2COffset(u32 index);
int ADV7611_WriteOneReg(u32 bus, u8 chip, u8 reg, u8 value);
int ADV7611_ReadOneReg(u32 bus, u8 chip, u8 reg, u8 *value);
// Write, then read the register back (not compared).
int ADV7611_WriteRegWithCheck(u32 bus, u8 chip, u8 reg, u8 value);
int ADV7611_Init_I2C();
void ADV7611_DelayMS(u32 ms);

// ---- programmes and detection ----
void ADV7611_SetOutputResolution(u32 index, u32 resolution);
void ADV7611_SetInitRegisters(u32 index);
ENCODER_HDHDMI_InputVideoResolution ADV7611_GetResolution(u32 index, u8 blockLength, u8 lcvs, u32 lcf);
// The channel-status code as AUDIO_SAMPLE.
AUDIO_SAMPLE ADV7611_GetAudioSampleRate2(u32 index);
int ADV7611_EnableEDID(u32 index);

// ---- status and control ----
bool ADV7611_IsHDMISignal(u32 index);
bool ADV7611_IsCableDetect(u32 index);
bool ADV7611_IsTMDSClockLock(u32 index);
bool ADV7611_IsTMDSPLLLock(u32 index);
bool ADV7611_IsDERegenerationFilterLock(u32 index);
void ADV7611_HotPlugOn(u32 index);
void ADV7611_HotPlugOff(u32 index);
void ADV7611_DisCableDesReset(u32 index);
bool ADV7611_IsReadHDCPKeys(u32 index);
void ADV7611_PrintReg(u32 index);
void ADV7611_ListReg(u32 index);
void ADV7611_ResetAll();
void ADV7611_InitAll();
