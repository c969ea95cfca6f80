// Destination look-ups the SI code needs before the destination module
// exists. Minimal: they give what a card with no routing yet would give.
#pragma once

#include "Common/zk_types.h"

struct TSInfo;

// The card's own slot (0..15) and the TS's channel, for a valid input TS:
// 0; 0xC0000 for bad input, an invalid TS or an own slot above 15.
u32 TSP_GetSrcInfoByInTSIndex(u16 u16InTSIndex, const TSInfo *pstParamTS, u8 *pu8Slot, u16 *pu16ChannelId);
