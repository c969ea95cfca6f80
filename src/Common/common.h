// Small stateless helpers shared by the whole card.
#pragma once

#include "Common/zk_types.h"

// CRC-32, polynomial 0x04C11DB7, MSB first, no reflection, no final
// inversion; `initial` 0 selects 0xFFFFFFFF (CRC-32/MPEG-2).
u32 Common_CRCCalculate(const u8 *data, u32 length, u32 initial);
u32 Common_CRC_Calculate(const u8 *data, u32 length, u32 initial);
