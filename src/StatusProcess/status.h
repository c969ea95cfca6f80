// The card's status: its chassis slot, which other slots hold a card, how far
// the serial exchange with the back board has come; the chassis time and the
// chip temperature. The slot resource records live beside it (resource.h).
#pragma once

#include <atomic>

#include "Common/err.h"
#include "Common/zk_types.h"
#include "StatusProcess/resource.h"

// 1 while a card firmware installation or an encoder-module upgrade runs.
extern std::atomic<u8> g_isUpgrading;
// 0 until the back board's first resource record has been stored.
extern std::atomic<u8> g_isFirstInitBackboard;
// The card's netmask and default gateway, first octet at index 0; written
// when the back board assigns or changes the card's address.
extern u8 g_U8MaskIP[4];
extern u8 g_U8GateIP[4];

struct ST_UartCommFlag {
    // The back board gave the card its addresses over the serial link.
    std::atomic<bool> IPConfig;
    // The serial service finished its exchange.
    std::atomic<bool> CommFinish;
};

struct ST_ZK_STATUS {
    u8 u8Res;
    std::atomic<u8> u8SlotID;
    std::atomic<u16> u16SubBoardplug;
    ST_UartCommFlag stUartCommflag;
};

extern ST_ZK_STATUS g_stStatus;

// Clears the record, reads the slot from the slot pins and tells the logic.
int Status_Init();
ST_ZK_STATUS *Status_GetStatusHandler();
u8 Status_GetSlotID();
void Status_SetSlotID(u8 u8SlotID);
u16 Status_GetSubBoardPlugStatus();
void Status_SetSubBoardPlugStatus(u16 u16SubBoardplug);
u16 Status_GetSubBoardIPCommflag();
// Bit `u8slotID` of the plug bitmap; 0 (and a log) for slot 16 or above.
u8 Status_CheckSubBoardPlugExist(u8 u8slotID);
bool Status_GetIPReqflag();
void Status_SetIPReqflag(bool IPReqflag);
bool Status_GetCommFinishflag();
void Status_SetCommFinishflag(bool CommFinish);

// Sets the system clock from seconds since 1970; the shell's status.
int Status_SetSystemTime(u32 u32CurrentTime);
// The chip temperature in whole degrees; 0 when it cannot be read.
u32 Status_GetZynqTemperatureByXADC();
// The same, telling a failed or unparsable reading apart: false then.
bool Status_ReadZynqTemperature(u32 *pu32Temperature);
// Sends the temperature's low byte to the back board once the card has its
// addresses from it; 0 (nothing sent) before that.
zkErrCode Status_SendTemperature(u32 u32Temperature);

int Resource_IGMPReportStart();
