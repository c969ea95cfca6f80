// Network utilities of the card and the network test: interface queries in
// the card's namespace, the TCP and ICMP probes against the simulated back
// board and an echo peer, and the three iperf3 runs against a real iperf3
// server (Debian's iperf3) in the back board's namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Comm/Iperf3/Iperf3.h"
#include "Comm/net/net.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// Card time runs four times faster here. Set during static initialisation so the scale is already
// in the environment before any test starts, and SetUp asserts it. A limit of 2 s of card time is
// therefore 0.5 s on the wall clock. kScale must match the string.
const bool s_env = (setenv("ZK_TIME_SCALE", "0.25", 1), true);
constexpr double kScale = 0.25;

// Wall-clock seconds since an OS_MonotonicUs stamp. The tests compare it against card-time limits
// multiplied by kScale.
double secondsSince(u64 startUs) { return (double)(OS_MonotonicUs() - startUs) / 1e6; }

// True only for a journal line equal to the whole of `line`; a line that merely contains it does
// not count.
bool journalHas(const std::string &line)
{
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

// Tests that run inside the card's network namespace, so the Net_ calls see the card's eth0 and
// kCardAddr. They are skipped where namespaces cannot be made.
class NetInCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        // The recorder is made after entering the namespace, so it holds only what the test itself
        // logs.
        m_log.reset(new LogRecorder());
    }
    // The recorder goes before the namespaces it was made in.
    void TearDown() override
    {
        m_log.reset();
        m_net.reset();
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<LogRecorder> m_log;
};

// An echo peer on its own slot address that answers every `every`th request.
struct EchoHost {
    // The address is 198.51.100.(50 + slot): slot 5 gives 198.51.100.55. The namespace's kernel is
    // told to ignore echo requests, so only the peer answers, and it answers every `every`th one
    // (0 for none). The constructor returns once the peer writes its ready file.
    EchoHost(ChassisNet &net, int slot, int every)
        : address("198.51.100." + std::to_string(50 + slot)),
          dir(zktest::Root() + "/sim/echo" + std::to_string(slot))
    {
        std::string ns = net.AddSlot(slot, address);
        net.Exec(ns, "sysctl -qw net.ipv4.icmp_echo_ignore_all=1");
        peer.reset(new Peer(ns, "echo_peer.py", {"serve", "--dir", dir, "--every", std::to_string(every)},
                            dir + "/echo.ready"));
    }
    // Each line of the peer's log is one request it received, answered or not.
    size_t requests() const { return zktest::ReadLines(dir + "/echo.log").size(); }

    std::string address, dir;
    std::unique_ptr<Peer> peer;
};

}  // namespace

TEST_F(NetInCard, InterfacesOfTheCard)
{
    u32 address = 0;
    EXPECT_EQ(Net_GetIpAddr("eth0", &address), ZK_SUCCESS);
    EXPECT_EQ(address, kCardAddr);
    EXPECT_EQ(Net_GetIpAddr("lo", &address), ZK_SUCCESS);
    EXPECT_EQ(address, 0x7F000001u);
    EXPECT_EQ(Net_GetIpAddr("eth7", &address), ZK_ERR_FAILURE);
    EXPECT_TRUE(m_log->Contains("Error: Can't find eth7"));
    EXPECT_EQ(Net_GetIpAddr(nullptr, &address), ZK_ERR_PARAMS);
    EXPECT_GE(Net_FindInterface("eth0"), 0);
    EXPECT_EQ(Net_FindInterface("eth7"), -1);
    char text[16];
    EXPECT_EQ(Net_GetIpAddrStr("eth0", text, sizeof text), ZK_SUCCESS);
    EXPECT_STREQ(text, kCardIp);

    // Buffers too short for any address or netmask are refused untouched.
    char mask[32];
    memset(mask, 'X', sizeof mask);
    EXPECT_EQ(Net_GetLocalNetMask("eth0", mask, 15), ZK_ERR_PARAMS);
    EXPECT_EQ(mask[0], 'X');
    EXPECT_EQ(Net_GetLocalNetMask("eth0", mask, 16), ZK_SUCCESS);
    EXPECT_STREQ(mask, "255.255.255.0");
    EXPECT_EQ(Net_GetLocalNetMask("eth7", mask, 16), ZK_ERR_FAILURE);

    std::string link;
    m_net->Exec(m_net->CardNs(), "cat /sys/class/net/eth0/address", &link);
    u8 mac[6] = {0};
    // A MAC needs six bytes; a buffer of five is refused.
    EXPECT_EQ(Net_GetLocalMac("eth0", mac, 5), ZK_ERR_PARAMS);
    EXPECT_EQ(Net_GetLocalMac("eth0", mac, 6), ZK_SUCCESS);
    char macText[18];
    snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    // The sysfs file ends in a newline, so the formatted MAC is compared with one added.
    EXPECT_EQ(std::string(macText) + "\n", link);

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(Net_BindInterface(&sock, "eth0"), ZK_SUCCESS);
    // An unknown interface makes the bind fail, and the failed setsockopt is logged.
    EXPECT_EQ(Net_BindInterface(&sock, "nope0"), ZK_ERR_FAILURE);
    EXPECT_TRUE(m_log->Contains("Error: call setsockopt:"));
    close(sock);
}

