// The logic's look-up tables as the simulated logic latched them, from TS
// models laid out record by record; the bit-rate report from meter values
// given to the simulated logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_records.h"
#include "Driver/sim_logic.h"
#include "TSProcess/tsp_dest.h"
#include "TSProcess/tsp_lut.h"
#include "si_fixture.h"

using namespace sitest;

namespace {

// Sets ZK_TIME_SCALE during static initialization, so it is in place before any test body runs;
// the comma operator makes the setenv call a side effect of initializing an unused bool.
[[maybe_unused]] const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.01", 1), true);

struct Board {
    // Resets everything a test touches: the log capture, the parameters, the board, the window
    // check, all four slot record entries (0xFF, the value a freed position gets later) and both
    // TSIP output channels. Channels are disabled after Parameter_Init, so whatever that init
    // leaves enabled does not feed the flag rows.
    Board()
    {
        LogCapture::Get().Clear();
        Parameter_Init();
        FreshBoard();
        SimLogic_SetWindowCheck(true);
        for (u8 n = 0; n < 4; ++n) TSP_SetDestSlotRecordEntry(n, 0xFF);
        memset(Parameter_GetTsipParamsHandle()->u8EnableChannel, 0, 2);
    }
};

// Channel 0's stream: one program, video 0x100 carrying the PCR, audio 0x101,
// PMT 0x20 (never routed as a PID row).
struct Stream {
    u16 ts, prog, video, audio;
};

// Builds TS index `channel` with one program (number channel+1, PMT 0x20) whose video ES (type 27)
// sits at `base` and audio ES (type 15) at base+1. Its PCR index points at the video ES. For
// channel 0 and base 0x100 this gives video 0x100 and audio 0x101.
Stream AddChannel(u16 channel, u16 base)
{
    Stream s;
    s.ts = channel;
    AddTS(channel, channel, 1, 1);
    s.prog = AddProgram(channel, (u16)(channel + 1), 0x20, base, "p", "n");
    s.video = AddES(s.prog, 27, base);
    s.audio = AddES(s.prog, 15, (u16)(base + 1));
    Model()->pInputProgram[s.prog].u16PCRIndex = s.video;
    return s;
}

// Only word 0 of the per-position channel and bypass bitmasks is written; every other word keeps
// what the Board reset left.
void RouteTS(u16 ts, u8 position, u8 slot, u32 channelBits, u32 bypassBits)
{
    Input_TSStream &t = Model()->pInputTS[ts];
    t.aru8DestSlot[position] = slot;
    t.aru32DestChannel[position][0] = channelBits;
    t.aru32BypassFlag[position][0] = bypassBits;
}

void RouteProg(u16 prog, u8 position, u8 slot, u32 channelBits)
{
    Input_TSProgram &p = Model()->pInputProgram[prog];
    p.aru8DestSlot[position] = slot;
    p.aru32DestChannel[position][0] = channelBits;
}

// Packs a PID row the way PidRows reads it: bit 31 set, logic number from bit 21, PID from bit 8,
// record mask in the low byte. For example, PidWord(254, 0x100, 0x2) is 0x9FC10002.
u32 PidWord(u32 logic, u32 pid, u32 mask) { return 1u << 31 | logic << 21 | pid << 8 | mask; }

// PID rows as words, in row order.
std::vector<u32> PidRows()
{
    // Keys below 0x100 (such as 254 and 255) are flag rows and are skipped. Each PID row is
    // rebuilt as high << 8 | low, so it compares equal to a PidWord value.
    std::vector<u32> out;
    for (const auto &row : SimLogic_InputLut(SIM_LUT_COMMITTED))
        if (row.first >= 0x100) out.push_back(row.second.high << 8 | row.second.low);
    return out;
}

// An absent flag row reads as {0, 0}, which cannot be mistaken for the {1, 0} a rebuild writes
// when nothing is routed.
SimLogicRow FlagRow(u32 logic)
{
    const auto table = SimLogic_InputLut(SIM_LUT_COMMITTED);
    auto it = table.find(logic);
    return it == table.end() ? SimLogicRow{0, 0} : it->second;
}

void Rebuild()
{
    // Flags are set before the input table is built, matching the order the tests need. A failed
    // ASSERT here returns only from Rebuild, not from the calling test.
    ASSERT_EQ(TSP_SetBypassAndMUXFlag(Model()), ZK_SUCCESS);
    ASSERT_EQ(TSP_SetInputLUT(Model()), ZK_SUCCESS);
}

}  // namespace

