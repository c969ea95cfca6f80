// The tables the card inserts, from the TS model to the logic: which
// streams get which tables (normal operation and alerts), their content,
// their versions, and a rebuild seen by the sender only as a whole.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "SIprocess/sip.h"
#include "SIprocess/tsp_si_output.h"
#include "TSProcess/tsp.h"
#include "si_fixture.h"
#include "si_test_util.h"

// The encoder control's answer to "does the card build this stream's
// tables", set by each test. The link wraps the call (see CMakeLists.txt)
// so that the alert cases can be played without an alert source.
namespace {
std::mutex s_needMutex;
std::map<u32, bool> s_need;
}  // namespace

extern "C" u32 __wrap__Z27Encode_NeedToConstructTablej(u32 channel)
{
    std::lock_guard<std::mutex> lock(s_needMutex);
    auto it = s_need.find(channel);
    return it != s_need.end() && it->second ? 1 : 0;
}

namespace {

using sitest::SectionsOn;
using sitest::SentPackets;

void need(std::map<u32, bool> n)
{
    std::lock_guard<std::mutex> lock(s_needMutex);
    s_need = std::move(n);
}

constexpr u8 kCh0 = 0xFE;
constexpr u8 kCh1 = 0xFF;

// Input TS 0 and 1 (channels 0 and 1) and their alert streams 2 and 3,
// one program each with a video and an audio PID, as the card has them.
class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        sitest::FreshBoard();
        sitest::LogCapture::Get().Clear();
        for (u16 ts = 0; ts < 4; ++ts) {
            sitest::AddTS(ts, ts, (u16)(0x100 + ts), 0x2000);
            prog[ts] = sitest::AddProgram(ts, (u16)(1 + ts % 2), 0x1000, 0x100, "Zelkor", "Channel " + std::to_string(ts));
            sitest::AddES(prog[ts], 0x1B, 0x100);
            sitest::AddES(prog[ts], 0x0F, 0x101);
        }
        need({{0, true}, {1, true}});
    }
    void rebuild()
    {
        ASSERT_EQ(TSP_MuxOutputBypassSI(sitest::Model()), ZK_SUCCESS);
        SimLogic_ResetTables();
        SSD_SendBroadcastSI();
    }
    u16 prog[4] = {};
};

TEST_F(Output, NormalOperationGivesEachChannelThatNeedsItAnSdt)
{
    need({{0, true}, {1, false}, {2, false}, {3, false}});
    rebuild();
    const auto sent = SentPackets();
    auto sdt = SectionsOn(sent, 0x11, kCh0);
    ASSERT_EQ(sdt.size(), 1u);
    EXPECT_EQ(sitest::Extension(sdt[0]), 0x100);
    EXPECT_EQ(sitest::SdtServices(sdt[0]), "1:Zelkor/Channel 0");
    EXPECT_TRUE(SectionsOn(sent, 0x0000, kCh0).empty()) << "the encoder module carries its own PAT";
    EXPECT_TRUE(SectionsOn(sent, 0x1000, kCh0).empty()) << "... and PMT";
    EXPECT_TRUE(SectionsOn(sent, 0x11, kCh1).empty());
    EXPECT_EQ(SSD_GetSIPacketParam()->u16SIInfoNum, 1);
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(sitest::LogCapture::Get().Count("channel(" + std::to_string(c) + ") don not need construct table"), 1u);
}

// An alert on channel 0: its alert stream (TS 2) takes the place of the
// channel's stream with its own PAT, PMT and SDT; channel 1 keeps its SDT.
TEST_F(Output, AlertStreamGetsPatPmtAndSdt)
{
    need({{0, false}, {1, true}, {2, true}, {3, false}});
    rebuild();
    const auto sent = SentPackets();
    auto pat = SectionsOn(sent, 0x0000, kCh0);
    auto pmt = SectionsOn(sent, 0x1000, kCh0);
    auto sdt = SectionsOn(sent, 0x0011, kCh0);
    ASSERT_EQ(pat.size(), 1u);
    ASSERT_EQ(pmt.size(), 1u);
    ASSERT_EQ(sdt.size(), 1u);
    EXPECT_EQ(sitest::Hex(std::vector<u8>(pat[0].begin(), pat[0].end() - 4)), "00b00d0102c100000001f000");
    EXPECT_EQ(sitest::Hex(std::vector<u8>(pmt[0].begin(), pmt[0].end() - 4)),
              "02b0170001c10000e100f0001be100f0000fe101f000");
    EXPECT_EQ(sitest::SdtServices(sdt[0]), "1:Zelkor/Channel 2");
    EXPECT_EQ(SectionsOn(sent, 0x11, kCh1).size(), 1u);
    EXPECT_TRUE(SectionsOn(sent, 0x0000, kCh1).empty());

    // The next rebuild of an encoder stream (a parameter change) during the
    // alert keeps the alert's tables.
    TSP_MuxOutputBypassSI(sitest::Model());
    SimLogic_ResetTables();
    SSD_SendBroadcastSI();
    const auto again = SentPackets();
    EXPECT_EQ(SectionsOn(again, 0x0000, kCh0), pat);
    EXPECT_EQ(SectionsOn(again, 0x1000, kCh0), pmt);
}

