// The per-slot rights: what a rights message grants and withdraws, who is
// the super user, and the message as the back board sends it over IPComm,
// also split over several packets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "StatusProcess/status.h"
#include "UserAuthor/user_author.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// The pieces of a message go out in separate runs of the simulated back
// board, which a busy machine can space by seconds: the card's 30 s of
// reassembly patience are 15 s here.
const bool s_env = (setenv("ZK_TIME_SCALE", "0.5", 1), true);

std::string right(long id, const char *view, const char *modify)
{
    std::string r = "{\"AuthorityId\": " + std::to_string(id);
    if (view != nullptr) r += std::string(", \"ViewEnable\": ") + view;
    if (modify != nullptr) r += std::string(", \"ModifyEnable\": ") + modify;
    return r + "}";
}

std::string message(const std::string &name, const std::vector<std::string> &rights)
{
    std::string list;
    for (const auto &r : rights) list += (list.empty() ? "" : ", ") + r;
    return "{\"data\": [{\"UserName\": \"" + name + "\", \"Authoritylist\": [" + list + "]}]}";
}

stAccessModifyEn entry(u32 index)
{
    stAccessModifyEn e{};
    EXPECT_TRUE(ZKUser_GetAuthority(index, &e));
    return e;
}

}  // namespace

TEST(UserRights, EachMessageAloneAfterStartUp)
{
    Status_SetSlotID(3);  // rights of this card: ids 768 to 1023
    const std::string m768 = message("op", {right(768, "1", "1")});
    struct Case {
        const char *what;
        std::string text;
        bool null;
        u32 result;
        u32 modify;
    };
    const Case cases[] = {
        {"own board-level id with view and modify", m768, false, 0, 1},
        {"modify without view", message("op", {right(768, nullptr, "1")}), false, 0, 0},
        {"modify 0", message("op", {right(768, "1", "0")}), false, 0, 0},
        {"empty data", "{\"data\": []}", false, 0, 0},
        {"another slot's board-level id", message("op", {right(512, "1", "1")}), false, 0, 0},
        {"id of the next slot", message("op", {right(1024, "1", "1")}), false, 0, 0},
        {"id that is no whole number", message("op", {right(768, "1", "1").replace(16, 3, "768.5")}), false, 0, 0},
        {"rights as text", "{\"data\": [{\"Authoritylist\": [{\"AuthorityId\": \"768\", \"ViewEnable\": 1, "
                           "\"ModifyEnable\": 1}]}]}",
         false, 0, 0},
        {"not JSON", m768.substr(0, m768.size() / 2), false, 1, 0},
        {"no data", "{\"Authoritylist\": []}", false, 255, 0},
        {"data that is no list", "{\"data\": {}}", false, 255, 0},
        {"no text", "", true, 1, 0},
    };
    for (const Case &c : cases) {
        ZKUser_InitUserAuthority();
        ASSERT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 1u);
        EXPECT_EQ(ZKUser_RecvUserAuthority(c.null ? nullptr : c.text.c_str()), c.result) << c.what;
        EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), c.modify) << c.what;
        EXPECT_EQ(ZKUser_GetLastModifyAuthority(), c.modify) << c.what;
    }
}

TEST(UserRights, EntriesNamedAndNotNamed)
{
    Status_SetSlotID(3);
    ZKUser_InitUserAuthority();
    stAccessModifyEn e = entry(200);
    EXPECT_EQ(e.u16AuthorityId, 0x0101);
    EXPECT_EQ(e.u8ViewEnable, 1);
    EXPECT_EQ(e.u8ModifyEnable, 1);
    ASSERT_EQ(ZKUser_RecvUserAuthority(message("op", {right(768 + 7, "1", "0"), right(768 + 9, "0", nullptr),
                                                      right(-1, "1", "1"), right(768 + 256, "1", "1")})
                                           .c_str()),
              0u);
    e = entry(7);
    EXPECT_EQ(e.u16AuthorityId, 768 + 7);
    EXPECT_EQ(e.u8ViewEnable, 1);
    EXPECT_EQ(e.u8ModifyEnable, 0);
    e = entry(9);
    EXPECT_EQ(e.u16AuthorityId, 768 + 9);
    EXPECT_EQ(e.u8ViewEnable, 0);
    EXPECT_EQ(e.u8ModifyEnable, 0xFF);
    // What the message does not name is withdrawn.
    for (u32 i : {0u, 8u, 255u}) {
        e = entry(i);
        EXPECT_EQ(e.u16AuthorityId, 0xFFFF) << i;
        EXPECT_EQ(e.u8ModifyEnable, 0xFF) << i;
    }
    stAccessModifyEn none;
    EXPECT_FALSE(ZKUser_GetAuthority(256, &none));
}

