// The card's IPComm server, driven by the simulated back board and slots from
// their own network namespaces: frame checks, reassembly, and what each
// command does on the card.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "TSProcess/tsp_dest.h"
#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "OS/zk_platform.h"
#include "CommonModules/System/system.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// Card time runs five times faster. A message that stops half-way is given
// up after 30 s of card time, 6 s here: far longer than the back board's
// pauses between packets on a loaded machine.
constexpr double kScale = 0.2;
const bool s_env = (setenv("ZK_TIME_SCALE", "0.2", 1), setenv("TZ", "UTC", 1), true);
// Waits for what the card does after its reply: generous, as they end as
// soon as it is done.
constexpr int kWaitMs = 20000;

std::string hexBytes(size_t n, u8 start)
{
    std::vector<u8> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (u8)(start + i);
    return ToHex(b.data(), b.size());
}

bool journalHas(const std::string &line)
{
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

class IPCommServer : public ::testing::Test {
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
        Status_SetIPReqflag(true);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
        ASSERT_EQ(IPServer_Start(), ZK_SUCCESS);
        // The server listens once a plain request is answered.
        ASSERT_TRUE(WaitUntil(5000, [&] { return Push("send --cmd 0") == 2; }));
    }

    // The server thread runs for the life of the process.
    void TearDown() override
    {
        m_bb.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    // A back-board client command against the card; the reply's command.
    int Push(const std::string &args) const { return m_bb->PushReply(args + " --to " + kCardIp); }
    std::vector<int> Batch(const std::string &json) const { return m_bb->Batch(kCardIp, json); }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

TEST_F(IPCommServer, RequestsThatFailTheChecksGetADataError)
{
    ASSERT_EQ(Push("send --cmd 513 --hex 0500"), 1);
    ASSERT_EQ(Status_GetSubBoardPlugStatus(), 5);
    std::string valid;
    zktest::Run("/usr/bin/python3 " + std::string(ZK_SOURCE_DIR) + "/sim/peers/chassis_proto.py build-ipcomm 16 513 ff00",
                &valid);
    while (!valid.empty() && valid.back() == '\n') valid.pop_back();
    struct Case {
        const char *name;
        std::string frame;  // an item of the peer's batch command
    };
    const Case cases[] = {
        {"19 bytes", "\"raw\": \"" + valid.substr(0, 38) + "\""},
        {"length field 1401", "\"cmd\": 513, \"hex\": \"ff00\", \"length\": 1401"},
        {"length field beyond the bytes sent", "\"cmd\": 513, \"hex\": \"ff00\", \"length\": 8"},
        {"bytes behind the frame", "\"raw\": \"" + valid + "00000000\""},
        {"CRC over the padding", "\"cmd\": 513, \"hex\": \"ff00\", \"fault\": \"crc_over_padding\""},
        {"wrong CRC", "\"cmd\": 513, \"hex\": \"ff00\", \"fault\": \"bad_crc\""},
        {"command 0", "\"cmd\": 0, \"hex\": \"ff00\""},
        {"unknown command", "\"cmd\": 999, \"hex\": \"ff00\""},
        {"plug bitmap of one byte", "\"cmd\": 513, \"hex\": \"ff\""},
        {"clock of three bytes", "\"cmd\": 3849, \"hex\": \"5f5e10\""},
        {"addresses of 19 bytes", "\"cmd\": 514, \"hex\": \"" + hexBytes(19, 1) + "\""},
        {"record of 1000 bytes", "\"cmd\": 257, \"hex\": \"" + hexBytes(1000, 0) + "\""},
        {"destination channel of two bytes", "\"cmd\": 2068, \"hex\": \"0100\""},
        {"clear of IP outputs without its channel words", "\"cmd\": 276, \"hex\": \"01000000\""},
        {"FTP upgrade without its size", "\"cmd\": 3843, \"hex\": \"0001\""},
    };
    std::string batch = "[";
    for (const Case &c : cases) batch += std::string(batch.size() > 1 ? ", " : "") + "{\"slot\": 16, " + c.frame + "}";
    std::vector<int> replies = Batch(batch + "]");
    ASSERT_EQ(replies.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], 2) << cases[i].name;
    // Also when the sender stops sending after its 19 bytes.
    EXPECT_EQ(Push("send --half-close --raw " + valid.substr(0, 38)), 2);
    EXPECT_EQ(Status_GetSubBoardPlugStatus(), 5);
    // A frame that arrives in two pieces is read whole.
    EXPECT_EQ(Push("send --cmd 513 --hex 0300 --split-at 10 --split-ms 20"), 1);
    EXPECT_EQ(Status_GetSubBoardPlugStatus(), 3);
}

TEST_F(IPCommServer, MultiPacketDescriptionsAreJoinedAndFreed)
{
    auto packet = [](u32 cur, const std::string &hex) {
        return "{\"cmd\": 261, \"cur\": " + std::to_string(cur) + ", \"total\": 3, \"hex\": \"" + hex + "\"}";
    };
    const std::string p0 = hexBytes(1400, 0), p1 = hexBytes(1400, 100), p2 = hexBytes(10, 200);
    // The repeated packet 1 is answered again and stored once.
    EXPECT_EQ(Batch("[" + packet(0, p0) + ", " + packet(1, p1) + ", " + packet(1, p1) + "]"),
              (std::vector<int>{1, 1, 1}));
    int entry = IPComm_FindTmpData(16, 261);
    ASSERT_GE(entry, 0);
    u32 length = 0;
    EXPECT_TRUE(IPComm_GetTmpData(entry, nullptr, 0, &length));
    EXPECT_EQ(length, 2800u);
    // A packet out of order is refused; the last packet frees the entry.
    EXPECT_EQ(Batch("[" + packet(0, p0) + ", " + packet(2, p2) + ", " + packet(1, p1) + ", " + packet(2, p2) + "]"),
              (std::vector<int>{1, 2, 1, 1}));
    EXPECT_EQ(IPComm_FindTmpData(16, 261), -1);
    // A packet count of 0 is not answered.
    EXPECT_EQ(Batch("[{\"cmd\": 259, \"total\": 0, \"hex\": \"01\"}]"), (std::vector<int>{-1}));
}

TEST_F(IPCommServer, FullReassemblyTableRefusesNewMessagesUntilEntriesExpire)
{
    auto start = [](int slot, const char *hex) {
        return "{\"slot\": " + std::to_string(slot) + ", \"cmd\": 261, \"cur\": 0, \"total\": 3, \"hex\": \"" +
               hex + "\"}";
    };
    // One batch, so that no entry expires while the table is filled: 15
    // messages started, a sixteenth refused, a sender that starts its message
    // again keeps its one entry, and the sixteenth is still refused.
    const std::string sixteenth = start(15, "01") + ", {\"slot\": 15, \"cmd\": 261, \"cur\": 1, \"total\": 3}";
    std::string batch = "[";
    for (int slot = 0; slot < 15; ++slot) batch += start(slot, "01") + ", ";
    batch += sixteenth + ", " + start(3, "02") + ", " + sixteenth + "]";
    std::vector<int> replies(15, 1);
    replies.insert(replies.end(), {2, 2, 1, 2, 2});
    auto heldEntries = [] {
        int held = 0;
        for (u8 slot = 0; slot < 15; ++slot) held += IPComm_FindTmpData(slot, 261) >= 0;
        return held;
    };
    // Messages that stopped half-way keep their entries for 30 s of card
    // time after their last packet, which the card took between the batch's
    // start and its return. 10 s of card time after the return all 15 are
    // still held. That check is judged only when it ended less than 30 s of
    // card time after the batch began; on a machine too busy for that the
    // entries may have gone by right, and the filling is tried again. 30 s
    // after the return they have all been given up.
    const u64 timeoutUs = (u64)(30e6 * kScale), heldUs = (u64)(10e6 * kScale);
    bool judged = false;
    for (int attempt = 1; attempt <= 3 && !judged; ++attempt) {
        const u64 sent = OS_MonotonicUs();
        ASSERT_EQ(Batch(batch), replies) << "attempt " << attempt;
        const u64 returned = OS_MonotonicUs();
        SleepMs((int)(heldUs / 1000));
        const u64 checkStart = OS_MonotonicUs();
        const int held = heldEntries();
        const u64 checkEnd = OS_MonotonicUs();
        if (checkEnd - sent < timeoutUs) {
            judged = true;
            EXPECT_EQ(held, 15) << "entries held " << (double)(checkStart - returned) / 1e6 / kScale
                                << " s of card time after the batch returned";
        } else {
            printf("attempt %d: the check ended %.1f s of card time after the batch began: too late to tell\n",
                   attempt, (double)(checkEnd - sent) / 1e6 / kScale);
        }
        const u64 expired = returned + timeoutUs + 300000, now = OS_MonotonicUs();
        if (now < expired) SleepMs((int)((expired - now) / 1000) + 1);
        EXPECT_EQ(heldEntries(), 0);
        EXPECT_EQ(Batch("[" + sixteenth + "]"), (std::vector<int>{1, 1}));
        // The sixteenth's own message, which stopped half-way too, leaves
        // the table empty for the next attempt.
        if (!judged) {
            ASSERT_TRUE(WaitUntil(kWaitMs, [] { return IPComm_FindTmpData(15, 261) < 0; }));
        }
    }
    EXPECT_TRUE(judged) << "no attempt checked the entries before they could have expired";
}

TEST_F(IPCommServer, AddressChangeComesOnlyFromTheBackBoard)
{
    zktest::MakeDirs(zktest::RootPath("/etc"));
    zktest::ClearJournal();
    const std::string change = "ip --bb 198.51.100.2 --own 198.51.100.20 --mask 255.255.255.0 --gw 198.51.100.1 "
                               "--dns 198.51.100.1";
    EXPECT_EQ(Push(change + " --slot 3"), 1);
    // The server is done with a request once it answers the next one.
    EXPECT_EQ(Push("send --cmd 0"), 2);
    EXPECT_TRUE(zktest::JournalLines().empty());
    EXPECT_EQ(Resource_getBoardIPAddress(4), kCardAddr);

    EXPECT_EQ(Push(change), 1);
    // The card answers first, then applies the change and sends its record.
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return !m_bb->FramesOf(257).empty(); }));
    EXPECT_TRUE(journalHas("ifconfig eth0 198.51.100.20 netmask 255.255.255.0"));
    EXPECT_TRUE(journalHas("route add default gw 198.51.100.1"));
    std::string addresses;
    zktest::Run("ip -4 addr show dev eth0", &addresses);
    EXPECT_NE(addresses.find("198.51.100.20/24"), std::string::npos) << addresses;
    EXPECT_NE(zktest::ReadFile(zktest::RootPath("/etc/resolv.conf")).find("198.51.100.1"), std::string::npos);
    EXPECT_EQ(Resource_getBoardIPAddress(4), IpValue("198.51.100.20"));
    EXPECT_EQ(g_U8MaskIP[0], 255);
    EXPECT_EQ(g_U8MaskIP[3], 0);
    EXPECT_EQ(g_U8GateIP[3], 1);

    std::vector<PeerFrame> records = m_bb->FramesOf(257);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].peer, "198.51.100.20");
    cJSON *r = DecodeRecord(records[0].data);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(NumberField(r, "u32IPAddress"), IpValue("198.51.100.20"));
    EXPECT_EQ(NumberField(r, "u8SlotID"), 4);
    cJSON_Delete(r);
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return Parameter_GetTsipParamsHandle()->u32SourceIp == IpValue("198.51.100.20"); }));
}

