/*
 * Exchanges framed requests and replies with the chassis back board over the serial line. A frame
 * is the header word, slot, code, a little-endian 16-bit length, the data and a CRC over slot
 * through data. UartComm_sendData builds a frame and UartComm_RecvData gathers bytes in timed
 * reads until UartComm_ParseData accepts one. The start-up requests go through request and
 * exchange, which hold one mutex across send and receive and retry up to kAttempts times, flushing
 * the line between failures. UartComm_GetIpAddr and the carried service thread take the same mutex
 * themselves, and applied addresses set the IP-request flag, which stops later address requests.
 */
#include "Comm/UartComm/UartComm.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>

#include <mutex>

#include "Comm/parameter/parameter.h"
#include "Common/bytes.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/system.h"
#include "Driver/phy.h"
#include "Driver/uart.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// The same value seeds Common_CRCCalculate in UartComm_sendData and UartComm_ParseData, so sent
// and checked CRCs start alike.
constexpr u32 kCrcInitial = 0x04C11DB7;
// Reads of one reply, each waiting up to kReadSlotUs.
constexpr u32 kReadsPerReply = 5;
// Each read waits the scaled form of this, so one reply gets at most 5 × 100 ms (500 ms unscaled)
// across its reads.
constexpr u64 kReadSlotUs = 100000;
// Attempts of a request before it is given up.
constexpr u32 kAttempts = 81;
// Pause between failed address requests in UartComm_GetIpAddr; the requests made through request
// retry at once.
constexpr u64 kIpRetryPauseUs = 10000;

// The time reply needs one little-endian 32-bit value.
constexpr u32 kTimeDataLen = 4;
// Five little-endian 32-bit words: back board, own address, mask, gateway and DNS, in the order
// applyAddresses reads them.
constexpr u32 kIpDataLen = 20;

// Fall-back addresses when the back board never answers.
constexpr u32 kFallbackBackBoardIp = 0xC0A8010A;  // 192.168.1.10
// The slot is added, so slot 3 gets 0xC0A8010B + 3, which is 192.168.1.14.
constexpr u32 kFallbackOwnIpBase = 0xC0A8010B;    // 192.168.1.11 + slot

// One exchange (a request and its reply) at a time: the replies carry no
// sequence number, so overlapping exchanges would take each other's.
std::mutex s_exchangeMutex;

// Without its line (no chassis UART could be opened) an exchange only
// waits out its time: there is nothing to write to or read from.
bool lineOpen() { return g_UART1Fd >= 0; }

// Rounds up, so a deadline 1 µs away still waits 1 ms instead of 0; a deadline already passed
// gives 0, and poll then returns at once.
int msUntil(u64 deadlineUs)
{
    u64 now = OS_MonotonicUs();
    return now >= deadlineUs ? 0 : (int)((deadlineUs - now + 999) / 1000);
}

// Waits until the chassis line has input or the (already scaled) deadline
// passes; without an open line, until the deadline.
void waitForInput(u64 deadlineUs)
{
    int fd = g_UART1Fd;
    struct pollfd p = {fd, POLLIN, 0};
    // With no descriptor, poll serves only as a sleep; a signal (EINTR) restarts the wait with the
    // time left recomputed by msUntil.
    while (poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, msUntil(deadlineUs)) < 0 && errno == EINTR) {}
}

void waitUntil(u64 deadlineUs)
{
    // Sleeps to the deadline whatever arrives on the line, restarting after signals.
    while (poll(nullptr, 0, msUntil(deadlineUs)) < 0 && errno == EINTR) {}
}

// The length a frame's header announces once its first 7 bytes are in, or
// -1 when the bytes cannot start a frame.
int announcedLength(const u8 *buf, u32 count)
{
    // Fewer than 7 bytes give 0, not -1, so UartComm_RecvData still treats the buffer as partial
    // (count < 0 + 12) and keeps reading.
    if (count < 7) return 0;
    zk::ByteReader r(buf, count);
    if (!UartComm_HeaderCheck(r.le32())) return -1;
    // Byte 6 is the low byte of the length, which follows the 4-byte header, the slot and the
    // code.
    return buf[6];
}

