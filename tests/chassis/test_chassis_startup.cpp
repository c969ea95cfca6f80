// hostapp in its own network namespace, starting up against the simulated
// back board (serial line and IP side), and without one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

const char kConfig[] =
    "{\"time\": 1600000000, \"slotmap\": [16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], "
    "\"trv900\": 1, \"bb_ip\": \"198.51.100.2\", \"own_ip\": \"198.51.100.10\", \"netmask\": \"255.255.255.0\", "
    "\"gateway\": \"198.51.100.1\", \"dns\": \"198.51.100.1\"}";

// hostapp of this build in the card's namespace, on this test's root.
class Card {
public:
    // `env -i` empties the environment, so hostapp sees only the variables listed here. TZ=UTC
    // makes the journaled `date -s` text match the expected UTC time. `timeScale` is passed
    // through as ZK_TIME_SCALE.
    Card(const ChassisNet &net, const char *timeScale)
    {
        std::string hostapp = std::string(ZK_BINARY_DIR) + "/src/main/hostapp";
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         net.CardNs(),
                                         "env",
                                         "-i",
                                         "ZK_ROOT=" + zktest::Root(),
                                         "ZK_NETNS=" + net.CardNs(),
                                         std::string("ZK_TIME_SCALE=") + timeScale,
                                         "TZ=UTC",
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         hostapp,
                                         "start"};
        // m_pid is the pid of the child that runs `ip netns exec`. The destructor kills that pid,
        // and Alive checks it.
        m_pid = fork();
        if (m_pid == 0) {
            // Exit status 126 means the chdir into the test root failed, and 127 (below) means
            // execvp failed; both happen before hostapp runs.
            if (chdir(zktest::Root().c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> c;
            for (auto &a : argv) c.push_back(const_cast<char *>(a.c_str()));
            c.push_back(nullptr);
            execvp(c[0], c.data());
            _exit(127);
        }
    }
    // SIGKILL followed by waitpid also reaps the child, so no zombie is left behind. When fork
    // failed, m_pid is -1 and nothing is signalled.
    ~Card()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // With WNOHANG, waitpid returns 0 only while the child is still running. After it has been
    // reaped, the call returns -1 and Alive stays false.
    bool Alive() const { return waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

void setPin(u32 pin, int value)
{
    // GPIO numbers are the pin plus 906, so pin 40 is written under gpio946.
    std::string dir = zktest::RootPath("/sys/class/gpio/gpio" + std::to_string(pin + 906));
    zktest::MakeDirs(dir);
    zktest::WriteFile(dir + "/direction", "in\n");
    zktest::WriteFile(dir + "/edge", "none\n");
    zktest::WriteFile(dir + "/value", std::to_string(value) + "\n");
}

// An SDI card in slot 4 with its shipped version file.
void makeCardRoot()
{
    // Version 1.4.9 comes back in the record as 0x010409, one byte per part. BoardType 56 and Tag
    // "sim" also reappear in the record.
    zktest::WriteFile(zktest::RootPath("/zelkor_app/bin/upgrade.json"),
                      "{\"BigVerNum\": 1, \"MidVerNum\": 4, \"MinVerNum\": 9, \"Tag\": \"sim\", \"BoardType\": 56}\n");
    zktest::MakeDirs(zktest::RootPath("/etc"));
    // Only pin 42 (loop bit 2, value 1 << 2 = 4) is high. This gives the slot 4 that both tests
    // expect in frames and requests.
    const int slot[4] = {0, 0, 1, 0};  // pins 40..43
    for (int bit = 0; bit < 4; ++bit) setPin(40 + bit, slot[bit]);
}

bool journalHas(const std::string &line)
{
    // A line matches only if it equals the whole journal line, not just part of it.
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

std::string deviceLog() { return zktest::ReadFile(zktest::RootPath("/zelkor_data/log/device.log")); }

}  // namespace

TEST(ChassisStartUp, AddressesTimeAndSlotMapComeFromTheBackBoard)
{
    if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
    makeCardRoot();
    // Because eth0 starts empty, the address found later can only have come from the back board's
    // answer.
    ChassisNet net("");  // the card's eth0 starts without an address
    ASSERT_TRUE(net.Ok());
    BackBoard bb(&net, true, kConfig);
    ASSERT_TRUE(bb.Ready());
    Card card(net, "0.2");

    // Command 257 carries the card's resource record, which is sent last. The device log is
    // printed if the 120 s wait runs out.
    ASSERT_TRUE(WaitUntil(120000, [&] { return !bb.FramesOf(257).empty(); })) << deviceLog();
    EXPECT_TRUE(card.Alive());

    // Over the serial line, in this order: time, slot map, resource byte, addresses.
    std::vector<UartRequest> requests = bb.UartRequests();
    ASSERT_GE(requests.size(), 4u);
    std::vector<int> codes;
    for (size_t i = 0; i < 4; ++i) {
        codes.push_back(requests[i].code);
        EXPECT_EQ(requests[i].slot, 4);
    }
    // Only the first four requests are checked, so any requests after them do not affect this
    // test.
    EXPECT_EQ(codes, (std::vector<int>{6, 10, 14, 2}));
    EXPECT_TRUE(journalHas("date -s \"2020-09-13 12:26:40\""));
    std::string log = deviceLog();
    EXPECT_NE(log.find("GetSlotMap 0x10 0x00 0x01"), std::string::npos);
    EXPECT_NE(log.find("GetUartResource isTrv900[1]"), std::string::npos);

    // The addresses are on the card's interface.
    std::string addresses;
    net.Exec(net.CardNs(), "ip -4 addr show dev eth0", &addresses);
    EXPECT_NE(addresses.find("198.51.100.10/24"), std::string::npos) << addresses;
    std::string routes;
    net.Exec(net.CardNs(), "ip -4 route show default", &routes);
    EXPECT_NE(routes.find("198.51.100.1"), std::string::npos) << routes;

    // Then the back board has the card's record.
    PeerFrame frame = bb.FramesOf(257)[0];
    EXPECT_TRUE(frame.ok);
    EXPECT_EQ(frame.slot, 4);
    EXPECT_EQ(frame.peer, kCardIp);
    // The record is checked at its full size before it is decoded.
    ASSERT_EQ(frame.data.size(), 1024u);
    cJSON *r = DecodeRecord(frame.data);
    ASSERT_NE(r, nullptr);
    const struct {
        const char *field;
        double value;
    } numbers[] = {
        {"u8SlotID", 4},           {"u8BoardType", 56},         {"u32SoftVersion", 0x010409},
        {"u32IPAddress", kCardAddr}, {"u8PortNum", 2},          {"u8BoardFunctionType", 2},
        {"u16InputChannelNum", 2}, {"u16OutputChannelNum", 0},  {"u32UpgradeTime", 200},
        {"u8FTPUpgrade", 2},       {"u8RebootEnable", 1},       {"u8isProxy", 1},
        {"u8isDelChannelProg", 1}, {"u32SoftBuildVersion", 0x010409},
    };
    // Each field is compared as a double, and the field name is streamed so a failure shows which
    // entry differs.
    for (const auto &n : numbers) EXPECT_EQ(NumberField(r, n.field), n.value) << n.field;
    EXPECT_EQ(StringField(r, "u8BoardDescriptor"), "KV-QN-20");
    EXPECT_EQ(StringField(r, "u8SoftVersionTag"), "sim");
    cJSON_Delete(r);
}

// No BackBoard is created, so neither the serial requests nor the IP side get an answer. The card
// has to time out on each step and then use its fall-back values.
TEST(ChassisStartUp, WithoutABackBoardTheFallBacksApply)
{
    if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
    makeCardRoot();
    ChassisNet net("");
    ASSERT_TRUE(net.Ok());
    // A scale of 0.01 makes the card's timeouts short enough to fit inside the 120 s wait.
    Card card(net, "0.01");
    ASSERT_TRUE(WaitUntil(120000, [] { return deviceLog().find("Send Resource To BackBoard:0xc0a8010a Fail") !=
                                              std::string::npos; }))
        << deviceLog();
    EXPECT_TRUE(card.Alive());
    std::string log = deviceLog();
    EXPECT_NE(log.find("get time failed, time out cnt 81"), std::string::npos);
    EXPECT_NE(log.find("get SlotMap failed, time out cnt 81"), std::string::npos);
    EXPECT_NE(log.find("Uart Comm Error"), std::string::npos);
    EXPECT_TRUE(journalHas("ifconfig eth0 192.168.1.15 netmask 255.255.255.0"));
    // No time was ever received, so no `date -s` line may appear anywhere in the journal.
    for (const auto &line : zktest::JournalLines()) EXPECT_EQ(line.find("date -s"), std::string::npos) << line;

    // The fall-back address is on the card's interface, and only there.
    std::string inside, outside;
    net.Exec(net.CardNs(), "ip -4 addr show dev eth0", &inside);
    EXPECT_NE(inside.find("192.168.1.15/24"), std::string::npos) << inside;
    zktest::Run("ip -4 addr show", &outside);
    EXPECT_EQ(outside.find("192.168.1.15"), std::string::npos);
}
