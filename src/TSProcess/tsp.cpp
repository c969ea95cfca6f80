#include "TSProcess/tsp.h"

u32 TSP_Init() { return 0; }
u32 TSP_RestoreTSMUXInfo() { return 0; }

// Without a TS model no program has a destination.
u32 TSP_HasChannel(u32) { return 1; }
