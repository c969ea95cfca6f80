// The SDI input of a channel on the simulated SDI/composite card.
//
// The GS2971 registers live in the channel's encoder-module simulator
// (sim/peers/oxbin_module.py), in $ZK_ROOT/sim/oxbin/ch<N>/gs2971.regs as
// "0xADDR 0xVALUE" lines, which the module reads again whenever the file
// changes. These helpers set what the receiver reports there.
#pragma once

#include <map>
#include <string>

#include "ADDecode/ad_decode.h"
#include "Common/zk_types.h"

std::string SimGs2971_RegsPath(u32 port);
// The registers as the module holds them now (missing ones read 0).
std::map<u16, u16> SimGs2971_Registers(u32 port);
// Replaces some registers, keeping the others, in one file replacement.
void SimGs2971_SetRegisters(u32 port, const std::map<u16, u16> &registers);

// What is plugged into the port, set in one step: the standard the
// receiver recognises (No_Video: none), the signal-lock pin the logic
// raises, and the audio power it measures.
struct SimSdiInput {
    ENCODER_HDHDMI_InputVideoResolution format = ENCODER_HDHDMI_RES1920x1080_50i;
    bool locked = true;
    u32 audioPower = 0;
};
void SimGs2971_SetInput(u32 port, const SimSdiInput &input);
