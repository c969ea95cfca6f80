// The unicast outputs' ARP in network namespaces: the card's eth0
// (198.51.100.10/24) on the back board's bridge with a neighbour
// (198.51.100.21), a gateway (198.51.100.1) and nobody at 198.51.100.99.
// The card's ARP thread runs in this process inside the card's namespace;
// Debian's tshark captures the requests on eth0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <thread>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_lut.h"
#include "Tsip/tsip.h"
#include "chassis_sim.h"
#include "si_fixture.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// A failed exchange: 5 reads of 3 s, here 5 x 150 ms.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.05", 1), true);

constexpr const char *kNeighbour = "198.51.100.21";
constexpr const char *kGateway = "198.51.100.1";
constexpr const char *kSilent = "198.51.100.99";
constexpr const char *kOffSegment = "203.0.113.7";

std::string macOf(const ChassisNet &net, const std::string &ns)
{
    std::string out;
    net.Exec(ns, "cat /sys/class/net/eth0/address", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The output's MAC entry as "aa:bb:cc:dd:ee:ff" and its port.
std::string entryMac(u8 channel, u32 *port)
{
    const auto entries = SimLogic_TsipCpuEntries();
    auto it = entries.find(TSP_CPU_MAC_ENTRY | (TSP_LUT_INDEX_TSIP0 + channel));
    if (it == entries.end()) {
        *port = 0;
        return "00:00:00:00:00:00";
    }
    const u32 h = it->second.high, l = it->second.low >> 16;
    *port = it->second.low & 0xFFFF;
    char text[32];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF,
             (l >> 8) & 0xFF, l & 0xFF);
    return text;
}

// Whether the channel's flag row feeds its output (bit 4 + channel).
bool feedsOutput(u8 channel)
{
    const auto rows = SimLogic_InputLut(SIM_LUT_COMMITTED);
    auto it = rows.find(TSP_LOGIC_CHANNEL_ENC0 + channel);
    return it != rows.end() && (it->second.low & (1u << (TSP_LUT_INDEX_TSIP0 + channel))) != 0;
}

// tshark capturing ARP on the card's eth0 into a file.
class Capture {
public:
    explicit Capture(const std::string &file) : m_file(file)
    {
        unlink(file.c_str());
        m_pid = fork();
        if (m_pid == 0) {
            execlp("tshark", "tshark", "-q", "-i", "eth0", "-f", "arp", "-F", "pcap", "-w", file.c_str(),
                   (char *)nullptr);
            _exit(127);
        }
    }
    ~Capture() { Stop(); }
    bool Started() const
    {
        return WaitUntil(60000, [this] { return zktest::FileExists(m_file); });
    }
    void Stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGINT);
        int status = 0;
        if (!WaitUntil(10000, [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; })) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    std::string m_file;
    pid_t m_pid = -1;
};

u64 NowMsForTest()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
}

TsipOutput_Params unicastSettings(const char *dest0, const char *dest1)
{
    TsipOutput_Params p = *Parameter_GetTsipParamsHandle();
    const char *dests[2] = {dest0, dest1};
    for (u8 c = 0; c < 2; ++c) {
        p.u8EnableChannel[c] = 1;
        p.u8DestMACEnable[c] = 0;
        p.u32DestIP[c] = IpValue(dests[c]);
        p.u16DestPort[c] = (u16)(5000 + c);
    }
    return p;
}