TEST_F(IPCommServer, ClockRebootPlugBitmapAndData)
{
    zktest::ClearJournal();
    EXPECT_EQ(Push("clock --seconds 1600000000"), 1);  // 0x5F5E1000
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return journalHas("date -s \"2020-09-13 12:26:40\""); }));

    // Records of slots 0 and 1, then a bitmap with slot 0 (and 2) only.
    ASSERT_EQ(Push("record --slot 0 --set u32IPAddress=198.51.100.30"), 1);
    ASSERT_EQ(Push("record --slot 1 --set u32IPAddress=198.51.100.31"), 1);
    EXPECT_EQ(Resource_getBoardIPAddress(1), IpValue("198.51.100.31"));
    EXPECT_EQ(Push("plug --bitmap 0x0005"), 1);
    EXPECT_EQ(Status_GetSubBoardPlugStatus(), 5);
    EXPECT_EQ(Status_CheckSubBoardPlugExist(2), 1);
    EXPECT_EQ(Resource_getBoardIPAddress(0), IpValue("198.51.100.30"));
    EXPECT_EQ(Resource_getBoardIPAddress(1), 0u);
    // The card's own record (slot 4, not in the bitmap) stays.
    EXPECT_EQ(Resource_getBoardIPAddress(4), kCardAddr);
    EXPECT_EQ(Resource_getBoardType(4), (u32)RESOURCE_BOARD_SDI);

    // Data is kept up to 2800 bytes.
    EXPECT_EQ(Push("send --cmd 258 --hex " + hexBytes(1400, 0)), 1);
    EXPECT_EQ(Push("send --cmd 258 --hex " + hexBytes(1400, 0)), 1);
    EXPECT_EQ(Push("send --cmd 258 --hex 01"), 2);

    EXPECT_EQ(Push("reboot"), 1);
    EXPECT_FALSE(journalHas("reboot"));
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return journalHas("reboot"); }));
}