TEST(UserRights, SuperUserIsTheLastNamedUser)
{
    ZKUser_SetAverageUser();
    EXPECT_EQ(ZKUser_RecvUserAuthority("{\"data\": [{\"UserName\": \"bob\"}, {\"UserName\": \"ruvex\"}, {}]}"), 0u);
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_SUPER_USER);
    EXPECT_EQ(ZKUser_RecvUserAuthority("{\"data\": [{\"UserName\": \"ruvex\"}, {\"UserName\": \"bob\"}]}"), 0u);
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_AVERAGE_USER);
    EXPECT_EQ(ZKUser_SetUserIdentityByLoginInfo("ruvex"), 0u);
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_SUPER_USER);
    ZKUser_SetUserIdentityByLoginInfo("ruvex2");
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_AVERAGE_USER);
    ZKUser_SetUserIdentityByLoginInfo("Ruvex");
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_AVERAGE_USER);
    // A message that cannot be read changes no identity.
    ZKUser_SetSuperUser();
    ZKUser_RecvUserAuthority("{\"data\": [{\"UserName\": \"bob\"}");
    EXPECT_EQ(ZKUser_GetUserIdentity(), ZK_SUPER_USER);
}

namespace {

// The card's IPComm server in its namespace, the back board in its own.
class RightsOverIPComm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        Status_SetSlotID(4);
        Resource_Init();
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
        ASSERT_EQ(IPServer_Start(), ZK_SUCCESS);
        ASSERT_TRUE(WaitUntil(5000, [&] { return m_bb->PushReply(std::string("send --cmd 0 --to ") + kCardIp) == 2; }));
    }
    void TearDown() override
    {
        m_bb.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    // Packets `indexes` of `text` cut in `total` pieces; the reply of each.
    std::vector<int> send(const std::string &text, u32 total, const std::vector<u32> &indexes)
    {
        size_t piece = (text.size() + total - 1) / total;
        std::string batch;
        for (u32 i : indexes) {
            std::string part = text.substr(i * piece, piece);
            batch += std::string(batch.empty() ? "[" : ", ") + "{\"slot\": 16, \"cmd\": 524, \"cur\": " +
                     std::to_string(i) + ", \"total\": " + std::to_string(total) + ", \"hex\": \"" +
                     ToHex(part.data(), part.size()) + "\"}";
        }
        return m_bb->Batch(kCardIp, batch + "]");
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

TEST_F(RightsOverIPComm, SplitMessageIsAppliedWhenComplete)
{
    ZKUser_InitUserAuthority();
    const std::string grant = message("op", {right(1024, "1", "1"), right(1024 + 3, "1", "0")});
    // Pieces of a message are not a message: nothing changes before its end.
    EXPECT_EQ(send(grant, 3, {0, 1}), (std::vector<int>{1, 1}));
    EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 1u);
    EXPECT_EQ(entry(5).u8ModifyEnable, 1);
    EXPECT_EQ(send(grant, 3, {2}), (std::vector<int>{1}));
    EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 1u);
    EXPECT_EQ(entry(3).u8ModifyEnable, 0);
    EXPECT_EQ(entry(5).u8ModifyEnable, 0xFF);
    EXPECT_EQ(IPComm_FindTmpData(16, IPCOMM_USER_AUTHORITY_CONFIG), -1);

    // One packet alone denies; a message with a missing piece applies nothing.
    const std::string deny = message("op", {right(1024, "1", "0")});
    EXPECT_EQ(send(deny, 1, {0}), (std::vector<int>{1}));
    EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 0u);
    EXPECT_EQ(send(grant, 3, {0, 2}), (std::vector<int>{1, 2}));
    EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 0u);
    // The back board starts the message again: the last message counts.
    EXPECT_EQ(send(grant, 3, {0, 1, 2}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(ZKUser_GetUser_BoardLevel_ModifyAuthority(), 1u);
}
