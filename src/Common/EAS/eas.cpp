// Switching the outputs to an emergency-alert stream and back.
#include "Common/EAS/eas.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "SIprocess/tsp_monitor_pmt.h"
#include "SIprocess/tsp_si_output.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_lut.h"
#include "ZelkorCcUdp/cc_udp.h"

namespace {

// The logic's receive entry of the alert stream; also the source logic
// channel of the multiplex rows.
constexpr u32 kEasRecvChannel = 1;
// Register that MulticastRecvSocketInit writes the control group to before anything else can fail,
// so it holds the group even when the join that follows does not succeed.
constexpr u32 kRegEasGroup = 270;

// Control socket, owned by the receive thread.
int EASsocket = -1;
// Group the open control socket joined, in host order; set only by a join that succeeds, and used
// by the receive thread to drop that membership before it joins again.
u32 s_joinedGroup = 0;
// True only while EASsocket holds a joined socket; every join attempt clears it first, so any
// failed step leaves the receive thread retrying.
std::atomic<bool> bsocketInit{false};
// A re-join asked by an apply, done by the receive thread.
std::atomic<bool> s_rejoinRequested{false};

// Receive buffer of the receive thread: recv cuts a longer datagram to 500 bytes, and the parser
// drops one shorter than EAS_MSG_BYTES.
u8 u8buf[500];
// Counts heartbeat messages; the check thread compares it every 10 s with s_EASheartBeatCntCheck,
// the value it saw at the previous check.
std::atomic<u32> s_EASheartBeatCnt{0};
u32 s_EASheartBeatCntCheck = 0;
// Starts true, so the board counts as present until a check finds no heartbeat.
std::atomic<bool> bIsEasExist{true};
// True while a start or stop message is being handled; a check that falls in that time bumps the
// counter instead of declaring the board gone.
std::atomic<bool> bIsPaving{false};
// Per channel, true while its outputs carry the alert stream; EAS_IsChannelPave reports it and
// both switches hand a snapshot of the pair to TSP_Process_monitorPMT.
std::atomic<bool> cIsPaved[2] = {{false}, {false}};

// Start and stop run on two threads: one at a time.
std::mutex s_switchMutex;
// True from the end of a start that wrote its rows until the stop that undoes it; start returns at
// once while it is set, stop while it is clear. Guarded by s_switchMutex.
bool Lock = false;
// Number of mux rows the running start wrote; stopLocked hands it to TSP_SendOutputLUT and then
// sets it back to 0.
u16 u16length = 0;
// What the running switch was started with: the stop undoes exactly this.
ST_ZK_EAS_CTRL_MSG s_startMsg;
// Channels the running start paved, so the stop resets exactly those even if EASEnable changed in
// between.
bool s_pavedSet[2] = {false, false};

// Guards the three row arrays below, which EAS_TSP_WriteOutputLUTInfo rebuilds from zero on each
// call; index i of all three is one mux row: destination word, source word, and the count
// TSP_WriteSameSrcNum gives it.
std::mutex s_muxMutex;
u32 s_muxDest[TSP_OUTLUT_MAX_ENTRIES];
u32 s_muxSrc[TSP_OUTLUT_MAX_ENTRIES];
u32 s_muxSame[TSP_OUTLUT_MAX_ENTRIES];

// Serialises reading and writing of the EAS settings file within the process.
std::mutex s_configMutex;

// Channels of a setting: 1 -> 0; 2 -> 1; 3 -> both.
void channelRange(u32 enable, bool out[2])
{
    // Any value other than the three channel settings selects neither channel; for example
    // EAS_BOTH gives {true, true}.
    out[0] = enable == EAS_CHANNEL0 || enable == EAS_BOTH;
    out[1] = enable == EAS_CHANNEL1 || enable == EAS_BOTH;
}

// Writes 0, 1, 0 so the logic sees one rising edge whatever the register held before.
void strobe(u32 reg)
{
    REG_Write(reg, 0);
    REG_Write(reg, 1);
    REG_Write(reg, 0);
}

// Formats a host-order IPv4 address most significant byte first; 20 bytes hold the longest form,
// 15 characters and the terminator.
std::string dotted(u32 ip)
{
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return text;
}

// Asks the kernel for eth0's IPv4 address with SIOCGIFADDR; on any failure out is left as it was,
// so callers preset it to INADDR_ANY.
bool eth0Address(struct in_addr *out)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "socket creat fail\n");
        return false;
    }
    struct ifreq req;
    memset(&req, 0, sizeof req);
    snprintf(req.ifr_name, sizeof req.ifr_name, "eth0");
    const bool ok = ioctl(fd, SIOCGIFADDR, &req) == 0;
    if (ok) *out = reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr;
    close(fd);
    return ok;
}

void closeSocket()
{
    if (EASsocket >= 0) close(EASsocket);
    EASsocket = -1;
}

