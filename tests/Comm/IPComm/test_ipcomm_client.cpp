// The card's IPComm client against the simulated back board in its own
// network namespace: packet splitting, retry budgets, replies that do not
// accept, refusals before any connect, and the records it sends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Comm/UartComm/UartComm.h"
#include "MNG/bmn.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// Retry pauses and receive deadlines of the card, halved: a reply is awaited
// 2.5 s (a serial one 250 ms), far longer than the simulated back board takes
// to answer on a loaded machine.
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.5", 1), true);

std::string sequence(int cmd, const std::vector<std::string> &actions)
{
    std::string list;
    for (const auto &a : actions) list += (list.empty() ? "\"" : ", \"") + a + "\"";
    return "[{\"cmd\": " + std::to_string(cmd) + ", \"sequence\": [" + list + "]}]";
}

std::vector<u8> payload(size_t n)
{
    std::vector<u8> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = (u8)(i * 31 + 7);
    return p;
}

class IPCommClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        Status_SetSlotID(4);
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
    }

    void StartBackBoard(bool uart = false, bool tcp = true)
    {
        m_bb.reset(new BackBoard(m_net.get(), uart, "", tcp));
        ASSERT_TRUE(m_bb->Ready());
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

TEST_F(IPCommClient, PayloadsAreCutIntoPacketsOf1400Bytes)
{
    StartBackBoard();
    struct Case {
        size_t size;
        std::vector<u32> packets;
    };
    const Case cases[] = {{5, {5}}, {1400, {1400}}, {1401, {1400, 1}}, {2800, {1400, 1400}}, {3001, {1400, 1400, 201}}};
    for (const Case &c : cases) {
        size_t before = m_bb->FramesOf(IPCOMM_SEND_DATA).size();
        std::vector<u8> data = payload(c.size);
        ASSERT_EQ(IPComm_SendData(kBackBoardAddr, IPCOMM_SEND_DATA, data.data(), (u32)data.size()), ZK_SUCCESS)
            << c.size;
        std::vector<PeerFrame> frames = m_bb->FramesOf(IPCOMM_SEND_DATA);
        frames.erase(frames.begin(), frames.begin() + before);
        ASSERT_EQ(frames.size(), c.packets.size()) << c.size;
        std::vector<u8> joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(frames[i].ok) << c.size;
            EXPECT_TRUE(frames[i].padZero) << c.size;
            EXPECT_EQ(frames[i].slot, 4);
            EXPECT_EQ(frames[i].cur, i) << c.size;
            EXPECT_EQ(frames[i].total, c.packets.size()) << c.size;
            EXPECT_EQ(frames[i].len, c.packets[i]) << c.size;
            joined.insert(joined.end(), frames[i].data.begin(), frames[i].data.end());
        }
        EXPECT_EQ(joined, data) << c.size;
    }
    // Nothing to send is no frame at all.
    u8 none = 0;
    EXPECT_EQ(IPComm_SendData(kBackBoardAddr, IPCOMM_SEND_DATA, &none, 0), ZK_SUCCESS);
    EXPECT_EQ(IPComm_SendData(kBackBoardAddr, IPCOMM_SEND_DATA, nullptr, 5), ZK_ERR_PARAMS);
    SleepMs(100);
    EXPECT_EQ(m_bb->FramesOf(IPCOMM_SEND_DATA).size(), 1u + 1 + 2 + 2 + 3);
}

TEST_F(IPCommClient, CommandRetryBudgetIsFourAttempts)
{
    StartBackBoard();
    struct Case {
        std::vector<std::string> answers;
        zkErrCode expected;
        size_t frames;
    };
    const Case cases[] = {
        {{}, ZK_SUCCESS, 1},
        {{"data_error", "data_error", "data_error"}, ZK_SUCCESS, 4},
        {{"data_error", "data_error", "data_error", "data_error"}, ZK_ERR_IPCOMM_TIME_OUT, 4},
        // Replies that do not accept count as failures too.
        {{"bad_crc"}, ZK_SUCCESS, 2},
        {{"close"}, ZK_SUCCESS, 2},
        {{"silent"}, ZK_SUCCESS, 2},
    };
    for (const Case &c : cases) {
        m_bb->SetPolicies(sequence(IPCOMM_SEND_DONE_FLAG, c.answers));
        size_t before = m_bb->FramesOf(IPCOMM_SEND_DONE_FLAG).size();
        EXPECT_EQ(IPComm_SendCmd(kBackBoardAddr, IPCOMM_SEND_DONE_FLAG), c.expected) << c.answers.size();
        std::vector<PeerFrame> frames = m_bb->FramesOf(IPCOMM_SEND_DONE_FLAG);
        EXPECT_EQ(frames.size() - before, c.frames) << (c.answers.empty() ? "" : c.answers[0]);
        for (size_t i = before; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].len, 0u);
            EXPECT_EQ(frames[i].cur, 0u);
            EXPECT_EQ(frames[i].total, 1u);
        }
    }
}

