// The TS model.
#pragma once

#include "Common/zk_types.h"

u32 TSP_Init();
u32 TSP_RestoreTSMUXInfo();
