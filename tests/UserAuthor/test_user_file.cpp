// The user file: what the operations accept and refuse, how the file is
// read back, and that listing users changes nothing.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common/user/user.h"
#include "chassis_sim.h"
#include "zk_test.h"

namespace {

// The user file's card path under the test root.
std::string userFile() { return zktest::RootPath(USER_FILE); }

class UserFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
        // Every test starts without a user file; unlink failing when it is absent does no harm.
        unlink(userFile().c_str());
    }
};

}  // namespace

// Without a file, loading succeeds with no users, and the first add creates the file as one
// "name:password" line.
TEST_F(UserFile, FirstUserOfACardWithoutUserFile)
{
    ASSERT_FALSE(zktest::FileExists(userFile()));
    EXPECT_EQ(user_LoadUser(), ZK_SUCCESS);
    EXPECT_EQ(user_CheckUser("admin", "secret"), ZK_ERR_USER_NOT_EXIST);
    EXPECT_EQ(user_AddUser("admin", "secret"), ZK_SUCCESS);
    EXPECT_EQ(zktest::ReadFile(userFile()), "admin:secret\n");
    EXPECT_EQ(user_CheckUser("admin", "secret"), ZK_SUCCESS);
    EXPECT_EQ(user_CheckUser("admin", "Secret"), ZK_ERR_USER_PWD_ERR);
    // Names and passwords are compared case by case: "Admin" is another user and "Secret" another
    // password.
    EXPECT_EQ(user_CheckUser("Admin", "secret"), ZK_ERR_USER_NOT_EXIST);
    EXPECT_EQ(user_AddUser("admin", "other"), ZK_ERR_USER_EXIST);
}

// Names take 2 to 20 characters and passwords at least 2, and colons, line breaks and blanks are
// refused; only the last case is written.
TEST_F(UserFile, LengthsAndTheTenthUser)
{
    const std::string name20(20, 'n'), name21(21, 'n');
    struct Case {
        const char *what;
        const char *name;
        const char *passwd;
        zkErrCode add;
    };
    const Case cases[] = {
        {"21-character name", name21.c_str(), "pw", ZK_ERR_USER_LEN_ERROR},
        {"1-character password", "bob", "p", ZK_ERR_USER_LEN_ERROR},
        {"1-character name", "b", "pw", ZK_ERR_USER_LEN_ERROR},
        {"null name", nullptr, "pw", ZK_ERR_USER_LEN_ERROR},
        {"null password", "bob", nullptr, ZK_ERR_USER_LEN_ERROR},
        // Text that would not come back from the file as it went in.
        {"name with a colon", "a:b", "pw", ZK_ERR_USER_LEN_ERROR},
        {"name with a line of its own", "x\nroot", "pw", ZK_ERR_USER_LEN_ERROR},
        {"password with a line of its own", "eve", "pw\nroot:pw", ZK_ERR_USER_LEN_ERROR},
        {"password with a blank", "eve", "two words", ZK_ERR_USER_LEN_ERROR},
        {"20-character name, 2-character password", name20.c_str(), "pw", ZK_SUCCESS},
    };
    for (const Case &c : cases) EXPECT_EQ(user_AddUser(c.name, c.passwd), c.add) << c.what;
    EXPECT_EQ(zktest::ReadFile(userFile()), name20 + ":pw\n");

    // The 20-character user plus users 1 to 9 make 10, the full table.
    for (int i = 1; i < 10; ++i) ASSERT_EQ(user_AddUser(("user" + std::to_string(i)).c_str(), "pw"), ZK_SUCCESS);
    EXPECT_EQ(user_AddUser("eleventh", "pw"), ZK_ERR_USER_FULL);
    EXPECT_EQ(zktest::ReadLines(userFile()).size(), 10u);
    // Deleting one makes room; the file is read back without it.
    EXPECT_EQ(user_DelUser("user3"), ZK_SUCCESS);
    EXPECT_EQ(user_FindUser("user3"), -1);
    EXPECT_EQ(user_AddUser("eleventh", "pw"), ZK_SUCCESS);
    // After user3 is deleted, the new user takes index 9, the last place.
    EXPECT_EQ(user_FindUser("eleventh"), 9);
    EXPECT_EQ(user_DelUser("nobody"), ZK_ERR_USER_NOT_EXIST);
}