TEST_F(NetInCard, GatewayOfTheDefaultRoute)
{
    char gateway[32];
    memset(gateway, 'X', sizeof gateway);
    // The card's namespace starts without a default route: success with an empty string.
    EXPECT_EQ(Net_GetGateWay(gateway, sizeof gateway), ZK_SUCCESS);
    EXPECT_STREQ(gateway, "");
    ASSERT_EQ(m_net->Exec(m_net->CardNs(), "ip route add default via 198.51.100.1"), 0);
    EXPECT_EQ(Net_GetGateWay(gateway, sizeof gateway), ZK_SUCCESS);
    EXPECT_STREQ(gateway, "198.51.100.1");
    memset(gateway, 'X', sizeof gateway);
    // As with the netmask, 15 bytes cannot hold a dotted address, and the buffer is left as it
    // was.
    EXPECT_EQ(Net_GetGateWay(gateway, 15), ZK_ERR_PARAMS);
    EXPECT_EQ(gateway[0], 'X');
}

TEST_F(NetInCard, TcpProbe)
{
    BackBoard bb(m_net.get(), false);
    ASSERT_TRUE(bb.Ready());
    // The back board peer accepts on port 8000.
    EXPECT_EQ(Net_connect_timeout(kBackBoardIp, 8000, 2), ZK_SUCCESS);
    // A closed port on a host that answers fails at once, whatever the limit.
    u64 start = OS_MonotonicUs();
    EXPECT_EQ(Net_connect_timeout(kBackBoardIp, 9, 20), ZK_ERR_FAILURE);
    // The refusal arrives at once: the bound is half of 20 s of card time, 2.5 s on the wall
    // clock, far below the limit.
    EXPECT_LT(secondsSince(start), 20 * kScale / 2);
    EXPECT_TRUE(m_log->Contains("Host [198.51.100.2] Port [9]  connect failure"));
    // Nobody answers at an address without a host: the probe waits its limit.
    start = OS_MonotonicUs();
    EXPECT_EQ(Net_connect_timeout("198.51.100.99", 8000, 2), ZK_ERR_FAILURE);
    // The full limit is spent: 2 s of card time is 0.5 s here, with a tenth allowed for timer
    // slack, so at least 0.45 s.
    EXPECT_GE(secondsSince(start), 2 * kScale * 0.9);
    EXPECT_EQ(Net_connect_timeout(nullptr, 8000, 2), ZK_ERR_PARAMS);
    // Text that is no address fails as a probe, not as a parameter error.
    EXPECT_EQ(Net_connect_timeout("not an address", 8000, 2), ZK_ERR_FAILURE);
}