// One request and its reply; true when the reply has the request's code + 1
// and at least `minData` data bytes.
bool exchange(u8 request, const u8 *data, u16 length, u32 minData, ST_ZK_UARTCOMM *reply)
{
    // Held across send and receive, so another thread's exchange cannot take this reply.
    std::lock_guard<std::mutex> lock(s_exchangeMutex);
    u8 slot = Status_GetSlotID();
    // Cleared so that a failed receive leaves no stale code or length for the check below.
    memset(reply, 0, sizeof *reply);
    UartComm_sendData(slot, request, data, length);
    if (UartComm_RecvData(slot, reply) != ZK_SUCCESS) return false;
    // A time request (6) needs code 7. A reply shorter than minData is refused, so callers can
    // read minData data bytes without checking again.
    return reply->u8CMD == request + 1 && reply->u16Length >= minData;
}

// Repeats a request until it succeeds or the attempts are spent (each
// failure flushes the line): true on success.
bool request(u8 code, const u8 *data, u16 length, u32 minData, ST_ZK_UARTCOMM *reply, u32 *failures)
{
    // failures is left for the caller's log: it reads 81 when every attempt fails.
    for (*failures = 0; *failures < kAttempts; ++*failures) {
        if (exchange(code, data, length, minData, reply)) return true;
        // Leftover bytes of a bad reply are flushed before the next request goes out.
        if (lineOpen()) uart1_Flush();
    }
    return false;
}

void applyAddresses(const ST_ZK_UARTCOMM &reply)
{
    // The caller has checked u16Length >= 20, so all five words are present.
    zk::ByteReader in(reply.pu8Data, reply.u16Length);
    u32 bb = in.le32();
    u32 own = in.le32();
    u32 mask = in.le32();
    u32 gateway = in.le32();
    u32 dns = in.le32();
    // Addresses are in host order with the first octet in the top byte, as the log prints them.
    ZK_LOG(LOG_INFO, "SYS", "BackBoard ip: %d.%d.%d.%d \r\n\n", bb >> 24 & 0xFF, bb >> 16 & 0xFF, bb >> 8 & 0xFF,
           bb & 0xFF);
    Resource_SetBackBoardIpAddr(bb);
    ZK_LOG(LOG_INFO, "SYS", "self ip: %d.%d.%d.%d \r\n\n", own >> 24 & 0xFF, own >> 16 & 0xFF, own >> 8 & 0xFF,
           own & 0xFF);
    IPconfig_SetIP(own);
    Resource_SetSelfIpAddr(own);
    // The TS-over-IP output parameters, when present, take the same source address, mask and
    // gateway.
    TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    if (tsip != nullptr) tsip->u32SourceIp = own;
    IPconfig_SetLocalMask(mask);
    if (tsip != nullptr) tsip->u32MaskIP = mask;
    g_U8MaskIP[0] = (u8)(mask >> 24);
    g_U8MaskIP[1] = (u8)(mask >> 16);
    g_U8MaskIP[2] = (u8)(mask >> 8);
    g_U8MaskIP[3] = (u8)mask;
    ZK_LOG(LOG_INFO, "SYS", "Get the host's initial Netmasks: %hhu.%hhu.%hhu.%hhu\n", g_U8MaskIP[0], g_U8MaskIP[1],
           g_U8MaskIP[2], g_U8MaskIP[3]);
    IPconfig_SetDefaultGate(gateway);
    if (tsip != nullptr) tsip->u32GateIp = gateway;
    g_U8GateIP[0] = (u8)(gateway >> 24);
    g_U8GateIP[1] = (u8)(gateway >> 16);
    g_U8GateIP[2] = (u8)(gateway >> 8);
    g_U8GateIP[3] = (u8)gateway;
    ZK_LOG(LOG_INFO, "SYS", "Get the host's initial Gateway: %hhu.%hhu.%hhu.%hhu\n", g_U8GateIP[0], g_U8GateIP[1],
           g_U8GateIP[2], g_U8GateIP[3]);
    IPconfig_Set_DNS(dns);
    // Once set, later UartComm_GetIpAddr calls return at once and the service thread stops asking
    // for an address.
    Status_SetIPReqflag(true);
}

}  // namespace

int UartComm_init() { return uart1_Init(); }

