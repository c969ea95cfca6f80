// hostapp's module dialogues and another program (modupgrade) never drive
// the module lines at once: a dialogue waits for the lines' lock file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Encoder/Oxbin/oxbin_uart.h"
#include "OS/line_lock.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// Another program holding the lock file, as modupgrade does for its run.
pid_t holdLockElsewhere(const std::string &path, const std::string &ready)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/python3", "python3", "-c",
              "import fcntl, sys, time\n"
              "f = open(sys.argv[1], 'a')\n"
              "fcntl.flock(f, fcntl.LOCK_EX)\n"
              "open(sys.argv[2], 'w').close()\n"
              "time.sleep(60)\n",
              path.c_str(), ready.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500 && !zktest::FileExists(ready); ++i) usleep(10000);
    return pid;
}

}  // namespace

TEST(OxbinLineLock, DialogueWaitsForAnotherProgram)
{
    const std::string path = ZK_Path(ZK_MODULE_LINE_LOCK_FILE);
    zktest::MakeDirs(path.substr(0, path.rfind('/')));
    // Free lines: the dialogue takes the file lock and gives it back.
    ASSERT_EQ(oxbin_DialogueTryLock(100), 0);
    EXPECT_EQ(ModuleLineLock().Depth(), 1u);
    EXPECT_EQ(oxbin_DialogueUnlock(), 0);
    EXPECT_EQ(ModuleLineLock().Depth(), 0u);

    pid_t other = holdLockElsewhere(path, zktest::RootPath("/held"));
    ASSERT_GT(other, 0);
    ASSERT_TRUE(zktest::FileExists(zktest::RootPath("/held")));
    // While the other program holds the lines a bounded try gives up, and
    // leaves hostapp's own dialogue lock free for the next one.
    EXPECT_EQ(oxbin_DialogueTryLock(200), -1);
    EXPECT_EQ(ModuleLineLock().Depth(), 0u);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    // Once it is gone the lines are ours again.
    EXPECT_EQ(oxbin_DialogueTryLock(1000), 0);
    EXPECT_EQ(oxbin_DialogueUnlock(), 0);
}