// Joins the control group on eth0; the previous socket goes.
bool MulticastRecvSocketInit(u32 group, u16 port)
{
    // Cleared first so that a return at any later step leaves the socket marked not joined and the
    // receive thread tries again.
    bsocketInit = false;
    closeSocket();
    struct in_addr local;
    local.s_addr = htonl(INADDR_ANY);
    // The result is not checked: without an eth0 address the membership is asked on INADDR_ANY and
    // the kernel chooses the interface.
    eth0Address(&local);
    REG_Write(kRegEasGroup, group);
    ZK_LOG(LOG_INFO, "PARAM", "MulticastIP %s, port %d\n", dotted(group).c_str(), port);
    // When ZK_NetIsPrivate is false no socket is opened and false goes back, so the receive thread
    // retries every second.
    if (!ZK_NetIsPrivate()) return false;
    // Non-blocking so that the receive thread can drain every queued datagram until recv reports
    // EAGAIN.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "socket error\r\n\n");
        return false;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "Reusing ADDR failed\r\n\n");
        close(fd);
        return false;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    // Bound to every local address at the command port; datagrams that reach the port without
    // being control messages fail the parser's header check.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "bind error\r\n\n");
        close(fd);
        return false;
    }
    struct ip_mreq mreq;
    // The group is kept in host order, hence the conversion here.
    mreq.imr_multiaddr.s_addr = htonl(group);
    mreq.imr_interface = local;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        ZK_LOG(LOG_ERROR, "PARAM", "setsockopt error\r\n\n");
        close(fd);
        return false;
    }
    // Socket, group and flag are stored only after every step succeeded; each failure above closes
    // its own descriptor.
    EASsocket = fd;
    s_joinedGroup = group;
    bsocketInit = true;
    return true;
}

// Takes the group and command port from the web copy; EAS_ModfiyParameter copies it into the live
// copy whenever the two differ, so after an apply both hold the same values.
bool joinFromWeb()
{
    const EAS_Params *web = Parameter_GetEASparamsHandle_Web();
    return MulticastRecvSocketInit(web->EASSourceIp.value, (u16)web->EasCommandPort.value);
}

// handleDatagram indexes this table by the message's command and calls that entry's handler
// without looking at u32cmd, so entry k must hold command k.
typedef void (*EASHandler)(const ST_ZK_EAS_CTRL_MSG *msg);
struct EASFuncMap {
    u32 u32cmd;
    EASHandler handler;
};
const EASFuncMap EASFunctionMap[MAX_EAS_CMD_NUM] = {
    {ZK_EAS_START, EAS_start},
    {ZK_EAS_STOP, EAS_stop},
    {ZK_EAS_HEARTBEAT, EAS_heartbeat},
};

void handleDatagram(const u8 *data, size_t length)
{
    ST_ZK_EAS_CTRL_MSG msg;
    // A short message or one with the wrong header is dropped without a log.
    if (!EAS_ParseCtrlMsg(data, length, &msg)) return;
    if (msg.u32CMD >= MAX_EAS_CMD_NUM) {
        ZK_LOG(LOG_ERROR, "HW", "***cmd error %d\r\n\n", msg.u32CMD);
        return;
    }
    // Only start and stop raise bIsPaving; heartbeats do not, so they cannot hold off the absence
    // check.
    const bool switching = msg.u32CMD == ZK_EAS_START || msg.u32CMD == ZK_EAS_STOP;
    if (switching) bIsPaving = true;
    EASFunctionMap[msg.u32CMD].handler(&msg);
    if (switching) bIsPaving = false;
}

// The stop's work; the caller holds the switch mutex and the switch is on.
void stopLocked()
{
    // Order matters: SI and the output table are cleared and resent with the start's row count,
    // each paved channel is put back, then routing and SI are rebuilt for the normal streams.
    ZK_LOG(LOG_INFO, "HW", "EAS_stop Start\r\n\n");
    TSP_ClearAllSIInfo();
    TSP_InitOutputLUTInfo();
    if (TSP_SendOutputLUT(u16length) != 0) ZK_LOG(LOG_ERROR, "HW", "TSP_SendOutputLUT failed\r\n\n");
    u16length = 0;
    for (u8 c = 0; c < 2; ++c) {
        if (!s_pavedSet[c]) continue;
        // The snapshot is taken before this channel's flag is cleared and then forced FALSE, so
        // monitorPMT sees this channel as normal and the other one as it is.
        BOOL paved[2] = {(BOOL)cIsPaved[0].load(), (BOOL)cIsPaved[1].load()};
        cIsPaved[c] = false;
        paved[c] = FALSE;
        // Uses the same c + 4 channel number that EAS_start gave EAS_SetDDRRate.
        FPGA_SetDDRRate(c + 4u, true);
        Encode_SetEncodeChannelReset(c, 1);
        TSP_Process_monitorPMT(c, &s_startMsg, paved);
    }
    // Cleared while the switch mutex is still held, so a new start can only begin after this stop
    // returns.
    Lock = false;
    // The channels' own routing and tables come back now rather than only
    // when each channel's restart gets to them.
    for (u8 c = 0; c < 2; ++c)
        if (s_pavedSet[c]) TSP_WriteByPassOutputLUTInfo_ByPort(c);
    s_pavedSet[0] = s_pavedSet[1] = false;
    TSP_MuxOutputBypassSI(TSP_GetTSParamHandle());
}

}  // namespace

