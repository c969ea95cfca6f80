// The IGMP reporter: what goes on the wire for each EAS address (captured
// with Debian's tshark on the card's eth0 in its namespace), the period of
// the reporter thread, and the failures of a pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "OS/zk_platform.h"
#include "StatusProcess/igmp_report.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// The 15-second period takes 0.75 s.
const bool s_env = (setenv("ZK_TIME_SCALE", "0.05", 1), true);
constexpr double kPeriodS = IGMP_REPORT_PERIOD_S * 0.05;

// One IGMP packet as tshark decoded it.
struct Report {
    double time = 0;
    std::string src, dst, group;
    int ipLen = 0, version = 0, type = 0;
    bool routerAlert = false, checksumGood = false;
};

// tshark printing the IGMP packets on the card's eth0 as it sees them,
// stopped (by its own pid) before its lines are read.
class Capture {
public:
    explicit Capture(const std::string &ns) : m_out(zktest::Root() + "/sim/tshark.out")
    {
        m_pid = fork();
        if (m_pid == 0) {
            int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(out, 1);
            dup2(null, 2);
            execlp("ip", "ip", "netns", "exec", ns.c_str(), "tshark", "-l", "-i", "eth0", "-f", "igmp", "-T",
                   "fields", "-E", "separator=,", "-e", "frame.time_epoch", "-e", "ip.src", "-e", "ip.dst", "-e",
                   "ip.len", "-e", "ip.opt.type", "-e", "igmp.version", "-e", "igmp.type", "-e", "igmp.maddr", "-e",
                   "igmp.checksum.status", (char *)nullptr);
            _exit(127);
        }
    }
    ~Capture() { stop(); }

    // Reports of `marker` are sent until tshark shows one: from then on it
    // sees what the card sends.
    bool WaitUntilCapturing(u32 marker)
    {
        const u32 before = Parameter_GetEASparamsHandle_Web()->EASSourceIp.value;
        Parameter_GetEASparamsHandle_Web()->EASSourceIp.value = marker;
        const std::string group = dotted(marker);
        bool seen = false;
        for (int i = 0; i < 300 && !seen; ++i) {
            igmp_auto_report();
            seen = WaitUntil(100, [&] { return zktest::ReadFile(m_out).find(group) != std::string::npos; });
        }
        Parameter_GetEASparamsHandle_Web()->EASSourceIp.value = before;
        m_marker = group;
        return seen;
    }

    // Lines tshark printed so far that name `group`.
    size_t Seen(const std::string &group) const
    {
        size_t n = 0;
        for (const std::string &line : zktest::ReadLines(m_out)) n += line.find("," + group + ",") != std::string::npos;
        return n;
    }

    // Stops the capture: the card's reports, the marker's left out.
    std::vector<Report> Stop()
    {
        SleepMs(300);  // the last packets reach tshark's output
        stop();
        std::vector<Report> reports;
        std::istringstream lines(zktest::ReadFile(m_out));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, ',')) f.push_back(field);
            if (f.size() < 9) continue;
            Report r;
            r.time = atof(f[0].c_str());
            r.src = f[1];
            r.dst = f[2];
            r.ipLen = atoi(f[3].c_str());
            r.routerAlert = f[4] == "148";  // the only option, type 0x94
            r.version = atoi(f[5].c_str());
            r.type = (int)strtol(f[6].c_str(), nullptr, 0);
            r.group = f[7];
            r.checksumGood = f[8] == "1";  // tshark's "good"
            // The back board's own membership reports are not the card's.
            if (r.src != kCardIp || r.group == m_marker) continue;
            reports.push_back(r);
        }
        return reports;
    }

private:
    static std::string dotted(u32 a)
    {
        return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) +
               "." + std::to_string(a & 0xFF);
    }
    void stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGINT);
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    std::string m_out, m_marker;
    pid_t m_pid = -1;
};

const u32 kMarker = 0xEF090909;  // 239.9.9.9

class IgmpReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        // The card's gateway is the way out for its multicast.
        ASSERT_EQ(m_net->Exec(m_net->CardNs(), "ip route add default via 198.51.100.1"), 0);
        Parameter_GetTsipParamsHandle()->u32SourceIp = kCardAddr;
    }
    void TearDown() override { m_net.reset(); }

    void group(u32 address) { Parameter_GetEASparamsHandle_Web()->EASSourceIp.value = address; }

    std::unique_ptr<ChassisNet> m_net;
};

}  // namespace