TEST_F(Output, StreamWithoutProgramsGetsNoTable)
{
    Input_TSStream &ts = sitest::Model()->pInputTS[2];
    ts.u16ProgramIndex = TSP_INDEX_NONE;
    ts.u16ProgramNum = 0;
    need({{2, true}});
    rebuild();
    EXPECT_TRUE(SentPackets().empty());
    EXPECT_EQ(TSP_ConstructPAT(2, sitest::Model()), 0u);
    EXPECT_EQ(TSP_ConstructPMTs(2, sitest::Model()), 0u);
    EXPECT_EQ(TSP_ConstructSDT(2, sitest::Model()), 0u);
    EXPECT_EQ(SSD_GetSIPacketParam()->u16SIInfoNum, 0);
}

TEST_F(Output, SdtListsTheServicesInChainOrder)
{
    const u16 second = sitest::AddProgram(1, 7, 0x1001, 0x200, "P", "Second");
    // Put the new program first in the chain.
    Input_TSStream &ts = sitest::Model()->pInputTS[1];
    sitest::Model()->pInputProgram[second].u16NextIndex = ts.u16ProgramIndex;
    sitest::Model()->pInputProgram[prog[1]].u16NextIndex = TSP_INDEX_NONE;
    ts.u16ProgramIndex = second;
    rebuild();
    auto sdt = SectionsOn(SentPackets(), 0x11, kCh1);
    ASSERT_EQ(sdt.size(), 1u);
    EXPECT_EQ(sitest::SdtServices(sdt[0]), "7:P/Second 2:Zelkor/Channel 1");
}

// Descriptors up to 188 bytes are the record's own; longer ones come from
// the descriptor pool, and an entry beyond the pool leaves zeros.
TEST_F(Output, PmtDescriptorsFromTheRecordAndFromThePool)
{
    TSInfo *m = sitest::Model();
    Input_TSProgram &p = m->pInputProgram[prog[2]];
    p.u16ProgramInfoLength = 3;
    p.aru8ProgramInfo[0] = 0x05;
    p.aru8ProgramInfo[1] = 0x01;
    p.aru8ProgramInfo[2] = 0x77;
    const u16 video = p.u16PIDIndex;
    const u16 audio = m->pInputPID[video].u16NextIndex;
    m->pInputPID[video].u16ESInfoLength = 200;
    m->pInputPID[video].u16ESInfoDescriptorIndex = 4;
    for (int i = 0; i < 200; ++i) m->pInputDescriptor[4].aru8DescriptorInfo[i] = (u8)i;
    m->pInputPID[audio].u16ESInfoLength = 190;
    m->pInputPID[audio].u16ESInfoDescriptorIndex = 9999;

    PMTTable_t *t = new PMTTable_t();
    ASSERT_EQ(TSP_GetOutputPMTTable(prog[2], m, t), 0u);
    EXPECT_EQ(t->u16ServiceId, 1);
    EXPECT_EQ(t->u16PCRPID, 0x100);
    EXPECT_EQ(t->u16ProgInfoLen, 3);
    EXPECT_EQ(t->aru8ProgInfo[2], 0x77);
    ASSERT_EQ(t->u8EsNum, 2);
    EXPECT_EQ(t->arstPMTESInfo[0].u8Type, 0x1B);
    EXPECT_EQ(t->arstPMTESInfo[0].u16ESInfoLen, 200);
    EXPECT_EQ(t->arstPMTESInfo[0].aru8ESInfo[199], 199);
    EXPECT_EQ(t->arstPMTESInfo[1].u16ESInfoLen, 190);
    EXPECT_EQ(t->arstPMTESInfo[1].aru8ESInfo[0], 0);
    EXPECT_EQ(sitest::LogCapture::Get().Count("u16ESInfoDescriptorIndex:9999 out of range"), 1u);
    delete t;
}