TEST_F(IPCommServer, FirmwareImageInPackets)
{
    const std::string file = zktest::RootPath("/var/volatile/upgradefile");
    zktest::MakeDirs(zktest::RootPath("/var/volatile"));
    // The packets of a transfer go in one batch, as a back board sends them.
    auto transfer = [&](const std::vector<u32> &indexes, u32 total) {
        std::string sent;
        std::string batch = "[";
        for (u32 i : indexes) {
            std::string part = hexBytes(i + 1 == total ? 7 : 1400, (u8)(i * 13));
            batch += std::string(batch.size() > 1 ? ", " : "") + "{\"cmd\": 3841, \"cur\": " + std::to_string(i) +
                     ", \"total\": " + std::to_string(total) + ", \"hex\": \"" + part + "\"}";
            sent += part;
        }
        EXPECT_EQ(Batch(batch + "]"), std::vector<int>(indexes.size(), 1));
        return sent;
    };
    // Packet 2 arrives as packet 3: every packet is answered, nothing is kept.
    transfer({0, 1, 3, 4}, 5);
    EXPECT_FALSE(zktest::FileExists(file));
    EXPECT_EQ(g_isUpgrading.load(), 0);
    // The next transfer is received whole and handed to the installation,
    // which refuses these bytes as an image and removes them.
    LogRecorder log;
    transfer({0, 1, 2, 3, 4}, 5);
    EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return log.Contains(" ret: 9") && g_isUpgrading.load() == 0; }));
    EXPECT_TRUE(log.Contains("u32Datalen 5607"));
    EXPECT_TRUE(log.Contains("[/var/volatile/upgradefile] header info error"));
    EXPECT_FALSE(zktest::FileExists(file));
    EXPECT_EQ(g_isUpgrading.load(), 0);
}

