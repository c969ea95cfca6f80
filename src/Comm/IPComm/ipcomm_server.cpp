// The server side of IPComm: one thread accepts one connection at a time,
// reads one frame, answers it and carries the command out.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Comm/IPComm/IPComm.h"
#include "Comm/IPComm/socket.h"
#include "Comm/net/net.h"
#include "Comm/parameter/parameter.h"
#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/system.h"
#include "Driver/fpga.h"
#include "Driver/phy.h"
#include "MNG/bmn.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Params/params_backup.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "Tsip/tsip.h"
#include "Upgrade/upgrade.h"
#include "UserAuthor/user_author.h"

namespace {

// Data of IPCOMM_SEND_DATA; nothing reads it.
u8 u8recData[IPCOMM_RECDATA_LEN];
u32 s_recDataLen = 0;

// A pause before the reboot lets the reply reach the back board.
constexpr u32 kRebootDelaySeconds = 5;
// The server keeps trying to listen when the port cannot be had.
constexpr u32 kListenRetrySeconds = 5;
// Accept errors (out of descriptors, say) are retried after this pause.
constexpr u64 kAcceptRetryUs = 100000;

constexpr u32 kClearDestDataLen = 36;  // u32 flag and eight u32 channel words
constexpr u32 kChangeIpDataLen = 20;   // five u32 addresses

struct Request {
    int fd;
    const ST_ZK_IPCOMM &frame;
};

typedef void (*CommandHandler)(const Request &request);

struct CommandEntry {
    u16 cmd;
    CommandHandler handle;
};

void ack(const Request &r) { IPComm_ResponseSuccess(r.fd); }
void reject(const Request &r) { IPComm_ResponseError(r.fd); }

u32 le32At(const u8 *p)
{
    zk::ByteReader r(p, 4);
    return r.le32();
}

u32 be32At(const u8 *p)
{
    zk::ByteReader r(p, 4);
    return r.be32();
}

void dottedAddress(char *out, size_t size, u32 ip)
{
    snprintf(out, size, "%u.%u.%u.%u", ip >> 24 & 0xFF, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
}

void octetsOf(u8 (&out)[4], u32 ip)
{
    out[0] = (u8)(ip >> 24);
    out[1] = (u8)(ip >> 16);
    out[2] = (u8)(ip >> 8);
    out[3] = (u8)ip;
}

void printBytes(const u8 *data, u32 length)
{
    for (u32 i = 0; i < length; ++i) printf(i % 20 == 0 ? "0x%x\n" : "0x%x ", data[i]);
    fflush(stdout);
}

// A zero-terminated copy of a text payload.
std::string textOf(const ST_ZK_IPCOMM &frame) { return std::string((const char *)frame.pu8Data, frame.u32Length); }

// ---- FTP work ----

// Parameter import and export and the FTP upgrade wait for the back board's
// FTP server, which may take long or never answer. They run on a worker of
// their own, one at a time, so that the chassis link keeps answering every
// other request meanwhile; a request for more FTP work while one runs is
// answered with a data error.
typedef void (*FtpJob)();

std::mutex s_ftpMutex;
std::condition_variable s_ftpWake;
FtpJob s_ftpJob = nullptr;
// From the acceptance of a job to its end.
bool s_ftpBusy = false;
bool s_ftpUpgrading = false;
std::once_flag s_ftpWorkerStarted;
bool s_ftpWorkerUp = false;

void *ftpWorker(void *)
{
    for (;;) {
        FtpJob job;
        {
            std::unique_lock<std::mutex> lock(s_ftpMutex);
            s_ftpWake.wait(lock, [] { return s_ftpJob != nullptr; });
            job = s_ftpJob;
            s_ftpJob = nullptr;
        }
        job();
        std::lock_guard<std::mutex> lock(s_ftpMutex);
        s_ftpBusy = false;
        s_ftpUpgrading = false;
    }
    return nullptr;
}

// Answers the request and hands `job` to the worker, or refuses the request
// while the worker is busy.
void startFtpWork(const Request &r, FtpJob job, bool upgrade)
{
    std::call_once(s_ftpWorkerStarted, [] {
        s_ftpWorkerUp = Thread_NewDetach(ftpWorker, nullptr, "IPComm_FtpWork", __FILE__, __LINE__) != 0;
    });
    if (!s_ftpWorkerUp) {
        // Without its worker the server does the work itself, as it waits.
        ack(r);
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_ftpMutex);
        if (s_ftpBusy) {
            ZK_LOG(LOG_ERROR, "SOCKET", "FTP work of command %u refused: an earlier one still runs\n",
                   (unsigned)r.frame.u16CMD);
            reject(r);
            return;
        }
        s_ftpBusy = true;
        s_ftpUpgrading = upgrade;
    }
    ack(r);
    std::lock_guard<std::mutex> lock(s_ftpMutex);
    s_ftpJob = job;
    s_ftpWake.notify_one();
}

bool ftpUpgradeRuns()
{
    std::lock_guard<std::mutex> lock(s_ftpMutex);
    return s_ftpUpgrading;
}

void ftpUpgrade()
{
    upgrade_FTPUpgradeMode();
    TResource_TS own;
    Resource_CopyRecord(Status_GetSlotID(), &own);
    if (UpgradeProFlag.u8CurUpgradeProFlag == UPGRADE_STEP_ERROR && own.u8FTPUpgrade > 1) return;
    upgrade_UpgradeSystem(UPGRADE_FILE);
}

// ---- handlers, in the order of the command codes ----

void handleResource(const Request &r)
{
    if (r.frame.u32Length < RESOURCE_RECORD_SIZE) {
        reject(r);
        return;
    }
    Resource_SetSlotResource(r.frame.u8SlotID, r.frame.pu8Data);
    ack(r);
}

void handleData(const Request &r)
{
    if (s_recDataLen + r.frame.u32Length > IPCOMM_RECDATA_LEN) {
        reject(r);
        return;
    }
    memcpy(u8recData + s_recDataLen, r.frame.pu8Data, r.frame.u32Length);
    s_recDataLen += r.frame.u32Length;
    ack(r);
}

// Descriptions of another card's streams: only dumped.
void handleTsDescription(const Request &r)
{
    const ST_ZK_IPCOMM &f = r.frame;
    if (f.u32SumTansNum == 0) return;
    if (f.u32SumTansNum == 1) {
        ack(r);
        ZK_LOG(LOG_ERROR, "SOCKET", "u32Length : %d\n", f.u32Length);
        printBytes(f.pu8Data, f.u32Length);
        return;
    }
    int index = IPComm_FindTmpData(f.u8SlotID, f.u16CMD);
    if (index < 0 || IPComm_TmpDataPacket(index) != (s64)f.u32CurTansNum) {
        reject(r);
        return;
    }
    ack(r);
    if (f.u32CurTansNum + 1 != f.u32SumTansNum) return;
    static u8 whole[IPCOMM_TMPDATA_LEN];
    u32 length = 0;
    IPComm_GetTmpData(index, whole, sizeof whole, &length);
    ZK_LOG(LOG_ERROR, "SOCKET", "u32Length : %d\n", length);
    printBytes(whole, length);
    IPComm_FreeTmpData(index);
}

void clearDest(const Request &r, u32 type)
{
    if (type != 0 && r.frame.u32Length < kClearDestDataLen) {
        reject(r);
        return;
    }
    ack(r);
    TSP_ClearDest(r.frame.u8SlotID, type, r.frame.pu8Data);
    TSP_StoreTSConfiguration();
}

void handleClearOutputTs(const Request &r) { clearDest(r, 0); }
void handleClearOutputIp(const Request &r) { clearDest(r, 1); }
void handleClearOutputAsi(const Request &r) { clearDest(r, 2); }

void handleSubPlugFlag(const Request &r)
{
    if (r.frame.u32Length < 2) {
        reject(r);
        return;
    }
    zk::ByteReader in(r.frame.pu8Data, 2);
    u16 bitmap = in.le16();
    ZK_LOG(LOG_DEBUG, "SOCKET", "Get subplugflag %x\n", bitmap);
    Status_SetSubBoardPlugStatus(bitmap);
    Resource_Refresh();
    ack(r);
}

void handleIp(const Request &r)
{
    if (r.frame.u32Length < kChangeIpDataLen) {
        reject(r);
        return;
    }
    ack(r);
    IPComm_ChangeIP(r.frame.u8SlotID, r.frame.pu8Data, r.frame.u32Length);
}

void handleBackupPara(const Request &r)
{
    ZK_LOG(LOG_INFO, "SOCKET", "start to import the conf file\n");
    startFtpWork(r, IPComm_GetAndSetParam, false);
}

void handleExportPara(const Request &r) { startFtpWork(r, FTP_SendBackUpPara, false); }

// A rights message withdraws every right before it grants any: one that
// comes in several packets is applied once, when its last packet is in.
void handleUserAuthority(const Request &r)
{
    const ST_ZK_IPCOMM &f = r.frame;
    ZK_LOG(LOG_DEBUG, "SOCKET", "start to user authorization management\n");
    if (f.u32SumTansNum < 2) {
        std::string text = textOf(f);
        ZKUser_RecvUserAuthority(text.c_str());
        ack(r);
        return;
    }
    int index = IPComm_FindTmpData(f.u8SlotID, f.u16CMD);
    if (index < 0 || IPComm_TmpDataPacket(index) != (s64)f.u32CurTansNum) {
        reject(r);
        return;
    }
    if (f.u32CurTansNum + 1 == f.u32SumTansNum) {
        static u8 whole[IPCOMM_TMPDATA_LEN];
        u32 length = 0;
        IPComm_GetTmpData(index, whole, sizeof whole, &length);
        IPComm_FreeTmpData(index);
        std::string text((const char *)whole, length);
        ZKUser_RecvUserAuthority(text.c_str());
    }
    ack(r);
}

void handleDelDestChannel(const Request &r)
{
    if (r.frame.u32Length < 4) {
        reject(r);
        return;
    }
    ack(r);
    TSP_ProcessDelDestChannel(r.frame.u8SlotID, le32At(r.frame.pu8Data));
}

// The image itself is the upgrade module's; the answer comes between the
// packet and the installation.
void handleUpgrade(const Request &r)
{
    const ST_ZK_IPCOMM &f = r.frame;
    // One upgrade at a time: both end in the same image file.
    if (ftpUpgradeRuns()) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "upgrade packet refused: an FTP upgrade runs\n");
        reject(r);
        return;
    }
    UpgradePacket packet = upgrade_ReceivePacket(f.u32CurTansNum, f.u32SumTansNum, f.pu8Data, f.u32Length);
    if (packet == UpgradePacket::Refused) {
        reject(r);
        return;
    }
    ack(r);
    if (packet == UpgradePacket::Last) upgrade_FinishTransfer();
}

