// The host build's ADV7842 receivers on the simulated I2C buses.
//
// Port n's chip sits on bus n. Each of its register maps is a 256-byte
// register file of the simulated bus at the map's address (the IO map at
// its fixed address, the others where the driver places them), all held in
// reset by the port's reset pin (44 or 45) while it reads 0. What the chip
// reports is kept in the registers the driver reads:
//
//   CP 0xB1..0xB4  the timing measurement (valid bit, block length, lines
//                  in vertical sync, lines per field)
//   IO 0x6F        bit 1: cable on the HDMI port
//   HDMI 0x05      bit 7: HDMI mode (clear: DVI); bit 6: HDCP-encrypted
//   HDMI 0x18      bit 0: audio present
//   HDMI 0x39      low 4 bits: the channel-status sampling-frequency code
//   KSV 0x7D       bits 2 and 3: the EDID is enabled on ports A and B
//   SDP 0x5A/0x52  composite: bit 0 input present; low 4 bits the standard
//   EDID map       the EDID RAM
#pragma once

#include <string>
#include <vector>

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

// Register file of one map (8-bit map address) of port's chip.
std::string SimAdv7842_MapPath(u32 port, u8 map);
// Makes the port's chip present: every map zero, except the EDID enable
// status (on, as a working chip reports it after the enable).
void SimAdv7842_Create(u32 port);
void SimAdv7842_Remove(u32 port);
u8 SimAdv7842_Reg(u32 port, u8 map, u8 reg);
void SimAdv7842_SetReg(u32 port, u8 map, u8 reg, u8 value);
std::vector<u8> SimAdv7842_EdidRam(u32 port);

// A raw timing measurement: valid bit, 14-bit block length, lines in
// vertical sync, 11-bit lines per field.
void SimAdv7842_SetStdi(u32 port, bool valid, u32 blockLength, u8 lcvs, u32 lcf);

// What is plugged into the port, set in one step.
struct SimHdmiInput {
    bool cable = true;
    // The format the measurement describes; No_Video: never valid.
    ENCODER_HDHDMI_InputVideoResolution format = ENCODER_HDHDMI_RES1920x1080_60p;
    bool hdmi = true;  // false: DVI
    bool encrypted = false;
    bool audio = true;
    u8 audioCode = 2;  // 2: 48 kHz, 0: 44.1 kHz, 3: 32 kHz
    u32 audioPower = 0;
};
void SimAdv7842_SetInput(u32 port, const SimHdmiInput &input);
