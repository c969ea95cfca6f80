/*
 * Tests the platform layer that keeps the program inside a test root. ZK_Path maps absolute paths
 * under zktest::Root(). ZK_Shell either runs a command with its paths rewritten under that root,
 * answers from scripted replies or simulated tools, or only records the command in the journal.
 * The journal is shared between tests, so each test that searches or counts it clears it first.
 * Scripted answers last until ZK_ShellClearScripts, which the tests that set them call. The
 * network tests need a private namespace and are skipped where none can be made.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// True only when the journal holds this exact command line as a whole entry, not as a substring.
bool journalHas(const std::string &line)
{
    auto lines = zktest::JournalLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(Platform, PathsGoUnderRoot)
{
    // An absolute path gets the root prefixed. A path already under the root is left alone, so
    // mapping twice does not nest. A relative path is unchanged.
    EXPECT_EQ(ZK_Path("/zelkor_data/KV_QV_4.conf"), zktest::Root() + "/zelkor_data/KV_QV_4.conf");
    EXPECT_EQ(ZK_Path(zktest::Root() + "/x"), zktest::Root() + "/x");
    EXPECT_EQ(ZK_Path("relative"), "relative");
}

// Commands that would act on the machine are journalled, never run.
TEST(ShellRunner, DangerousCommandsAreJournalledNotRun)
{
    zktest::ClearJournal();
    const std::string marker = zktest::RootPath("/ran-anyway");
    // Besides plain commands, the list hides further commands behind ;, a pipe, $() or backticks,
    // a ../ escape, find -exec and xargs. Each whole line is expected in the journal.
    const char *const commands[] = {
        "reboot",
        "date -s \"2020-01-01 00:00:00\"",
        "ifconfig eth0 192.0.2.10 netmask 255.255.255.0",
        "route add default gw 192.0.2.1",
        "killall -9 udhcpc",
        "syslogd -O /zelkor_data/log/log.txt -s 2048",
        "udhcpc -i eth0",
        "/etc/init.d/S50sshd restart",
        "echo 1 > /tmp/x; reboot",
        "cat /etc/passwd | sh",
        "touch $(echo /ran-anyway)",
        "touch `echo /ran-anyway`",
        "cp /zelkor_data/a ../../etc/passwd",
        "find /zelkor_data -exec rm {} ;",
        "xargs reboot",
    };
    for (const char *cmd : commands) {
        // Starting from a non-empty value shows that the output is cleared even when nothing runs.
        std::string out = "unset";
        EXPECT_EQ(ZK_Shell(cmd, &out), 0) << cmd;
        EXPECT_EQ(out, "") << cmd;
        EXPECT_TRUE(journalHas(cmd)) << cmd;
    }
    // The marker files show that none of the chained or substituted touch commands ran, neither
    // under the root nor at the real path.
    EXPECT_FALSE(zktest::FileExists(marker));
    EXPECT_FALSE(zktest::FileExists("/ran-anyway"));
    EXPECT_FALSE(zktest::FileExists(zktest::RootPath("/tmp/x")));
}

// Harmless file tools run for real, on paths moved under the root.
TEST(ShellRunner, HarmlessToolsRunUnderRoot)
{
    zktest::ClearJournal();
    // The quoted absolute path is rewritten under the root, and the directory is really created
    // there.
    EXPECT_EQ(ZK_Shell("mkdir -p '/zelkor_data/log/'"), 0);
    struct stat st;
    ASSERT_EQ(stat(zktest::RootPath("/zelkor_data/log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(ZK_Shell("echo hello > /zelkor_data/log/a.txt && cat /zelkor_data/log/a.txt"), 0);
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/zelkor_data/log/a.txt")), "hello\n");

    std::string out;
    EXPECT_EQ(ZK_Shell("cat /zelkor_data/log/a.txt | wc -l", &out), 0);
    // wc may pad its count, so it is parsed with atoi rather than compared as text.
    EXPECT_EQ(std::atoi(out.c_str()), 1);

    // The quote closes before the glob, so after the rewrite the shell still expands the glob and
    // the file is removed.
    EXPECT_EQ(ZK_Shell("rm -f '/zelkor_data/log/a'*"), 0);
    EXPECT_FALSE(zktest::FileExists(zktest::RootPath("/zelkor_data/log/a.txt")));
    EXPECT_NE(ZK_Shell("cat /zelkor_data/none"), 0);  // a real failure is reported
    // None of these commands, including the failing cat, leaves a journal entry.
    EXPECT_TRUE(zktest::JournalLines().empty());
}

TEST(ShellRunner, PathRewriteTable)
{
    const std::string r = zktest::Root();
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"tar -xvf /zelkor_app/bin/iperf3.tar", "tar -xvf " + r + "/zelkor_app/bin/iperf3.tar"},
        {"rm -f '/zelkor_data/log/core'*", "rm -f '" + r + "/zelkor_data/log/core'*"},
        {"echo 1 >/sys/class/gpio/export", "echo 1 >" + r + "/sys/class/gpio/export"},
        {"cp a b", "cp a b"},
        {"grep x=/dev/null", "grep x=" + r + "/dev/null"},
        {"echo ftp://192.0.2.1/file", "echo ftp://192.0.2.1/file"},
    };
    // A leading / is prefixed at the start of a word, after a redirection or after =. A relative
    // name, and the // inside a URL after its scheme, are left alone.
    for (const auto &c : cases) EXPECT_EQ(ZK_ShellRewritePaths(c.in), c.out) << c.in;
}

TEST(ShellRunner, ScriptedAnswers)
{
    zktest::ClearJournal();
    // A script matches by the start of the command line, so the ftpget entry answers the full
    // ftpget call below with status 1.
    ZK_ShellScript("ifconfig eth0", "eth0 Link encap:Ethernet HWaddr 00:11:22:33:44:55\n", 0);
    ZK_ShellScript("ftpget", "", 1);
    std::string out;
    EXPECT_EQ(ZK_Shell("ifconfig eth0", &out), 0);
    EXPECT_EQ(out, "eth0 Link encap:Ethernet HWaddr 00:11:22:33:44:55\n");
    EXPECT_EQ(ZK_Shell("ftpget -u a -p b 192.0.2.16 /tmp/x x", &out), 1);
    // ZK_ShellOpen serves the same scripted text through a FILE stream, read like a popen pipe.
    FILE *f = ZK_ShellOpen("ifconfig eth0");
    ASSERT_NE(f, nullptr);
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "eth0 Link encap:Ethernet HWaddr 00:11:22:33:44:55\n");
    EXPECT_EQ(ZK_ShellClose(f), 0);
    ZK_ShellClearScripts();
    // With the scripts cleared, ifconfig is journalled again and gives empty output.
    EXPECT_EQ(ZK_Shell("ifconfig eth0", &out), 0);
    EXPECT_EQ(out, "");
    // Four entries: the two scripted ZK_Shell calls, the ZK_ShellOpen call and the final
    // unscripted call are all journalled.
    EXPECT_EQ(zktest::JournalLines().size(), 4u);
}

// A command started on the caller's descriptors: a harmless one runs for
// real; in place of any other a journalled stand-in answers what ZK_Shell would.
TEST(ShellRunner, StartedCommandsUseTheCallersDescriptors)
{
    zktest::ClearJournal();
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    // Only standard input is taken from the pipe; -1 leaves standard output and standard error
    // unset.
    pid_t pid = ZK_ShellStart("cat >> /started.log", in[0], -1, -1);
    close(in[0]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(in[1], "one\n", 4), 4);
    // Closing the write end gives cat end of input; otherwise it would not exit and ZK_ShellWait
    // would block.
    close(in[1]);
    EXPECT_EQ(ZK_ShellWait(pid), 0);
    // The path /started.log was rewritten, so the file is found under the root.
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/started.log")), "one\n");
    EXPECT_TRUE(zktest::JournalLines().empty());

    ZK_ShellScript("logger", "scripted\n", 3);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The scripted logger writes its answer to the caller's pipe, and its status 3 comes back from
    // ZK_ShellWait.
    pid = ZK_ShellStart("logger -t card", -1, out[1], -1);
    close(out[1]);
    ASSERT_GT(pid, 0);
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) answer.append(buf, (size_t)n);
    close(out[0]);
    EXPECT_EQ(answer, "scripted\n");
    EXPECT_EQ(ZK_ShellWait(pid), 3);
    EXPECT_TRUE(journalHas("logger -t card"));
    ZK_ShellClearScripts();
}

// Tools whose output the card parses answer in the card's BusyBox layout.
TEST(ShellRunner, SimulatedToolsAnswerInBusyBoxFormat)
{
    std::string out;
    EXPECT_EQ(ZK_Shell("ps", &out), 0);
    // rfind at position 0 checks that the output begins with the ps header. The test's own process
    // must then appear among the rows.
    EXPECT_EQ(out.rfind("  PID USER       VSZ STAT COMMAND\n", 0), 0u);
    EXPECT_NE(out.find("test_platform"), std::string::npos);
    EXPECT_EQ(ZK_Shell("free", &out), 0);
    EXPECT_NE(out.find("Mem:"), std::string::npos);
    EXPECT_EQ(ZK_Shell("top -n 1", &out), 0);
    EXPECT_EQ(out.rfind("Mem: ", 0), 0u);
    EXPECT_NE(out.find("CPU:"), std::string::npos);
}

TEST(TimeScale, DefaultsToOne)
{
    // The tests run without ZK_TIME_SCALE unless a test sets it.
    if (getenv("ZK_TIME_SCALE") == nullptr) {
        EXPECT_EQ(ZK_TimeScale(), 1.0);
        EXPECT_EQ(ZK_ScaleUs(200000), 200000u);
    }
}

// Network set-up runs only inside a namespace of the card's own.
TEST(ShellRunner, NetworkToolsRunOnlyInAPrivateNamespace)
{
    if (!zktest::NetNs::Available()) GTEST_SKIP() << "network namespaces are not available";
    // Here, in the machine's namespace, ifconfig is journalled and not run.
    zktest::ClearJournal();
    // First, in the machine's namespace: the command is only journalled, and the address listing
    // shows no trace of it.
    EXPECT_EQ(ZK_Shell("ifconfig lo:zk 192.0.2.99 netmask 255.255.255.0"), 0);
    EXPECT_TRUE(journalHas("ifconfig lo:zk 192.0.2.99 netmask 255.255.255.0"));
    std::string out;
    zktest::Run("ip -4 addr show", &out);
    EXPECT_EQ(out.find("192.0.2.99"), std::string::npos);

    // A child inside a fresh namespace runs it for real (and journals it).
    zktest::NetNs card("zkrunner");
    ASSERT_TRUE(card.Ok());
    // The probe gets the command as one quoted argument, with ZK_NETNS and ZK_ROOT in its
    // environment. Sharing ZK_ROOT makes its journal entry visible to journalHas here.
    std::string helper = std::string(ZK_BINARY_DIR) + "/tests/OS/zk_shell_probe";
    std::string cmd = "ip netns exec " + card.Name() + " env ZK_NETNS=" + card.Name() + " ZK_ROOT=" + zktest::Root() + " " +
                      helper + " 'ip addr add 192.0.2.10/24 dev lo'";
    EXPECT_EQ(zktest::Run(cmd), 0);
    EXPECT_EQ(card.Exec("ip -4 addr show dev lo", &out), 0);
    EXPECT_NE(out.find("192.0.2.10/24"), std::string::npos);
    EXPECT_TRUE(journalHas("ip addr add 192.0.2.10/24 dev lo"));
    // Still journalled only: a network command chained with something else.
    EXPECT_EQ(zktest::Run("ip netns exec " + card.Name() + " env ZK_NETNS=" + card.Name() + " ZK_ROOT=" +
                              zktest::Root() + " " + helper +
                          " 'ip addr add 192.0.2.11/24 dev lo; reboot'"),
              0);
    // A chain that also holds reboot is journalled without even its network part running, so the
    // address stays absent.
    card.Exec("ip -4 addr show dev lo", &out);
    EXPECT_EQ(out.find("192.0.2.11/24"), std::string::npos);
    // A namespace name that is not the process's own namespace runs nothing.
    EXPECT_EQ(zktest::Run("env ZK_NETNS=" + card.Name() + " ZK_ROOT=" + zktest::Root() + " " + helper +
                          " 'ip link add zkbad0 type dummy'"),
              0);
    // 2>&1 captures ip's error so that its not-found message can be checked.
    zktest::Run("ip link show zkbad0 2>&1", &out);
    EXPECT_NE(out.find("does not exist"), std::string::npos);
}

// What this machine's tools print on their standard error about the
// simulated board (a directory kept from the last start, a route that is not
// there) goes to $ZK_ROOT/sim/tool-errors.log, not to the card's console.
TEST(ShellRunner, ToolErrorsStayOffTheConsole)
{
    if (!zktest::NetNs::Available()) GTEST_SKIP() << "network namespaces are not available";
    zktest::NetNs card("zkrunerr");
    ASSERT_TRUE(card.Ok());
    const std::string log = zktest::RootPath("/sim/tool-errors.log");
    const std::string helper = std::string(ZK_BINARY_DIR) + "/tests/OS/zk_shell_probe";
    const std::string inCard = "ip netns exec " + card.Name() + " env ZK_NETNS=" + card.Name() + " ZK_ROOT=" +
                               zktest::Root() + " " + helper;
    const std::string errors[][2] = {
        {"mkdir -p /zelkor_data/kept; mkdir /zelkor_data/kept", "File exists"},
        {"route del -net 203.0.113.0 netmask 255.255.255.0", "SIOCDELRT"},
        {"ip route del 203.0.113.0/24", "RTNETLINK"},
    };
    for (const auto &e : errors) {
        size_t before = zktest::ReadFile(log).size();
        std::string console;
        // Each command must fail and print nothing even with standard error folded into the
        // captured output. Its error text must appear in the log past its earlier length, so only
        // this run's text counts.
        EXPECT_NE(zktest::Run(inCard + " '" + e[0] + "' 2>&1", &console), 0) << e[0];
        EXPECT_EQ(console, "") << e[0];
        EXPECT_NE(zktest::ReadFile(log).find(e[1], before), std::string::npos) << e[0];
    }
}
