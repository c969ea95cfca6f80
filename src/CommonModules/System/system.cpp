/*
 * Holds one process-wide record of chassis facts and translates slot numbers between hardware and
 * user numbering. Each accessor locks s_ChassisInfoMutex for its single read or write. The
 * translators go through those accessors: they use the stored map once
 * ZKSYS_SetSlotMapFromeBaseboard has been called, and a fixed table otherwise.
 */
#include "CommonModules/System/system.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "OS/zk_platform.h"

namespace {

// The map starts as the identity, so user slot n is hardware slot n.
stChassisInfo_t s_stChassisInfo = {false, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false};
// Non-recursive: code holding it must not call these accessors.
std::mutex s_ChassisInfoMutex;

// Numbering of the chassis types other than 0 while no map has come from
// the back board.
struct SlotPair {
    u8 hardware;
    u8 user;
};
// Searched both ways, so hardware 8 is user 2 and user 2 is hardware 8; the back board keeps 16.
constexpr SlotPair kFixedSlots[] = {{8, 2}, {9, 1}, {10, 0}, {11, 5}, {12, 3}, {13, 4}, {14, 6}, {16, 16}};
constexpr u8 kNoSlot = 0xFF;

}  // namespace

void ZKSYS_SetHxpType(u32 u32HxpType)
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    s_stChassisInfo.u32HxpType = u32HxpType;
}

u32 ZKSYS_GetHxpType()
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    return s_stChassisInfo.u32HxpType;
}

void ZKSYS_SetSlotMapFromeBaseboard()
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    s_stChassisInfo.isSlotMapFormeBaseboard = true;
}

bool ZKSYS_IsSlotMapFromeBaseboard()
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    return s_stChassisInfo.isSlotMapFormeBaseboard;
}

int ZKSYS_SetSlotMap(const u8 *aru8SlotMap)
{
    if (aru8SlotMap == nullptr) return -1;
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    memcpy(s_stChassisInfo.aru8SlotMap, aru8SlotMap, ZKSYS_SLOT_MAP_LEN);
    return 0;
}

int ZKSYS_GetSlotMap(u8 *aru8SlotMap)
{
    if (aru8SlotMap == nullptr) return -1;
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    memcpy(aru8SlotMap, s_stChassisInfo.aru8SlotMap, ZKSYS_SLOT_MAP_LEN);
    return 0;
}

void ZKSYS_SetIsTrv900(bool flag)
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    s_stChassisInfo.isTrv900 = flag;
}

BOOL ZKSYS_GetIsTrv900()
{
    std::lock_guard<std::mutex> lock(s_ChassisInfoMutex);
    return s_stChassisInfo.isTrv900 ? TRUE : FALSE;
}

// With a back-board map, the first user index holding the hardware slot wins, and an absent slot
// comes back unchanged. Without one, type 0 is the identity and, on other types, hardware 3 gives
// 0xFF.
u8 ZKSYS_HWSlot2UISlot(u8 u8HxpType, u8 u8RealSlot)
{
    if (ZKSYS_IsSlotMapFromeBaseboard()) {
        u8 map[ZKSYS_SLOT_MAP_LEN];
        ZKSYS_GetSlotMap(map);
        for (u8 user = 0; user < ZKSYS_SLOT_MAP_LEN; ++user)
            if (map[user] == u8RealSlot) return user;
        return u8RealSlot;
    }
    if (u8HxpType == 0) return u8RealSlot;
    for (const SlotPair &p : kFixedSlots)
        if (p.hardware == u8RealSlot) return p.user;
    return kNoSlot;
}

u8 ZKSYS_UISlot2HWSlot(u8 u8HxpType, u8 u8WebSlot)
{
    if (ZKSYS_IsSlotMapFromeBaseboard()) {
        // Slots past the 17 entries come back unchanged instead of indexing the map.
        if (u8WebSlot >= ZKSYS_SLOT_MAP_LEN) return u8WebSlot;
        u8 map[ZKSYS_SLOT_MAP_LEN];
        ZKSYS_GetSlotMap(map);
        return map[u8WebSlot];
    }
    if (u8HxpType == 0) return u8WebSlot;
    for (const SlotPair &p : kFixedSlots)
        if (p.user == u8WebSlot) return p.hardware;
    return kNoSlot;
}

int ZKSYS_SetSystemTime(u32 u32Time)
{
    time_t seconds = (time_t)u32Time;
    struct tm local;
    // A failed conversion still returns 0 and leaves the clock alone; in UTC, 0 becomes 1970-01-01
    // 00:00:00.
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    ZK_ShellF("date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
              local.tm_hour, local.tm_min, local.tm_sec);
    return 0;
}