// Fields are little-endian at fixed offsets; bytes past EAS_MSG_BYTES and bytes 38 and 39 are not
// read. Returns false on null arguments, a short buffer or a wrong header.
bool EAS_ParseCtrlMsg(const u8 *d, size_t length, ST_ZK_EAS_CTRL_MSG *msg)
{
    if (d == nullptr || msg == nullptr || length < EAS_MSG_BYTES) return false;
    // Assembled byte by byte, so the result does not depend on the host's byte order: bytes 01 00
    // 00 00 at offset 4 give u32CMD 1.
    auto le32 = [d](size_t o) { return (u32)d[o] | (u32)d[o + 1] << 8 | (u32)d[o + 2] << 16 | (u32)d[o + 3] << 24; };
    auto le16 = [d](size_t o) { return (u16)(d[o] | d[o + 1] << 8); };
    if (le32(0) != EAS_MSG_HEADER) return false;
    // Zeroed first so that members not filled below, and padding, hold zeros.
    memset(msg, 0, sizeof *msg);
    msg->u32Header = le32(0);
    msg->u32CMD = le32(4);
    msg->u16Index = le16(8);
    msg->reserved = le16(10);
    msg->VideoEncodeType = le32(12);
    msg->AudioStreamType = le32(16);
    msg->u32PCRPid = le32(20);
    msg->u32VideoPid = le32(24);
    msg->u32AudioPid = le32(28);
    msg->u32VideoEncodeRate = le32(32);
    msg->EAS_Event_Id = le16(36);
    msg->u32CRC = le32(40);
    return true;
}

// ---- settings ----

void EAS_Param_init()
{
    // Each cell holds an address and a value; only the values are read by the switch and receive
    // code.
    EAS_Params *live = Parameter_GetEASparamsHandle();
    if (live == nullptr) return;
    live->EASSourceIp = {0x200, 0xE30A323C};
    live->EasCommandPort = {0x201, 1235};
    live->EasDataPort = {0x202, 1234};
    live->EASEnable = {0x203, EAS_BOTH};
}

// Tries the file at most twice; a missing file is not retried and its code is returned, so
// EAS_init falls back to the defaults.
zkErrCode EAS_RestoreEASConfiguration()
{
    EAS_Params *live = Parameter_GetEASparamsHandle();
    if (live == nullptr) {
        ZK_LOG(LOG_ERROR, "PARAM", "Input Param Is NULL\n\n");
        return ZK_ERR_PARAMS;
    }
    std::lock_guard<std::mutex> lock(s_configMutex);
    u8 file[EAS_CONFIG_BYTES];
    zkErrCode rc = ZK_ERR_CRC;
    u8 tries = 0;
    for (; tries < 2; ++tries) {
        memset(file, 0, sizeof file);
        rc = PARAMS_ReadFile(EAS_CONFIG_FILE, file, sizeof file);
        // A missing file ends the loop at once with that code.
        if (rc == ZK_ERR_FILE_NOT_EXISTING) break;
        if (rc != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "PARAM", "PARAMS_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\r\n\n", tries, rc);
            OS_SleepMs(100);
            continue;
        }
        // The CRC runs over every byte, the stored CRC included, and 0 counts as intact;
        // EAS_WriteEASConfiguration stores the CRC of the first 32 bytes after the cells.
        if (Common_CRCCalculate(file, sizeof file, 0) != 0) {
            ZK_LOG(LOG_ERROR, "PARAM", "CRC error,u8TryTimes[%u]\r\n\n", tries);
            // Set so that a CRC failure on the last try returns ZK_ERR_CRC rather than the read's
            // success.
            rc = ZK_ERR_CRC;
            continue;
        }
        break;
    }
    // tries reaches 2 only when both attempts failed.
    ZK_LOG(LOG_DEBUG, "PARAM", "u8TryTimes[%u]\r\n\n", tries);
    if (rc != ZK_SUCCESS) return rc;
    // File layout: four 8-byte records, in this order, each a little-endian address followed by a
    // little-endian value.
    Parameter_Common *cells[4] = {&live->EASSourceIp, &live->EasCommandPort, &live->EasDataPort, &live->EASEnable};
    for (u32 i = 0; i < 4; ++i) {
        const u8 *p = file + 8 * i;
        cells[i]->address = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
        cells[i]->value = (u32)p[4] | (u32)p[5] << 8 | (u32)p[6] << 16 | (u32)p[7] << 24;
    }
    return ZK_SUCCESS;
}

// Goes through Parameter_StoreFile so a failed write leaves the EAS file behind and the refresh
// thread writes it again.
zkErrCode EAS_StoreEASConfiguration() { return (zkErrCode)Parameter_StoreFile(PARAM_STORE_EAS); }

// Builds the same layout the restore reads, under the same mutex, so a write and a restore in this
// process never interleave.
zkErrCode EAS_WriteEASConfiguration()
{
    const EAS_Params *live = Parameter_GetEASparamsHandle();
    if (live == nullptr) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_configMutex);
    u8 file[EAS_CONFIG_BYTES];
    const Parameter_Common *cells[4] = {&live->EASSourceIp, &live->EasCommandPort, &live->EasDataPort,
                                        &live->EASEnable};
    for (u32 i = 0; i < 4; ++i) {
        u8 *p = file + 8 * i;
        for (u32 b = 0; b < 4; ++b) {
            p[b] = (u8)(cells[i]->address >> (8 * b));
            p[4 + b] = (u8)(cells[i]->value >> (8 * b));
        }
    }
    const u32 crc = Common_CRCCalculate(file, 32, 0);
    // CRC stored most significant byte first: 0x12345678 becomes bytes 12 34 56 78 at offsets 32
    // to 35.
    for (u32 b = 0; b < 4; ++b) file[32 + b] = (u8)(crc >> (24 - 8 * b));
    const zkErrCode rc = PARAMS_WriteFile(EAS_CONFIG_FILE, file, sizeof file);
    if (rc != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "PARAM", "PARAMS_WriteFile error,enErrCode[%08X]\r\n\n", rc);
    return rc;
}

