// The TS model.
#pragma once

#include "Common/zk_types.h"

u32 TSP_Init();
u32 TSP_RestoreTSMUXInfo();

// ---- used by the status LED (minimal until the TS model lands) ----
// 0 when a program of the encoder channel's input TS has a destination,
// otherwise non-zero.
u32 TSP_HasChannel(u32 u32RealChannel);