// Each routing rule: the flag rows of both channels and the PID rows.
TEST(InputLut, RoutingRules)
{
    // Each case seeds a routing, then states both flag rows and the full PID row list. The mask
    // bit of a PID row follows the slot's record entry: entry 0 gives 0x1, entry 1 gives 0x2 and
    // entry 2 gives 0x4. Channel 1's program therefore lands on logic 255.
    struct Case {
        const char *name;
        void (*setup)(const Stream &c0, const Stream &c1);
        SimLogicRow flag254, flag255;
        std::vector<u32> rows;
    };
    const std::vector<Case> cases = {
        {"nothing routed", [](const Stream &, const Stream &) {}, {1, 0}, {1, 0}, {}},
        {"TS bypassed to a slot: flag bit and mode 3, no PID rows",
         [](const Stream &c0, const Stream &) {
             TSP_SetDestSlotRecordEntry(0, 3);
             RouteTS(c0.ts, 0, 3, 0x2, 0x2);
         },
         {3, 0x1}, {1, 0}, {}},
        {"TS multiplexed to a slot: its PIDs, PCR included, PMT not",
         [](const Stream &c0, const Stream &) {
             TSP_SetDestSlotRecordEntry(1, 7);
             RouteTS(c0.ts, 0, 7, 0x1, 0);
         },
         {1, 0}, {1, 0}, {PidWord(254, 0x100, 0x2), PidWord(254, 0x101, 0x2)}},
        {"a program routed alone",
         [](const Stream &, const Stream &c1) {
             TSP_SetDestSlotRecordEntry(2, 9);
             RouteProg(c1.prog, 0, 9, 0x4);
         },
         {1, 0}, {1, 0}, {PidWord(255, 0x200, 0x4), PidWord(255, 0x201, 0x4)}},
        {"two slots taking the same PIDs share one row per PID",
         [](const Stream &c0, const Stream &) {
             TSP_SetDestSlotRecordEntry(0, 3);
             TSP_SetDestSlotRecordEntry(1, 4);
             RouteTS(c0.ts, 0, 3, 0x1, 0);
             RouteProg(c0.prog, 0, 4, 0x1);
         },
         {1, 0}, {1, 0}, {PidWord(254, 0x100, 0x3), PidWord(254, 0x101, 0x3)}},
        {"bypass to one slot, PIDs to another",
         [](const Stream &c0, const Stream &) {
             TSP_SetDestSlotRecordEntry(0, 3);
             TSP_SetDestSlotRecordEntry(1, 4);
             RouteTS(c0.ts, 0, 3, 0x1, 0x1);
             RouteProg(c0.prog, 0, 4, 0x1);
         },
         {3, 0x1}, {1, 0}, {PidWord(254, 0x100, 0x2), PidWord(254, 0x101, 0x2)}},
        {"enabled multicast outputs add their bits",
         [](const Stream &, const Stream &) {
             TsipOutput_Params *p = Parameter_GetTsipParamsHandle();
             p->u8EnableChannel[0] = p->u8EnableChannel[1] = 1;
             p->u8CommMode[0] = p->u8CommMode[1] = 1;
         },
         {1, 0x10}, {1, 0x20}, {}},
        {"a unicast output without its peer's MAC is not fed",
         [](const Stream &, const Stream &) {
             TsipOutput_Params *p = Parameter_GetTsipParamsHandle();
             p->u8EnableChannel[0] = 1;
             p->u8CommMode[0] = 2;
             p->U8UniCastFlag[0] = 0;
         },
         {1, 0}, {1, 0}, {}},
    };
    // Each case gets its own Board and freshly added channels, so no routing leaks from one case
    // to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        const Stream c0 = AddChannel(0, 0x100), c1 = AddChannel(1, 0x200);
        c.setup(c0, c1);
        Rebuild();
        EXPECT_EQ(FlagRow(254), c.flag254);
        EXPECT_EQ(FlagRow(255), c.flag255);
        EXPECT_EQ(PidRows(), c.rows);
        // The Board enabled the window check, so any register write outside its window during the
        // rebuild shows up here.
        EXPECT_EQ(SimLogic_WindowViolations(), 0u);
    }
}