void handleReboot(const Request &r)
{
    ack(r);
    OS_Sleep(kRebootDelaySeconds);
    IPComm_RebootSubboard();
}

void handleFtpUpgrade(const Request &r)
{
    if (r.frame.u32Length < 4) {
        reject(r);
        return;
    }
    ZK_LOG(LOG_INFO, "UPGRADE", "Upgrade file size: %d\n", be32At(r.frame.pu8Data));
    if (upgrade_TransferActive() || upgrade_IsInstalling()) {
        ZK_LOG(LOG_ERROR, "UPGRADE", "FTP upgrade refused: an upgrade in packets runs\n");
        reject(r);
        return;
    }
    startFtpWork(r, ftpUpgrade, true);
}

// The answer follows the three runs; a line the card refuses runs nothing
// and is answered with a data error.
void handleIperf3(const Request &r)
{
    ZK_LOG(LOG_DEBUG, "SOCKET", "start to test the network quality\n");
    std::string command = textOf(r.frame);
    if (NetWorkQualityTest(command.c_str()) != ZK_SUCCESS) {
        reject(r);
        return;
    }
    ack(r);
}

void handleClock(const Request &r)
{
    if (r.frame.u32Length < 4) {
        reject(r);
        return;
    }
    ack(r);
    ZKSYS_SetSystemTime(be32At(r.frame.pu8Data));
}

