// The card's status: slot, resource records and the back board's flags.
#pragma once

#include <atomic>

#include "Common/zk_types.h"

// 1 while a card firmware installation or an encoder-module upgrade runs.
extern std::atomic<u8> g_isUpgrading;
// 0 until the back board's first resource record has been stored.
extern std::atomic<u8> g_isFirstInitBackboard;

u32 Resource_GetFWVersion();
u32 Resource_Init();
int Resource_IGMPReportStart();
int Status_Init();
u8 Status_GetSlotID();
void *Send_SlotUpgradeProccessStatus(void *argument);

// ---- slot resource records (minimal until the chassis link lands) ----
#include <cstddef>

// The 1024-byte resource record of a slot; the fields before the MAC
// address are laid out, the rest is carried as it stands.
struct TResource_TS {
    u32 u32Version;
    u32 u8UserNum;
    u8 User[264];
    u8 u8SlotID;
    u8 u8BoardType;
    u8 u8MACAddress[6];
    u8 u8Rest[744];
};
static_assert(sizeof(TResource_TS) == 1024, "TResource_TS is 1024 bytes");
static_assert(offsetof(TResource_TS, u8MACAddress) == 274, "MAC address at 274");

// The card's own record (index = own slot).
TResource_TS *Resource_getSelfHandle();

// ---- used by the board hardware access (minimal until the chassis link lands) ----
// IPv4 address (host order) of slot 0..16 from the resource records; 4 for a
// slot above 16.
u32 Resource_getBoardIPAddress(u32 slot);
// Copies the 6-byte MAC into the card's own record; null is refused.
void Resource_SetSelfMac(const u8 *mac);

// ---- encoder-module versions (minimal until the chassis link lands) ----
// Keeps port 0 or 1's module version (major << 16 | middle << 8 | minor) the
// first time a non-zero one is learnt; other ports are ignored.
void Resource_SetOxbinVersion(u8 port, u32 versionHex);
// The kept version, 0 while unknown or for a port above 1.
u32 Resource_GetOxbinVersion(u8 port);