TEST(InputLut, WithoutInputTSOnlyTheClearAndCommit)
{
    // Only TSP_SetInputLUT runs and no TS was added. A slot in the record is then not enough to
    // produce PID rows or CPU entries.
    Board board;
    TSP_SetDestSlotRecordEntry(0, 3);
    ASSERT_EQ(TSP_SetInputLUT(Model()), ZK_SUCCESS);
    EXPECT_TRUE(PidRows().empty());
    EXPECT_TRUE(SimLogic_TsipCpuEntries().empty());
}

// A position whose slot left the record is written once with zeros.
TEST(InputLut, FreedPositionGetsZeroAddressOnce)
{
    Board board;
    const Stream c0 = AddChannel(0, 0x100);
    TSP_SetDestSlotRecordEntry(0, 3);
    RouteTS(c0.ts, 0, 3, 0x1, 0);
    Rebuild();
    auto entries = SimLogic_TsipCpuEntries();
    // A CPU entry at 0x300 plus the record entry holds the port in its low 16 bits.
    ASSERT_TRUE(entries.count(0x300));
    EXPECT_EQ(entries[0x300].low & 0xFFFF, TSP_DEST_SLOT_UDP_PORT);
    EXPECT_NE(entries[0x300].high, 0u) << "invalid MACs are replaced by the slot's default";

    // Slot 3 leaves the record and the TS stops routing to it, which frees position 0.
    TSP_SetDestSlotRecordEntry(0, 0xFF);
    RouteTS(c0.ts, 0, 0xFF, 0, 0);
    u32 writes = 0;
    // The tap is a capture-less lambda, so it must reach the counter through a static pointer. It
    // counts writes of 0x200 or 0x300, position 0's two addresses, to the CPU address register.
    static u32 *s_writes;
    s_writes = &writes;
    SimLogic_SetTap([](u32 index, u32 value) {
        if (index == TSP_REG_CPU_ADDR && (value == 0x200 || value == 0x300)) ++*s_writes;
    });
    Rebuild();
    Rebuild();
    SimLogic_SetTap(nullptr);
    entries = SimLogic_TsipCpuEntries();
    EXPECT_EQ(entries[0x200], (SimLogicRow{0, 0}));
    EXPECT_EQ(entries[0x300], (SimLogicRow{0, 0}));
    // Two writes over two rebuilds: each address is zeroed once, on the first rebuild after the
    // position was freed, and the second rebuild leaves it alone.
    EXPECT_EQ(writes, 2u);
    EXPECT_TRUE(PidRows().empty());
}