const CommandEntry kCommands[] = {
    {IPCOMM_SEND_RESOUR, handleResource},
    {IPCOMM_SEND_DATA, handleData},
    {IPCOMM_SEND_ADD_TS, handleTsDescription},
    {IPCOMM_SEND_ADD_PROG, handleTsDescription},
    {IPCOMM_SEND_ADD_PID, handleTsDescription},
    {IPCOMM_SEND_DEL_TS, handleTsDescription},
    {IPCOMM_SEND_DEL_PROG, handleTsDescription},
    {IPCOMM_SEND_CLEAR_OUTPUT_TS, handleClearOutputTs},
    {IPCOMM_CLEAR_OUTPUTIP, handleClearOutputIp},
    {IPCOMM_CLEAR_OUTPUTASI, handleClearOutputAsi},
    {IPCOMM_SEND_SUBPLUGFLAG, handleSubPlugFlag},
    {IPCOMM_SEND_IP, handleIp},
    {IPCOMM_SEND_BACKUPPARA, handleBackupPara},
    {IPCOMM_SEND_EXPORTPARA, handleExportPara},
    {IPCOMM_USER_AUTHORITY_CONFIG, handleUserAuthority},
    {IPCOMM_SEND_DEL_DESTCHANNEL, handleDelDestChannel},
    {IPCOMM_SEND_UPGRADE, handleUpgrade},
    {IPCOMM_REQ_REBOOT, handleReboot},
    {IPCOMM_FTP_UPGRADE, handleFtpUpgrade},
    {IPCOMM_SEND_IPERF3_TO_SUBB, handleIperf3},
    {IPCOMM_SEND_CLOCK, handleClock},
};

