// The serial link with the chassis back board: before the card has an IP
// address it asks the back board over it for the time, the slot map, the
// chassis resource byte and its addresses; later it reports errors of the
// IP link over it.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

enum UARTCOMM_CMD : u8 {
    UARTCOMM_REQ_IP_CMD = 2,
    UARTCOMM_REP_IP_CMD = 3,
    UARTCOMM_REQ_BREAK_CMD = 4,
    UARTCOMM_REP_BREAK_CMD = 5,
    UARTCOMM_REQ_TIME_CMD = 6,
    UARTCOMM_REP_TIME_CMD = 7,
    UARTCOMM_REQ_EXCEPT_CMD = 8,
    UARTCOMM_REP_EXCEPT_CMD = 9,
    UARTCOMM_REQ_SLOTMAP_CMD = 10,
    UARTCOMM_REP_SLOTMAP_CMD = 11,
    UARTCOMM_REQ_VLANSTATUS_CMD = 12,
    UARTCOMM_REP_VLANSTATUS_CMD = 13,
    UARTCOMM_REQ_RESOURCE_CMD = 14,
    UARTCOMM_REP_RESOURCE_CMD = 15,
};

constexpr u32 UARTCOMM_HEADER = 0x47474747;
// Header, slot, code and length before the data; the CRC after it.
constexpr u32 UARTCOMM_PREFIX_LEN = 8;
constexpr u32 UARTCOMM_OVERHEAD = 12;
// A read takes at most this many bytes, so a reply carries at most 128.
constexpr u32 UARTCOMM_READ_LEN = 140;
constexpr u32 UARTCOMM_MAX_DATA_LEN = UARTCOMM_READ_LEN - UARTCOMM_OVERHEAD;

struct ST_ZK_UARTCOMM {
    u32 u32Header;
    u8 u8SlotID;
    u8 u8CMD;
    u16 u16Length;
    u8 pu8Data[UARTCOMM_MAX_DATA_LEN];
    u32 u32StructCRC;
};

// The back board's answer to the resource request.
struct ST_ZK_UARTRESOURCE {
    u8 isTrv900;
};

int UartComm_init();
zkErrCode UartComm_sendData(u8 u8SlotID, u8 u8cmd, const u8 *u8Data, u16 u16DataLen);
zkErrCode UartComm_RequestIP(u8 u8SlotID);
zkErrCode UartComm_RequestBreak(u8 u8SlotID);
bool UartComm_HeaderCheck(u32 u32Header);
zkErrCode UartComm_ParseData(const u8 *pDataBuf, s32 s32Datalen, u8 u8SlotID, ST_ZK_UARTCOMM *frame);
zkErrCode UartComm_RecvData(u8 u8SlotID, ST_ZK_UARTCOMM *frame);

// Start-up requests; each gives up after 81 failed attempts and then leaves
// the card's defaults as they are.
zkErrCode UartComm_GetTime();
zkErrCode UartComm_GetSlotMap();
zkErrCode UartComm_GetResource();
// 0 with the addresses applied, or 2 with the fall-back addresses.
u32 UartComm_GetIpAddr(u8 slot);
zkErrCode UartComm_SendErrorCodeToBB(u32 u32ErrorCode);

// Carried: a serial service for back boards that close the exchange with
// the break codes.
zkErrCode UartComm_Start();
void *UartComm_Service(void *arg);