TEST(TsipArp, NeighbourGatewaySilentAndMulticastWithTsharkOnTheWire)
{
    ASSERT_TRUE(s_scaled);
    if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
    ASSERT_EQ(zktest::Run("command -v tshark >/dev/null"), 0)
        << "tshark is not installed (scripts/install-deps installs it): nothing would see the requests on the wire";
    std::unique_ptr<ChassisNet> net(new ChassisNet());
    // Whatever happens below, the namespaces go and the process ends here:
    // the ARP thread never returns.
    struct Finish {
        std::unique_ptr<ChassisNet> &net;
        ~Finish()
        {
            net.reset();
            FinishWithThreadsRunning();
        }
    };
    ASSERT_TRUE(net->Ok());
    const std::string neighbour = net->AddSlot(21, kNeighbour);
    const std::string gateway = net->AddSlot(1, kGateway);
    ASSERT_FALSE(neighbour.empty());
    ASSERT_FALSE(gateway.empty());
    const std::string neighbourMac = macOf(*net, neighbour), gatewayMac = macOf(*net, gateway);
    ASSERT_TRUE(net->EnterCard());
    Finish finish{net};
    u8 ownMac[6];
    struct in_addr ownIp;
    ASSERT_EQ(net_GetIfi("eth0", ownMac, sizeof ownMac, &ownIp, sizeof ownIp), 1);
    char ownMacText[32];
    snprintf(ownMacText, sizeof ownMacText, "%02x:%02x:%02x:%02x:%02x:%02x", ownMac[0], ownMac[1], ownMac[2],
             ownMac[3], ownMac[4], ownMac[5]);

    sitest::LogCapture::Get().Clear();
    Parameter_Init();
    sitest::FreshBoard();
    Resource_SetSelfIpAddr(kCardAddr);
    const u8 mask[4] = {255, 255, 255, 0}, gate[4] = {198, 51, 100, 1};
    memcpy(g_U8MaskIP, mask, 4);
    memcpy(g_U8GateIP, gate, 4);
    ASSERT_EQ(TSP_ConstructInputTS(), ZK_SUCCESS);
    TSIP_InitDefaultParameter();

    const std::string pcap = zktest::Root() + "/arp.pcap";
    Capture capture(pcap);
    ASSERT_TRUE(capture.Started());
    SleepMs(500);

    // Channel 0 to the neighbour, channel 1 off the segment: through the gateway.
    TsipOutput_Params settings = unicastSettings(kNeighbour, kOffSegment);
    ASSERT_EQ(TSIP_ModfiyOutputParameter(&settings), 0);
    for (u8 c = 0; c < 2; ++c) {
        u32 port = 0;
        EXPECT_EQ(entryMac(c, &port), "00:00:00:00:00:00") << "nothing is sent before the peer is known";
        EXPECT_FALSE(feedsOutput(c));
    }
    std::thread(TSIP_UniCastARPRequest_Start, nullptr).detach();
    const TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    ASSERT_TRUE(WaitUntil(20000, [&] { return live->U8UniCastFlag[0] == 1 && live->U8UniCastFlag[1] == 1; }));
    SleepMs(300);
    u32 port = 0;
    EXPECT_EQ(entryMac(0, &port), neighbourMac);
    EXPECT_EQ(port, 5000u);
    EXPECT_EQ(entryMac(1, &port), gatewayMac);
    EXPECT_EQ(port, 5001u);
    EXPECT_TRUE(feedsOutput(0));
    EXPECT_TRUE(feedsOutput(1));
    EXPECT_EQ(Parameter_GetTsipParamsHandle_Web()->U8UniCastFlag[0], 1);

    // Channel 0 to nobody: the exchanges fail, and the output stays
    // resolved to nothing and unfed. Channel 1 to a group: its MAC at once.
    settings = unicastSettings(kSilent, "239.255.1.2");
    sitest::LogCapture::Get().Clear();
    ASSERT_EQ(TSIP_ModfiyOutputParameter(&settings), 0);
    EXPECT_EQ(entryMac(1, &port), "01:00:5e:7f:01:02");
    EXPECT_EQ(live->u8CommMode[1], 1);
    EXPECT_TRUE(feedsOutput(1));
    // The thread keeps asking in every pass; meanwhile one exchange of our
    // own gives up only after its five reads of 3 (scaled) seconds each.
    const u8 silent[4] = {198, 51, 100, 99};
    u8 mac[6];
    const u64 begin = NowMsForTest();
    EXPECT_EQ(net_GetPeerMac(silent, mac, 0), 0);
    EXPECT_GE(NowMsForTest() - begin, 5 * 150u - 20u);
    SleepMs(2000);
    EXPECT_EQ(live->U8UniCastFlag[0], 0);
    EXPECT_EQ(entryMac(0, &port), "00:00:00:00:00:00");
    EXPECT_FALSE(feedsOutput(0));
    EXPECT_EQ(live->u32DestMAC0[0], 0u);
    EXPECT_EQ(live->u32DestMAC1[0], 0u);

    capture.Stop();
    // The card's requests as tshark dissects them.
    std::string out;
    ASSERT_EQ(zktest::Run("tshark -r " + pcap + " -T fields -E separator=, -e frame.len -e eth.dst -e eth.src " +
                              "-e arp.opcode -e arp.src.hw_mac -e arp.src.proto_ipv4 -e arp.dst.hw_mac " +
                              "-e arp.dst.proto_ipv4 -Y 'eth.src == " + ownMacText + "' 2>/dev/null",
                          &out),
              0);
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, int> targets;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string v;
        while (std::getline(fields, v, ',')) f.push_back(v);
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[0], "60") << line;
        EXPECT_EQ(f[1], "ff:ff:ff:ff:ff:ff") << line;
        EXPECT_EQ(f[3], "1") << line;
        EXPECT_EQ(f[4], ownMacText) << line;
        EXPECT_EQ(f[5], kCardIp) << line;
        EXPECT_EQ(f[6], "00:00:00:00:00:00") << line;
        targets[f[7]]++;
    }
    EXPECT_GE(targets[kNeighbour], 1);
    EXPECT_GE(targets[kGateway], 1) << "the off-segment destination is asked through the gateway";
    EXPECT_GE(targets[kSilent], 3) << "the silent destination is asked again in every pass";
    EXPECT_EQ(targets.count(kOffSegment), 0u);
    EXPECT_EQ(targets.count("239.255.1.2"), 0u);

}

}  // namespace