bool openListeningSocket()
{
    if (socketS_open() != 0) return false;
    if (socketS_bind() != 0 || socketS_listen() != 0) {
        close(socketSfd);
        socketSfd = -1;
        return false;
    }
    return true;
}

void serveConnection(int fd)
{
    u8 buffer[IPCOMM_RECV_LEN];
    ssize_t n = IPComm_RecvFrame(fd, buffer, sizeof buffer, OS_MonotonicUs() + Socket_ReceiveTimeoutUs());
    ST_ZK_IPCOMM frame;
    if (IPComm_ParseData(buffer, (s32)(n > 0 ? n : 0), &frame) != ZK_SUCCESS) {
        IPComm_ResponseError(fd);
        return;
    }
    IPComm_Response(fd, &frame);
}

}  // namespace

void IPComm_Response(int connect_fd, const ST_ZK_IPCOMM *frame)
{
    if (frame == nullptr) return;
    Request request{connect_fd, *frame};
    for (const CommandEntry &entry : kCommands) {
        if (entry.cmd == frame->u16CMD) {
            entry.handle(request);
            return;
        }
    }
    reject(request);
}

void *IPComm_Server_Service(void *)
{
    Thread_SetName("IPComm_Server_Service");
    if (!ZK_NetIsPrivate()) {
        ZK_LOG(LOG_ERROR, "SOCKET", "not in the card's network namespace: the chassis link does not listen\n");
        return nullptr;
    }
    while (!openListeningSocket()) OS_Sleep(kListenRetrySeconds);
    for (;;) {
        int fd = accept4(socketSfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            ZK_LOG(LOG_ERROR, "SOCKET", "accept socket error: %s(errno: %d)\n", strerror(err), err);
            if (err != EINTR) OS_SleepUs(kAcceptRetryUs);
            continue;
        }
        serveConnection(fd);
        close(fd);
    }
    return nullptr;
}

zkErrCode IPServer_Start()
{
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, IPComm_Server_Service, nullptr);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IP communication thread create error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SOCKET", "IP communication create successfully!\n");
    err = pthread_detach(tid);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IP communication thread detach error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SOCKET", "IP communication pthread detach successfully!\n");
    return ZK_SUCCESS;
}

