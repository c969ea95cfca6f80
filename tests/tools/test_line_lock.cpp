// The module lines' lock between two programs: this test process and a
// forked one with a lock object (and open file) of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "OS/line_lock.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// In a second process: tries the lock for `waitMs`; its exit status is Take's result + 1.
int otherProgramTakes(u32 waitMs)
{
    // The child opens its own LineLock on the same file, so it contends with this process's
    // ModuleLineLock the way a separate program would. Take's result is shifted up by one because
    // an exit status cannot be negative, so -1 leaves as 0 and 1 leaves as 2.
    pid_t pid = fork();
    if (pid == 0) {
        LineLock other(ZK_MODULE_LINE_LOCK_FILE);
        _exit(other.Take(waitMs) + 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -99, which none of the expected results equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) - 1 : -99;
}

TEST(LineLock, AnotherProgramWaitsUntilTheLastNestedGive)
{
    LineLock &lock = ModuleLineLock();
    EXPECT_EQ(otherProgramTakes(20), 0) << "free at first";

    // Two nested Takes raise the depth to 2. From then on the other process's 20 ms try returns 1,
    // and it keeps returning 1 until the second Give brings the depth back to zero.
    ASSERT_EQ(lock.Take(), 0);
    ASSERT_EQ(lock.Take(), 0);
    EXPECT_EQ(lock.Depth(), 2u);
    EXPECT_EQ(otherProgramTakes(20), 1);
    EXPECT_EQ(lock.Give(), 0);
    EXPECT_EQ(otherProgramTakes(20), 1) << "still held once";
    EXPECT_EQ(lock.Give(), 0);
    EXPECT_EQ(otherProgramTakes(20), 0);
    EXPECT_EQ(lock.Give(), -1) << "nothing left to give";
    EXPECT_TRUE(zktest::FileExists(zktest::RootPath(ZK_MODULE_LINE_LOCK_FILE)));
}

TEST(LineLock, WaitWithoutLimitEndsWhenTheHolderGives)
{
    // held tells this process that the child owns the lock. release tells the child to write the
    // marker and let go, so the marker exists before the lock is free.
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string marker = zktest::RootPath("/released");
    pid_t holder = fork();
    if (holder == 0) {
        LineLock other(ZK_MODULE_LINE_LOCK_FILE);
        if (other.Take() != 0) _exit(2);
        char c = 'h';
        if (write(held[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(2);
        zktest::WriteFile(marker, "x");
        other.Give();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);

    std::atomic<int> result{-9};
    std::atomic<bool> markerSeen{false};
    std::thread waiter([&] {
        result = ModuleLineLock().Take();
        markerSeen = zktest::FileExists(marker);
    });
    ASSERT_EQ(write(release[1], "r", 1), 1);
    waiter.join();
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(markerSeen.load()) << "taken only after the holder let go";
    ModuleLineLock().Give();
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

// The symlink's target does not exist. Take must refuse the link with -1 rather than create the
// target through it, and with nothing taken Give returns -1.
TEST(LineLock, ALinkPlantedAtTheLockNameIsNotFollowed)
{
    const std::string path = zktest::RootPath("/var/lock/planted.lock");
    zktest::MakeDirs(zktest::RootPath("/var/lock"));
    ASSERT_EQ(symlink(zktest::RootPath("/victim").c_str(), path.c_str()), 0);
    LineLock lock("/var/lock/planted.lock");
    EXPECT_EQ(lock.Take(0), -1);
    EXPECT_FALSE(zktest::FileExists(zktest::RootPath("/victim")));
    EXPECT_EQ(lock.Give(), -1);
}

}  // namespace
