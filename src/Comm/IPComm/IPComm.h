// The chassis link over TCP port 8000: one request frame and one reply frame
// per connection, with the back board (slot 16) and the other cards (slots
// 0 to 15). The client side sends commands and payloads; the server side
// answers the requests of the chassis and carries them out.
#pragma once

#include <sys/types.h>

#include "Common/err.h"
#include "Common/zk_types.h"

enum IPCOMM_CMD : u16 {
    IPCOMM_SUCCESS_CMD = 0x001,
    IPCOMM_DATA_ERROR = 0x002,
    IPCOMM_SEND_RESOUR = 0x101,
    IPCOMM_SEND_DATA = 0x102,
    IPCOMM_SEND_ADD_TS = 0x103,
    IPCOMM_SEND_ADD_PROG = 0x104,
    IPCOMM_SEND_ADD_PID = 0x105,
    IPCOMM_SEND_DEL_TS = 0x106,
    IPCOMM_SEND_DEL_PROG = 0x107,
    IPCOMM_SEND_DONE_FLAG = 0x108,
    IPCOMM_SEND_CLEAR_INPUT_TS = 0x109,
    IPCOMM_SEND_CLEAR_OUTPUT_TS = 0x10A,
    IPCOMM_SEND_TSP_MUX_PROCESS = 0x10F,
    IPCOMM_DEL_PID = 0x112,
    IPCOMM_MONITOR_PID = 0x113,
    IPCOMM_CLEAR_OUTPUTIP = 0x114,
    IPCOMM_CLEAR_OUTPUTASI = 0x115,
    IPCOMM_SEND_SUBPLUGFLAG = 0x201,
    IPCOMM_SEND_IP = 0x202,
    IPCOMM_SEND_INDSTATUS = 0x203,
    IPCOMM_SEND_BACKUPPARA = 0x204,
    IPCOMM_SEND_EXPORTPARA = 0x205,
    IPCOMM_ALARM_REPORT = 0x209,
    IPCOMM_ALARM_CONFIG = 0x20A,
    IPCOMM_USER_AUTHORITY_CONFIG = 0x20C,
    IPCOMM_SEND_DEL_DESTCHANNEL = 0x814,
    IPCOMM_SEND_UPGRADE = 0xF01,
    IPCOMM_REQ_REBOOT = 0xF02,
    IPCOMM_FTP_UPGRADE = 0xF03,
    IPCOMM_SEND_IPERF3_TO_SUBB = 0xF06,
    IPCOMM_SEND_PROCESS_UPGRADE = 0xF07,
    IPCOMM_SEND_CLOCK = 0xF09,
    IPCOMM_SEND_TEMPERATURE = 0xF0A,
};

// ---- the frame ----

constexpr u32 IPCOMM_HEADER_LEN = 16;
constexpr u32 IPCOMM_MAX_DATA_LEN = 1400;
constexpr u32 IPCOMM_CRC_LEN = 4;
// 16 header bytes, 1400 data bytes (a multiple of 4), the CRC.
constexpr u32 IPCOMM_MAX_FRAME_LEN = IPCOMM_HEADER_LEN + IPCOMM_MAX_DATA_LEN + IPCOMM_CRC_LEN;
// What one receive takes at most.
constexpr u32 IPCOMM_RECV_LEN = 4096;
// The CRC of both chassis frame kinds starts from the polynomial itself.
constexpr u32 IPCOMM_CRC_INITIAL = 0x04C11DB7;

// A frame as the card holds it; on the wire the data is cut to its length,
// zero-padded to a multiple of 4 and followed by the CRC (IPComm_LoadData).
struct ST_ZK_IPCOMM {
    u8 u8SlotID;
    u8 u8Res;
    u16 u16CMD;
    u32 u32CurTansNum;
    u32 u32SumTansNum;
    u32 u32Length;
    u8 pu8Data[IPCOMM_MAX_DATA_LEN];
    u32 u32StructCRC;
};

// Size on the wire of a frame carrying `length` data bytes.
constexpr u32 IPComm_WireLength(u32 length) { return IPCOMM_HEADER_LEN + ((length + 3) & ~3u) + IPCOMM_CRC_LEN; }