TEST_F(NetInCard, EchoProbes)
{
    // The back board's kernel answers.
    EXPECT_EQ(Net_PingIP(kBackBoardIp, 1000), ZK_SUCCESS);
    // Slots 5, 6 and 7 answer every request, every second request and none.
    EchoHost always(*m_net, 5, 1), everyOther(*m_net, 6, 2), never(*m_net, 7, 0);
    ASSERT_TRUE(always.peer->Ready());
    ASSERT_TRUE(everyOther.peer->Ready());
    ASSERT_TRUE(never.peer->Ready());

    EXPECT_EQ(Net_Ping(always.address.c_str()), ZK_SUCCESS);
    // A peer that answers everything sees two requests and the probe succeeds.
    EXPECT_EQ(always.requests(), 2u);
    EXPECT_EQ(Net_Ping(everyOther.address.c_str()), ZK_ERR_FAILURE);
    // Answering only every second request is not enough: the probe sends six and still fails.
    EXPECT_EQ(everyOther.requests(), 6u);

    // Two and a half seconds, given in milliseconds: the half counts too.
    u64 start = OS_MonotonicUs();
    // 2500 ms of card time is 0.625 s here; 5 % is allowed for slack. A single request is sent and
    // waited on for the whole limit.
    EXPECT_EQ(Net_PingIP(never.address.c_str(), 2500), ZK_ERR_FAILURE);
    EXPECT_GE(secondsSince(start), 2.5 * kScale * 0.95);
    EXPECT_EQ(never.requests(), 1u);
    EXPECT_TRUE(m_log->Contains("ip:" + never.address + ",Time out PE_ERR_FAILURE"));
    EXPECT_EQ(Net_PingIP(nullptr, 2500), ZK_ERR_PARAMS);
    EXPECT_EQ(Net_Ping(nullptr), ZK_ERR_PARAMS);
}

TEST_F(NetInCard, NetworkTestOrderedByTheBackBoard)
{
    Status_SetSlotID(4);
    Resource_Init();
    // Slot 4 and a fresh resource table give the card its own identity before the server starts.
    std::unique_ptr<BackBoard> backBoard(new BackBoard(m_net.get(), false));
    const BackBoard &bb = *backBoard;
    ASSERT_TRUE(bb.Ready());
    // The services peer in the back board's namespace records every iperf3 run made against it.
    // FTP is left out with --no-ftp.
    std::unique_ptr<Peer> services(new Peer(m_net->BackBoardNs(), "backboard_services.py",
                                            {"serve", "--root", zktest::Root(), "--no-ftp"},
                                            bb.Dir() + "/services.ready"));
    ASSERT_TRUE(services->Ready());
    ASSERT_EQ(IPServer_Start(), ZK_SUCCESS);
    // As in the server tests, a plain request answered with command 2 shows that the server
    // listens.
    ASSERT_TRUE(WaitUntil(5000, [&] { return bb.PushReply(std::string("send --cmd 0 --to ") + kCardIp) == 2; }));
    // Sends the line with a terminating NUL, hex-encoded, as command 3846, and allows 60 s for the
    // reply. It returns the reply's command.
    auto order = [&](const std::string &line) {
        std::string text = line + std::string(1, '\0');
        return bb.PushReply("send --cmd 3846 --timeout 60 --to " + std::string(kCardIp) + " --hex " +
                            ToHex(text.data(), text.size()));
    };
    // Asks the services peer for the runs it recorded, as a JSON array that grows over the test.
    auto tests = [&]() {
        std::string out;
        m_net->Exec(m_net->BackBoardNs(),
                    "/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) +
                        "/sim/peers/backboard_services.py iperf3-tests --root " + zktest::Root(),
                    &out);
        return out;
    };

    // The card answers once its three runs are over: one second each.
    u64 start = OS_MonotonicUs();
    EXPECT_EQ(order("iperf3 -c 198.51.100.2 -t 1"), 1);
    // Wall-clock seconds: the iperf3 runs themselves are not sped up, so three one-second runs
    // take at least 3 s.
    EXPECT_GE(secondsSince(start), 3.0);
    cJSON *runs = cJSON_Parse(tests().c_str());
    ASSERT_EQ(cJSON_GetArraySize(runs), 3);
    // The runs come in a fixed order: TCP reversed, UDP, then UDP reversed. The journal shows them
    // as the suffixes -R, -u and -u -R.
    const char *protocols[] = {"TCP", "UDP", "UDP"};
    const int reverse[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const cJSON *run = cJSON_GetArrayItem(runs, i);
        EXPECT_EQ(StringField(run, "protocol"), protocols[i]) << i;
        EXPECT_EQ(NumberField(run, "reverse"), reverse[i]) << i;
        EXPECT_EQ(NumberField(run, "duration"), 1) << i;
    }
    cJSON_Delete(runs);
    EXPECT_TRUE(journalHas("iperf3 -c 198.51.100.2 -t 1 -R"));
    EXPECT_TRUE(journalHas("iperf3 -c 198.51.100.2 -t 1 -u"));
    EXPECT_TRUE(journalHas("iperf3 -c 198.51.100.2 -t 1 -u -R"));
    EXPECT_TRUE(m_log->Contains("TCP Uplink test command:iperf3 -c 198.51.100.2 -t 1 -R"));
    EXPECT_TRUE(m_log->Contains("UDP Downlink test command:iperf3 -c 198.51.100.2 -t 1 -u"));
    EXPECT_TRUE(m_log->Contains("UDP Uplink test command:iperf3 -c 198.51.100.2 -t 1 -u -R"));

    // Shell syntax in the line reaches the tool as it is: nothing runs it.
    const std::string marker = zktest::Root() + "/sim/shell-ran";
    // Every shell construct here would create its own marker file if a shell ran the line: a
    // separator, a pipe, &&, backquotes, $() and a redirection.
    const std::string word = "a;touch${IFS}" + marker + "|touch${IFS}" + marker + "2&&`touch${IFS}" + marker +
                             "3`$(touch${IFS}" + marker + "4)>" + marker + "5";
    EXPECT_EQ(order("/bin/sh -c 198.51.100.2 --extra-data " + word + " -c 198.51.100.2 -t 1"), 1);
    runs = cJSON_Parse(tests().c_str());
    ASSERT_EQ(cJSON_GetArraySize(runs), 6);
    // Runs 3 to 5 carry the word unchanged as their extra data.
    for (int i = 3; i < 6; ++i) EXPECT_EQ(StringField(cJSON_GetArrayItem(runs, i), "extra_data"), word) << i;
    cJSON_Delete(runs);
    for (const char *suffix : {"", "2", "3", "4", "5"}) EXPECT_FALSE(zktest::FileExists(marker + suffix)) << suffix;
    // The server thread runs on: the peers go first, then the process.
    services.reset();
    backBoard.reset();
    m_log.reset();
    m_net.reset();
    FinishWithThreadsRunning();
}

