// The client side of IPComm: commands and payloads to an address or a slot,
// the card's own resource record and upgrade progress to the back board.
#include <string.h>
#include <unistd.h>

#include "Comm/IPComm/IPComm.h"
#include "Comm/IPComm/socket.h"
#include "Comm/UartComm/UartComm.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"

namespace {

// Attempts of a command without data.
constexpr u32 kCmdAttempts = 4;
// Repetitions of failed packets allowed over a whole payload.
constexpr u32 kDataRepeats = 3;
// Only Failed outcomes are retried; an open or connect failure ends the reboot request at once.
constexpr u32 kRebootAttempts = 3;
// Repetitions of the resource and progress records, one second apart.
constexpr u32 kRecordRepeats = 20;
// The progress record goes out this many times for each new step.
constexpr u32 kProgressBurst = 9;
// The back board of an older exchange that the running card no longer uses.
constexpr u32 kLegacyBackBoardIp = 0xC0A8030A;  // 192.168.3.10
// At most four resource frames on the single legacy connection, stopping at the first accepted
// reply.
constexpr u32 kLegacySends = 4;

// Owns one descriptor and closes it on destruction. Copies are deleted so that no two objects
// close the same descriptor, and out() lets socketC_open store the descriptor in place.
class Socket {
public:
    Socket() = default;
    ~Socket()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int *out() { return &m_fd; }
    int fd() const { return m_fd; }

private:
    // -1 means there is nothing to close.
    int m_fd = -1;
};

// Failed covers a send error, no reply, an unparsable reply, or a reply other than success, and
// callers may retry it. OpenFail and ConnectFail end the caller at once.
enum class Attempt { Accepted, Failed, OpenFail, ConnectFail };

// Waits for the peer's reply frame on a connection: true when it parsed
// and accepts.
bool replyAccepted(int fd)
{
    u8 buffer[IPCOMM_RECV_LEN];
    // The deadline is now plus the receive timeout; 0 or a negative count means nothing came.
    ssize_t n = IPComm_RecvFrame(fd, buffer, sizeof buffer, OS_MonotonicUs() + Socket_ReceiveTimeoutUs());
    if (n <= 0) return false;
    ST_ZK_IPCOMM reply;
    if (IPComm_ParseData(buffer, (s32)n, &reply) != ZK_SUCCESS) return false;
    // IPCOMM_DATA_ERROR, or any command other than success, counts as refusal.
    return reply.u16CMD == IPCOMM_SUCCESS_CMD;
}

// One frame on a connection of its own, and its reply.
Attempt attemptOnce(u32 ip, u16 cmd, const u8 *data, u32 length, u32 cur, u32 sum)
{
    // Each attempt opens its own connection, matching one request and one reply per connection.
    // The descriptor is closed on every return path when s goes out of scope.
    Socket s;
    if (socketC_open(s.out()) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IP communication socket open failed!\n");
        return Attempt::OpenFail;
    }
    if (socketC_connect(s.fd(), ip) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IP communication socket connect failed!\n");
        return Attempt::ConnectFail;
    }
    if (IPComm_SendTo(s.fd(), cmd, data, length, cur, sum) != ZK_SUCCESS) return Attempt::Failed;
    return replyAccepted(s.fd()) ? Attempt::Accepted : Attempt::Failed;
}

// An address that no frame may go to: none yet (0 would reach this very
// machine), or the card's own (its single server thread may be the sender).
bool addressRefused(u32 ip)
{
    u32 own = Resource_getBoardIPAddress(Status_GetSlotID());
    // For example, 0 is refused, and so is the address of this card's own slot; any other address
    // passes.
    if (ip != 0 && ip != own) return false;
    ZK_LOG(LOG_ERROR, "SOCKET", "IP communication socket connect failed!\n");
    ZK_LOG(LOG_ERROR, "SOCKET", "peer address 0x%x refused\n", ip);
    return true;
}

// Called only with OpenFail or ConnectFail, so any outcome other than OpenFail maps to the connect
// error.
zkErrCode socketFailure(Attempt a) { return a == Attempt::OpenFail ? ZK_ERR_SOCKET_OPEN_FAIL : ZK_ERR_SOCKET_CONNECT_FAIL; }

zkErrCode sendOwnRecord(u32 bb)
{
    TResource_TS own;
    // Copies this slot's resource record and serialises it into RESOURCE_RECORD_SIZE bytes, sent
    // as one payload.
    Resource_CopyRecord(Status_GetSlotID(), &own);
    u8 wire[RESOURCE_RECORD_SIZE];
    Resource_ToWire(own, wire);
    return IPComm_SendData(bb, IPCOMM_SEND_RESOUR, wire, sizeof wire);
}

// Upper bound, passed to upgrade_WaitStepChange, on the wait between progress checks.
constexpr u32 kProgressPeriodS = 1;

zkErrCode sendProgress(u32 bb)
{
    u8 wire[UPGRADE_PROGRESS_LEN];
    Upgrade_ProgressToWire(UpgradeProFlag, wire);
    return IPComm_SendData(bb, IPCOMM_SEND_PROCESS_UPGRADE, wire, sizeof wire);
}

}  // namespace

