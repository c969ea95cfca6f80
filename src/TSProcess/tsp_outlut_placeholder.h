// The output look-up table's functions now live in tsp_lut.h; this name
// stays only for code that still includes it.
#pragma once

#include "TSProcess/tsp_lut.h"