zkErrCode UartComm_sendData(u8 u8SlotID, u8 u8cmd, const u8 *u8Data, u16 u16DataLen)
{
    if (u16DataLen > 0 && u8Data == nullptr) {
        ZK_LOG(LOG_ERROR, "SYS", "param err , dataLen > 0 while data point null\r\n\n");
        return ZK_SUCCESS;
    }
    // The limit keeps the frame, 12 bytes of overhead plus data, within the 140-byte wire buffer.
    if (u16DataLen > UARTCOMM_MAX_DATA_LEN) return ZK_ERR_PARAMS;
    u8 wire[UARTCOMM_READ_LEN];
    zk::ByteWriter w(wire, sizeof wire);
    w.le32(UARTCOMM_HEADER);
    w.u8v(u8SlotID);
    w.u8v(u8cmd);
    w.le16(u16DataLen);
    w.bytes(u8Data, u16DataLen);
    // The CRC spans slot, code, both length bytes and the data, i.e. 4 + length bytes from offset
    // 4, with the header outside it. An empty request covers 4 bytes and makes a 12-byte frame.
    w.le32(Common_CRCCalculate(wire + 4, 4u + u16DataLen, kCrcInitial));
    // Without a line the frame is built but not written, and the reply wait that follows only runs
    // out its time.
    if (lineOpen()) uart1_Write(wire, (int)w.pos());
    return ZK_SUCCESS;
}

zkErrCode UartComm_RequestIP(u8 u8SlotID) { return UartComm_sendData(u8SlotID, UARTCOMM_REQ_IP_CMD, nullptr, 0); }
zkErrCode UartComm_RequestBreak(u8 u8SlotID) { return UartComm_sendData(u8SlotID, UARTCOMM_REQ_BREAK_CMD, nullptr, 0); }

bool UartComm_HeaderCheck(u32 u32Header) { return u32Header == UARTCOMM_HEADER; }