zkErrCode IPComm_SendCmd(u32 u32IpAddr, u32 u32cmd)
{
    if (addressRefused(u32IpAddr)) return ZK_ERR_SOCKET_CONNECT_FAIL;
    // Up to four attempts, each on a new connection; the packet is index 0 of 1.
    for (u32 i = 0; i < kCmdAttempts; ++i) {
        Attempt a = attemptOnce(u32IpAddr, (u16)u32cmd, nullptr, 0, 0, 1);
        if (a == Attempt::Accepted) return ZK_SUCCESS;
        if (a != Attempt::Failed) return socketFailure(a);
    }
    // All four attempts ended Failed.
    return ZK_ERR_IPCOMM_TIME_OUT;
}

zkErrCode IPComm_SendData(u32 u32IpAddr, u32 u32cmd, const void *data, u32 length)
{
    if (data == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Input Param NULL\n");
        return ZK_ERR_PARAMS;
    }
    // An empty payload succeeds without any connection, even to an address that would be refused.
    if (length == 0) return ZK_SUCCESS;
    if (addressRefused(u32IpAddr)) return ZK_ERR_SOCKET_CONNECT_FAIL;
    const u8 *bytes = static_cast<const u8 *>(data);
    // Rounds up. For example, 3000 bytes give 3 packets of 1400, 1400 and 200 bytes, each sent
    // with its index i and the total.
    u32 packets = (length + IPCOMM_MAX_DATA_LEN - 1) / IPCOMM_MAX_DATA_LEN;
    u32 repeats = 0;
    for (u32 i = 0; i < packets; ++i) {
        u32 offset = i * IPCOMM_MAX_DATA_LEN;
        u32 size = length - offset < IPCOMM_MAX_DATA_LEN ? length - offset : IPCOMM_MAX_DATA_LEN;
        // Repeats the same packet until it is accepted. The budget of kDataRepeats is shared by
        // the whole payload: with 3 failures already spent on any packets, the next Failed returns
        // a timeout.
        for (;;) {
            Attempt a = attemptOnce(u32IpAddr, (u16)u32cmd, bytes + offset, size, i, packets);
            if (a == Attempt::Accepted) break;
            if (a != Attempt::Failed) return socketFailure(a);
            if (repeats == kDataRepeats) return ZK_ERR_IPCOMM_TIME_OUT;
            ++repeats;
        }
    }
    return ZK_SUCCESS;
}

zkErrCode IPComm_SendCmd2Slot(u32 u32Slot, u32 u32cmd)
{
    // Slots above SLOT_BB are refused before any address lookup.
    if (u32Slot > SLOT_BB) {
        ZK_LOG(LOG_ERROR, "SOCKET", "slot %u out of range\n", u32Slot);
        return ZK_ERR_PARAMS;
    }
    return IPComm_SendCmd(Resource_getBoardIPAddress(u32Slot), u32cmd);
}