// ---- address change ----

zkErrCode IPComm_UpdateInputLUTIP(u32 u32BBIPAddr, u32 u32SelfIPAddr)
{
    (void)u32SelfIPAddr;
    u32 chassisType = ZKSYS_GetHxpType();
    u8 own = Status_GetSlotID();
    for (u8 slot = 0; slot <= SLOT_BB; ++slot) {
        if (slot == own) continue;
        u32 address = IPconfig_GetFreeIP(u32BBIPAddr, slot, chassisType);
        u8 mac[6] = {0};
        Resource_getMACAddress(slot, mac);
        u32 err = TSP_UpdateInputLUTInfo(slot, address, mac);
        if (err != 0) ZK_LOG(LOG_ERROR, "TSP", "TSP_UpdateInputLUTInfo Error:enErrCode[%08X]\r\n\n", err);
    }
    return ZK_SUCCESS;
}

void IPComm_ChangeIP(u8 u8Slot, const u8 *pu8Data, u32 u32Length)
{
    if (u8Slot != SLOT_BB || pu8Data == nullptr || u32Length < kChangeIpDataLen) {
        ZK_LOG(LOG_ERROR, "SOCKET", ":Input Error,pu8Data[%p],u8Slot[%u]\n", (const void *)pu8Data, u8Slot);
        return;
    }
    zk::ByteReader in(pu8Data, kChangeIpDataLen);
    u32 bb = in.le32();
    u32 self = in.le32();
    u32 mask = in.le32();
    u32 gateway = in.le32();
    u32 dns = in.le32();

    Resource_SetBackBoardIpAddr(bb);
    IPconfig_SetIP(self);
    FPGA_Set_IP0(self);
    Resource_SetSelfIpAddr(self);
    IPComm_UpdateInputLUTIP(bb, self);
    IPconfig_SetLocalMask(mask);
    octetsOf(g_U8MaskIP, mask);
    ZK_LOG(LOG_INFO, "SOCKET", "Change the host Netmasks: %hhu.%hhu.%hhu.%hhu\n", g_U8MaskIP[0], g_U8MaskIP[1],
           g_U8MaskIP[2], g_U8MaskIP[3]);
    IPconfig_SetDefaultGate(gateway);
    octetsOf(g_U8GateIP, gateway);
    ZK_LOG(LOG_INFO, "SOCKET", "Change the host Gateway: %hhu.%hhu.%hhu.%hhu\n", g_U8GateIP[0], g_U8GateIP[1],
           g_U8GateIP[2], g_U8GateIP[3]);
    IPconfig_Set_DNS(dns);
    ZK_LOG(LOG_INFO, "SOCKET", "u32BBIPAddr[%d.%d.%d.%d],u32SelfIPAddr[%d.%d.%d.%d]\n", bb >> 24 & 0xFF,
           bb >> 16 & 0xFF, bb >> 8 & 0xFF, bb & 0xFF, self >> 24 & 0xFF, self >> 16 & 0xFF, self >> 8 & 0xFF,
           self & 0xFF);

    OS_Sleep(1);
    IPComm_SendResToBackBoard();

    const TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    if (live == nullptr) return;
    TsipOutput_Params settings = *live;
    settings.u32SourceIp = self;
    settings.u32MaskIP = mask;
    settings.u32GateIp = gateway;
    TSIP_ModfiyOutputParameter(&settings);
}

// ---- parameter import and export ----

namespace {

// A parameter archive is a few hundred kilobytes: a transfer that takes
// longer than this has a back board that stopped answering.
constexpr u64 kParamFtpLimitMs = 60000;

// The card's file name on the back board's FTP server.
std::string paramArchiveName()
{
    char name[32];
    snprintf(name, sizeof name, "%dconf.tar", Status_GetSlotID());
    return name;
}

// The 2.5 MB backup record lives on the heap for one import or export.
struct RecordFree {
    void operator()(ST_BACKUPPARA *p) const { free(p); }
};
typedef std::unique_ptr<ST_BACKUPPARA, RecordFree> BackupRecord;

BackupRecord newBackupRecord() { return BackupRecord(static_cast<ST_BACKUPPARA *>(calloc(1, sizeof(ST_BACKUPPARA)))); }

}  // namespace