// The web copy is made equal to the live copy so the first apply sees no change and asks for no
// re-join.
int EAS_init()
{
    // A damaged or unreadable file counts as missing: an alert switch with
    // an all-zero group and ports would never hear its source.
    if (EAS_RestoreEASConfiguration() != ZK_SUCCESS) EAS_Param_init();
    *Parameter_GetEASparamsHandle_Web() = *Parameter_GetEASparamsHandle();
    return 0;
}

// Puts the default values into both copies and stores them; the receive socket is not told, so a
// changed group is joined only on the next re-join.
void EAS_Default()
{
    EAS_Param_init();
    *Parameter_GetEASparamsHandle_Web() = *Parameter_GetEASparamsHandle();
    EAS_StoreEASConfiguration();
}

// A null argument means the web copy itself. Only the four values are compared; when any differs
// the whole web copy, addresses included, replaces the live one and is stored. Returns
// ZK_ERR_PARAMS only when a copy is missing.
int EAS_ModfiyParameter(EAS_Params *web)
{
    if (web == nullptr) web = Parameter_GetEASparamsHandle_Web();
    EAS_Params *live = Parameter_GetEASparamsHandle();
    if (web == nullptr || live == nullptr) return ZK_ERR_PARAMS;
    const bool rejoin =
        web->EASSourceIp.value != live->EASSourceIp.value || web->EasCommandPort.value != live->EasCommandPort.value;
    const bool changed = rejoin || web->EasDataPort.value != live->EasDataPort.value ||
                         web->EASEnable.value != live->EASEnable.value;
    if (changed) {
        *live = *web;
        EAS_StoreEASConfiguration();
    }
    // The socket belongs to the receive thread, so the apply only raises a flag; the thread sees
    // it within one 200 ms poll.
    if (rejoin) s_rejoinRequested = true;
    return 0;
}

BOOL EAS_IsBoardExist() { return bIsEasExist ? TRUE : FALSE; }

// A port of 2 or more is never paved.
BOOL EAS_IsChannelPave(u8 port) { return port < 2 && cIsPaved[port] ? TRUE : FALSE; }

// ---- the switch ----

void EAS_InitRecvInput(u32 group, u16 port)
{
    // Programs the logic's receive entry kEasRecvChannel with the data port and group through the
    // CPU register window, under the window's mutex, and latches it with a 1-then-0 strobe.
    ZK_LOG(LOG_INFO, "HW", "MulticastIP---set %s, port %d\n", dotted(group).c_str(), port);
    FPGA_TSIP_CPU_MutexLock();
    REG_Write(TSP_REG_CPU_ADDR, kEasRecvChannel);
    REG_Write(TSP_REG_CPU_HIGH, port);
    REG_Write(TSP_REG_CPU_LOW, group);
    REG_Write(TSP_REG_CPU_STROBE, 1);
    REG_Write(TSP_REG_CPU_STROBE, 0);
    FPGA_TSIP_CPU_MutexUnlock();
}

