/*
 * Keeps the network forwarding a multicast group by sending an unsolicited IGMPv2 membership
 * report for it once every reporting period from a detached thread. Each pass reads the TS-over-IP
 * source address and the EAS group from the parameters, opens a raw IGMP socket held by RawSocket
 * and sets the Router Alert option. It then binds to the source address and sends the report to
 * the group itself, but only when the group lies in the multicast range.
 */
#include "StatusProcess/igmp_report.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "Common/bytes.h"
#include "CommonModules/Log/log.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

constexpr u8 kIgmpV2MembershipReport = 0x16;
// Router Alert (RFC 2113), so that routers look at a report sent to the
// group itself.
const u8 kRouterAlert[4] = {0x94, 0x04, 0x00, 0x00};
// A pause after the send before the socket goes.
constexpr u64 kAfterSendMs = 10;

bool isMulticastGroup(u32 address) { return address > 0xDFFFFFFFu && address < 0xF0000000u; }

// Closes the socket on every way out of a pass.
class RawSocket {
public:
    // A failed socket leaves -1, which the destructor skips and igmp_auto_report checks.
    RawSocket() : m_fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_IGMP)) {}
    ~RawSocket()
    {
        if (m_fd >= 0) close(m_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Set by the first pass outside the card's network, so that case is logged only once per process.
std::atomic<bool> s_outsideLogged{false};

}  // namespace

u16 igmp_cksum(const u8 *buffer, u32 len)
{
    u32 sum = 0;
    // Example: the report bytes 16 00 00 00 E0 00 00 01 sum to 0x1600 + 0xE000 + 0x0001 = 0xF601,
    // which is complemented to 0x09FE.
    for (u32 i = 0; i + 1 < len; i += 2) sum += (u32)buffer[i] << 8 | buffer[i + 1];
    if (len % 2 != 0) sum += (u32)buffer[len - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (u16)~sum;
}

int igmp_V2_send(int sock, u8 *buffer, u32 size, u32 u32Group)
{
    if (buffer == nullptr || size < IGMP_V2_REPORT_LEN) return -1;
    zk::ByteWriter w(buffer, IGMP_V2_REPORT_LEN);
    w.u8v(kIgmpV2MembershipReport);
    w.u8v(0);  // maximum response time: only queries carry one
    w.be16(0);
    w.be32(u32Group);
    // Computed while the checksum field is still zero, then written into bytes 2–3.
    u16 sum = igmp_cksum(buffer, IGMP_V2_REPORT_LEN);
    w.seek(2);
    w.be16(sum);

    struct sockaddr_in group;
    memset(&group, 0, sizeof group);
    group.sin_family = AF_INET;
    group.sin_addr.s_addr = htonl(u32Group);
    if (sendto(sock, buffer, IGMP_V2_REPORT_LEN, MSG_NOSIGNAL, (const struct sockaddr *)&group, sizeof group) !=
        (ssize_t)IGMP_V2_REPORT_LEN) {
        perror("sendto");
        return -1;
    }
    return 0;
}

int igmp_auto_report()
{
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    const EAS_Params *eas = Parameter_GetEASparamsHandle_Web();
    if (tsip == nullptr || eas == nullptr) return -2;
    const u32 source = tsip->u32SourceIp;
    const u32 group = eas->EASSourceIp.value;

    // Raw IGMP leaves only from the card's own network.
    if (!ZK_NetIsPrivate()) {
        if (!s_outsideLogged.exchange(true))
            ZK_LOG(LOG_ERROR, "SOCKET", "IGMP reports: not in the card's network namespace\n");
        return -1;
    }
    RawSocket sock;
    if (sock.fd() < 0) {
        printf("init main socket failure!\n");
        return -1;
    }
    int reuse = 1;
    setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Neither option is fatal: the first result is unchecked, and a failure of the second is only
    // printed.
    if (setsockopt(sock.fd(), IPPROTO_IP, IP_OPTIONS, kRouterAlert, sizeof kRouterAlert) != 0)
        printf("IP Options error\n");

    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    local.sin_port = 0;
    // Binding sets the report's source address to the configured TS-over-IP source.
    if (bind(sock.fd(), (const struct sockaddr *)&local, sizeof local) != 0) {
        printf("main bind error!\n");
        return -1;
    }
    if (isMulticastGroup(group)) {
        u8 report[IGMP_V2_REPORT_LEN];
        // The send result is ignored; the pass returns 0 either way, and also when no report is
        // sent.
        igmp_V2_send(sock.fd(), report, sizeof report, group);
        OS_SleepMs(kAfterSendMs);
    }
    return 0;
}

void *IgmpAutoReport(void *)
{
    Thread_SetName("IgmpAutoReport");
    for (;;) {
        igmp_auto_report();
        // printf output from the pass is flushed once each period.
        fflush(stdout);
        OS_Sleep(IGMP_REPORT_PERIOD_S);
    }
    return nullptr;
}

int Resource_IGMPReportStart()
{
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, IgmpAutoReport, nullptr);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IGMP Report thread create error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SOCKET", "IGMP Report thread create successfully!\n");
    // A detach failure is reported as an error even though the thread is already running.
    err = pthread_detach(tid);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SOCKET", "IGMP Report thread detach error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_INFO, "SOCKET", "IGMP Report pthread detach successfully!\n");
    return ZK_SUCCESS;
}
