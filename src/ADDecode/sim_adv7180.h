// The host build's ADV7180 decoders behind the caption device.
//
// Each decoder is a 256-byte register file, $ZK_ROOT/sim/adv7180/<chip>.regs
// (chip 0 or 1). The register ioctls reach it while the file exists and the
// decoder's reset pin (52 or 53) does not read 0; otherwise they fail as the
// kernel driver's I2C transfer would. Tests and peers set the status the
// decoder reports by writing its registers.
#pragma once

#include <string>

#include "Common/zk_types.h"

// Register file of a decoder.
std::string SimAdv7180_RegsPath(u32 chip);
// Makes the decoder present with all registers 0.
void SimAdv7180_Create(u32 chip);
void SimAdv7180_Remove(u32 chip);
u8 SimAdv7180_Reg(u32 chip, u8 reg);
void SimAdv7180_SetReg(u32 chip, u8 reg, u8 value);

// The composite input of a channel in one step: whether the decoder is
// locked, the standard it recognised (enADV7180_VideoStandard), and the
// audio power the logic measures for the channel.
struct SimCvbsInput {
    bool locked = true;
    u8 standard = 0;
    u32 audioPower = 0;
};
void SimAdv7180_SetInput(u32 chip, const SimCvbsInput &input);
