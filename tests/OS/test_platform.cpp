#include <gtest/gtest.h>

#include "OS/zk_platform.h"
#include "zk_test.h"

TEST(Platform, PathsGoUnderRoot)
{
    EXPECT_EQ(ZK_Path("/zelkor_data/KV_QV_4.conf"), zktest::Root() + "/zelkor_data/KV_QV_4.conf");
    EXPECT_EQ(ZK_Path(zktest::Root() + "/x"), zktest::Root() + "/x");
    EXPECT_EQ(ZK_Path("relative"), "relative");
}