zkErrCode UartComm_ParseData(const u8 *pDataBuf, s32 s32Datalen, u8 u8SlotID, ST_ZK_UARTCOMM *frame)
{
    // Fewer than the 12 overhead bytes cannot hold even an empty frame.
    if (pDataBuf == nullptr || frame == nullptr || s32Datalen < (s32)UARTCOMM_OVERHEAD) {
        ZK_LOG(LOG_ERROR, "SYS", "Receive serial data too less, %d\n", s32Datalen);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    zk::ByteReader r(pDataBuf, (size_t)s32Datalen);
    u32 header = r.le32();
    if (!UartComm_HeaderCheck(header)) {
        ZK_LOG(LOG_ERROR, "SYS", "Receive serial header error, %x\n", header);
        return ZK_ERR_COMM_UART_RECV_HEADER;
    }
    u8 slot = r.u8v();
    if (slot != u8SlotID) {
        ZK_LOG(LOG_ERROR, "SYS", "Receive serial slotID error [%d:%d]\n", slot, u8SlotID);
        return ZK_ERR_COMM_UART_RECV_SLOT;
    }
    u8 cmd = r.u8v();
    // Only the low byte of the length counts: no reply is longer.
    u32 length = r.u8v();
    // Skips the high byte of the length.
    r.skip(1);
    // The buffer must be exactly one frame: a 4-byte reply read as 16 bytes passes, while 17 bytes
    // fail.
    if ((u32)s32Datalen != length + UARTCOMM_OVERHEAD) {
        ZK_LOG(LOG_ERROR, "SYS", "Receive serial data len error, %d\n", s32Datalen);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    u32 computed = Common_CRCCalculate(pDataBuf + 4, 4 + length, kCrcInitial);
    // The stored CRC follows the data at offset 8 + length.
    zk::ByteReader crc(pDataBuf + UARTCOMM_PREFIX_LEN + length, 4);
    u32 stored = crc.le32();
    if (stored != computed) {
        ZK_LOG(LOG_ERROR, "SYS", "Receive serial data CRC error [%d:%d]\n", stored, computed);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    ZK_LOG(LOG_INFO, "SYS", "Receive serial CMD : 0x%x\n", cmd);
    frame->u32Header = header;
    frame->u8SlotID = slot;
    frame->u8CMD = cmd;
    frame->u16Length = (u16)length;
    // length is at most 128 here, because count is at most 140 and must equal length + 12.
    r.bytes(frame->pu8Data, length);
    frame->u32StructCRC = stored;
    return ZK_SUCCESS;
}

zkErrCode UartComm_RecvData(u8 u8SlotID, ST_ZK_UARTCOMM *frame)
{
    // Returned when every read fails; it holds the outcome of the last read.
    zkErrCode last = ZK_ERR_COMM_UART_RECV_MISS;
    for (u32 read = 0; read < kReadsPerReply; ++read) {
        // The reply is awaited before the line is read (and flushed on a
        // failure): flushing at once would throw away the request before
        // the back board had taken it.
        u64 slotEnd = OS_MonotonicUs() + ZK_ScaleUs(kReadSlotUs);
        u8 buffer[UARTCOMM_READ_LEN];
        memset(buffer, 0, sizeof buffer);
        u32 count = 0;
        for (;;) {
            waitForInput(slotEnd);
            u8 chunk[UART_READ_LENGTH];
            int n = 0;
            if (lineOpen()) uart1_Read(chunk, &n);
            if (n > 0) {
                // A read never holds more than 140 bytes; any surplus of the chunk is dropped.
                u32 room = UARTCOMM_READ_LEN - count;
                u32 take = (u32)n < room ? (u32)n : room;
                memcpy(buffer + count, chunk, take);
                count += take;
            }
            if (count == 0) {
                // Nothing came (or the line hung up): the read takes its slot.
                waitUntil(slotEnd);
                break;
            }
            // A reply read half-way is completed within the same read.
            int announced = announcedLength(buffer, count);
            // Still partial while the header is valid or not yet known, fewer than the announced
            // length + 12 bytes are in, and room is left. For example, a 20-byte address reply
            // needs 32 bytes.
            bool partial = announced >= 0 && count < (u32)announced + UARTCOMM_OVERHEAD && count < UARTCOMM_READ_LEN;
            // A complete, invalid or full buffer ends this read, and so does the end of its time.
            if (!partial || OS_MonotonicUs() >= slotEnd) break;
        }
        if (count == 0) {
            last = ZK_ERR_COMM_UART_RECV_MISS;
        } else {
            last = UartComm_ParseData(buffer, (s32)count, u8SlotID, frame);
            if (last == ZK_SUCCESS) {
                ZK_LOG(LOG_DEBUG, "SYS", "s32UartComm_Readlen1 = %d\r\n\n", count);
                return ZK_SUCCESS;
            }
        }
        // A failed read flushes the line, so the next read does not begin in the middle of a
        // frame.
        if (lineOpen()) uart1_Flush();
    }
    return last;
}

zkErrCode UartComm_GetTime()
{
    ST_ZK_UARTCOMM reply;
    u32 failures = 0;
    if (!request(UARTCOMM_REQ_TIME_CMD, nullptr, 0, kTimeDataLen, &reply, &failures)) {
        ZK_LOG(LOG_ERROR, "SYS", "get time failed, time out cnt %d\r\n\n", failures);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    zk::ByteReader in(reply.pu8Data, reply.u16Length);
    // The 32-bit value goes to Status_SetSystemTime as received.
    Status_SetSystemTime(in.le32());
    return ZK_SUCCESS;
}

zkErrCode UartComm_GetSlotMap()
{
    ST_ZK_UARTCOMM reply;
    u32 failures = 0;
    // The reply must carry ZKSYS_SLOT_MAP_LEN data bytes; the log below prints the first 17 of
    // them.
    if (!request(UARTCOMM_REQ_SLOTMAP_CMD, nullptr, 0, ZKSYS_SLOT_MAP_LEN, &reply, &failures)) {
        ZK_LOG(LOG_ERROR, "SYS", "get SlotMap failed, time out cnt %d\r\n\n", failures);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    const u8 *m = reply.pu8Data;
    ZK_LOG(LOG_INFO, "SYS",
           "GetSlotMap 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x "
           "0x%02x 0x%02x 0x%02x 0x%02x\n",
           m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15], m[16]);
    ZKSYS_SetSlotMap(m);
    ZKSYS_SetSlotMapFromeBaseboard();
    return ZK_SUCCESS;
}

zkErrCode UartComm_GetResource()
{
    ST_ZK_UARTCOMM reply;
    u32 failures = 0;
    if (!request(UARTCOMM_REQ_RESOURCE_CMD, nullptr, 0, 0, &reply, &failures)) {
        ZK_LOG(LOG_ERROR, "SYS", "get Resource failed, time out cnt %d\r\n\n", failures);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    // An empty resource reply counts as isTrv900 = 0.
    ST_ZK_UARTRESOURCE resource = {reply.u16Length > 0 ? reply.pu8Data[0] : (u8)0};
    ZK_LOG(LOG_INFO, "SYS", "GetUartResource isTrv900[%d]\n", resource.isTrv900);
    ZKSYS_SetIsTrv900(resource.isTrv900 != 0);
    return ZK_SUCCESS;
}

u32 UartComm_GetIpAddr(u8 slot)
{
    // Addresses applied once, by a reply or by the service thread, are not requested again, and
    // the call returns 0 as on success.
    if (Status_GetIPReqflag()) return 0;
    ST_ZK_UARTCOMM reply;
    // Unlike request, each failure here pauses 10 ms and does not flush the line.
    for (u32 failures = 0; failures < kAttempts; ++failures) {
        bool ok;
        {
            std::lock_guard<std::mutex> lock(s_exchangeMutex);
            memset(&reply, 0, sizeof reply);
            UartComm_RequestIP(slot);
            ok = UartComm_RecvData(slot, &reply) == ZK_SUCCESS && reply.u8CMD == UARTCOMM_REP_IP_CMD &&
                 reply.u16Length >= kIpDataLen;
        }
        if (ok) {
            applyAddresses(reply);
            return 0;
        }
        OS_SleepUs(kIpRetryPauseUs);
    }
    ZK_LOG(LOG_ERROR, "SYS", "Uart Comm Error!\n");
    Resource_SetBackBoardIpAddr(kFallbackBackBoardIp);
    // Slot 5 falls back to 192.168.1.16. Mask, gateway and DNS stay as they were, and the
    // IP-request flag stays unset.
    u32 own = kFallbackOwnIpBase + slot;
    IPconfig_SetIP(own);
    Resource_SetSelfIpAddr(own);
    return 2;
}

zkErrCode UartComm_SendErrorCodeToBB(u32 u32ErrorCode)
{
    u8 data[4];
    zk::ByteWriter w(data, sizeof data);
    // The error code goes out as 4 little-endian data bytes; any reply with code 9 counts, with or
    // without data.
    w.le32(u32ErrorCode);
    ST_ZK_UARTCOMM reply;
    u32 failures = 0;
    if (!request(UARTCOMM_REQ_EXCEPT_CMD, data, sizeof data, 0, &reply, &failures)) {
        ZK_LOG(LOG_ERROR, "SYS", "Send err code failed, time out cnt %d\r\n\n", failures);
        return ZK_ERR_COMM_UART_RECV_MISS;
    }
    return ZK_SUCCESS;
}

// ---- carried: the serial service of older back boards ----

void *UartComm_Service(void *)
{
    Thread_SetName("UartComm_Service");
    // The thread opens the line itself; it ends when that fails or once the back board answers a
    // break request.
    if (uart1_Init() != 0) return nullptr;
    u8 slot = Status_GetSlotID();
    ST_ZK_UARTCOMM reply;
    for (;;) {
        // First the address is requested until a reply with exactly 4 data bytes arrives. Then
        // break requests follow until one is answered. Between rounds there is no pause beyond the
        // reads' own waits.
        if (!Status_GetIPReqflag()) {
            std::lock_guard<std::mutex> lock(s_exchangeMutex);
            memset(&reply, 0, sizeof reply);
            UartComm_RequestIP(slot);
            if (UartComm_RecvData(slot, &reply) == ZK_SUCCESS && reply.u16Length == 4 &&
                reply.u8CMD == UARTCOMM_REP_IP_CMD) {
                zk::ByteReader in(reply.pu8Data, 4);
                u32 own = in.le32();
                ZK_LOG(LOG_INFO, "SYS", "BackBoard response ip : 0x%x\n", own);
                IPconfig_SetIP(own);
                Status_SetIPReqflag(true);
            }
            // The line is flushed after every address round, answered or not.
            uart1_Flush();
        }
        if (Status_GetIPReqflag() && !Status_GetCommFinishflag()) {
            bool done;
            {
                std::lock_guard<std::mutex> lock(s_exchangeMutex);
                memset(&reply, 0, sizeof reply);
                UartComm_RequestBreak(slot);
                done = UartComm_RecvData(slot, &reply) == ZK_SUCCESS && reply.u8CMD == UARTCOMM_REP_BREAK_CMD;
            }
            if (done) {
                ZK_LOG(LOG_INFO, "SYS", "Response break up!\n");
                // The finish flag keeps later break rounds from starting once the exchange is
                // closed.
                Status_SetCommFinishflag(true);
                return nullptr;
            }
            uart1_Flush();
        }
    }
    return nullptr;
}

zkErrCode UartComm_Start()
{
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, UartComm_Service, nullptr);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "serial communication thread create error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SYS", "serial communication create successfully!\n");
    // Detached, so nothing joins the thread; it ends by itself once the break is answered.
    err = pthread_detach(tid);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "serial communication thread detach error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SYS", "serial communication pthread detach successfully!\n");
    return ZK_SUCCESS;
}