// A model the builders cannot describe (a program-info length over 1024)
// gets no PMT for that program; the other programs still get theirs.
TEST_F(Output, ProgramThatCannotBeDescribedGetsNoPmt)
{
    const u16 other = sitest::AddProgram(2, 9, 0x1009, 0x300, "P", "Other");
    sitest::Model()->pInputProgram[prog[2]].u16ProgramInfoLength = 1025;
    EXPECT_EQ(TSP_ConstructPMTs(2, sitest::Model()), 0u);
    SimLogic_ResetTables();
    SSD_SendBroadcastSI();
    const auto sent = SentPackets();
    EXPECT_TRUE(SectionsOn(sent, 0x1000, kCh0).empty());
    EXPECT_EQ(SectionsOn(sent, 0x1009, kCh0).size(), 1u);
    EXPECT_EQ(sitest::Model()->pInputProgram[other].u16PMTPID, 0x1009);
    EXPECT_EQ(sitest::LogCapture::Get().Count("ProInfoLength:1025 out of range"), 1u);
}

struct VersionCase {
    u8 valid;
    u8 flag;
    u8 version;
    u8 expectVersion;
    u8 expectFlag;
};

// The version step of PAT, SDT and PMT alike.
TEST_F(Output, VersionStepsOnlyOnItsFlag)
{
    const VersionCase cases[] = {{1, 0, 5, 5, 0}, {1, 1, 5, 6, 0}, {1, 1, 31, 0, 0}, {0, 1, 5, 5, 1}};
    TSInfo *m = sitest::Model();
    for (const VersionCase &c : cases) {
        Input_TSStream &ts = m->pInputTS[1];
        Input_TSProgram &p = m->pInputProgram[prog[1]];
        ts.u8ValidFlag = p.u8ValidFlag = c.valid;
        ts.u8PATChangeFlag = ts.u8SDTChangeFlag = p.u8PMTChangeFlag = c.flag;
        ts.u8PATVersionNumber = ts.u8SDTVersionNumber = p.u8PMTVersionNumber = c.version;
        EXPECT_EQ(TSP_IncreasePATVersionNum(1, m), 0u);
        EXPECT_EQ(TSP_IncreaseSDTVersionNum(1, m), 0u);
        EXPECT_EQ(TSP_IncreasePMTVersionNum(prog[1], m), 0u);
        EXPECT_EQ(ts.u8PATVersionNumber, c.expectVersion);
        EXPECT_EQ(ts.u8SDTVersionNumber, c.expectVersion);
        EXPECT_EQ(p.u8PMTVersionNumber, c.expectVersion);
        EXPECT_EQ(ts.u8PATChangeFlag, c.expectFlag);
        EXPECT_EQ(p.u8PMTChangeFlag, c.expectFlag);
    }
    EXPECT_EQ(TSP_IncreasePATVersionNum(4, m), TSP_SI_ERR_BAD_INPUT);
    EXPECT_EQ(TSP_IncreasePMTVersionNum((u16)m->u32InputProgramNumber, m), TSP_SI_ERR_BAD_INPUT);
    EXPECT_EQ(TSP_IncreaseSDTVersionNum(0, nullptr), TSP_SI_ERR_BAD_INPUT);
}

// Rebuilds that change nothing keep the versions; a table whose bytes
// change goes out under the next version, once.
TEST_F(Output, VersionStepsWhenTheBytesChange)
{
    auto sdtOnCh1 = [] { return SectionsOn(SentPackets(), 0x11, kCh1).at(0); };
    rebuild();
    EXPECT_EQ(sitest::Version(sdtOnCh1()), 0);
    rebuild();
    EXPECT_EQ(sitest::Version(sdtOnCh1()), 0);

    Input_TSProgram &p = sitest::Model()->pInputProgram[prog[1]];
    memcpy(p.aru8ServiceName, "News", 4);
    p.u8ServiceNameLen = 4;
    rebuild();
    EXPECT_EQ(sitest::SdtServices(sdtOnCh1()), "2:Zelkor/News");
    EXPECT_EQ(sitest::Version(sdtOnCh1()), 1);
    EXPECT_EQ(sitest::Model()->pInputTS[1].u8SDTVersionNumber, 1);
    EXPECT_EQ(sitest::Model()->pInputTS[1].u8SDTChangeFlag, 0);
    rebuild();
    EXPECT_EQ(sitest::Version(sdtOnCh1()), 1);
    // Channel 0's SDT did not change.
    EXPECT_EQ(sitest::Version(SectionsOn(SentPackets(), 0x11, kCh0).at(0)), 0);
}

