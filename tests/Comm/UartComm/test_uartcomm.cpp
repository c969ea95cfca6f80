// The card's serial exchanges with the simulated back board on the chassis
// pseudo-terminal: the start-up requests and what they set, the back
// board's faults, and the fall-backs when nobody answers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "Comm/UartComm/UartComm.h"
#include "Comm/parameter/parameter.h"
#include "CommonModules/System/system.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

bool journalHas(const std::string &line)
{
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

std::vector<int> codes(const std::vector<UartRequest> &requests)
{
    std::vector<int> out;
    for (const auto &r : requests) out.push_back(r.code);
    return out;
}

const char kConfig[] =
    "{\"time\": 1600000000, \"slotmap\": [16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15], "
    "\"trv900\": 1, \"bb_ip\": \"198.51.100.2\", \"own_ip\": \"198.51.100.14\", \"netmask\": \"255.255.255.0\", "
    "\"gateway\": \"198.51.100.1\", \"dns\": \"198.51.100.53\"}";

class UartComm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A read waits 100 ms, a request up to 500 ms: the peer answers well
        // within, and the late and split replies below are small parts of
        // what they race even on a loaded machine.
        setenv("ZK_TIME_SCALE", "1", 1);
        setenv("TZ", "UTC", 1);
        m_bb.reset(new BackBoard(nullptr, true, kConfig));
        ASSERT_TRUE(m_bb->Ready());
        ASSERT_EQ(UartComm_init(), 0);
        Status_SetSlotID(4);
    }

    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

TEST_F(UartComm, StartUpRequestsInOrderAndWhatTheySet)
{
    zktest::ClearJournal();
    EXPECT_EQ(UartComm_GetTime(), ZK_SUCCESS);
    EXPECT_EQ(UartComm_GetSlotMap(), ZK_SUCCESS);
    EXPECT_EQ(UartComm_GetResource(), ZK_SUCCESS);
    EXPECT_EQ(UartComm_GetIpAddr(Status_GetSlotID()), 0u);

    std::vector<UartRequest> requests = m_bb->UartRequests();
    EXPECT_EQ(codes(requests), (std::vector<int>{6, 10, 14, 2}));
    for (const auto &r : requests) {
        EXPECT_EQ(r.slot, 4);
        EXPECT_TRUE(r.crcOk);
        EXPECT_TRUE(r.data.empty());
    }
    EXPECT_TRUE(journalHas("date -s \"2020-09-13 12:26:40\""));
    EXPECT_TRUE(ZKSYS_IsSlotMapFromeBaseboard());
    EXPECT_EQ(ZKSYS_HWSlot2UISlot(0, 16), 0);
    EXPECT_EQ(ZKSYS_UISlot2HWSlot(0, 1), 0);
    EXPECT_EQ(ZKSYS_GetIsTrv900(), TRUE);

    EXPECT_EQ(Resource_getBoardIPAddress(16), IpValue("198.51.100.2"));
    EXPECT_EQ(Resource_getBoardIPAddress(4), IpValue("198.51.100.14"));
    EXPECT_TRUE(journalHas("ifconfig eth0 198.51.100.14 netmask 255.255.255.0"));
    EXPECT_TRUE(journalHas("ifconfig eth0 netmask 255.255.255.0"));
    EXPECT_TRUE(journalHas("route add default gw 198.51.100.1"));
    EXPECT_TRUE(Status_GetIPReqflag());
    EXPECT_EQ(g_U8MaskIP[0], 255);
    EXPECT_EQ(g_U8MaskIP[3], 0);
    EXPECT_EQ(g_U8GateIP[0], 198);
    EXPECT_EQ(g_U8GateIP[3], 1);
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    ASSERT_NE(tsip, nullptr);
    EXPECT_EQ(tsip->u32SourceIp, IpValue("198.51.100.14"));
    EXPECT_EQ(tsip->u32MaskIP, IpValue("255.255.255.0"));
    EXPECT_EQ(tsip->u32GateIp, IpValue("198.51.100.1"));

    // Once the addresses are known they are not asked for again.
    EXPECT_EQ(UartComm_GetIpAddr(4), 0u);
    EXPECT_EQ(m_bb->UartRequests().size(), 4u);
}

