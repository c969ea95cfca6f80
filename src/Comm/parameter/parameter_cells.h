// The cell table of the channel record: every named member with its item,
// its default per channel and its kind. The defaults, the refresh groups and
// the JSON recovery file all work from it, so a member is described once.
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"

enum : u8 {
    PARAM_CELL_AUDIO = 1 << 0,     // reset by the audio defaults
    PARAM_CELL_ADVANCED = 1 << 1,  // kept by an ordinary user's factory reset
};

// One member of two cells (channel 0, channel 1).
struct ParamCellDef {
    const char *name;  // the member's name, also its JSON key
    size_t offset;     // of the member in Encoder_Parameter
    u8 item;
    u32 def[PARAM_CHANNEL_NUM];
    u8 flags;
};

// The members of two cells in record order (names and card-wide cells apart).
const ParamCellDef *Param_CellDefs(size_t *count);
const ParamCellDef *Param_FindCellDef(const char *name);
Parameter_Common *Param_Cell(Encoder_Parameter *record, const ParamCellDef &def, u32 channel);
const Parameter_Common *Param_Cell(const Encoder_Parameter *record, const ParamCellDef &def, u32 channel);