TEST_F(IPCommServer, BackBoardRecordDrivesVlanLanguageSshAndStandard)
{
    ASSERT_EQ(FPGA_Init(), 0);
    Parameter_GetEASparamsHandle_Web()->EASSourceIp.value = 0xEF010101;
    Logic_SimSetJournal(true);
    zktest::ClearJournal();
    ASSERT_EQ(err_SetLanguage(1), 0);
    EXPECT_EQ(g_isFirstInitBackboard.load(), 0);

    EXPECT_EQ(Push("bbrecord --vlan 1 --ssh-off --language 0 --standard 0"), 1);
    std::vector<std::string> writes;
    for (const auto &line : zktest::ReadLines(zktest::RootPath("/sim/logic.journal"))) {
        unsigned index = 0, value = 0;
        char op = 0;
        if (sscanf(line.c_str(), "%c %u 0x%x", &op, &index, &value) == 3 && op == 'W' && index >= 352 && index <= 361)
            writes.push_back(std::to_string(index) + "=" + std::to_string(value));
    }
    const std::vector<std::string> vlan = {
        "352=31",  "359=2164260865", "360=2164260865", "361=2164260866", "355=128", "356=4009820417", "353=0",
        "353=1",   "353=0",          "355=129",        "356=2164260866", "353=0",   "353=1",          "353=0"};
    EXPECT_EQ(writes, vlan);
    EXPECT_EQ(g_enLanguage, 0u);
    EXPECT_TRUE(journalHas("/etc/init.d/dropbear stop"));
    EXPECT_EQ(g_isFirstInitBackboard.load(), 1);
    EXPECT_EQ(Resource_getBBTSStandard(), 0);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);

    // The same standard again resets nothing; a new one resets both channels.
    LogRecorder log;
    EXPECT_EQ(Push("bbrecord --vlan 0 --language 1 --standard 0"), 1);
    EXPECT_TRUE(journalHas("/etc/init.d/dropbear start"));
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 0u);
    EXPECT_EQ(Push("bbrecord --standard 1"), 1);
    EXPECT_EQ(Push("bbrecord --standard 1"), 1);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
    EXPECT_EQ(log.Count("u8Starndard Mode DVB ---> ATSC"), 1u);
    EXPECT_EQ(g_isFirstInitBackboard.load(), 1);
    EXPECT_EQ(g_enLanguage, 1u);
}

