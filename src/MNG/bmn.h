// Board management: a reboot agreed with the chassis, and the MAC addresses
// the card accepts or makes up for a slot.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

zkErrCode BMN_SubBoardReboot();
zkErrCode IPComm_RebootSubboard();
// 1 unless the six bytes are all 0x00 or all 0xFF.
u32 BMN_IsVaildMacAddress(const u8 *aru8Mac);
// The card's vendor prefix, FF, FF and the slot; 1 for a null pointer.
u32 BMN_InitDefaultMacAddress(u8 slot, u8 *aru8Mac);
