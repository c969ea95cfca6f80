#include "Driver/phy.h"

namespace {
// No PHY driver is bound yet: both operations stay unset.
PhyParams s_phy0 = {0, nullptr, nullptr};
}

PhyParams *Phy_GetPhy0Params() { return &s_phy0; }