// The alert stream's SDT takes the place of its channel's: other bytes on
// the same PID of the same output never come under the version the
// receivers already hold.
TEST_F(Output, AlertTakingTheChannelsPlaceChangesTheVersionOnTheWire)
{
    std::vector<std::pair<std::string, u8>> seen;
    auto look = [&seen] {
        auto sdt = SectionsOn(SentPackets(), 0x11, kCh0).at(0);
        seen.emplace_back(sitest::SdtServices(sdt), sitest::Version(sdt));
    };
    rebuild();
    look();
    need({{0, false}, {1, true}, {2, true}});
    rebuild();
    look();
    need({{0, true}, {1, true}});
    rebuild();
    look();
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_NE(seen[i].first, seen[i - 1].first);
        EXPECT_NE(seen[i].second, seen[i - 1].second) << "step " << i;
    }
}

TEST_F(Output, BadStreamIndexIsRefused)
{
    EXPECT_EQ(TSP_MuxTsSIProc(4, sitest::Model()), TSP_SI_ERR_BAD_INPUT);
    EXPECT_EQ(TSP_MuxTsSIProc_SDT(4, sitest::Model()), TSP_SI_ERR_BAD_INPUT);
    EXPECT_EQ(sitest::LogCapture::Get().Count("] input err"), 2u);
    PATTable_t pat;
    EXPECT_EQ(TSP_GetOutputPATTable(0, nullptr, &pat), TSP_SI_ERR_BAD_INPUT);
    EXPECT_EQ(TSP_GetOutputPATTable(0, sitest::Model(), nullptr), TSP_SI_ERR_BAD_INPUT);
}

TEST_F(Output, DescrambledProgramsAreThoseWithBitZero)
{
    TSInfo *m = sitest::Model();
    const u16 second = sitest::AddProgram(0, 3, 0x1003, 0x300, "P", "S");
    m->pInputProgram[second].u8FunctionFlag = 0x01;
    m->pInputProgram[prog[0]].u8FunctionFlag = 0x02;
    EXPECT_TRUE(TSP_IsProgSet2BeDescrambled(second, m));
    EXPECT_FALSE(TSP_IsProgSet2BeDescrambled(prog[0], m));
    EXPECT_FALSE(TSP_IsProgSet2BeDescrambled(0, nullptr));
    IndexInfoList list;
    ASSERT_EQ(TSP_GetDescrambledProgList(0, m, &list), ZK_SUCCESS);
    ASSERT_EQ(list.u16IndexListNum, 1);
    EXPECT_EQ(list.aru16IndexList[0], second);
    EXPECT_EQ(TSP_GetDescrambledProgList(0, m, nullptr), ZK_ERR_TSP_INPUT_PARAM);
}

// The sender never sees a rebuild half done: every round it makes while
// rebuilds run sends the whole table set.
std::atomic<u32> s_latched{0};
void countLatches(u32 index, u32 value)
{
    if (index == 641 && value == 1) ++s_latched;
}

TEST_F(Output, SenderSeesEachRebuildWhole)
{
    need({{0, false}, {1, true}, {2, true}});
    ASSERT_EQ(TSP_MuxOutputBypassSI(sitest::Model()), ZK_SUCCESS);
    // PAT, PMT and SDT of the alert stream, the SDT of channel 1.
    const u32 wholeSet = 4;
    std::atomic<bool> stop{false};
    std::thread rebuilder([&stop] {
        for (int i = 0; i < 300 && !stop; ++i) TSP_MuxOutputBypassSI(sitest::Model());
        stop = true;
    });
    SimLogic_SetTap(countLatches);
    std::map<u32, int> perRound;
    while (!stop) {
        s_latched = 0;
        SSD_SendBroadcastSI();
        ++perRound[s_latched.load()];
    }
    rebuilder.join();
    SimLogic_SetTap(nullptr);
    ASSERT_FALSE(perRound.empty());
    for (const auto &r : perRound) EXPECT_EQ(r.first, wholeSet) << r.second << " rounds sent " << r.first << " packets";
}

}  // namespace
