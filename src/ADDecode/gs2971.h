// The GS2971 SDI receivers of the SDI/composite card, one per channel.
//
// A receiver's host interface is wired to the channel's encoder module, not
// to the processor: every register access is a command to that module over
// its serial line, which relays it. Registers are 16 bits wide.
#pragma once

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

// Registers used.
constexpr u16 GS2971_REG_1 = 0x001;
constexpr u16 GS2971_DATA_FORMAT_DS1 = 0x006;  // bits 13..8: VD_STD
constexpr u16 GS2971_REG_7 = 0x007;
constexpr u16 GS2971_ANC_DATA_DEL = 0x00A;
constexpr u16 GS2971_REG_RATE = 0x022;  // bits 15..14: RATE_SEL_READBACK
constexpr u16 GS2971_REG_39 = 0x039;
constexpr u16 GS2971_CFG_AUD = 0x200;
constexpr u16 GS2971_REG_208 = 0x208;
constexpr u16 GS2971_CFG_OUTPUT = 0x408;
// The whole DATA_FORMAT_DS1 word of a receiver without signal.
constexpr u16 GS2971_NO_SIGNAL = 0x1DFF;
// RATE_SEL_READBACK of a 3G signal.
constexpr u16 GS2971_RATE_3G = 2;

// Receiver reset pins of channels 0 and 1; the decoders' reset pins, held
// low while a receiver is in use.
constexpr u32 GS2971_RESET_PIN_PORT0 = 44;
constexpr u32 GS2971_ADV7180_RESET_PIN_PORT0 = 52;

extern const AD_Decode AD_GS2971;

// ---- registry operations ----
void GS2971_Reset(u32 port);
// SDI path of the channel in the logic; 0.
int GS2971_Init(u32 port);
// GS2971_Work whatever the source; 0, or -1 when the module did not answer.
int GS2971_Config(u32 port, EN_INPUTSOURCE source);
// Detection, stored in the encoder status and the parameter copies; 0, or
// -1 for a null output.
int GS2971_GetSDIInputResolution(u32 port, ENCODER_HDHDMI_InputVideoResolution *resolution);
// Prints a line and writes nothing; 0.
int GS2971_GetAudioSampleRate(u32 port, ENCODER_HDHDMI_Audio_Sample *rate);

// ---- module operations ----
// Audio and output configuration, then detection and bus width; 0, or -1
// when the module did not answer.
int GS2971_Work(u32 port);
// The standard on the port's input; No_Video when there is none or the
// module does not answer. Sets the bus width for it.
ENCODER_HDHDMI_InputVideoResolution GS2971_GetRes(u32 port);
// 10-bit bus for SD formats (5, 6, 22..28), 20-bit for every other; 0.
int Config_10_20_bitMode(u32 resolution, u32 port);
void GS2971_DelayMS(u32 ms);

// ---- carried, not called ----
void Debug_GS2971_Init();
void getResouce_SDI();
[[noreturn]] void config_2971();
int PortMap(u32 port);
void GS2970_Reset(u32 port);
void GS2970_Work();
ENCODER_HDHDMI_InputVideoResolution GS2970_GetResByUart(u32 port);
void GS2970_PrintRegitser(u32 port);
void GS2970_Work_unuse();
void GS2970_GetTXT();