TEST_F(IPCommServer, OwnRecordKeepsTheCardsIdentity)
{
    Resource_Init();
    const u8 mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Resource_SetSelfMac(mac);
    TResource_TS before;
    ASSERT_TRUE(Resource_CopyRecord(4, &before));
    EXPECT_EQ(Push("record --slot 4 --set u8BoardType=99 --set u8MACAddress=0a0b0c0d0e0f --set u32SoftVersion=7 "
                   "--set u32LogicVersion=8 --set u8PortNum=9 --set u8BoardDescriptor=OTHER"),
              1);
    TResource_TS after;
    ASSERT_TRUE(Resource_CopyRecord(4, &after));
    EXPECT_EQ(after.u8SlotID, 4);
    EXPECT_EQ(after.u8BoardType, before.u8BoardType);
    EXPECT_EQ(ToHex(after.u8MACAddress, 6), "021122334455");
    EXPECT_EQ(after.u32SoftVersion, before.u32SoftVersion);
    EXPECT_EQ(after.u32LogicVersion, before.u32LogicVersion);
    EXPECT_EQ(after.u8PortNum, 9);
    EXPECT_STREQ((const char *)after.u8BoardDescriptor, "OTHER");
}

TEST_F(IPCommServer, CommandsReachTheirSubsystems)
{
    LogRecorder log;
    zktest::ClearJournal();
    const std::string channels = "01000000" + hexBytes(32, 0);
    EXPECT_EQ(Push("send --cmd 266"), 1);
    EXPECT_EQ(Push("send --cmd 276 --hex " + channels), 1);
    EXPECT_EQ(Push("send --slot 7 --cmd 277 --hex " + channels), 1);
    EXPECT_EQ(Push("send --slot 7 --cmd 2068 --hex 05000000"), 1);
    EXPECT_EQ(Push("send --cmd 524 --hex " + ToHex("{\"data\":[]}", 11)), 1);
    EXPECT_EQ(Push("send --cmd 516"), 1);
    EXPECT_EQ(Push("send --cmd 517"), 1);
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return log.Contains("[IPComm_GetTheConfParam] ftpget error"); }));
    EXPECT_TRUE(log.Contains("TSP_ClearDest:u8DestSlot[16], Type[0]"));
    EXPECT_TRUE(log.Contains("TSP_ClearDest:u8DestSlot[16], Type[1]"));
    EXPECT_TRUE(log.Contains("TSP_ClearDest:u8DestSlot[7], Type[2]"));
    EXPECT_TRUE(log.Contains("TSP_ProcessDelDestChannel:u8DestSlot[7], u32DestChannel[5]"));
    EXPECT_TRUE(log.Contains("start to user authorization management"));
    EXPECT_TRUE(journalHas("cd /var/volatile/ && ftpget 198.51.100.2 4conf.tar"));
}

// Another card pushes its record; the card then reaches it by its slot.
TEST_F(IPCommServer, OtherSlotsPushTheirRecordsAndAreReachedBySlot)
{
    LogRecorder log;
    SlotPeer slot2(*m_net, 2, "198.51.100.32");
    ASSERT_TRUE(slot2.Ready());
    // Slot 2 takes the card's streams, so its address feeds the look-up table.
    TSP_SetDestSlotRecordEntry(0, 2);
    EXPECT_EQ(slot2.PushReply(std::string("record --to ") + kCardIp +
                              " --slot 2 --set u32IPAddress=198.51.100.32 --set u8MACAddress=02000000aa02 "
                              "--set u8BoardFunctionType=3 --set u8BoardDescriptor=OUTPUT-2"),
              1);
    EXPECT_EQ(Resource_getBoardIPAddress(2), IpValue("198.51.100.32"));
    EXPECT_EQ(Resource_IsOutputBoard(2), 1u);
    u8 descriptor[20];
    ASSERT_EQ(Resource_getBoardDescriptor(2, descriptor), 0u);
    EXPECT_STREQ((const char *)descriptor, "OUTPUT-2");
    // A changed address re-points the slot's input look-up entries.
    EXPECT_TRUE(log.Contains("u8DestSlot[2] ip info changed"));
    TSP_SetDestSlotRecordEntry(0, 0xFF);

    const u8 ts[3] = {1, 2, 3};
    EXPECT_EQ(IPComm_SendData2Slot(2, IPCOMM_SEND_ADD_TS, ts, sizeof ts), ZK_SUCCESS);
    EXPECT_EQ(IPComm_SendCmd2Slot(2, IPCOMM_SEND_DONE_FLAG), ZK_SUCCESS);
    std::vector<PeerFrame> frames = slot2.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].cmd, IPCOMM_SEND_ADD_TS);
    EXPECT_EQ(frames[0].slot, 4);
    EXPECT_EQ(frames[0].data, std::vector<u8>(ts, ts + 3));
    EXPECT_EQ(frames[1].cmd, IPCOMM_SEND_DONE_FLAG);
    EXPECT_TRUE(m_bb->FramesOf(IPCOMM_SEND_ADD_TS).empty());
}
