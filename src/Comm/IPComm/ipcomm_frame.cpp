// IPComm frames: building, sending and checking them, and the reassembly of
// messages that come in several packets.
#include <errno.h>
#include <string.h>

#include <mutex>

#include "Comm/IPComm/IPComm.h"
#include "Comm/IPComm/socket.h"
#include "Common/bytes.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// Reassembly entries; the server thread is their only regular user, but a
// reply parsed by a client may carry a packet count too.
ST_ZK_IPCOMM_TMPData g_IPComm_Tmpdata[IPCOMM_TMPDATA_NUM];
// Guards every access to g_IPComm_Tmpdata. freeEntry, expireStaleEntries and findEntry take no
// lock, so callers hold it.
std::mutex s_tmpMutex;

// A message whose next packet has not come for this long is given up, so
// that a sender that stopped half-way does not hold an entry for ever.
constexpr u64 kReassemblyTimeoutUs = 30000000;

// Commands whose handler reads the joined message at its last packet and
// frees the entry itself: the TS descriptions (dumped) and the user rights
// (applied only once complete).
bool isDumpedCommand(u16 cmd)
{
    // 0x103 to 0x107 (ADD_TS, ADD_PROG, ADD_PID, DEL_TS, DEL_PROG), plus 0x20C.
    return (cmd >= IPCOMM_SEND_ADD_TS && cmd <= IPCOMM_SEND_DEL_PROG) || cmd == IPCOMM_USER_AUTHORITY_CONFIG;
}

void freeEntry(ST_ZK_IPCOMM_TMPData &e)
{
    // Only the flag and counters are cleared. The bytes stay, and CombinePack zeroes the entry
    // when it reuses it.
    e.u8OccupyFlag = 0;
    e.u32Length = 0;
    e.u32curPacket = 0;
}

void expireStaleEntries()
{
    u64 now = OS_MonotonicUs();
    // The 30-second limit passes through ZK_ScaleUs. The age is an unsigned difference of
    // monotonic microseconds.
    u64 limit = ZK_ScaleUs(kReassemblyTimeoutUs);
    for (auto &e : g_IPComm_Tmpdata)
        if (e.u8OccupyFlag == 1 && now - e.u64LastUs > limit) freeEntry(e);
}

// The first occupied entry for this slot and command, or -1. CombinePack reuses an existing entry
// on a new start, so each pair holds at most one entry.
int findEntry(u8 slot, u16 cmd)
{
    for (u32 i = 0; i < IPCOMM_TMPDATA_NUM; ++i) {
        const auto &e = g_IPComm_Tmpdata[i];
        if (e.u8OccupyFlag == 1 && e.u8SlotID == slot && e.u16CMD == cmd) return (int)i;
    }
    return -1;
}

}  // namespace

void IPComm_SetStruct(ST_ZK_IPCOMM *frame, u16 cmd, u32 curTansNum, u32 sumTansNum)
{
    // The slot is this card's own. Length and data are left to the caller.
    frame->u8SlotID = Status_GetSlotID();
    frame->u8Res = 0;
    frame->u16CMD = cmd;
    frame->u32CurTansNum = curTansNum;
    frame->u32SumTansNum = sumTansNum;
}

u32 IPComm_LoadData(ST_ZK_IPCOMM *frame, u8 *wire, u32 capacity)
{
    // A null pointer or a length above 1400 returns 0 before anything is written.
    if (frame == nullptr || wire == nullptr || frame->u32Length > IPCOMM_MAX_DATA_LEN) return 0;
    u32 length = frame->u32Length;
    // For example, length 5 gives 16 + 8 + 4 = 28 bytes.
    u32 size = IPComm_WireLength(length);
    if (capacity < size) return 0;
    zk::ByteWriter w(wire, size);
    w.u8v(frame->u8SlotID);
    w.u8v(frame->u8Res);
    // Little-endian fields: slot, reserved byte, command, packet index, packet count, and the
    // length at offset 12, which is where IPComm_RecvFrame reads it.
    w.le16(frame->u16CMD);
    w.le32(frame->u32CurTansNum);
    w.le32(frame->u32SumTansNum);
    w.le32(length);
    w.bytes(frame->pu8Data, length);
    // The CRC covers the header and the data, not the padding.
    frame->u32StructCRC = Common_CRCCalculate(wire, IPCOMM_HEADER_LEN + length, IPCOMM_CRC_INITIAL);
    // Zero padding from the end of the data up to the CRC: 3 bytes for length 5.
    w.zeros(size - IPCOMM_CRC_LEN - w.pos());
    w.le32(frame->u32StructCRC);
    // If any write overran, the result is 0.
    return w.ok() ? size : 0;
}

