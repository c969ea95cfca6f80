#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "OS/zk_file.h"
#include "zk_test.h"

TEST(ReplaceFile, NewContentReplacesOldByRename)
{
    const std::string path = zktest::RootPath("/zelkor_data/a.json");
    zktest::WriteFile(path, "old");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // A hard link keeps the old inode: the old file is never rewritten in place.
    const std::string keep = zktest::RootPath("/zelkor_data/kept");
    ASSERT_EQ(link(path.c_str(), keep.c_str()), 0);
    bool opened = false;
    EXPECT_EQ(ZK_ReplaceFile(path, "new content", 11, &opened), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(zktest::ReadFile(path), "new content");
    EXPECT_EQ(zktest::ReadFile(keep), "old");
    EXPECT_FALSE(zktest::FileExists(path + ".tmp"));
}

TEST(ReplaceFile, FailureKeepsTheOldFile)
{
    const std::string path = zktest::RootPath("/zelkor_data/b.conf");
    zktest::WriteFile(path, "good");
    // No room for the new file: the write fails, the old one stays whole.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, tiny = {4, 4};
    getrlimit(RLIMIT_FSIZE, &old);
    setrlimit(RLIMIT_FSIZE, &tiny);
    int err = ZK_ReplaceFile(path, "much longer than four bytes", 27);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(err, 0);
    EXPECT_EQ(zktest::ReadFile(path), "good");
    EXPECT_FALSE(zktest::FileExists(path + ".tmp"));
    // A directory that does not exist: nothing could be opened.
    bool opened = true;
    EXPECT_NE(ZK_ReplaceFile(zktest::RootPath("/no/such/dir/c"), "x", 1, &opened), 0);
    EXPECT_FALSE(opened);
    EXPECT_EQ(ZK_ReplaceFile(path, nullptr, 3), EINVAL);
}

// A record the file has no room for leaves nothing of itself; the file-size
// limit cuts a write short as a full partition does.
TEST(AppendWhole, ARecordWithoutRoomLeavesNoPart)
{
    const std::string path = zktest::RootPath("/zelkor_data/log/records");
    zktest::MakeDirs(zktest::RootPath("/zelkor_data/log"));
    zktest::WriteFile(path, "one\n");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, limit = {10, 10};
    getrlimit(RLIMIT_FSIZE, &old);
    limit.rlim_max = old.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool fits = ZK_AppendWhole(fd, "two\n", 4);                      // to 8 bytes
    const bool cut = ZK_AppendWhole(fd, "three\n", 6);                     // 2 of 6 would fit
    const int cutErr = errno;
    const bool atEdge = ZK_AppendWhole(fd, "x\n", 2);                      // exactly to the limit
    const bool beyond = ZK_AppendWhole(fd, "y\n", 2);                      // nothing fits
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(fits);
    EXPECT_FALSE(cut);
    EXPECT_EQ(cutErr, EFBIG);
    EXPECT_TRUE(atEdge);
    EXPECT_FALSE(beyond);
    EXPECT_EQ(zktest::ReadFile(path), "one\ntwo\nx\n");
    // With room again the next record follows the last whole one.
    EXPECT_TRUE(ZK_AppendWhole(fd, "three\n", 6));
    close(fd);
    EXPECT_EQ(zktest::ReadFile(path), "one\ntwo\nx\nthree\n");
}