// The line comes from whoever holds the back board's slot: only client
// options of a network test reach the tool; a line with any other option
// runs nothing and writes nothing, and the back board gets a data error.
TEST_F(NetInCard, NetworkTestTakesClientOptionsOnly)
{
    Status_SetSlotID(4);
    Resource_Init();
    std::unique_ptr<BackBoard> backBoard(new BackBoard(m_net.get(), false));
    ASSERT_TRUE(backBoard->Ready());
    std::unique_ptr<Peer> services(new Peer(m_net->BackBoardNs(), "backboard_services.py",
                                            {"serve", "--root", zktest::Root(), "--no-ftp"},
                                            backBoard->Dir() + "/services.ready"));
    ASSERT_TRUE(services->Ready());
    // Besides collecting each run's extra data, it checks that no run reported an error.
    auto tests = [&]() {
        std::string out;
        m_net->Exec(m_net->BackBoardNs(),
                    "/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) +
                        "/sim/peers/backboard_services.py iperf3-tests --root " + zktest::Root(),
                    &out);
        cJSON *runs = cJSON_Parse(out.c_str());
        std::vector<std::string> marks;
        const cJSON *run;
        cJSON_ArrayForEach(run, runs)
        {
            const cJSON *error = cJSON_GetObjectItem(run, "error");
            EXPECT_TRUE(error == nullptr || cJSON_IsNull(error)) << out;
            marks.push_back(StringField(run, "extra_data"));
        }
        cJSON_Delete(runs);
        return marks;
    };

    // Each accepted line reaches the server three times, its options as
    // given: short, long, with "=", bundled, values attached.
    const char *const accepted[] = {
        "iperf3 -c 198.51.100.2 -p 5201 -n 64K -b 20M -l 1200 -P 2 -i 1 -w 256K -O 0 -f m --extra-data short",
        "iperf3 --client=198.51.100.2 --port=5201 --bytes 64K --bitrate 20M --length=1200 --parallel 2 "
        "--interval 1 --window 256K --connect-timeout 3000 -4 -N -V -J -T title --get-server-output "
        "--extra-data long",
        "iperf3 -4Vc198.51.100.2 -n64K -b20M -S 0x10 --extra-data=bundled",
    };
    std::vector<std::string> expected;
    for (const char *line : accepted) {
        zktest::ClearJournal();
        EXPECT_EQ(NetWorkQualityTest(line), ZK_SUCCESS) << line;
        const std::string options = std::string(line).substr(strlen("iperf3 "));
        // Each accepted line is run three times exactly as given: only "iperf3 " leads it, and one
        // of the three suffixes ends it.
        EXPECT_EQ(zktest::JournalLines(),
                  (std::vector<std::string>{"iperf3 " + options + " -R", "iperf3 " + options + " -u",
                                            "iperf3 " + options + " -u -R"}))
            << line;
        // The mark is what follows "extra-data" and one separator, space or "=":
        // "--extra-data=bundled" gives "bundled". Each line adds three copies to `expected`.
        const std::string mark = options.substr(options.rfind("extra-data") + strlen("extra-data") + 1);
        expected.insert(expected.end(), 3, mark);
        EXPECT_EQ(tests(), expected) << line;
    }

    // Files the tool must neither write nor read, and lines it never sees.
    const std::string file = zktest::Root() + "/sim/iperf3-file";
    // Each option is tried at both ends of an otherwise accepted line.
    const std::string refused[] = {
        "--logfile " + file,
        "--logfile=" + file,
        "--log " + file,  // the tool itself would take the abbreviation
        "-F " + file,
        "-uF" + file,
        "-R -u -F" + file,
        "--file=" + file,
        "--pidfile " + file,
        "-I " + file,
        "-RI" + file,
        "--rsa-public-key-path " + file,
        "--username someone",
        "-s",
        "-D",
        "-1",
        "-A 0",
        "-B 198.51.100.10",
        "--bind-dev eth0",
        "--timestamps",
        "-d",
        "--frobnicate",
        "-x",
        "stray",
        "-- -t 1",
        "-",
        "-t",  // a value that is missing
    };
    for (const std::string &option : refused) {
        for (const std::string &line :
             {"iperf3 -c 198.51.100.2 -t 1 " + option, "iperf3 " + option + " -c 198.51.100.2 -t 1"}) {
            zktest::ClearJournal();
            const size_t errors = m_log->Count("[NetWorkQualityTest] error input");
            // A refused line returns a parameter error, journals no command and logs exactly one
            // more error line. The file is never created.
            EXPECT_EQ(NetWorkQualityTest(line.c_str()), ZK_ERR_PARAMS) << line;
            EXPECT_TRUE(zktest::JournalLines().empty()) << line;
            EXPECT_EQ(m_log->Count("[NetWorkQualityTest] error input"), errors + 1) << line;
            EXPECT_FALSE(zktest::FileExists(file)) << line;
        }
    }
    // The server still saw only the runs of the accepted lines.
    EXPECT_EQ(tests(), expected);

    // Over the chassis link: a data error, and still nothing runs.
    ASSERT_EQ(IPServer_Start(), ZK_SUCCESS);
    ASSERT_TRUE(
        WaitUntil(5000, [&] { return backBoard->PushReply(std::string("send --cmd 0 --to ") + kCardIp) == 2; }));
    zktest::ClearJournal();
    // The same refused option sent over the chassis link, with the NUL terminator that a back
    // board sends.
    const std::string line = "iperf3 -c 198.51.100.2 -t 1 --logfile " + file + std::string(1, '\0');
    // The back board gets command 2, the data error.
    EXPECT_EQ(backBoard->PushReply("send --cmd 3846 --timeout 60 --to " + std::string(kCardIp) + " --hex " +
                                   ToHex(line.data(), line.size())),
              2);
    EXPECT_TRUE(zktest::JournalLines().empty());
    EXPECT_FALSE(zktest::FileExists(file));
    EXPECT_EQ(tests(), expected);
    services.reset();
    backBoard.reset();
    m_log.reset();
    m_net.reset();
    FinishWithThreadsRunning();
}