zkErrCode IPComm_SendTo(int connect_fd, u16 ipCmd, const u8 *u8Data, u32 u32DataLen, u32 u32CurTansNum,
                        u32 u32SumTansNum)
{
    // An over-long payload is refused before anything is sent.
    if (u32DataLen > IPCOMM_MAX_DATA_LEN) {
        ZK_LOG(LOG_ERROR, "SOCKET", "### Over flow datalen > 1400\n");
        return ZK_ERR_PARAMS;
    }
    ST_ZK_IPCOMM frame;
    IPComm_SetStruct(&frame, ipCmd, u32CurTansNum, u32SumTansNum);
    frame.u32Length = u32DataLen;
    // Null data with a nonzero length is logged, and that many zero bytes are sent instead of
    // failing.
    if (u32DataLen > 0 && u8Data == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "bad param, u32DataLen>0 while data point null\n");
        memset(frame.pu8Data, 0, u32DataLen);
    } else if (u32DataLen > 0) {
        memcpy(frame.pu8Data, u8Data, u32DataLen);
    }
    u8 wire[IPCOMM_MAX_FRAME_LEN];
    u32 size = IPComm_LoadData(&frame, wire, sizeof wire);
    // The send deadline reuses the receive timeout.
    if (!Socket_SendAll(connect_fd, wire, size, OS_MonotonicUs() + Socket_ReceiveTimeoutUs())) {
        // errno is saved before the log call can change it.
        int err = errno;
        ZK_LOG(LOG_ERROR, "SOCKET", "send to client error: %s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_FAILURE;
    }
    return ZK_SUCCESS;
}

// No data and packet 0 of 1; a count of 1 keeps these replies out of reassembly in
// IPComm_ParseData.
zkErrCode IPComm_ResponseSuccess(int connect_fd) { return IPComm_SendTo(connect_fd, IPCOMM_SUCCESS_CMD, nullptr, 0, 0, 1); }
zkErrCode IPComm_ResponseError(int connect_fd) { return IPComm_SendTo(connect_fd, IPCOMM_DATA_ERROR, nullptr, 0, 0, 1); }

ssize_t IPComm_RecvFrame(int fd, u8 *buffer, size_t capacity, u64 deadlineUs)
{
    size_t got = 0;
    // Reads the 16-byte header first. Once it has arrived, the length field widens `want` to the
    // whole frame: length 1400 gives 1420 bytes. A close, the deadline or a full buffer ends the
    // loop with whatever count has been read.
    size_t want = IPCOMM_HEADER_LEN;
    bool lengthKnown = false;
    while (got < want && got < capacity) {
        ssize_t n = Socket_RecvSome(fd, buffer + got, (want < capacity ? want : capacity) - got, deadlineUs);
        if (n <= 0) return (ssize_t)got;
        got += (size_t)n;
        if (!lengthKnown && got >= IPCOMM_HEADER_LEN) {
            lengthKnown = true;
            zk::ByteReader r(buffer + 12, 4);
            u32 length = r.le32();
            // Not read further: the parse refuses it for its length.
            if (length > IPCOMM_MAX_DATA_LEN) return (ssize_t)got;
            want = IPComm_WireLength(length);
        }
    }
    // Bytes beyond the frame make it a mis-sized one, as when it all comes
    // in one piece.
    if (got < capacity) {
        // Whatever is already waiting beyond the frame is appended, so the byte count no longer
        // matches and the parse refuses the frame.
        ssize_t extra = Socket_RecvPending(fd, buffer + got, capacity - got);
        if (extra > 0) got += (size_t)extra;
    }
    return (ssize_t)got;
}