// More PIDs than rows: the caller hears of it and the table holds 256 rows.
TEST(InputLut, OverflowIsReported)
{
    Board board;
    // The pools are reallocated so the 302 elementary streams added below fit in the model.
    TSP_FreeTSInfo(Model());
    const TSInfoInitNum pools = {0, 0, 400, 0, 0};
    ASSERT_EQ(TSP_InitTSInfo(Model(), &pools), ZK_SUCCESS);
    const Stream c0 = AddChannel(0, 0x100);
    // Two programs: a chain walk holds fewer than 300 members.
    const u16 second = AddProgram(c0.ts, 2, 0x21, 0x1FFF, "p", "n");
    // 150 extra PIDs go to each program, so each chain stays shorter than the full 300.
    for (u16 i = 0; i < 150; ++i) AddES(c0.prog, 6, (u16)(0x400 + i));
    for (u16 i = 150; i < 300; ++i) AddES(second, 6, (u16)(0x400 + i));
    TSP_SetDestSlotRecordEntry(0, 3);
    RouteTS(c0.ts, 0, 3, 0x1, 0);
    EXPECT_EQ(TSP_SetInputLUT(Model()), ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
    const auto rows = PidRows();
    // Row budget traced: 0x100 and 0x101 take two rows, and 0x400 through 0x400+253 take the
    // remaining 254. Everything past 256 is dropped, and the overflow is logged exactly once.
    ASSERT_EQ(rows.size(), 256u);
    EXPECT_EQ(rows.front(), PidWord(254, 0x100, 1));
    EXPECT_EQ(rows.back(), PidWord(254, 0x400 + 253, 1));
    EXPECT_EQ(LogCapture::Get().Count("u16PIDNum OverFlow"), 1u);
}

// Rebuilds from two threads interleave neither rows nor models.
TEST(InputLut, ConcurrentRebuildsEndWithTheFinalModel)
{
    Board board;
    const Stream c0 = AddChannel(0, 0x100);
    TSP_SetDestSlotRecordEntry(0, 3);
    TSP_SetDestSlotRecordEntry(1, 4);
    RouteTS(c0.ts, 0, 3, 0x1, 0);
    std::vector<std::thread> threads;
    // Return values are ignored here; this loop only has to leave the table consistent while two
    // threads rebuild at once.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                TSP_SetBypassAndMUXFlag(Model());
                TSP_SetInputLUT(Model());
            }
        });
    for (auto &t : threads) t.join();
    // The model changes; the last rebuild, from either thread, shows it.
    RouteProg(c0.prog, 0, 4, 0x1);
    std::thread a(Rebuild), b(Rebuild);
    a.join();
    b.join();
    EXPECT_EQ(PidRows(), (std::vector<u32>{PidWord(254, 0x100, 0x3), PidWord(254, 0x101, 0x3)}));
    EXPECT_EQ(FlagRow(254), (SimLogicRow{1, 0}));
    EXPECT_EQ(SimLogic_WindowViolations(), 0u);
}

TEST(InputLut, UpdateOfASlotOutsideTheRecordWritesNothing)
{
    Board board;
    const u8 mac[6] = {2, 0, 0, 0, 0, 9};
    // Seventeen is rejected as a bad argument. Slot 6 is accepted but, while it is outside the
    // record, nothing is written.
    EXPECT_EQ(TSP_UpdateInputLUTInfo(17, 1, mac), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_UpdateInputLUTInfo(6, 0xC6336414, mac), ZK_SUCCESS);
    EXPECT_TRUE(SimLogic_TsipCpuEntries().empty());
    TSP_SetDestSlotRecordEntry(2, 6);
    EXPECT_EQ(TSP_UpdateInputLUTInfo(6, 0xC6336414, mac), ZK_SUCCESS);
    auto entries = SimLogic_TsipCpuEntries();
    // Slot 6 now holds record entry 2, so its entries land at 0x202 (the given address word) and
    // 0x302. In 0x302, MAC bytes 0 to 3 fill `high`, bytes 4 and 5 fill the top of `low`, and the
    // bottom of `low` holds 1234, the port field checked in the freed-position test.
    EXPECT_EQ(entries[0x202], (SimLogicRow{0, 0xC6336414}));
    EXPECT_EQ(entries[0x302], (SimLogicRow{0x02000000, 0x0009u << 16 | 1234}));
}

// ---- output table ----