TEST_F(IgmpReports, OneReportPerPassToEachMulticastGroup)
{
    struct Case {
        const char *address;
        bool reported;
    };
    const Case cases[] = {
        {"239.1.1.1", true},        {"203.0.113.5", false},   {"223.255.255.255", false},
        {"224.0.0.0", true},        {"239.255.255.255", true}, {"240.0.0.0", false},
        {"198.51.100.2", false},
    };
    Capture capture(m_net->CardNs());
    ASSERT_TRUE(capture.WaitUntilCapturing(kMarker));
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        group(IpValue(c.address));
        EXPECT_EQ(igmp_auto_report(), 0) << c.address;
        if (c.reported) expected.push_back(c.address);
    }
    std::vector<Report> reports = capture.Stop();
    std::vector<std::string> groups;
    for (const Report &r : reports) {
        groups.push_back(r.group);
        EXPECT_EQ(r.src, kCardIp);
        // Sent to the group itself, as an IGMPv2 membership report.
        EXPECT_EQ(r.dst, r.group);
        EXPECT_EQ(r.version, 2) << r.group;
        EXPECT_EQ(r.type, 0x16) << r.group;
        EXPECT_TRUE(r.routerAlert) << r.group;
        EXPECT_EQ(r.ipLen, 20 + 4 + 8) << r.group;
        EXPECT_TRUE(r.checksumGood) << r.group;
    }
    EXPECT_EQ(groups, expected);
}

TEST_F(IgmpReports, ReporterSendsEveryFifteenSeconds)
{
    group(IpValue("239.1.1.1"));
    Capture capture(m_net->CardNs());
    ASSERT_TRUE(capture.WaitUntilCapturing(kMarker));
    ASSERT_EQ(Resource_IGMPReportStart(), 0);
    ASSERT_TRUE(WaitUntil(60000, [&] { return capture.Seen("239.1.1.1") >= 4; }));
    std::vector<Report> reports = capture.Stop();
    ASSERT_GE(reports.size(), 4u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].group, "239.1.1.1");
        if (i == 0) continue;
        // Never more often than the period, and not many times its length.
        const double interval = reports[i].time - reports[i - 1].time;
        EXPECT_GE(interval, kPeriodS * 0.9) << i;
        EXPECT_LT(interval, kPeriodS * 5) << i;
    }
    m_net.reset();
    FinishWithThreadsRunning();
}

TEST_F(IgmpReports, SourceAddressNotOnTheCardFailsAtTheBind)
{
    Capture capture(m_net->CardNs());
    ASSERT_TRUE(capture.WaitUntilCapturing(kMarker));
    group(IpValue("239.1.1.1"));
    Parameter_GetTsipParamsHandle()->u32SourceIp = IpValue("203.0.113.9");
    testing::internal::CaptureStdout();
    EXPECT_EQ(igmp_auto_report(), -1);
    EXPECT_EQ(igmp_auto_report(), -1);
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "main bind error!\nmain bind error!\n");
    EXPECT_TRUE(capture.Stop().empty());
}

TEST(IgmpOutsideTheCard, NothingLeavesThisMachinesNetwork)
{
    Parameter_GetTsipParamsHandle()->u32SourceIp = 0;
    Parameter_GetEASparamsHandle_Web()->EASSourceIp.value = IpValue("239.1.1.1");
    EXPECT_EQ(igmp_auto_report(), -1);
}

TEST(IgmpChecksum, InternetChecksumOverWords)
{
    const u8 report[8] = {0x16, 0x00, 0x00, 0x00, 0xEF, 0x01, 0x01, 0x01};
    EXPECT_EQ(igmp_cksum(report, sizeof report), 0xF9FC);
    // An odd last byte is the high byte of a word.
    const u8 odd[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(igmp_cksum(odd, sizeof odd), 0xFBFD);
    // With its checksum in place the sum comes to zero.
    const u8 checked[8] = {0x16, 0x00, 0xF9, 0xFC, 0xEF, 0x01, 0x01, 0x01};
    EXPECT_EQ(igmp_cksum(checked, sizeof checked), 0);
}
