// PMT monitoring: what the output boards that receive a channel's program
// are told when an alert starts or ends on it. The link sends the chassis
// link's two senders, the destination-slot record and the alert's PCR PID
// to the test (see CMakeLists.txt), which records every message.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "SIprocess/tsp_monitor_pmt.h"
#include "TSProcess/tsp.h"
#include "si_fixture.h"
#include "si_test_util.h"

namespace {
std::mutex s_mutex;
std::vector<std::string> s_sent;      // one line per message
std::vector<std::vector<u8>> s_records;
u8 s_slots[4] = {0xFF, 0xFF, 0xFF, 0xFF};
u16 s_alertPcr = 51;
int s_failAfter = -1;  // fail the n-th record send (0 = first)

u16 le16(const std::vector<u8> &b, size_t at) { return (u16)(b[at] | b[at + 1] << 8); }
}  // namespace

extern "C" zkErrCode __wrap__Z20IPComm_SendData2SlotjjPKvj(u32 slot, u32 cmd, const void *data, u32 length)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_failAfter == 0) return ZK_ERR_IPCOMM_TIME_OUT;
    if (s_failAfter > 0) --s_failAfter;
    std::vector<u8> b((const u8 *)data, (const u8 *)data + length);
    s_records.push_back(b);
    std::string line = "slot " + std::to_string(slot) + " cmd " + std::to_string(cmd) + " len " + std::to_string(length);
    if (length == MONITOR_PID_BYTES)
        line += (b[0] == 2 ? " PCR " : " ES type " + std::to_string(b[1]) + " ") + std::to_string(le16(b, 2)) + "->" +
                std::to_string(le16(b, 4)) + " ch " + std::to_string(le16(b, 10));
    s_sent.push_back(line);
    return ZK_SUCCESS;
}

extern "C" zkErrCode __wrap__Z19IPComm_SendCmd2Slotjj(u32 slot, u32 cmd)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_sent.push_back("slot " + std::to_string(slot) + " cmd " + std::to_string(cmd));
    return ZK_SUCCESS;
}

extern "C" void __wrap__Z21TSP_GetDestSlotRecordPh(u8 *slots) { memcpy(slots, s_slots, sizeof s_slots); }

extern "C" u16 __wrap__Z13EAS_GetPCRPIDtPK18ST_ZK_EAS_CTRL_MSG(u16, const ST_ZK_EAS_CTRL_MSG *) { return s_alertPcr; }

namespace {

// Channel 0's stream: one program, PCR on the video PID 0x100 (H.264), AAC
// audio on 0x101; the TS goes to channels 0 and 5 of slot 3, the program to
// channel 255 of slot 7.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        sitest::FreshBoard();
        sitest::LogCapture::Get().Clear();
        sitest::AddTS(0, 0, 0x100, 1);
        prog = sitest::AddProgram(0, 1, 0x1000, 0x100, "P", "S");
        video = sitest::AddES(prog, 0x1B, 0x100);
        audio = sitest::AddES(prog, 0x0F, 0x101);
        TSInfo *m = sitest::Model();
        m->pInputProgram[prog].u16PCRIndex = 42;
        Input_TSStream &ts = m->pInputTS[0];
        ts.aru8DestSlot[1] = 3;
        ts.aru32DestChannel[1][0] = 1u << 0 | 1u << 5;
        Input_TSProgram &p = m->pInputProgram[prog];
        p.aru8DestSlot[0] = 7;
        p.aru32DestChannel[0][7] = 1u << 31;
        setSlots({3, 0xFF, 7, 17});
        s_alertPcr = 51;
        s_failAfter = -1;
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sent.clear();
        s_records.clear();
    }
    static void setSlots(std::vector<u8> slots) { memcpy(s_slots, slots.data(), 4); }
    static std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_sent;
    }
    // The alert: MPEG-2 video (type 2), MPEG-1 layer II audio (type 3).
    ST_ZK_EAS_CTRL_MSG alert()
    {
        ST_ZK_EAS_CTRL_MSG msg;
        memset(&msg, 0, sizeof msg);
        msg.u32Header = 0x74747474;
        msg.VideoEncodeType = 1;
        msg.AudioStreamType = 2;
        msg.u32PCRPid = 51;
        msg.u32VideoPid = 0x31;
        msg.u32AudioPid = 0x34;
        return msg;
    }
    u16 prog = 0, video = 0, audio = 0;
};