TEST(OutputLut, SortAndSameSourceCounts)
{
    u32 words[3] = {7, 5, 5};
    u16 index[3] = {0, 1, 2};
    // The sort is ascending and moves the index array along with the words. The two 5s keep their
    // original order, giving indices 1 and 2, then 0.
    ASSERT_EQ(TSP_SortSrcInfo(words, index, 3), 0u);
    EXPECT_EQ(std::vector<u32>(words, words + 3), (std::vector<u32>{5, 5, 7}));
    EXPECT_EQ(std::vector<u16>(index, index + 3), (std::vector<u16>{1, 2, 0}));
    u32 same[3];
    ASSERT_EQ(TSP_WriteSameSrcNum(same, words, 3), 0u);
    // Traced: each of the two 5s gets 0x101 and the lone 7 gets 0x100.
    EXPECT_EQ(std::vector<u32>(same, same + 3), (std::vector<u32>{0x101, 0x101, 0x100}));
    ASSERT_EQ(TSP_DelSameSrcInfo(words, index, 3), 0u);
    // The second copy of a duplicate source is marked 0xFFFF; the first copy and the unique 7 keep
    // real indices.
    EXPECT_EQ(index[1], 0xFFFF);
    EXPECT_NE(index[2], 0xFFFF);

    std::vector<u32> big(2049, 1);
    std::vector<u16> bigIndex(2049, 0);
    // 2049 entries is one over the limit both functions accept; 2048 still sorts.
    EXPECT_EQ(TSP_SortSrcInfo(big.data(), bigIndex.data(), 2049), TSP_OUTLUT_ERR_BUFFER);
    EXPECT_EQ(TSP_WriteSameSrcNum(big.data(), big.data(), 2049), TSP_OUTLUT_ERR_BUFFER);
    EXPECT_EQ(TSP_SortSrcInfo(big.data(), bigIndex.data(), 2048), 0u);
}

TEST(OutputLut, DirectBypassRows)
{
    Board board;
    ASSERT_EQ(TSP_WriteByPassOutputLUTInfo_ByPort(0), 0);
    const auto table = SimLogic_OutputLut(SIM_LUT_COMMITTED);
    // Sources 250 and 251 go to 254 and 255, and the reverse. 252 and 253 map to themselves.
    const u32 dests[6] = {254, 255, 252, 253, 250, 251};  // for sources 250..255
    for (u32 k = 0; k < 6; ++k) {
        const u32 slotWord = (u32)kSlot << 20 | (250 + k) << 10 | dests[k];
        ASSERT_TRUE(table.count(k));
        EXPECT_EQ(table.at(k), (SimLogicRow{0x100 >> 6, (0x100u << 26) | slotWord})) << k;
    }
    // Exactly six bypass rows are written for port 0; key 6 stays empty.
    EXPECT_FALSE(table.count(6));
}

TEST(OutputLut, EmptyMuxWriteStillCommits)
{
    Board board;
    u32 commits = 0;
    static u32 *s_commits;
    s_commits = &commits;
    // Counts writes of 1 to the output-table commit register, so an empty table must still be
    // committed, and only once.
    SimLogic_SetTap([](u32 index, u32 value) {
        if (index == TSP_REG_OUTLUT_COMMIT && value == 1) ++*s_commits;
    });
    TSP_InitOutputLUTInfo();
    EXPECT_EQ(TSP_SendOutputLUT(0), 0u);
    SimLogic_SetTap(nullptr);
    EXPECT_EQ(commits, 1u);
}

// ---- bit-rate report ----

namespace {

// The simulated logic counts packets per PID but keeps no status word: the
// test answers register 838 (present bit, continuity errors) for the PIDs
// it gave meter values.
std::map<u32, u32> s_status;
// When the code under test writes a PID to register 836, the tap answers at 838 with that PID's
// status. A PID without a meter reads 0 there.
void StatusTap(u32 index, u32 value)
{
    if (index != 836) return;
    auto it = s_status.find(value);
    REG_Write(838, it == s_status.end() ? 0 : it->second);
}
void Meter(u32 logic, u16 pid, u32 packets, u32 cc = 0)
{
    SimLogic_SetPidMeter(logic, pid, packets);
    // Status 0x80 marks the PID present; the continuity-error count sits in the low bits.
    s_status[pid] = 0x80 | cc;
}
struct StatusTapOn {
    // Clearing the status map before installing the tap keeps statuses from an earlier test out of
    // this one. The destructor removes the tap, so later tests see plain registers.
    StatusTapOn()
    {
        s_status.clear();
        SimLogic_SetTap(StatusTap);
    }
    ~StatusTapOn() { SimLogic_SetTap(nullptr); }
};

}  // namespace

