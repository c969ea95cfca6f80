// The ADV7842 HDMI/component receiver of the HDMI card, one per channel.
//
// Port n (the channel) reaches its chip on I2C bus n. The chip answers at a
// fixed IO-map address; the driver places every other register map at the
// addresses below through IO-map registers 0xF1 to 0xFE. Chip addresses are
// in the 8-bit form of the I2C layer.
#pragma once

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

// Register maps and the addresses the driver gives them.
constexpr u8 ADV7842_MAP_IO = 0x40;
constexpr u8 ADV7842_MAP_SDP = 0x90;
constexpr u8 ADV7842_MAP_SDPIO = 0x94;
constexpr u8 ADV7842_MAP_AVLINK = 0x84;
constexpr u8 ADV7842_MAP_CEC = 0x80;
constexpr u8 ADV7842_MAP_INFOFRAME = 0x7C;
constexpr u8 ADV7842_MAP_AFE = 0x4C;
constexpr u8 ADV7842_MAP_KSV = 0x64;
constexpr u8 ADV7842_MAP_EDID = 0x6C;
constexpr u8 ADV7842_MAP_HDMI = 0x68;
constexpr u8 ADV7842_MAP_CP = 0x44;
constexpr u8 ADV7842_MAP_VDP = 0x48;

// Reset pins of ports 0 and 1, and the power-up pin of both chips.
constexpr u32 ADV7842_RESET_PIN_PORT0 = 44;
constexpr u32 ADV7842_POWERUP_PIN = 19;

// The registry object of the HDMI card.
extern const AD_Decode AD_ADV7842;

// ---- registry operations ----
void ADV7842_Reset(u32 port);
// Address maps, fatal flag cleared; 1.
int ADV7842_Init(u32 port);
// The register programme of `source` for the port; 1, or -1 without the
// live parameters.
int ADV7842_Work(u32 port, EN_INPUTSOURCE source);
// Detection with retries: the latest detection in *resolution, the signal
// type in both parameter copies; 0, or -1 for a null output.
int ADV7842_GetInputVideoRes(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution);
// Always 0.
int ADV7842_GetAudioSampleRate(u32 port, ENCODER_HDHDMI_Audio_Sample *rate);
bool ADV7842_IsStreamEncrypt(u32 port);
bool ADV7842_GetFatalError(u32 port);

// ---- register access ----
// Write, then read back; a differing read-back is logged and written once
// more. The last write's result (0 success).
int ADV7842_Write(u32 port, u8 map, u8 reg, u8 value);
// One read: 0, or 1.
int ADV7842_Read(u32 port, u8 map, u8 reg, u8 *value);

// ---- module operations ----
int ADV7842_EnableEDID(u32 port);
// Makes sure the stored EDID file exists (created from `image` when
// missing) and writes it into the port's EDID RAM.
void ADV7842_LoadEDID(u32 port, const u8 *image);
void ADV7842_InitI2CAddrMap(u32 port);
// One detection for `source` (no retries).
ENCODER_HDHDMI_InputVideoResolution ADV7842_GetResolution(u32 port, u32 source);
// Timing classification of one measurement: block length low byte, lines
// in vertical sync, lines per field.
ENCODER_HDHDMI_InputVideoResolution ADV7842_ClassifyStdi(u8 blockLength, u8 lcvs, u32 lcf);
bool ADV7842_CableDetect(u32 port);
bool ADV7842_GetHDFlagbyResolution(u32 resolution);
bool ADV7842_IsHDMISignal(u32 port);
bool ADV7842_IsHDMIMode(u32 port);
void ADV7842_SetFatalError(u32 port, bool flag);
void ADV7842_DelayMS(u32 ms);

// ---- carried, not called ----
void ADV7842_POWERUP_HighMIO19();
void ADV7842_InitAll();
void ADV7842_HP_Detect();
u16 ADV7842_GetChipRevisionID(u32 port);
void ADV7842_GetSDPStatus(u32 port);
void ADV7842_DetectHDMICableSignal(u32 port);
void ADV7842_DebugConfig(u32 port, EN_INPUTSOURCE source);