void IPComm_GetAndSetParam()
{
    char bb[20];
    dottedAddress(bb, sizeof bb, Resource_getBoardIPAddress(SLOT_BB));
    std::string name = paramArchiveName();
    // The tools run in their own shell in the directory: the process's
    // working directory, shared by every thread, stays as it is.
    // Files of an earlier import must never pass for this one.
    unlink(ZK_Path(std::string(BACKUP_DIR) + name).c_str());
    unlink(ZK_Path(BACKUP_PARAM_FILE).c_str());
    const std::string archive = ZK_Path(std::string(BACKUP_DIR) + name);
    if (ZK_ShellLimited(std::string("cd ") + BACKUP_DIR + " && ftpget " + bb + " " + name, kParamFtpLimitMs) ==
        ZK_SHELL_TIMED_OUT) {
        // Part of an archive must never be unpacked into the parameters.
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] ftpget still runs after %llu s, stopped\n",
               (unsigned long long)(kParamFtpLimitMs / 1000));
        unlink(archive.c_str());
    }
    if (access(archive.c_str(), F_OK) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] ftpget error\n");
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] return error\n");
        return;
    }
    ZK_ShellF("cd %s && tar -zxvf %s", BACKUP_DIR, name.c_str());
    FILE *f = fopen(ZK_Path(BACKUP_PARAM_FILE).c_str(), "re");
    if (f == nullptr) {
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] open error\n");
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] return error\n");
        return;
    }
    BackupRecord record = newBackupRecord();
    if (!record) {
        fclose(f);
        ZK_LOG(LOG_ERROR, "SOCKET", "[IPComm_GetTheConfParam] return error\n");
        return;
    }
    size_t n = fread(record.get(), 1, sizeof(ST_BACKUPPARA), f);
    (void)n;
    fclose(f);
    PARAM_WriteParaFile(record.get());
}

void FTP_SendBackUpPara()
{
    BackupRecord record = newBackupRecord();
    if (!record) return;
    if (PARAM_BackUpPara(record.get()) != 0) return;
    if (PARAM_CompressBackUpPara(record.get()) != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "[PARAM_CompressBackUpPara] error\n");
        return;
    }
    record.reset();
    char bb[20];
    dottedAddress(bb, sizeof bb, Resource_getBoardIPAddress(SLOT_BB));
    if (ZK_ShellLimited(std::string("cd ") + BACKUP_DIR + " && ftpput " + bb + " " + paramArchiveName(),
                        kParamFtpLimitMs) == ZK_SHELL_TIMED_OUT)
        ZK_LOG(LOG_ERROR, "SOCKET", "[FTP_SendBackUpPara] ftpput still runs after %llu s, stopped\n",
               (unsigned long long)(kParamFtpLimitMs / 1000));
}

zkErrCode IPComm_WriteParaFile(const u8 *pfileData, u32 u32Datalen)
{
    if (u32Datalen < sizeof(ST_BACKUPPARA)) {
        ZK_LOG(LOG_INFO, "SOCKET", "Data length %d smaller than ST_BACKUPPARA length %d\n", u32Datalen,
               (int)sizeof(ST_BACKUPPARA));
        return ZK_ERR_PARAMS;
    }
    if (pfileData == nullptr) {
        ZK_LOG(LOG_INFO, "SOCKET", "para error\n");
        return ZK_ERR_PARAMS;
    }
    BackupRecord record = newBackupRecord();
    if (!record) return ZK_ERR_MALLOC_FALIURE;
    memcpy(record.get(), pfileData, sizeof(ST_BACKUPPARA));
    PARAM_WriteParaFile(record.get());
    return ZK_SUCCESS;
}