zkErrCode IPComm_SendData2Slot(u32 u32Slot, u32 u32cmd, const void *data, u32 length)
{
    if (data == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Input Param NULL\n");
        return ZK_ERR_PARAMS;
    }
    if (u32Slot > SLOT_BB) {
        ZK_LOG(LOG_ERROR, "SOCKET", "slot %u out of range\n", u32Slot);
        return ZK_ERR_PARAMS;
    }
    return IPComm_SendData(Resource_getBoardIPAddress(u32Slot), u32cmd, data, length);
}

zkErrCode IPComm_SendResToBackBoard()
{
    u32 bb = Resource_getBoardIPAddress(SLOT_BB);
    // Without the IP request flag, the back board's address is first fetched over the UART. On
    // success, bb is read again from the resource table and the FPGA IP is configured; on failure,
    // the old bb is used.
    if (!Status_GetIPReqflag()) {
        ZK_LOG(LOG_INFO, "SOCKET", "BackBoard ip:0x%x,so Last get Ip by uart\n\n", bb);
        if (UartComm_GetIpAddr(Status_GetSlotID()) == 0) {
            ZK_LOG(LOG_INFO, "SOCKET", "Last get Ip by uart\n\n");
            bb = Resource_getBoardIPAddress(SLOT_BB);
            ZK_LOG(LOG_INFO, "SOCKET", "Last get backboard Ip 0x%x by uart\n\n", bb);
            FPGA_ConfigIP();
        } else {
            ZK_LOG(LOG_ERROR, "SOCKET", "uart last get backboard IP fail\n\n");
        }
    }
    ZK_LOG(LOG_INFO, "SOCKET", "Start Send Resource To BackBoard:0x%x\n", bb);
    zkErrCode err = sendOwnRecord(bb);
    // Up to 20 resends with OS_Sleep(1) between them, so at most 21 sends in all, each with
    // IPComm_SendData's own packet retries.
    for (u32 repeat = 0; err != ZK_SUCCESS && repeat < kRecordRepeats; ++repeat) {
        OS_Sleep(1);
        err = sendOwnRecord(bb);
    }
    // A final failure is reported to the back board over the UART, and the function still returns
    // success.
    if (err != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Send Resource To BackBoard:0x%x Fail\n", bb);
        UartComm_SendErrorCodeToBB(err);
    }
    return ZK_SUCCESS;
}

zkErrCode IPComm_SendRebootSubCmd()
{
    u32 bb = Resource_getBoardIPAddress(SLOT_BB);
    if (addressRefused(bb)) return ZK_ERR_SOCKET_CONNECT_FAIL;
    // Up to three Failed attempts, then ZK_ERR_FAILURE rather than a timeout.
    for (u32 i = 0; i < kRebootAttempts; ++i) {
        ZK_LOG(LOG_INFO, "SOCKET", "Start Reboot Subboard...\n");
        Attempt a = attemptOnce(bb, IPCOMM_REQ_REBOOT, nullptr, 0, 0, 1);
        if (a == Attempt::Accepted) return ZK_SUCCESS;
        if (a != Attempt::Failed) return socketFailure(a);
    }
    return ZK_ERR_FAILURE;
}

zkErrCode IPComm_SendUpProFlagToBackBoard(u8 *OldFlag)
{
    // Sends only when the step differs from *OldFlag. *OldFlag is updated before sending, so a
    // step whose sending fails is not sent again on a later call.
    if (OldFlag == nullptr || *OldFlag == UpgradeProFlag.u8CurUpgradeProFlag) return ZK_SUCCESS;
    *OldFlag = UpgradeProFlag.u8CurUpgradeProFlag;
    u32 bb = Resource_getBoardIPAddress(SLOT_BB);
    ZK_LOG(LOG_INFO, "SOCKET", "Start Send PROCESS UPGRADE To BackBoard:0x%x\n\n", bb);
    zkErrCode err = ZK_SUCCESS;
    // Nine sends in a row; only the result of the last one decides whether the retry loop runs.
    for (u32 i = 0; i < kProgressBurst; ++i) err = sendProgress(bb);
    // On failure, 20 more sends follow, each with OS_Sleep(1). At repeat 20 the loop gives up,
    // clears u8CommStatusFlag and reports the error over the UART. The function returns success
    // either way.
    for (u32 repeat = 0; err != ZK_SUCCESS; ++repeat) {
        if (repeat == kRecordRepeats) {
            ZK_LOG(LOG_ERROR, "SOCKET", "Send PROCESS UPGRADE To BackBoard:0x%x Fail\n\n", bb);
            UpgradeProFlag.u8CommStatusFlag = 0;
            UartComm_SendErrorCodeToBB(err);
            break;
        }
        ZK_LOG(LOG_INFO, "SOCKET", "UpgradeProFlag.u8CurUpgradeProFlag =%d\n", UpgradeProFlag.u8CurUpgradeProFlag);
        err = sendProgress(bb);
        OS_Sleep(1);
    }
    ZK_LOG(LOG_INFO, "SOCKET", "UpgradeProFlag.u8CurUpgradeProFlag =%d\n", UpgradeProFlag.u8CurUpgradeProFlag);
    return ZK_SUCCESS;
}

