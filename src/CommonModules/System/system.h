// What the card knows of its chassis: the chassis type, the slot map that
// turns hardware slots (those of the chassis protocols, 16 = back board)
// into the slot numbers shown to users and back, and whether the chassis is
// of the Trv900 model.
#pragma once

#include "Common/zk_types.h"

constexpr u32 ZKSYS_SLOT_MAP_LEN = 17;

struct stChassisInfo_t {
    bool isSlotMapFormeBaseboard;
    u32 u32HxpType;
    // Index: slot shown to users; value: hardware slot.
    u8 aru8SlotMap[ZKSYS_SLOT_MAP_LEN];
    bool isTrv900;
};

void ZKSYS_SetHxpType(u32 u32HxpType);
u32 ZKSYS_GetHxpType();
void ZKSYS_SetSlotMapFromeBaseboard();
bool ZKSYS_IsSlotMapFromeBaseboard();
// 17 bytes in / out; -1 for a null pointer, else 0.
int ZKSYS_SetSlotMap(const u8 *aru8SlotMap);
int ZKSYS_GetSlotMap(u8 *aru8SlotMap);
void ZKSYS_SetIsTrv900(bool flag);
BOOL ZKSYS_GetIsTrv900();
u8 ZKSYS_HWSlot2UISlot(u8 u8HxpType, u8 u8RealSlot);
u8 ZKSYS_UISlot2HWSlot(u8 u8HxpType, u8 u8WebSlot);
// Sets the system clock from seconds since 1970 (local time); 0.
int ZKSYS_SetSystemTime(u32 u32Time);