// For each selected channel, four rows map the alert's video, audio and PCR PIDs onto the
// channel's own, and the null-packet PID 0x1FFF onto itself. With slot 2 and alert video 0x100 the
// source word is 2 << 23 | 1 << 13 | 0x100 = 0x01002100.
u32 EAS_TSP_WriteOutputLUTInfo(const ST_ZK_EAS_CTRL_MSG *msg, u16 *length, u16 EASEnable)
{
    if (msg == nullptr || length == nullptr) return TSP_OUTLUT_ERR_NULL;
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    if (p == nullptr) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_muxMutex);
    memset(s_muxDest, 0, sizeof s_muxDest);
    memset(s_muxSrc, 0, sizeof s_muxSrc);
    memset(s_muxSame, 0, sizeof s_muxSame);
    const u32 slot = Status_GetSlotID();
    bool range[2];
    channelRange(EASEnable, range);
    std::vector<u32> dest, src;
    for (u8 c = 0; c < 2; ++c) {
        if (!range[c]) continue;
        ZK_LOG(LOG_DEBUG, "HW", "PORT[%d] Set OutlutInfo\n", c);
        const u32 video = p->TS_Video_PID[c].value, audio = p->TS_HW_Audio_PID[c].value;
        const u32 pcr = EAS_GetPCRPID(c, msg);
        ZK_LOG(LOG_DEBUG, "HW", "EAS_Video_pid = [0x%x],EAS_Audio_pid = [0x%x],EAS_PCR_pid = [0x%x]\n",
               msg->u32VideoPid, msg->u32AudioPid, msg->u32PCRPid);
        ZK_LOG(LOG_DEBUG, "HW", "Video_pid = [0x%x],Audio_pid = [0x%x],PCR_pid = [0x%x]\n", video, audio, pcr);
        const u32 pairs[4][2] = {
            {msg->u32VideoPid, video}, {msg->u32AudioPid, audio}, {msg->u32PCRPid, pcr}, {0x1FFF, 0x1FFF}};
        const u32 logic = TSP_LOGIC_CHANNEL_ENC0 + c;
        for (const auto &pair : pairs) {
            // At most TSP_OUTLUT_MAX_ENTRIES rows; both channels together need eight.
            if (dest.size() >= TSP_OUTLUT_MAX_ENTRIES) {
                ZK_LOG(LOG_ERROR, "HW", "LUT PID Number[%u] out of range\r\n\n", (u32)dest.size());
                return TSP_OUTLUT_ERR_ROWS;
            }
            dest.push_back(logic << 13 | (pair[1] & 0x1FFF));
            src.push_back(slot << 23 | kEasRecvChannel << 13 | (pair[0] & 0x1FFF));
        }
    }
    const u16 n = (u16)src.size();
    std::vector<u16> index(n);
    for (u16 i = 0; i < n; ++i) index[i] = i;
    // After the sort, src is in order and index[i] names the row src[i] came from, so
    // dest[index[i]] is its destination.
    u32 rc = TSP_SortSrcInfo(src.data(), index.data(), n);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "HW", "TSP_SortSrcInfo return error\r\n\n");
        return rc;
    }
    // A row is a duplicate only when both its source and its destination
    // were seen: one alert PID goes to each paved channel.
    u16 kept = 0;
    // Quadratic scan over kept rows. For example, when the alert's PCR shares its video PID,
    // EAS_GetPCRPID also returns the channel's video PID, so the PCR row repeats the video row and
    // is dropped.
    for (u16 i = 0; i < n; ++i) {
        const u32 d = dest[index[i]];
        bool seen = false;
        for (u16 k = 0; k < kept; ++k)
            if (s_muxSrc[k] == src[i] && s_muxDest[k] == d) seen = true;
        if (seen) continue;
        s_muxSrc[kept] = src[i];
        s_muxDest[kept] = d;
        ++kept;
    }
    // Fills s_muxSame for each kept row from the sorted sources; on failure the arrays hold rows
    // the logic never received.
    rc = TSP_WriteSameSrcNum(s_muxSame, s_muxSrc, kept);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "HW", "TSP_WriteSameSrcNum return error\r\n\n");
        return rc;
    }
    // This loop only logs each row's two words.
    for (u16 i = 0; i < kept; ++i) {
        u32 high = 0, low = 0;
        TSP_MuxRowWords(s_muxDest[i], s_muxSrc[i], s_muxSame[i], &high, &low);
        ZK_LOG(LOG_DEBUG, "HW", "Mux LUT high[0x%x],low[0x%x]\n", high, low);
    }
    TSP_WriteMuxRows(s_muxDest, s_muxSrc, s_muxSame, kept);
    *length = kept;
    return 0;
}

// Chooses three source and destination pairs from the setting and the other channel's through
// switch; with EAS_BOTH only port 0, with channel 1's through switch off, gets chosen pairs. A
// setting other than the three writes nothing and returns 0.
u32 EAS_TSP_WriteByPassOutputLUTInfo_ByPort(u8 port, u16 EASEnable)
{
    u8 sources[3] = {0, 0, 0}, dests[3] = {0, 0, 0};
    auto set = [&](const u8 (&s)[3], const u8 (&d)[3]) {
        memcpy(sources, s, 3);
        memcpy(dests, d, 3);
    };
    bool rows = true;
    if (EASEnable == EAS_CHANNEL0) {
        ZK_LOG(LOG_DEBUG, "HW", "EAS configure outlut to soft-mux chanel%d\n", 0);
        if (Encode_GetParamsThroughSwitch(1))
            set({255, 253, 251}, {251, 253, 255});
        else
            set({255, 253, 251}, {253, 251, 255});
    } else if (EASEnable == EAS_CHANNEL1) {
        ZK_LOG(LOG_DEBUG, "HW", "EAS configure outlut to soft-mux chanel%d\n", 1);
        if (Encode_GetParamsThroughSwitch(0))
            set({254, 252, 250}, {250, 252, 254});
        else
            set({254, 252, 250}, {252, 250, 254});
    } else if (EASEnable == EAS_BOTH) {
        ZK_LOG(LOG_DEBUG, "HW", "EAS configure outlut to soft-mux Both Chnnel\n");
        if (port == 0 && !Encode_GetParamsThroughSwitch(1)) set({255, 253, 251}, {253, 251, 255});
    } else {
        rows = false;
    }
    if (!rows) return 0;
    const u32 slot = Status_GetSlotID();
    u32 slotWords[3], srcWords[3], same[3] = {0, 0, 0}, sorted[3];
    u16 index[3] = {0, 1, 2};
    for (u32 k = 0; k < 3; ++k) {
        // With slot 2, source 255 and destination 253 the row word is 0x200000 | 0x3FC00 | 0xFD =
        // 0x23FCFD and the source word 0x8FF.
        slotWords[k] = slot << 20 | (u32)sources[k] << 10 | dests[k];
        srcWords[k] = slot << 10 | sources[k];
    }
    u32 rc = TSP_SortSrcInfo(srcWords, index, 3);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "HW", "TSP_SortSrcInfo return error\r\n\n");
        return rc;
    }
    // Rows are written in the order of their sorted source words.
    for (u32 k = 0; k < 3; ++k) sorted[k] = slotWords[index[k]];
    rc = TSP_WriteSameSrcNum(same, srcWords, 3);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "HW", "TSP_WriteSameSrcNum return error\r\n\n");
        return rc;
    }
    TSP_WriteBypassRows(sorted, same, 3);
    return 0;
}

