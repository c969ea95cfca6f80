// hostapp as a whole process on a simulated card root.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

namespace {

// Starts hostapp with its standard error on a pipe; `errFd` gets the read end.
pid_t spawnWithStderr(const std::vector<std::string> &env, const std::string &cwd, int *errFd)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        clearenv();
        for (const auto &e : env) putenv(strdup(e.c_str()));
        execl(hostappPath().c_str(), "hostapp", "start", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    *errFd = fds[0];
    return pid;
}

// What the ended child wrote; its descriptor may still be held by others.
std::string readWritten(int fd)
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// Until the root's lock file names `pid` (the lock has been taken by it).
bool holdsLock(const std::string &root, pid_t pid)
{
    for (int i = 0; i < 3000; ++i) {
        if (zktest::ReadFile(root + "/var/run/hostapp.lock") == std::to_string(pid) + "\n") return true;
        if (!alive(pid)) return false;
        usleep(10000);
    }
    return false;
}

// The child's wait status, waiting at most about a minute.
bool waitStatus(pid_t pid, int *status)
{
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

// Two copies on one root would write the same parameter files: the second
// says who runs and ends, and the first goes on. The lock dies with its
// holder, so a copy started after a hard kill runs.
TEST(Hostapp, OneHostappPerRoot)
{
    std::string root = makeCardRoot("one-per-root", 1);
    const std::vector<std::string> env = {"ZK_ROOT=" + root, "ZK_TIME_SCALE=0.01", "PATH=/usr/bin:/bin"};
    pid_t first = spawn(env, root);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(holdsLock(root, first));

    int errFd = -1;
    pid_t second = spawnWithStderr(env, root, &errFd);
    ASSERT_GT(second, 0);
    int status = 0;
    bool ended = waitStatus(second, &status);
    if (!ended) stop(second);
    std::string said = readWritten(errFd);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find("another hostapp (pid " + std::to_string(first) + ")"), std::string::npos) << said;
    EXPECT_NE(said.find(root), std::string::npos) << said;
    EXPECT_TRUE(alive(first));
    EXPECT_EQ(zktest::ReadFile(root + "/var/run/hostapp.lock"), std::to_string(first) + "\n");

    stop(first);
    pid_t third = spawn(env, root);
    ASSERT_GT(third, 0);
    EXPECT_TRUE(holdsLock(root, third));
    stop(third);
}

// SIGTERM ends hostapp while its start-up still waits for the back board
// (no chassis line here, real time), and says so in the card's log.
TEST(Hostapp, SigtermEndsStartUp)
{
    std::string root = makeCardRoot("sigterm", 56);
    pid_t pid = spawn({"ZK_ROOT=" + root, "ZK_TIME_SCALE=1", "PATH=/usr/bin:/bin"}, root);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(holdsLock(root, pid));
    bool starting = false;
    for (int i = 0; i < 3000 && !starting; ++i) {
        starting = zktest::ReadFile(root + "/zelkor_data/log/device.log").find("@ Board Type") != std::string::npos;
        if (!starting) usleep(10000);
    }
    ASSERT_TRUE(starting);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    bool ended = waitStatus(pid, &status);
    if (!ended) stop(pid);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(zktest::ReadFile(root + "/zelkor_data/log/device.log")
                  .find("SIGTERM from pid " + std::to_string(getpid()) + ": hostapp ends"),
              std::string::npos);
}