// Packet 0 fails twice, packet 1 twice: the fourth failure spends the
// budget of the whole call and packet 2 is never sent.
TEST_F(IPCommClient, DataRetryBudgetIsSharedByAllPackets)
{
    StartBackBoard();
    m_bb->SetPolicies(sequence(IPCOMM_SEND_DATA, {"data_error", "data_error", "ack", "data_error", "data_error"}));
    std::vector<u8> data = payload(3000);
    EXPECT_EQ(IPComm_SendData(kBackBoardAddr, IPCOMM_SEND_DATA, data.data(), (u32)data.size()),
              ZK_ERR_IPCOMM_TIME_OUT);
    std::vector<u32> sent;
    for (const auto &f : m_bb->FramesOf(IPCOMM_SEND_DATA)) sent.push_back(f.cur);
    EXPECT_EQ(sent, (std::vector<u32>{0, 0, 0, 1, 1}));

    // Three repetitions spread over the packets still end well.
    m_bb->SetPolicies(sequence(IPCOMM_SEND_DATA, {"data_error", "ack", "data_error", "ack", "data_error"}));
    size_t before = m_bb->FramesOf(IPCOMM_SEND_DATA).size();
    EXPECT_EQ(IPComm_SendData(kBackBoardAddr, IPCOMM_SEND_DATA, data.data(), (u32)data.size()), ZK_SUCCESS);
    EXPECT_EQ(m_bb->FramesOf(IPCOMM_SEND_DATA).size() - before, 6u);
}

// Frames to no address, to the card itself or to a slot that does not exist
// are refused before any connection is made.
TEST_F(IPCommClient, RefusedPeersAreNeverConnected)
{
    StartBackBoard();
    u8 byte = 1;
    EXPECT_EQ(IPComm_SendCmd(0, IPCOMM_SEND_DONE_FLAG), ZK_ERR_SOCKET_CONNECT_FAIL);
    EXPECT_EQ(IPComm_SendData(kCardAddr, IPCOMM_SEND_DATA, &byte, 1), ZK_ERR_SOCKET_CONNECT_FAIL);
    EXPECT_EQ(IPComm_SendCmd2Slot(17, IPCOMM_SEND_DONE_FLAG), ZK_ERR_PARAMS);
    EXPECT_EQ(IPComm_SendData2Slot(17, IPCOMM_SEND_DATA, &byte, 1), ZK_ERR_PARAMS);
    EXPECT_EQ(IPComm_SendData2Slot(16, IPCOMM_SEND_DATA, nullptr, 1), ZK_ERR_PARAMS);
    // Slot 5 has no address yet.
    EXPECT_EQ(IPComm_SendData2Slot(5, IPCOMM_SEND_DATA, &byte, 1), ZK_ERR_SOCKET_CONNECT_FAIL);
    SleepMs(100);
    EXPECT_TRUE(m_bb->Frames().empty());
    // The back board by its slot is reached.
    EXPECT_EQ(IPComm_SendData2Slot(16, IPCOMM_SEND_DATA, &byte, 1), ZK_SUCCESS);
    EXPECT_EQ(m_bb->Frames().size(), 1u);
}

TEST_F(IPCommClient, UnreachablePeersEndTheCallAtOnce)
{
    LogRecorder log;
    // No back board listens: the connection is refused.
    EXPECT_EQ(IPComm_SendCmd(kBackBoardAddr, IPCOMM_SEND_DONE_FLAG), ZK_ERR_SOCKET_CONNECT_FAIL);
    // Nobody has this address: the connect times out.
    EXPECT_EQ(IPComm_SendCmd(IpValue("198.51.100.77"), IPCOMM_SEND_DONE_FLAG), ZK_ERR_SOCKET_CONNECT_FAIL);
    // Each call gave up at its first connection: none was tried again.
    EXPECT_EQ(log.Count("IP communication socket connect failed"), 2u);
}