zkErrCode IPComm_ParseData(const u8 *pDataBuf, s32 s32Datalen, ST_ZK_IPCOMM *frame)
{
    // Fewer than 20 bytes, a zero-length frame, cannot be a frame.
    if (pDataBuf == nullptr || frame == nullptr || s32Datalen < (s32)IPComm_WireLength(0)) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Receive IP data too less, %d\n", s32Datalen);
        return ZK_ERR_COMM_IP_RECV_MISS;
    }
    zk::ByteReader r(pDataBuf, (size_t)s32Datalen);
    u8 slot = r.u8v();
    u8 res = r.u8v();
    u16 cmd = r.le16();
    u32 cur = r.le32();
    u32 sum = r.le32();
    u32 length = r.le32();
    // The count must equal the exact wire size. For example, length 5 needs exactly 28 bytes, so
    // both short and trailing bytes are refused.
    if (length > IPCOMM_MAX_DATA_LEN || (u32)s32Datalen != IPComm_WireLength(length)) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Receive ip data len error, %d\n", s32Datalen);
        return ZK_ERR_COMM_IP_RECV_MISS;
    }
    // The CRC covers the header and data but not the padding, and is compared with the last 4
    // bytes.
    u32 computed = Common_CRCCalculate(pDataBuf, IPCOMM_HEADER_LEN + length, IPCOMM_CRC_INITIAL);
    zk::ByteReader crcReader(pDataBuf + s32Datalen - IPCOMM_CRC_LEN, IPCOMM_CRC_LEN);
    u32 stored = crcReader.le32();
    if (stored != computed) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Receive IP data CRC error [%d:%d]\n", stored, computed);
        return ZK_ERR_CRC;
    }
    // `frame` is filled only after every check passes, and on an error it is left untouched.
    frame->u8SlotID = slot;
    frame->u8Res = res;
    frame->u16CMD = cmd;
    frame->u32CurTansNum = cur;
    frame->u32SumTansNum = sum;
    frame->u32Length = length;
    r.bytes(frame->pu8Data, length);
    frame->u32StructCRC = stored;

    // Packet counts other than 0 and 1 go to reassembly, except for the upgrade and
    // backup-parameter commands. A refused packet does not change the result of the parse.
    if (sum != 0 && sum != 1 && cmd != IPCOMM_SEND_UPGRADE && cmd != IPCOMM_SEND_BACKUPPARA) {
        ZK_LOG(LOG_DEBUG, "SOCKET", "u16CMD = %d \nu8SlotID = %d \nu32curPacket = %d \n\n", cmd, slot, cur);
        IPComm_CombinePack(frame);
        // The TS descriptions are dumped from their entry at their last
        // packet; any other message is done with once it is complete.
        if (!isDumpedCommand(cmd) && cur + 1 == sum) {
            std::lock_guard<std::mutex> lock(s_tmpMutex);
            int index = findEntry(slot, cmd);
            if (index >= 0 && g_IPComm_Tmpdata[index].u32curPacket == cur) freeEntry(g_IPComm_Tmpdata[index]);
        }
    }
    return ZK_SUCCESS;
}