TEST_F(UserFile, LinesAsTheFileHoldsThem)
{
    const std::string longName(25, 'L');
    // Lines without a colon, with a 25-character name or with a 300-character password are
    // skipped; carol's password is read past its leading blanks up to the next blank.
    zktest::WriteFile(userFile(), "a:b\n"
                                  "no colon here\n"
                                  "carol:  pass1 trailing\n" +
                                      longName + ":pw\n" + "dave:" + std::string(300, 'x') + "\n" + "erin:pw2\n");
    ASSERT_EQ(user_LoadUser(), ZK_SUCCESS);
    ST_USER_INFO table[USER_MAX_NUM];
    u32 count = 0;
    ASSERT_EQ(user_ShowUser(table, USER_MAX_NUM, &count), ZK_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(table[0].u8UserName, "a");
    EXPECT_STREQ(table[0].u8UserPasswd, "b");
    EXPECT_STREQ(table[1].u8UserName, "carol");
    EXPECT_STREQ(table[1].u8UserPasswd, "pass1");
    EXPECT_STREQ(table[2].u8UserName, "erin");
    // The one-letter user is loaded, yet check and change refuse its lengths.
    EXPECT_EQ(user_FindUser("a"), 0);
    EXPECT_EQ(user_CheckUser("a", "b"), ZK_ERR_USER_LEN_ERROR);
    EXPECT_EQ(user_ModifyUser("a", "bb"), ZK_ERR_USER_LEN_ERROR);
    EXPECT_EQ(user_CheckUser("carol", "pass1"), ZK_SUCCESS);
    EXPECT_EQ(user_ModifyUser("carol", "pass2"), ZK_SUCCESS);
    EXPECT_EQ(user_CheckUser("carol", "pass2"), ZK_SUCCESS);
    EXPECT_EQ(user_ModifyUser("zed", "pass2"), ZK_ERR_USER_NOT_EXIST);
}

TEST_F(UserFile, ListingWritesNothingAndChecksItsTable)
{
    ST_USER_INFO table[USER_MAX_NUM];
    // 99 shows that the count is overwritten even when there are no users.
    u32 count = 99;
    EXPECT_EQ(user_ShowUser(table, USER_MAX_NUM, &count), ZK_SUCCESS);
    EXPECT_EQ(count, 0u);
    // Listing without a file creates none.
    EXPECT_FALSE(zktest::FileExists(userFile()));

    const std::string text = "ann:pw1\nbob:pw2\n\n";  // a blank line the saver would drop
    zktest::WriteFile(userFile(), text);
    struct stat before;
    ASSERT_EQ(stat(userFile().c_str(), &before), 0);
    // Room for exactly the users there are: nothing beyond is written.
    ST_USER_INFO two[3];
    // The 0x5A filling shows any write past the two entries.
    memset(two, 0x5A, sizeof two);
    EXPECT_EQ(user_ShowUser(two, 2, &count), ZK_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(two[1].u8UserName, "bob");
    EXPECT_EQ(two[2].u8UserName[0], 0x5A);
    // Room for 1 entry while the file holds 2 users is a parameter fault.
    EXPECT_EQ(user_ShowUser(table, 1, &count), ZK_ERR_PARAMS);
    EXPECT_EQ(user_ShowUser(nullptr, USER_MAX_NUM, &count), ZK_ERR_PARAMS);
    struct stat after;
    ASSERT_EQ(stat(userFile().c_str(), &after), 0);
    EXPECT_EQ(zktest::ReadFile(userFile()), text);
    // Same content and same inode: the file was neither rewritten nor replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UserFile, PasswordsStayOutOfTheLog)
{
    chassistest::LogRecorder log;
    zktest::WriteFile(userFile(), "ann:TopSecret1\n");
    ASSERT_EQ(user_LoadUser(), ZK_SUCCESS);
    // Loading logs each name and never the password.
    EXPECT_TRUE(log.Contains("Name = ann"));
    EXPECT_FALSE(log.Contains("TopSecret1"));
}

TEST_F(UserFile, UnreadableFileIsAnError)
{
    // A directory where the file should be cannot be read as one.
    zktest::MakeDirs(userFile());
    EXPECT_EQ(user_AddUser("admin", "secret"), ZK_ERR_USER_OPEN_FILE_ERROR);
    EXPECT_EQ(user_CheckUser("admin", "secret"), ZK_ERR_USER_OPEN_FILE_ERROR);
    // The directory is removed so later tests can create the file.
    rmdir(userFile().c_str());
}