// A rate of 0 is taken as 100, so the division never meets zero. For rate 8000: a = 507, the first
// word is 0xB8000000 | 17745 and the second 1 << 9 | 207 = 719.
void EAS_SetDDRRate(u16 channel, BOOL, const ST_ZK_EAS_CTRL_MSG *msg)
{
    if (msg == nullptr) {
        ZK_LOG(LOG_ERROR, "HW", "msg is null\n");
        return;
    }
    const u32 rate = msg->u32VideoEncodeRate == 0 ? 100 : msg->u32VideoEncodeRate;
    const u32 a = 4060800 / rate;
    REG_Write(770, 2);
    REG_Write(773, channel);
    REG_Write(774, 0xB8000000u | a * 35);
    strobe(772);
    REG_Write(773, channel | 0x100u);
    REG_Write(774, (a / 300) << 9 | (a % 300));
    strobe(772);
}

// Caller holds the TSP mutex. Points the program's PCR at the channel's PCR PID, gives its first
// video and first audio stream the alert's stream types, and marks its PMT changed.
zkErrCode EAS_TSP_SetPIDInfo(u16 programIndex, TSInfo *m, const ST_ZK_EAS_CTRL_MSG *msg)
{
    ZK_LOG(LOG_DEBUG, "HW", "EAS_TSP_SetPIDInfo ProgramIndex[%d]\n", programIndex);
    if (m == nullptr || msg == nullptr || m->pInputProgram == nullptr || programIndex >= m->u32InputProgramNumber ||
        m->pInputProgram[programIndex].u8ValidFlag != 1) {
        ZK_LOG(LOG_ERROR, "HW", "pstTSProg Is NULL\r\n\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    Input_TSProgram &prog = m->pInputProgram[programIndex];
    // The channel the alert program stands for: TS 2 is channel 0's alert
    // stream, TS 3 channel 1's.
    const u16 channel = prog.u16TSIndex >= 2 ? (u16)(prog.u16TSIndex - 2) : (u16)(programIndex & 1);
    const u16 pcr = EAS_GetPCRPID(channel, msg);
    prog.u16PCRPID = pcr;
    // The PCR record is rewritten only when its index lies inside the PID pool.
    if (prog.u16PCRIndex < m->u32InputPIDNumber) m->pInputPID[prog.u16PCRIndex].u16PID = pcr;
    // The program's own video and audio records, whatever their pool index.
    IndexInfoList es;
    if (TSP_GetInProgESPIDIndexList(programIndex, m, &es) != ZK_SUCCESS) return ZK_ERR_TSP_TS_ERROR;
    Input_TSPID *video = nullptr, *audio = nullptr;
    for (u16 i = 0; i < es.u16IndexListNum; ++i) {
        Input_TSPID &pid = m->pInputPID[es.aru16IndexList[i]];
        if (video == nullptr && TSP_IsVideoStreamType(pid.u8StreamType))
            video = &pid;
        else if (audio == nullptr && TSP_IsAudioStreamType(pid.u8StreamType))
            audio = &pid;
    }
    if (video != nullptr) {
        switch (msg->VideoEncodeType) {
        case 0:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_VIDEO_TYPE = H264\n");
            video->u8StreamType = 27;
            break;
        case 1:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_VIDEO_TYPE = MPEG2\n");
            video->u8StreamType = 2;
            break;
        case 2:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_VIDEO_TYPE = H265\n");
            video->u8StreamType = 36;
            break;
        default:
            ZK_LOG(LOG_ERROR, "HW", "CANT GET EAS_VIDEO_TYPE\n");
            break;
        }
    }
    if (audio != nullptr) {
        // Any audio type not listed keeps this default.
        u8 type = 129;
        switch (msg->AudioStreamType) {
        case ENCODER_EAS_MPEG1_Layer2:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG1_Layer2\n");
            type = 3;
            break;
        case ENCODER_EAS_MPEG2_AAC:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG2_AAC\n");
            type = 15;
            break;
        case ENCODER_EAS_MPEG4_AAC:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG4_AAC\n");
            type = 17;
            break;
        case ENCODER_EAS_AC3:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_AUDIO_TYPE = ENCODER_EAS_AC3\n");
            // The AC-3 type depends on Resource_getBBTSStandard: nonzero gives 129, zero gives 6.
            type = Resource_getBBTSStandard() != 0 ? 129 : 6;
            break;
        default:
            ZK_LOG(LOG_DEBUG, "HW", "EAS_AUDIO_TYPE = ENCODER_EAS_AC3\n");
            break;
        }
        audio->u8StreamType = type;
        // The descriptor is rebuilt for whatever type was chosen, not only AC-3.
        TSP_ConstructAC3_Descriptor(audio, type);
    }
    prog.u8PMTChangeFlag = 1;
    return ZK_SUCCESS;
}

u32 EAS_Send_SI(const ST_ZK_EAS_CTRL_MSG *msg, u16 EASEnable)
{
    TSInfo *model = TSP_GetTSParamHandle();
    // TS 2 and 3 hold the alert streams of channels 0 and 1; EAS_CHANNEL1 gives TS 3 alone,
    // EAS_BOTH both.
    u32 first = 2, last = 3;
    if (EASEnable == EAS_CHANNEL0) last = 2;
    if (EASEnable == EAS_CHANNEL1) first = 3;
    {
        TSP_MutexLock();
        for (u32 ts = first; ts <= last; ++ts) {
            ZK_LOG(LOG_DEBUG, "HW", "EAS TS[%d] SET PID\n", ts);
            const bool valid = model != nullptr && model->pInputTS != nullptr && ts < model->u32InputTSNumber &&
                               model->pInputTS[ts].u8ValidFlag == 1;
            const u16 prog = valid ? model->pInputTS[ts].u16ProgramIndex : TSP_INDEX_NONE;
            if (EAS_TSP_SetPIDInfo(prog, model, msg) != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "HW", "EAS SetPIDInfo Failed\n");
                // The mutex is released on this path too before returning, so a failed program
                // does not leave the TSP model locked.
                TSP_MutexUnlock();
                return ZK_ERR_TSP_INPUT_PARAM;
            }
        }
        TSP_MutexUnlock();
    }
    // One rebuild: the alert streams get PAT, PMT and SDT, the channels
    // that stay normal their SDT.
    return TSP_MuxOutputBypassSI(model);
}

// Holds the switch mutex throughout; returns at once when a switch is on or the web setting is
// off. A failed row write returns with nothing recorded and Lock still false. Lock is set last,
// whatever EAS_Send_SI returns.
void EAS_start(const ST_ZK_EAS_CTRL_MSG *msg)
{
    if (msg == nullptr) return;
    std::lock_guard<std::mutex> lock(s_switchMutex);
    if (Lock) return;
    const EAS_Params *web = Parameter_GetEASparamsHandle_Web();
    const u16 enable = (u16)web->EASEnable.value;
    if (enable == EAS_OFF) return;
    ZK_LOG(LOG_INFO, "HW", "EAS_start\n");
    // The receive input takes the group and data port from the web copy, so a data port or channel
    // setting saved there acts at the next start.
    EAS_InitRecvInput(web->EASSourceIp.value, (u16)web->EasDataPort.value);
    u16 length = 0;
    if (EAS_TSP_WriteOutputLUTInfo(msg, &length, enable) != 0) {
        ZK_LOG(LOG_ERROR, "HW", "EAS WriteOutputLUTINFO Failed\n");
        return;
    }
    u16length = length;
    // Kept for the stop and for the heartbeat thread's stop when the board goes quiet.
    s_startMsg = *msg;
    bool range[2];
    channelRange(enable, range);
    for (u8 c = 0; c < 2; ++c) {
        s_pavedSet[c] = range[c];
        if (!range[c]) continue;
        ZK_LOG(LOG_INFO, "HW", "configure EAS(%d) out-lut\n", c);
        cIsPaved[c] = true;
        FPGA_EmptyPacketReplaceByVidPacket(254u + c, 0, 0);
        EAS_SetDDRRate((u16)(c + 4), TRUE, msg);
        zkCCUDP_Reset(c);
        EAS_TSP_WriteByPassOutputLUTInfo_ByPort(c, enable);
        // Snapshot taken after this channel's flag is set: with both channels, channel 0's call
        // sees {TRUE, FALSE} and channel 1's {TRUE, TRUE}.
        const BOOL paved[2] = {(BOOL)cIsPaved[0].load(), (BOOL)cIsPaved[1].load()};
        TSP_Process_monitorPMT(c, msg, paved);
    }
    EAS_Send_SI(msg, enable);
    Lock = true;
}

void EAS_stop(const ST_ZK_EAS_CTRL_MSG *msg)
{
    // The stop works from s_startMsg, so a null message is logged and the stop still goes on.
    if (msg == nullptr) ZK_LOG(LOG_ERROR, "HW", "data is null\n");
    std::lock_guard<std::mutex> lock(s_switchMutex);
    // The stop undoes the start it follows, whatever the setting says now:
    // a setting turned to 0 during an alert must not leave it on for good.
    if (!Lock) return;
    stopLocked();
}

// Only counts; the check thread reads the count.
void EAS_heartbeat(const ST_ZK_EAS_CTRL_MSG *) { s_EASheartBeatCnt++; }

// ---- threads ----

void *task_EASProcess(void *)
{
    // Each pass re-joins when asked or not joined, waits up to 200 ms for data, then drains the
    // socket.
    ZK_LOG(LOG_DEBUG, "HW", "EASProcess start!!!\n");
    for (;;) {
        // exchange clears the request even when the join then fails; the failure leaves
        // bsocketInit false, so the next pass retries anyway.
        if (s_rejoinRequested.exchange(false) || !bsocketInit) {
            // Membership is dropped before joinFromWeb closes this socket and opens a new one.
            if (EASsocket >= 0 && s_joinedGroup != 0) {
                struct ip_mreq mreq;
                mreq.imr_multiaddr.s_addr = htonl(s_joinedGroup);
                mreq.imr_interface.s_addr = htonl(INADDR_ANY);
                eth0Address(&mreq.imr_interface);
                if (setsockopt(EASsocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                    printf("drop multicast error\n");
            }
            // A join that fails (no address yet, no route) is tried again.
            if (!joinFromWeb()) {
                OS_Sleep(1);
                continue;
            }
        }
        struct pollfd pfd = {EASsocket, POLLIN, 0};
        // The 200 ms timeout bounds how long a re-join request waits.
        const int ready = poll(&pfd, 1, 200);
        if (ready <= 0) continue;
        // Drains until the non-blocking socket has nothing left; any error, EINTR included,
        // returns to poll, and only unexpected ones are printed.
        for (;;) {
            const ssize_t got = recv(EASsocket, u8buf, sizeof u8buf, 0);
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) perror("recvfrom");
                break;
            }
            handleDatagram(u8buf, (size_t)got);
        }
    }
    return nullptr;
}

// Every 10 s. A changed count means beats arrived; an unchanged one during a switch is bumped;
// otherwise the board is absent. From check 5 and count 5: stop, count 0; next check 0 differs,
// check becomes 0; after that each pass logs that the board is absent.
void *EAS_heartbeatCheckThread(void *)
{
    for (;;) {
        OS_Sleep(10);
        const u32 count = s_EASheartBeatCnt;
        if (count != s_EASheartBeatCntCheck) {
            ZK_LOG(LOG_DEBUG, "HW", "s_EASheartBeatCnt:%d s_EASheartBeatCntCheck:%d\n", count,
                   s_EASheartBeatCntCheck);
            s_EASheartBeatCntCheck = count;
            bIsEasExist = count != 0;
        } else if (bIsPaving) {
            s_EASheartBeatCnt++;
        } else {
            bIsEasExist = false;
            if (count != 0) {
                // EAS_stop returns at once when no switch is running.
                EAS_stop(&s_startMsg);
                s_EASheartBeatCnt = 0;
                ZK_LOG(LOG_INFO, "HW", "EAS board Stop Send heartbeat\n");
            } else {
                ZK_LOG(LOG_DEBUG, "HW", "EAS board not exist\n");
            }
        }
    }
    return nullptr;
}

// ---- the PCR rule and stream types ----

u16 EAS_GetPCRPID(u16 programIndex, const ST_ZK_EAS_CTRL_MSG *msg)
{
    // The channel is the low bit of the index, so 2 and 3 give channels 0 and 1.
    const u32 c = programIndex & 1;
    const Encoder_Parameter *p = Parameter_GetParamsHandle();
    const u32 video = p->TS_Video_PID[c].value;
    const u32 pcr = p->TS_PCR_PID[c].value;
    // Without a message the channel's stored PCR PID is returned.
    if (msg == nullptr) return (u16)pcr;
    if (msg->u32PCRPid == msg->u32VideoPid) {
        if (pcr != video) ZK_LOG(LOG_DEBUG, "HW", "EAS SAME PID AND HDMI DIFFERENT PID\n");
        return (u16)video;
    }
    if (pcr != video) return (u16)pcr;
    // The alert's PCR has a PID of its own and the channel has none to give:
    // 51, or 52 when 51 is taken.
    ZK_LOG(LOG_DEBUG, "HW", "EAS DIFFERENT PID AND HDMI SAME PID\n");
    // For example channel video and PCR both 49 and channel audio 51: 51 is taken, so 52 is
    // returned.
    const bool taken = msg->u32VideoPid == 51 || p->TS_HW_Audio_PID[c].value == 51 || p->TS_PMT_PID[c].value == 51;
    ZK_LOG(LOG_DEBUG, "HW", "EAS PCR PID MODIFY SUCCESS\n");
    return taken ? 52 : 51;
}

// Unknown types are logged as an error and given 2.
u8 EAS_GetViedeoSteamType(u32 videoEncodeType)
{
    switch (videoEncodeType) {
    case 0:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = H264\n");
        return 27;
    case 1:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = MPEG2\n");
        return 2;
    case 2:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_VIDEO_TYPE = H265\n");
        return 36;
    default:
        ZK_LOG(LOG_ERROR, "ENCODE", "CANT GET EAS_VIDEO_TYPE\n");
        return 2;
    }
}

// AC-3 and every unknown type get 129 here, with no branch on Resource_getBBTSStandard as
// EAS_TSP_SetPIDInfo has.
u8 EAS_GetAudioSteamType(u32 audioStreamType)
{
    switch (audioStreamType) {
    case ENCODER_EAS_MPEG1_Layer2:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG1_Layer2\n");
        return 3;
    case ENCODER_EAS_MPEG2_AAC:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG2_AAC\n");
        return 15;
    case ENCODER_EAS_MPEG4_AAC:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_MPEG4_AAC\n");
        return 17;
    default:
        ZK_LOG(LOG_INFO, "ENCODE", "EAS_AUDIO_TYPE = ENCODER_EAS_AC3\n");
        return 129;
    }
}
