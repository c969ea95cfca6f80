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

// ---- used by the board hardware access (minimal until the chassis link lands) ----
// IPv4 address (host order) of slot 0..16 from the resource records; 4 for a
// slot above 16.
u32 Resource_getBoardIPAddress(u32 slot);
// Copies the 6-byte MAC into the card's own record; null is refused.
void Resource_SetSelfMac(const u8 *mac);
