// The registry's own operations, for its module and its tests.
#pragma once

#include "ADDecode/ad_decode.h"
#include "Common/err.h"

// Appends one object and resets and initialises each of its ports when it
// has a reset operation: 0, or 4 for a null object.
zkErrCode ad_register(const AD_Decode *ad);
// Empties the registry (tests only: the card fills it once).
void ad_registry_clear();