// 21 sends about a second apart (each a call with its own four attempts),
// then the last error code over the serial line.
TEST_F(IPCommClient, ResourceRecordIsRepeatedThenReportedOverTheSerialLine)
{
    StartBackBoard(true);
    ASSERT_EQ(UartComm_init(), 0);
    m_bb->SetPolicies("[{\"cmd\": 257, \"action\": \"data_error\"}]");
    Status_SetIPReqflag(true);
    EXPECT_EQ(IPComm_SendResToBackBoard(), ZK_SUCCESS);
    std::vector<PeerFrame> frames = m_bb->FramesOf(IPCOMM_SEND_RESOUR);
    EXPECT_EQ(frames.size(), 21u * 4);
    for (const auto &f : frames) EXPECT_EQ(f.len, 1024u);
    std::vector<UartRequest> uart = m_bb->UartRequests();
    ASSERT_EQ(uart.size(), 1u);
    EXPECT_EQ(uart[0].code, UARTCOMM_REQ_EXCEPT_CMD);
    EXPECT_EQ(uart[0].slot, 4);
    EXPECT_EQ(ToHex(uart[0].data.data(), uart[0].data.size()), "04060000");  // 1540, little-endian
}

TEST_F(IPCommClient, ResourceRecordToAnAbsentBackBoard)
{
    StartBackBoard(true, false);
    ASSERT_EQ(UartComm_init(), 0);
    Status_SetIPReqflag(true);
    EXPECT_EQ(IPComm_SendResToBackBoard(), ZK_SUCCESS);
    std::vector<UartRequest> uart = m_bb->UartRequests();
    ASSERT_EQ(uart.size(), 1u);
    EXPECT_EQ(uart[0].code, UARTCOMM_REQ_EXCEPT_CMD);
    EXPECT_EQ(ToHex(uart[0].data.data(), uart[0].data.size()), "03060000");  // 1539
}

TEST_F(IPCommClient, ProgressRecordGoesOutOnlyOnANewStep)
{
    StartBackBoard();
    Resource_Init();
    FTP_UpgradeProfileInit();
    UpgradeProFlag.u8CurUpgradeProFlag = 3;
    u8 last = 0;
    EXPECT_EQ(IPComm_SendUpProFlagToBackBoard(&last), ZK_SUCCESS);
    EXPECT_EQ(last, 3);
    std::vector<PeerFrame> frames = m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE);
    ASSERT_EQ(frames.size(), 9u);
    std::string out;
    zktest::Run("/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/peers/chassis_proto.py decode-progress " +
                    ToHex(frames[0].data.data(), frames[0].data.size()),
                &out);
    cJSON *p = cJSON_Parse(out.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(NumberField(p, "u8SlotID"), 4);
    EXPECT_EQ(NumberField(p, "u16CMD"), 3847);
    EXPECT_EQ(NumberField(p, "u8CurUpgradeProFlag"), 3);
    EXPECT_EQ(NumberField(p, "u8SumUpgradeProFlag"), 9);
    EXPECT_EQ(NumberField(p, "u8CommStatusFlag"), 1);
    cJSON_Delete(p);
    EXPECT_EQ(IPComm_SendUpProFlagToBackBoard(&last), ZK_SUCCESS);
    SleepMs(100);
    EXPECT_EQ(m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE).size(), 9u);
}

TEST_F(IPCommClient, RebootIsAskedOfTheBackBoardFirst)
{
    StartBackBoard();
    m_bb->SetPolicies("[{\"cmd\": 3842, \"action\": \"data_error\"}]");
    zktest::ClearJournal();
    EXPECT_EQ(BMN_SubBoardReboot(), ZK_ERR_FAILURE);
    EXPECT_EQ(m_bb->FramesOf(IPCOMM_REQ_REBOOT).size(), 3u);
    for (const auto &line : zktest::JournalLines()) EXPECT_NE(line, "reboot");

    m_bb->SetPolicies("[]");
    EXPECT_EQ(BMN_SubBoardReboot(), ZK_SUCCESS);
    std::vector<std::string> journal = zktest::JournalLines();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "reboot");
}

TEST_F(IPCommClient, RebootWithoutABackBoardKeepsTheCardUp)
{
    zktest::ClearJournal();
    EXPECT_EQ(BMN_SubBoardReboot(), ZK_ERR_SOCKET_CONNECT_FAIL);
    for (const auto &line : zktest::JournalLines()) EXPECT_NE(line, "reboot");
}