// The header of a frame sent by this card: own slot, command, packet index
// and count; the reserved byte is 0.
void IPComm_SetStruct(ST_ZK_IPCOMM *frame, u16 cmd, u32 curTansNum, u32 sumTansNum);
// The wire image of `frame` (its CRC is computed here and stored in it):
// the size written, or 0 when the length is above 1400 or `capacity` short.
u32 IPComm_LoadData(ST_ZK_IPCOMM *frame, u8 *wire, u32 capacity);
// Builds one frame and sends it on a connected socket: 0, ZK_ERR_PARAMS
// for a length above 1400, ZK_ERR_FAILURE when the send fails.
zkErrCode IPComm_SendTo(int connect_fd, u16 ipCmd, const u8 *u8Data, u32 u32DataLen, u32 u32CurTansNum,
                        u32 u32SumTansNum);
zkErrCode IPComm_ResponseSuccess(int connect_fd);
zkErrCode IPComm_ResponseError(int connect_fd);
// Checks a received buffer and fills `frame`: 0, 1286 for a short or
// mis-sized buffer or a length above 1400, 5 for a CRC mismatch. Packets of
// multi-packet messages are stored for reassembly on the way.
zkErrCode IPComm_ParseData(const u8 *pDataBuf, s32 s32Datalen, ST_ZK_IPCOMM *frame);
// Reads one frame from a connection: first the header, then as many bytes
// as its length field gives (and whatever else is already waiting, so that
// an oversized frame is seen as such), until the peer closes or the
// deadline passes. The count read, 0 when nothing came.
ssize_t IPComm_RecvFrame(int fd, u8 *buffer, size_t capacity, u64 deadlineUs);

// ---- client ----

zkErrCode IPComm_SendCmd(u32 u32IpAddr, u32 u32cmd);
zkErrCode IPComm_SendData(u32 u32IpAddr, u32 u32cmd, const void *data, u32 length);
zkErrCode IPComm_SendCmd2Slot(u32 u32Slot, u32 u32cmd);
zkErrCode IPComm_SendData2Slot(u32 u32Slot, u32 u32cmd, const void *data, u32 length);
zkErrCode IPComm_SendResToBackBoard();
zkErrCode IPComm_SendRebootSubCmd();
zkErrCode IPComm_SendUpProFlagToBackBoard(u8 *OldFlag);
// Body of the upgrade-progress thread; never returns.
void *Send_SlotUpgradeProccessStatus(void *arg);

// Carried: fixed frames of an older exchange with the back board.
void IPComm_SetCommST(ST_ZK_IPCOMM *pstIPComm, u8 u8SlotID, u16 u16CMD);
zkErrCode IPComm_SendResource(int connect_fd);
void IPComm_Request_SendResource();

// ---- server ----

constexpr u32 IPCOMM_TMPDATA_NUM = 15;
constexpr u32 IPCOMM_TMPDATA_LEN = 5120;
constexpr u32 IPCOMM_RECDATA_LEN = 2800;

struct ST_ZK_IPCOMM_TMPData {
    u8 u8OccupyFlag;
    u8 u8SlotID;
    u16 u16CMD;
    u32 u32curPacket;
    u32 u32Length;
    u8 pu8Data[IPCOMM_TMPDATA_LEN];
    // When the last packet was stored (monotonic microseconds).
    u64 u64LastUs;
};

zkErrCode IPServer_Start();
void *IPComm_Server_Service(void *arg);
zkErrCode IPComm_CombinePack(const ST_ZK_IPCOMM *frame);
int IPComm_FindTmpData(u8 u8SlotID, u16 u16CMD);
// Copies the reassembled bytes of entry `index`; false for a free entry.
bool IPComm_GetTmpData(int index, u8 *out, u32 capacity, u32 *length);
// The index of the last packet stored in entry `index`, -1 for a free entry.
s64 IPComm_TmpDataPacket(int index);
void IPComm_FreeTmpData(int index);
void IPComm_Response(int connect_fd, const ST_ZK_IPCOMM *frame);

void IPComm_ChangeIP(u8 u8Slot, const u8 *pu8Data, u32 u32Length);
zkErrCode IPComm_UpdateInputLUTIP(u32 u32BBIPAddr, u32 u32SelfIPAddr);
void IPComm_GetAndSetParam();
void FTP_SendBackUpPara();
zkErrCode IPComm_WriteParaFile(const u8 *pfileData, u32 u32Datalen);