TEST(Bitrate, ReportFollowsTheMeters)
{
    Board board;
    Encoder_Parameter *p = Parameter_GetParamsHandle();
    const u16 video = (u16)p->TS_Video_PID[0].value, audio = (u16)p->TS_HW_Audio_PID[0].value;
    const u16 pmt = (u16)p->TS_PMT_PID[0].value;
    AddTS(0, 0, 1, 1);
    const u16 prog = AddProgram(0, 1, pmt, video, "p", "Name");
    const u16 v = AddES(prog, 27, video);
    AddES(prog, 15, audio);
    Model()->pInputProgram[prog].u16PCRIndex = v;
    StatusTapOn tap;
    // Channel 0 reads through logic 254. Rates come out as packets × 1504, that is 188-byte
    // packets times 8 bits.
    SimLogic_SetChannelMeter(254, 5000, 4000);
    Meter(254, 0, 10);
    Meter(254, pmt, 11);
    Meter(254, video, 3000, 5);
    Meter(254, audio, 200);
    Meter(254, 0x555, 99);  // not a PID of the channel's parameters
    TSBitrateInfo report;
    ASSERT_EQ(TSP_GetTSBitrateInfo(0, &report), ZK_SUCCESS);
    EXPECT_EQ(report.u8ValidFlag, 1);
    EXPECT_EQ(report.u32TotalBitrate, 5000u * 1504);
    struct Want {
        u16 pid;
        u8 type;
        u32 packets;
        u16 same;
    };
    std::vector<Want> want = {{0, PAT_TABLE_PID, 10, 1}, {pmt, PMT_TABLE_PID, 11, 1}};
    // The video PID carries the PCR: two entries, the first counting both.
    want.push_back({video, PCR_PID, 3000, 2});
    want.push_back({video, VIDEO_PID, 3000, 1});
    want.push_back({audio, AUDIO_PID, 200, 1});
    std::sort(want.begin(), want.end(), [](const Want &a, const Want &b) { return a.pid < b.pid; });
    // Five entries are expected: PAT, PMT, and the video PID twice (PCR and video), plus audio.
    // The PCR entry's same-PID count is 2.
    ASSERT_EQ(report.u16PIDNum, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const PIDBitrateInfo &e = report.arstPIDBitrateInfo[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.u16PID, want[i].pid);
        EXPECT_EQ(e.u8PIDType, want[i].type);
        EXPECT_EQ(e.u32Bitrate, want[i].packets * 1504);
        EXPECT_EQ(e.u16SamePIDNum, want[i].same);
        // Only the video PID was given continuity errors (5), so every other entry must report 0.
        EXPECT_EQ(e.u8CcNum, e.u16PID == video ? 5 : 0);
        if (e.u8PIDType != PAT_TABLE_PID) {
            EXPECT_EQ(std::string((char *)e.aru8ServiceName, e.u8ServiceNameLen), "Name");
        }
    }
}

TEST(Bitrate, WithoutInputTSTheMeterEntriesAlone)
{
    Board board;
    Encoder_Parameter *p = Parameter_GetParamsHandle();
    const u16 audio = (u16)p->TS_HW_Audio_PID[1].value;
    StatusTapOn tap;
    // Channel 1 reads through logic 255. With no TS in the model, the audio PID from the
    // parameters is reported as OTHER_PID, and entries come out in PID order, so PID 0 is first.
    Meter(255, audio, 7);
    Meter(255, 0, 3);
    TSBitrateInfo report;
    ASSERT_EQ(TSP_GetTSBitrateInfo(1, &report), ZK_SUCCESS);
    ASSERT_EQ(report.u16PIDNum, 2);
    EXPECT_EQ(report.arstPIDBitrateInfo[0].u16PID, 0);
    EXPECT_EQ(report.arstPIDBitrateInfo[0].u8PIDType, PAT_TABLE_PID);
    EXPECT_EQ(report.arstPIDBitrateInfo[1].u16PID, audio);
    EXPECT_EQ(report.arstPIDBitrateInfo[1].u8PIDType, OTHER_PID);
    EXPECT_EQ(report.arstPIDBitrateInfo[1].u32Bitrate, 7u * 1504);
}