// Outside the card's namespace the runs are journalled and nothing starts.
TEST(NetOutsideTheCard, NetworkTestIsJournalled)
{
    LogRecorder log;
    zktest::ClearJournal();
    u64 start = OS_MonotonicUs();
    EXPECT_EQ(NetWorkQualityTest("iperf3 -c 192.0.2.1 -t 5"), ZK_SUCCESS);
    // Outside the namespace the runs are only journalled, so a -t 5 order returns well under 5 s.
    EXPECT_LT(secondsSince(start), 5.0);
    EXPECT_EQ(zktest::JournalLines(), (std::vector<std::string>{"iperf3 -c 192.0.2.1 -t 5 -R",
                                                                "iperf3 -c 192.0.2.1 -t 5 -u",
                                                                "iperf3 -c 192.0.2.1 -t 5 -u -R"}));
    // Null input and input of blanks only are both refused as parameter errors.
    EXPECT_EQ(NetWorkQualityTest(nullptr), ZK_ERR_PARAMS);
    EXPECT_TRUE(log.Contains("[NetWorkQualityTest] error input"));
    EXPECT_EQ(NetWorkQualityTest(" \t"), ZK_ERR_PARAMS);

    // A line that does not fit 1000 characters with its suffix is not run.
    zktest::ClearJournal();
    // The line is 994 characters long. With " -R" or " -u" it is 997; with " -u -R" it reaches
    // 1000, and that third run is the one left out.
    const std::string longLine = "iperf3 -c 192.0.2.1 -T " + std::string(994 - 23, 'x');
    ASSERT_EQ(longLine.size(), 994u);
    EXPECT_EQ(NetWorkQualityTest(longLine.c_str()), ZK_SUCCESS);
    EXPECT_EQ(zktest::JournalLines(), (std::vector<std::string>{longLine + " -R", longLine + " -u"}));
    // Probes never leave this machine's own network.
    EXPECT_EQ(Net_PingIP("192.0.2.1", 100), ZK_ERR_FAILURE);
    EXPECT_EQ(Net_connect_timeout("192.0.2.1", 80, 1), ZK_ERR_FAILURE);
}

