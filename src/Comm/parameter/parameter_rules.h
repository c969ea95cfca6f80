// What the channel record may hold: the values each settable cell accepts
// and the rules a channel's cells keep together. The web's settings page,
// the device MIB's settings tables, the load of the parameter image and the
// JSON recovery all judge by these, so that a value one of them accepts is
// never rewritten by another. The settings page takes every value a cell's
// meaning lists; a MIB column may offer fewer (its own check, beside these).
#pragma once

#include <cstddef>

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"

// The stored values a cell accepts: lo..hi (signed when lo < 0).
struct ParamRange {
    s64 lo, hi;
};

// The card variant and board version some ranges depend on.
struct ParamHardware {
    u32 hwType;     // Parameter_GetHWType()
    u32 hwVersion;  // PIN_GetHWVerSion()
};
ParamHardware Param_Hardware();

// The range of a settable cell, by its Encoder_Parameter member offset;
// false for a cell no settings page or table writes.
bool Param_CellRange(size_t offset, const ParamHardware &hw, ParamRange *out);
bool Param_RangeHolds(const ParamRange &range, u32 stored);
// Whether a settable cell that holds `current` may be given `stored`: a
// value in its range, or the one it holds already. A page sends its whole
// form back and a manager writes back what it read; a value the card holds
// without anyone having set it (a first start's advanced cells, an older
// image) is no change to refuse.
bool Param_CellTakes(size_t offset, const ParamHardware &hw, u32 current, u32 stored);
// Whether a cell holds a signed value (its range reaches below 0).
bool Param_CellSigned(size_t offset);

// A rule among the cells of one channel, with the repair that makes a
// record that breaks it keep it again.
struct ParamChannelRule {
    const char *text;
    bool (*holds)(const Encoder_Parameter &record, u32 channel);
    void (*mend)(Encoder_Parameter &record, u32 channel);
};

// The rules in the order they are mended (a later one never breaks an
// earlier one).
const ParamChannelRule *Param_ChannelRules(size_t *count);
// The first rule the channel breaks; null when it keeps them all.
const ParamChannelRule *Param_BrokenRule(const Encoder_Parameter &record, u32 channel);
// Mends every rule the channel breaks, in order.
void Param_MendChannel(Encoder_Parameter &record, u32 channel);