void *Send_SlotUpgradeProccessStatus(void *)
{
    FTP_UpgradeProfileInit();
    ZK_LOG(LOG_INFO, "SOCKET", "Send slot upgrade status timely To BackBoard: start\n\n");
    u8 lastStep = 0;
    for (;;) {
        // While an upgrade runs, each change of step is sent. The flag is cleared once the step
        // sent equals the sum, which ends the reporting.
        if (g_isFtpUpgrading.load() != 0) {
            IPComm_SendUpProFlagToBackBoard(&lastStep);
            ZK_LOG(LOG_INFO, "SOCKET", "Send_SubUpgradeProccessStatus_u8CurUpgradeProFlag = [%d]!\n\n",
                   UpgradeProFlag.u8CurUpgradeProFlag);
            // The step sent, not the step now: the last step may have come
            // while the one before it was on its way.
            if (lastStep == UpgradeProFlag.u8SumUpgradeProFlag) {
                ZK_LOG(LOG_INFO, "SOCKET", "upgrade finish!! \n\n");
                g_isFtpUpgrading = 0;
            }
        } else {
            // When idle, lastStep returns to 0, so the next upgrade is compared against step 0.
            lastStep = 0;
        }
        // Once a second, or as soon as the step moves: a download shorter
        // than the period still reports that it started.
        upgrade_WaitStepChange(lastStep, kProgressPeriodS);
    }
    // Never reached: the loop has no exit.
    return nullptr;
}

// ---- carried ----

void IPComm_SetCommST(ST_ZK_IPCOMM *pstIPComm, u8 u8SlotID, u16 u16CMD)
{
    // A null frame is logged and ignored.
    if (pstIPComm == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "Param NULL\n");
        return;
    }
    pstIPComm->u8SlotID = u8SlotID;
    pstIPComm->u16CMD = u16CMD;
    // IPCOMM_SEND_RESOUR carries a fixed payload and every other command carries none; the packet
    // counts are not set here.
    if (u16CMD == IPCOMM_SEND_RESOUR) {
        pstIPComm->u32Length = 5;
        memcpy(pstIPComm->pu8Data, "text", 4);
    } else {
        pstIPComm->u32Length = 0;
    }
    u8 wire[IPCOMM_MAX_FRAME_LEN];
    IPComm_LoadData(pstIPComm, wire, sizeof wire);  // computes the CRC into the record
}

// A resource frame with no data and a packet count of 0.
zkErrCode IPComm_SendResource(int connect_fd) { return IPComm_SendTo(connect_fd, IPCOMM_SEND_RESOUR, nullptr, 0, 0, 0); }

void IPComm_Request_SendResource()
{
    Socket s;
    if (socketC_open(s.out()) != 0) return;
    // One connection to the fixed legacy address. The connect result is not checked, so a failed
    // connect shows up as failed sends and no reply.
    socketC_connect(s.fd(), kLegacyBackBoardIp);
    for (u32 i = 0; i < kLegacySends; ++i) {
        IPComm_SendResource(s.fd());
        if (replyAccepted(s.fd())) break;
    }
}