TEST(NetOutsideTheCard, LinkStateFromTheInterfaceFile)
{
    struct Case {
        const char *state;
        int up;
    };
    // "up" in any case, with or without a newline, counts as up. Every other state, and an empty
    // file, counts as down.
    const Case cases[] = {
        {"up\n", 1}, {"UP\n", 1}, {"Up", 1}, {"dormant\n", 0}, {"down\n", 0}, {"unknown\n", 0}, {"", 0},
    };
    for (const Case &c : cases) {
        zktest::WriteFile(zktest::RootPath("/sys/class/net/eth0/operstate"), c.state);
        EXPECT_EQ(Net_PhyisLinkup("eth0"), c.up) << c.state;
    }
    // A missing interface file and a null name both count as down.
    EXPECT_EQ(Net_PhyisLinkup("eth9"), 0);
    EXPECT_EQ(Net_PhyisLinkup(nullptr), 0);
}

TEST(NetOutsideTheCard, InterfaceSettingsGoThroughTheShell)
{
    zktest::ClearJournal();
    const u8 mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    // The journal shows the interface taken down, given the address and brought up again. The 16
    // leaves no mask in the journalled command.
    EXPECT_EQ(Net_SetIpAddr("eth0", "192.0.2.7", 16), ZK_SUCCESS);
    EXPECT_EQ(Net_SetMacAddr("eth0", mac, 6), ZK_SUCCESS);
    // A null MAC fails before anything is journalled, so its journal shows no down or up.
    EXPECT_EQ(Net_SetMacAddr("eth0", nullptr, 6), ZK_ERR_FAILURE);
    EXPECT_EQ(Net_GetIpAddrWithDHCP("eth0"), ZK_SUCCESS);
    EXPECT_EQ(zktest::JournalLines(),
              (std::vector<std::string>{"ifconfig eth0 down", "ifconfig eth0 192.0.2.7", "ifconfig eth0 up",
                                        "ifconfig eth0 down", "ifconfig eth0 hw ether 0a:1b:2c:3d:4e:5f",
                                        "ifconfig eth0 up", "udhcpc -t 5 -n -i eth0"}));
}

TEST(NetOutsideTheCard, Iperf3ArchiveIsUnpackedIntoTheRoot)
{
    LogRecorder log;
    // Without the archive the call returns 1 and logs it.
    EXPECT_EQ(Iperf3SoftwareInit(), 1);
    EXPECT_TRUE(log.Contains("iperf3 software dont exist"));
    const std::string staging = zktest::Root() + "/tmp/iperf3";
    zktest::WriteFile(staging + "/usr/bin/iperf3-tool", "tool");
    zktest::MakeDirs(zktest::RootPath("/zelkor_app/bin"));
    // The archive holds usr/bin/iperf3-tool, and it is expected unpacked under the root.
    ASSERT_EQ(zktest::Run("tar -cf " + zktest::RootPath("/zelkor_app/bin/iperf3.tar") + " -C " + staging + " usr"), 0);
    char before[512];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // With the archive present the call returns 0; the check after it shows the working directory
    // is the same as before.
    EXPECT_EQ(Iperf3SoftwareInit(), 0);
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/usr/bin/iperf3-tool")), "tool");
    char after[512];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}
