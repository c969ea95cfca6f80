// The forwarding service adapters: the user adapters reach the user file
// and pass the user module's codes back; the resource adapter is the card's
// own record, which the JSON recovery file's MAC address comes from.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "Comm/parameter/parameter_json.h"
#include "Web/web_adapter.h"
#include "zk_test.h"

namespace {

// Resolves USER_FILE through zktest::RootPath, the same root the adapters wrote under, as the file
// reads below show.
std::string userFile() { return zktest::RootPath(USER_FILE); }

}  // namespace

TEST(WebAdapters, UserAdaptersReachTheUserFile)
{
    // The data directory is made first so the first registration can write the user file.
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    EXPECT_EQ(web_RegistUser("admin", "secret"), ZK_SUCCESS);
    EXPECT_EQ(zktest::ReadFile(userFile()), "admin:secret\n");
    // A duplicate name, or a one-character name, comes back as the user module's own code, with no
    // translation by the adapter.
    EXPECT_EQ(web_RegistUser("admin", "other"), ZK_ERR_USER_EXIST);
    EXPECT_EQ(web_RegistUser("a", "secret"), ZK_ERR_USER_LEN_ERROR);
    EXPECT_EQ(web_CheckUser("admin", "secret"), ZK_SUCCESS);
    // Passwords are compared case-sensitively: "Secret" does not match "secret".
    EXPECT_EQ(web_CheckUser("admin", "Secret"), ZK_ERR_USER_PWD_ERR);
    EXPECT_EQ(web_CheckUser("nobody", "secret"), ZK_ERR_USER_NOT_EXIST);

    EXPECT_EQ(web_ModifyPasswd("admin", "changed"), ZK_SUCCESS);
    // Changing the password rewrites the line, so the file still holds the single "name:password"
    // line.
    EXPECT_EQ(zktest::ReadFile(userFile()), "admin:changed\n");
    EXPECT_EQ(web_ModifyPasswd("nobody", "changed"), ZK_ERR_USER_NOT_EXIST);

    ST_USER_INFO table[USER_MAX_NUM] = {};
    u32 count = 0;
    // On success the table is filled and count set; a null table is refused with ZK_ERR_PARAMS.
    EXPECT_EQ(web_ShowUser(table, USER_MAX_NUM, &count), ZK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(table[0].u8UserName, "admin");
    EXPECT_EQ(web_ShowUser(nullptr, USER_MAX_NUM, &count), ZK_ERR_PARAMS);

    EXPECT_EQ(web_DelUser("admin"), ZK_SUCCESS);
    // Deleting the only user leaves the file's contents empty.
    EXPECT_EQ(zktest::ReadFile(userFile()), "");
    EXPECT_EQ(web_DelUser("admin"), ZK_ERR_USER_NOT_EXIST);
}

TEST(WebAdapters, ResourceAdapterIsTheOwnRecordTheRecoveryFileNames)
{
    zktest::MakeDirs(zktest::RootPath("/zelkor_data"));
    ASSERT_NE(Web_GetResourceHandle(), nullptr);
    // The web's handle is the same pointer as the card's own record, so the MAC set below is the
    // one the web sees.
    EXPECT_EQ(Web_GetResourceHandle(), Resource_getSelfHandle());
    const u8 mac[6] = {0x02, 0x00, 0x5E, 0x1A, 0x2B, 0xFC};
    Resource_SetSelfMac(mac);
    ASSERT_EQ(DATA_Save(), 0);
    // DATA_Save writes the JSON recovery file; the MAC is stored under TsipOutputParams as
    // colon-separated upper-case hex, with 0x5E becoming "5E" and 0xFC "FC".
    cJSON *root = cJSON_Parse(zktest::ReadFile(zktest::RootPath(PARAMS_JSON_FILE)).c_str());
    ASSERT_NE(root, nullptr);
    const cJSON *section = cJSON_GetObjectItemCaseSensitive(root, "TsipOutputParams");
    const cJSON *text = cJSON_GetObjectItemCaseSensitive(section, "mac");
    ASSERT_TRUE(cJSON_IsString(text));
    EXPECT_STREQ(text->valuestring, "02:00:5E:1A:2B:FC");
    cJSON_Delete(root);
}