std::vector<std::string> forChannel(const std::string &slot, int ch, const std::string &pcr, const std::string &videoType,
                                    const std::string &audioType)
{
    std::vector<std::string> out;
    const std::string c = " ch " + std::to_string(ch);
    if (!pcr.empty()) out.push_back("slot " + slot + " cmd 275 len 208 PCR " + pcr + c);
    out.push_back("slot " + slot + " cmd 275 len 208 ES type " + videoType + " 256->256" + c);
    out.push_back("slot " + slot + " cmd 275 len 208 ES type " + audioType + " 257->257" + c);
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Monitor, AlertStartAnnouncesTheAlertsPcrAndTypes)
{
    const BOOL paved[2] = {1, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    EXPECT_EQ(sent(), forChannel("3", 0, "256->51", "2", "3") + forChannel("3", 5, "256->51", "2", "3") +
                          std::vector<std::string>{"slot 3 cmd 271"} + forChannel("7", 255, "256->51", "2", "3") +
                          std::vector<std::string>{"slot 7 cmd 271"});
}

TEST_F(Monitor, AlertStopAnnouncesTheProgramsOwnPcrAndTypesAgain)
{
    const BOOL paved[2] = {0, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    EXPECT_EQ(sent(), forChannel("3", 0, "256->256", "27", "15") + forChannel("3", 5, "256->256", "27", "15") +
                          std::vector<std::string>{"slot 3 cmd 271"} + forChannel("7", 255, "256->256", "27", "15") +
                          std::vector<std::string>{"slot 7 cmd 271"});
}

TEST_F(Monitor, RecordAsItGoesOnTheChassisLink)
{
    const BOOL paved[2] = {1, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    ASSERT_GE(s_records.size(), 2u);
    std::vector<u8> pcr(208, 0);
    pcr[0] = 2;
    pcr[2] = 0x00, pcr[3] = 0x01;  // old 0x100
    pcr[4] = 51;                   // new 51
    pcr[6] = sitest::kSlot;
    pcr[12] = 42;  // the program's PCR record
    EXPECT_EQ(sitest::Hex(s_records[0]), sitest::Hex(pcr));
    std::vector<u8> es(208, 0);
    es[0] = 3;
    es[1] = 2;
    es[2] = 0x00, es[3] = 0x01;
    es[4] = 0x00, es[5] = 0x01;
    es[6] = sitest::kSlot;
    es[12] = (u8)video;
    EXPECT_EQ(sitest::Hex(s_records[1]), sitest::Hex(es));
}

// No PCR record in the run: no re-multiplex either; a stream type equal to
// the alert's is not announced.
TEST_F(Monitor, NothingToChangeSendsNothing)
{
    s_alertPcr = 0x100;
    sitest::Model()->pInputPID[audio].u8StreamType = 3;
    const BOOL paved[2] = {1, 0};
    ST_ZK_EAS_CTRL_MSG msg = alert();
    msg.VideoEncodeType = 0;  // H.264, type 27 like the channel
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    EXPECT_TRUE(sent().empty()) << sent().front();
}

TEST_F(Monitor, StreamGoingToNoOtherSlotSendsNothing)
{
    setSlots({0xFF, 17, 0xFF, 0xFF});
    const BOOL paved[2] = {1, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    EXPECT_TRUE(sent().empty());
}

// After the first PCR record, each legal slot scanned later in the run
// gets a re-multiplex, even one that received nothing.
TEST_F(Monitor, SlotScannedAfterAPcrRecordIsToldToRemultiplex)
{
    setSlots({3, 9, 0xFF, 0xFF});
    const BOOL paved[2] = {1, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    ASSERT_EQ(TSP_Process_monitorPMT(0, &msg, paved), 0u);
    const auto s = sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], "slot 3 cmd 271");
    EXPECT_EQ(s.back(), "slot 9 cmd 271");
}

TEST_F(Monitor, FirstFailingSendEndsTheRun)
{
    s_failAfter = 2;
    const BOOL paved[2] = {1, 0};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    EXPECT_EQ(TSP_Process_monitorPMT(0, &msg, paved), (u32)ZK_ERR_IPCOMM_TIME_OUT);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(sitest::LogCapture::Get().Count("IPComm_SendData2Slot error,enErrCode[1540]"), 1u);
}

TEST_F(Monitor, ChannelWithoutStreamIsNotFound)
{
    const BOOL paved[2] = {0, 1};
    const ST_ZK_EAS_CTRL_MSG msg = alert();
    EXPECT_EQ(TSP_Process_monitorPMT(1, &msg, paved), (u32)ZK_ERR_TSP_NOT_EXIST);
    EXPECT_EQ(TSP_Process_monitorPMT(0, nullptr, paved), (u32)ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