// Each row: one request against one fault of the back board's reply; a
// reply that fails its checks costs one more request.
TEST_F(UartComm, FaultyRepliesAreRetried)
{
    enum Request { Time, SlotMap, Resource };
    struct Case {
        const char *fault;
        Request request;
        size_t requests;
    };
    const Case cases[] = {
        {"{\"fault\": \"wrong_slot\", \"count\": 1}", Time, 2},
        {"{\"fault\": \"bad_header\", \"count\": 1}", Time, 2},
        {"{\"fault\": \"bad_crc\", \"count\": 1}", Time, 2},
        {"{\"fault\": \"oversize\", \"data_len\": 130, \"count\": 1}", Time, 2},
        {"{\"fault\": \"short\", \"count\": 1}", Time, 2},
        {"{\"fault\": \"silence\", \"count\": 2}", Time, 3},
        // A time reply to the slot-map request is no slot map.
        {"{\"fault\": \"wrong_code\", \"code\": 7, \"count\": 1}", SlotMap, 2},
        // A reply in two pieces (5 ms apart, in a read of 100 ms) is read as
        // one; so is a late one, which comes after the first read has given
        // up and long before the request's 500 ms are over.
        {"{\"fault\": \"split\", \"split_ms\": 5, \"count\": 1}", Time, 1},
        {"{\"fault\": \"delay\", \"delay_ms\": 130, \"count\": 1}", Time, 1},
        // Length 0x0100 without data: only the low byte counts.
        {"{\"fault\": \"length_0x0100\", \"count\": 1}", Resource, 1},
    };
    for (const Case &c : cases) {
        m_bb->SetUartFaults(std::string("[") + c.fault + "]");
        size_t before = m_bb->UartRequests().size();
        zkErrCode result = c.request == Time      ? UartComm_GetTime()
                           : c.request == SlotMap ? UartComm_GetSlotMap()
                                                  : UartComm_GetResource();
        EXPECT_EQ(result, ZK_SUCCESS) << c.fault;
        EXPECT_EQ(m_bb->UartRequests().size() - before, c.requests) << c.fault;
    }
    // The accepted empty resource reply leaves the chassis a plain one.
    EXPECT_EQ(ZKSYS_GetIsTrv900(), FALSE);
}

TEST_F(UartComm, ErrorCodeReport)
{
    EXPECT_EQ(UartComm_SendErrorCodeToBB(0x604), ZK_SUCCESS);
    std::vector<UartRequest> requests = m_bb->UartRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 8);
    EXPECT_EQ(ToHex(requests[0].data.data(), requests[0].data.size()), "04060000");
}

// Replies carry no sequence number: two exchanges at once must not take
// each other's replies.
TEST_F(UartComm, ExchangesOfTwoThreadsDoNotMix)
{
    zkErrCode time = ZK_ERR_FAILURE, map = ZK_ERR_FAILURE;
    std::thread a([&] { time = UartComm_GetTime(); });
    std::thread b([&] { map = UartComm_GetSlotMap(); });
    a.join();
    b.join();
    EXPECT_EQ(time, ZK_SUCCESS);
    EXPECT_EQ(map, ZK_SUCCESS);
    EXPECT_EQ(m_bb->UartRequests().size(), 2u);
}

// Nobody on the line: every request gives up and the fall-backs apply.
TEST(UartCommAlone, FallBacksWithoutABackBoard)
{
    setenv("ZK_TIME_SCALE", "0.01", 1);
    zktest::ClearJournal();
    Status_SetSlotID(4);
    UartComm_init();
    EXPECT_NE(UartComm_GetTime(), ZK_SUCCESS);
    EXPECT_NE(UartComm_GetSlotMap(), ZK_SUCCESS);
    EXPECT_NE(UartComm_GetResource(), ZK_SUCCESS);
    EXPECT_EQ(UartComm_GetIpAddr(4), 2u);
    EXPECT_EQ(Resource_getBoardIPAddress(16), IpValue("192.168.1.10"));
    EXPECT_EQ(Resource_getBoardIPAddress(4), IpValue("192.168.1.15"));
    EXPECT_TRUE(journalHas("ifconfig eth0 192.168.1.15 netmask 255.255.255.0"));
    for (const auto &line : zktest::JournalLines()) EXPECT_EQ(line.find("date -s"), std::string::npos) << line;
    EXPECT_FALSE(Status_GetIPReqflag());
    EXPECT_FALSE(ZKSYS_IsSlotMapFromeBaseboard());
    EXPECT_EQ(ZKSYS_GetIsTrv900(), FALSE);
}
