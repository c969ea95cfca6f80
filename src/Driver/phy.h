// The Ethernet PHY behind its table of operations.
#pragma once

#include "Common/zk_types.h"

struct PhyParams;
typedef int (*PhyOperation)(PhyParams *phy);

struct PhyParams {
    u32 chipType;
    PhyOperation Phy_Map;
    PhyOperation Phy_init;
};

PhyParams *Phy_GetPhy0Params();
