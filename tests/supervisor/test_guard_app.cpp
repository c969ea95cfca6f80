// guard_app run as a program over a test child that records how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zk_test.h"

namespace {

const std::string kGuardApp = std::string(ZK_BINARY_DIR) + "/supervisor/guard_app";
const std::string kChild = std::string(ZK_BINARY_DIR) + "/tests/supervisor/guard_test_child";

// One start of the test child as it recorded it.
struct Start {
    pid_t pid;
    std::string argv0;
    std::string argv1;
    int argc;
};

std::vector<Start> readStarts(const std::string &path)
{
    std::vector<Start> starts;
    for (const std::string &line : zktest::ReadLines(path)) {
        std::istringstream in(line);
        Start s{};
        if (in >> s.pid >> s.argv0 >> s.argv1 >> s.argc) starts.push_back(s);
    }
    return starts;
}

// Polls until `done` holds; false after a generous deadline that only a hung
// supervisor reaches.
bool waitFor(const std::function<bool()> &done) { return zktest::WaitUntil(30000, done); }

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// guard_app with its standard output and error in files under the test's root.
class Guard {
public:
    Guard(const std::vector<std::string> &args, const std::vector<std::string> &env)
        : m_out(zktest::RootPath("/guard.out")), m_err(zktest::RootPath("/guard.err"))
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const std::string &e : env) putenv(strdup(e.c_str()));
            int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::vector<char *> argv{const_cast<char *>(kGuardApp.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kGuardApp.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Guard() { Stop(); }

    // Kills the supervisor; its children die with it.
    void Stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // Waits for the supervisor to end on its own; its exit status, or -1.
    int Wait()
    {
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() const { return zktest::ReadFile(m_out); }
    std::string Err() const { return zktest::ReadFile(m_err); }

private:
    pid_t m_pid = 0;
    std::string m_out;
    std::string m_err;
};

class GuardApp : public ::testing::Test {
protected:
    std::string m_record = zktest::RootPath("/starts.txt");

    std::vector<std::string> childEnv(int exits) const
    {
        return {"GUARD_TEST_RECORD=" + m_record, "GUARD_TEST_EXITS=" + std::to_string(exits)};
    }
    // Kills the child that still runs (it would also die with the supervisor).
    void killLast()
    {
        auto starts = readStarts(m_record);
        if (!starts.empty()) kill(starts.back().pid, SIGKILL);
    }
};

TEST_F(GuardApp, ChildThatExitsIsRestartedWithCountingArguments)
{
    Guard guard({kChild, "hostapp"}, childEnv(2));
    ASSERT_TRUE(waitFor([&] { return readStarts(m_record).size() >= 3; }));
    auto starts = readStarts(m_record);
    killLast();
    guard.Stop();

    ASSERT_EQ(starts.size(), 3u);
    const char *expected[] = {"start", "restart_1_", "restart_2_"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[i].argv0, "hostapp");
        EXPECT_EQ(starts[i].argv1, expected[i]);
        EXPECT_EQ(starts[i].argc, 2) << "no further arguments";
    }
    // Each exit with status 1 is reported with its raw wait status.
    EXPECT_EQ(countOf(guard.Out(), "Child Process Exist Status = 0x100\n"), 2);
    EXPECT_EQ(countOf(guard.Err(), "Error: Child Process[hostapp] Exit...\n"), 2);
}

TEST_F(GuardApp, StoppedChildIsNotStartedAgainButKilledOneIs)
{
    Guard guard({kChild, "hostapp"}, childEnv(0));
    ASSERT_TRUE(waitFor([&] { return readStarts(m_record).size() == 1; }));
    pid_t first = readStarts(m_record)[0].pid;

    // The supervisor prints each report it reaps, so the stop and the
    // continuation have been handled once their lines are there.
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(guard.Out(), "= 0x137f\n") == 1; }));
    ASSERT_EQ(kill(first, SIGCONT), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(guard.Out(), "= 0xffff\n") == 1; }));
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(guard.Out(), "= 0x137f\n") == 2; }));
    EXPECT_EQ(readStarts(m_record).size(), 1u);
    EXPECT_EQ(countOf(guard.Err(), "Exit..."), 0);

    // Killed while stopped, it is gone: now it is replaced, once.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return readStarts(m_record).size() >= 2; }));
    auto starts = readStarts(m_record);
    killLast();
    guard.Stop();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].argv1, "start");
    EXPECT_EQ(starts[1].argv1, "restart_1_");
    EXPECT_NE(starts[1].pid, first);
}

TEST_F(GuardApp, MissingProgramIsRetriedWithAPause)
{
    auto launched = std::chrono::steady_clock::now();
    Guard guard({zktest::RootPath("/zelkor_app/bin/no_such_program"), "hostapp"},
                {"ZK_TIME_SCALE=1"});
    ASSERT_TRUE(waitFor([&] { return countOf(guard.Err(), "execl err") >= 2; }));
    guard.Stop();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();

    std::string err = guard.Err();
    int tries = countOf(err, "execl err");
    // Starts are at least a second apart, however fast or slow this machine is.
    EXPECT_LE(tries, 1 + (int)elapsed) << err;
    EXPECT_GE(countOf(guard.Out(), "Child Process Exist Status = 0xff00\n"), 1);
    EXPECT_GE(countOf(err, "Error: Child Process[hostapp] Exit...\n"), 1);
}

TEST(GuardAppUsage, FewerThanTwoArgumentsPrintUsage)
{
    Guard guard({"/bin/true"}, {});
    EXPECT_EQ(guard.Wait(), 255);
    EXPECT_EQ(guard.Err(), "usage: ./guard_app app_file app_name\n");
}

}  // namespace
