// What the simulated receivers share: register files, pins and the logic's
// per-channel input measurements. Host build only; tests and the receiver
// models use it, the drivers never do.
#pragma once

#include <string>

#include "Common/zk_types.h"

// A register file of `size` zero bytes (its directory made), replacing any.
void SimBoard_CreateRegisterFile(const std::string &path, u32 size);
bool SimBoard_ReadByte(const std::string &path, u32 offset, u8 *value);
bool SimBoard_WriteByte(const std::string &path, u32 offset, u8 value);
// Whether the pin has been exported and reads 0 (a chip held in reset).
bool SimBoard_PinReadsLow(u32 pin);
// The signal-lock input of a channel (pin 29 for channel 0, 35 for 1) as
// the logic drives it.
void SimBoard_SetLockPin(u32 channel, bool locked);
// The audio power the logic measures for a channel, in the registers of
// this board type.
void SimBoard_SetAudioPower(u32 channel, u32 power);
