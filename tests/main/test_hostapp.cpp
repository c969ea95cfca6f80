// hostapp as a whole process on a simulated card root.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "zk_test.h"

namespace {

std::string hostappPath() { return std::string(ZK_BINARY_DIR) + "/src/main/hostapp"; }

pid_t spawn(const std::vector<std::string> &env, const std::string &cwd)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        clearenv();
        for (const auto &e : env) putenv(strdup(e.c_str()));
        execl(hostappPath().c_str(), "hostapp", "start", (char *)nullptr);
        _exit(127);
    }
    return pid;
}

std::set<std::string> threadNames(pid_t pid)
{
    std::set<std::string> names;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        dirent *e = readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        std::string comm = zktest::ReadFile(dir + "/" + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.insert(comm);
    }
    if (d) closedir(d);
    return names;
}

bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The SNMP agent thread starts on every card; outside the card's network
// namespace it ends at once, after saying so in the card's log.
bool snmpAgentStarted(const std::string &root)
{
    for (int i = 0; i < 3000; ++i) {
        if (zktest::ReadFile(root + "/zelkor_data/log/device.log").find("[SNMP][Snmpd_Server:") != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The threads start-up names, as the kernel keeps them (15 characters).
const std::vector<std::string> kCommonThreads = {
    "task_EASProcess", "EAS_heartbeatCh", "Parameter_CtrlP",
    "TSIP_UniCastARP", "Encode_StartChe", "Send_SlotUpgrad", "Timer_Service",
    "SIPacket_Servic", "cclist_timer_re",
};

std::string makeCardRoot(const std::string &name, int boardType)
{
    std::string root = zktest::RootPath("/" + name);
    zktest::MakeDirs(root + "/sim");
    if (boardType >= 0)
        zktest::WriteFile(root + "/zelkor_app/bin/upgrade.json",
                          "{ \"BoardType\": " + std::to_string(boardType) + " }\n");
    return root;
}

bool waitForThreads(pid_t pid, const std::vector<std::string> &want)
{
    for (int i = 0; i < 3000; ++i) {
        std::set<std::string> names = threadNames(pid);
        bool all = true;
        for (const auto &w : want) all = all && names.count(w) != 0;
        if (all) return true;
        if (!alive(pid)) return false;
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(Hostapp, RefusesToStartWithoutRoot)
{
    std::string cwd = zktest::RootPath("/empty-cwd");
    zktest::MakeDirs(cwd);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        clearenv();
        execl(hostappPath().c_str(), "hostapp", "start", (char *)nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[512] = {0};
    ssize_t n = read(pipeFds[0], buf, sizeof buf - 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 127);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(buf).find("ZK_ROOT"), std::string::npos);
    // Nothing was created where it ran.
    EXPECT_EQ(zktest::ReadLines("/dev/null").size(), 0u);
    std::string listing;
    zktest::Run("ls -A '" + cwd + "'", &listing);
    EXPECT_EQ(listing, "");
}

TEST(Hostapp, HdmiCardStartsItsThreadsAndWritesBoardType)
{
    std::string root = makeCardRoot("hdmi", 1);
    pid_t pid = spawn({"ZK_ROOT=" + root, "ZK_TIME_SCALE=0.01", "PATH=/usr/bin:/bin"}, root);
    ASSERT_GT(pid, 0);
    std::vector<std::string> want = kCommonThreads;
    // The LED supervision runs on the HDMI card only.
    want.push_back("Led_Control");
    EXPECT_TRUE(waitForThreads(pid, want));
    EXPECT_TRUE(snmpAgentStarted(root));
    // The SDI card's pin watcher does not run on the HDMI card.
    EXPECT_EQ(threadNames(pid).count("PinInternet_Tas"), 0u);
    // Board type 1 reached the logic (register 14 of the register file).
    std::string regs = zktest::ReadFile(root + "/sim/logic.regs");
    ASSERT_EQ(regs.size(), 65536u * 4);
    EXPECT_EQ((u_char)regs[14 * 4], 1);
    EXPECT_TRUE(alive(pid));
    stop(pid);
}

TEST(Hostapp, SdiCardStartsThePinWatcher)
{
    std::string root = makeCardRoot("sdi", 56);
    pid_t pid = spawn({"ZK_ROOT=" + root, "ZK_TIME_SCALE=0.01", "PATH=/usr/bin:/bin"}, root);
    ASSERT_GT(pid, 0);
    std::vector<std::string> want = kCommonThreads;
    want.push_back("PinInternet_Tas");
    // The temperature supervision runs on the SDI/composite card only.
    want.push_back("Encode_AlarmDet");
    EXPECT_TRUE(waitForThreads(pid, want));
    EXPECT_TRUE(snmpAgentStarted(root));
    std::string regs = zktest::ReadFile(root + "/sim/logic.regs");
    ASSERT_EQ(regs.size(), 65536u * 4);
    EXPECT_EQ((u_char)regs[14 * 4], 0);
    stop(pid);
}
