// flashtype run as a program over prepared partition lists.
#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>

#include <string>
#include <vector>

#include "zk_test.h"

namespace {

const std::string kFlashType = std::string(ZK_BINARY_DIR) + "/tools/flashtype/flashtype";

// A kernel partition list with `n` partitions, as /proc/mtd shows it.
std::string mtdList(int n)
{
    std::string text = "dev:    size   erasesize  name\n";
    for (int i = 0; i < n; ++i) {
        char line[96];
        snprintf(line, sizeof line, "mtd%d: 00100000 00010000 \"part%d\"\n", i, i);
        text += line;
    }
    return text;
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct Case {
    const char *name;
    int partitions;        // -1: no /proc/mtd
    bool haveTmp;          // whether the list can be written at all
    bool staleFifteen;     // a 15-partition list left as /tmp/mtdinfo by someone else
    int status;
    const char *output;    // start of what it prints
};

TEST(FlashType, ExitStatusFollowsThePartitionCount)
{
    const Case cases[] = {
        {"fifteen", 15, true, false, 0, "MtdNum = 15 FlashType = 0\n"},
        {"fourteen", 14, true, false, 1, "MtdNum = 14 FlashType = 1\n"},
        {"sixteen", 16, true, false, 1, "MtdNum = 16 FlashType = 1\n"},
        {"no_proc_mtd", -1, true, false, 1, "MtdNum = 0 FlashType = 1\n"},
        {"stale_list_ignored", -1, true, true, 1, "MtdNum = 0 FlashType = 1\n"},
        {"list_not_writable", 15, false, false, 1, "fopen file /tmp/mtdinfo."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = zktest::Root() + "/" + c.name;
        zktest::MakeDirs(root + "/sim");
        if (c.haveTmp) zktest::MakeDirs(root + "/tmp");
        if (c.partitions >= 0) {
            ASSERT_TRUE(zktest::WriteFile(root + "/proc/mtd", mtdList(c.partitions)));
        }
        if (c.staleFifteen) {
            ASSERT_TRUE(zktest::WriteFile(root + "/tmp/mtdinfo", mtdList(15)));
        }
        std::vector<std::string> before = filesIn(root + "/tmp");

        std::string out;
        int status = zktest::Run("ZK_ROOT=" + root + " ZK_TIME_SCALE=0.01 " + kFlashType, &out);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.compare(0, strlen(c.output), c.output), 0) << out;
        // The probe's own list does not stay behind.
        EXPECT_EQ(filesIn(root + "/tmp"), before);
    }
}

}  // namespace