zkErrCode IPComm_CombinePack(const ST_ZK_IPCOMM *frame)
{
    // A null or over-long frame returns the same code as a full table.
    if (frame == nullptr || frame->u32Length > IPCOMM_MAX_DATA_LEN) return ZK_ERR_COMM_IP_TEMP_FULL;
    std::lock_guard<std::mutex> lock(s_tmpMutex);
    // Stale entries are freed before any search, so an abandoned message gives up its place.
    expireStaleEntries();
    // Packet 0 starts a message, reusing the entry for this sender and command or else taking the
    // first free one.
    if (frame->u32CurTansNum == 0) {
        // A new start from the same sender and command replaces its old message.
        int index = findEntry(frame->u8SlotID, frame->u16CMD);
        if (index < 0) {
            for (u32 i = 0; i < IPCOMM_TMPDATA_NUM; ++i) {
                if (g_IPComm_Tmpdata[i].u8OccupyFlag == 0) {
                    index = (int)i;
                    break;
                }
            }
        }
        if (index < 0) {
            ZK_LOG(LOG_ERROR, "SOCKET", "Temp data is full!\n");
            return ZK_ERR_COMM_IP_TEMP_FULL;
        }
        ST_ZK_IPCOMM_TMPData &e = g_IPComm_Tmpdata[index];
        // The entry is zeroed before being filled, which clears any bytes left from its last use.
        memset(&e, 0, sizeof e);
        e.u8OccupyFlag = 1;
        e.u8SlotID = frame->u8SlotID;
        e.u16CMD = frame->u16CMD;
        e.u32curPacket = 0;
        e.u32Length = frame->u32Length;
        memcpy(e.pu8Data, frame->pu8Data, frame->u32Length);
        e.u64LastUs = OS_MonotonicUs();
        ZK_LOG(LOG_DEBUG, "SOCKET", "Temp data combine %d success!\n", 0);
        ZK_LOG(LOG_DEBUG, "SOCKET", "Temp data len = %d\n", e.u32Length);
        ZK_LOG(LOG_DEBUG, "SOCKET", "cnt = %d\nu8OccupyFlag = %d \nu16CMD = %d \nu8SlotID = %d \nu32curPacket = %d \n\n",
               index, e.u8OccupyFlag, e.u16CMD, e.u8SlotID, e.u32curPacket);
        return ZK_SUCCESS;
    }
    // Later packets append only to the entry whose stored index is exactly one lower. A duplicate,
    // a gap, or a packet with no packet 0 before it matches nothing and returns
    // ZK_ERR_COMM_IP_TEMP_FULL, leaving the entry as it was; for example, a stored 1 and an
    // incoming 3.
    for (auto &e : g_IPComm_Tmpdata) {
        if (e.u8OccupyFlag != 1 || e.u16CMD != frame->u16CMD || e.u8SlotID != frame->u8SlotID ||
            e.u32curPacket != frame->u32CurTansNum - 1)
            continue;
        // The cap is 5120 bytes. With 1400-byte packets, 4200 fit, and a fourth full packet (5600)
        // is refused without changing the entry.
        if (e.u32Length + frame->u32Length > IPCOMM_TMPDATA_LEN) return ZK_ERR_COMM_IP_TEMP_FULL;
        memcpy(e.pu8Data + e.u32Length, frame->pu8Data, frame->u32Length);
        e.u32Length += frame->u32Length;
        e.u32curPacket = frame->u32CurTansNum;
        e.u64LastUs = OS_MonotonicUs();
        ZK_LOG(LOG_DEBUG, "SOCKET", "Temp data combine %d success!\n", frame->u32CurTansNum);
        ZK_LOG(LOG_DEBUG, "SOCKET", "Temp data len = %d\n", frame->u32Length);
        return ZK_SUCCESS;
    }
    // "Not found" also returns ZK_ERR_COMM_IP_TEMP_FULL.
    ZK_LOG(LOG_ERROR, "SOCKET", "Temp data is not exist!\n");
    return ZK_ERR_COMM_IP_TEMP_FULL;
}

int IPComm_FindTmpData(u8 u8SlotID, u16 u16CMD)
{
    std::lock_guard<std::mutex> lock(s_tmpMutex);
    // Expiry runs on lookup too, so a caller never gets the index of a message that has timed out.
    expireStaleEntries();
    return findEntry(u8SlotID, u16CMD);
}

// The stored packet index of an entry, or -1 for a free one.
s64 IPComm_TmpDataPacket(int index)
{
    // An out-of-range index returns -1 without taking the lock.
    if (index < 0 || index >= (int)IPCOMM_TMPDATA_NUM) return -1;
    std::lock_guard<std::mutex> lock(s_tmpMutex);
    const auto &e = g_IPComm_Tmpdata[index];
    return e.u8OccupyFlag == 1 ? (s64)e.u32curPacket : -1;
}

bool IPComm_GetTmpData(int index, u8 *out, u32 capacity, u32 *length)
{
    if (index < 0 || index >= (int)IPCOMM_TMPDATA_NUM) return false;
    std::lock_guard<std::mutex> lock(s_tmpMutex);
    const auto &e = g_IPComm_Tmpdata[index];
    if (e.u8OccupyFlag != 1) return false;
    // The copy is cut to `capacity`, while *length reports the full stored length, so a caller can
    // detect truncation. A null `out` reports only the length.
    u32 n = e.u32Length < capacity ? e.u32Length : capacity;
    if (out != nullptr && n > 0) memcpy(out, e.pu8Data, n);
    if (length != nullptr) *length = e.u32Length;
    return true;
}

void IPComm_FreeTmpData(int index)
{
    // An index out of range is ignored; freeing an entry that is already free changes nothing.
    if (index < 0 || index >= (int)IPCOMM_TMPDATA_NUM) return;
    std::lock_guard<std::mutex> lock(s_tmpMutex);
    freeEntry(g_IPComm_Tmpdata[index]);
}
