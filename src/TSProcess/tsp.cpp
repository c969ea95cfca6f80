#include "TSProcess/tsp.h"

u32 TSP_Init() { return 0; }
u32 TSP_RestoreTSMUXInfo() { return 0; }
