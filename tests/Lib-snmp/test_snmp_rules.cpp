// What the settings columns of the device MIB accept, judged against a record
// as the agent judges a SET, and the process-wide signal fan-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_rules.h"
#include "Lib-snmp/snmp_rules.h"
#include "OS/zk_signal.h"

namespace {

const MibColumn &basic(u32 column)
{
    size_t count;
    const MibColumn *columns = mib_BasicColumns(&count);
    return *mib_FindColumn(columns, count, column);
}

const MibColumn &advance(u32 column)
{
    size_t count;
    const MibColumn *columns = mib_AdvanceColumns(&count);
    return *mib_FindColumn(columns, count, column);
}

// An HDMI channel as the defaults leave it, with a 1080-line 50 Hz input.
struct Fixture {
    Encoder_Parameter record;
    MibFacts facts;
    Fixture()
    {
        memset(&record, 0, sizeof record);
        memset(&facts, 0, sizeof facts);
        for (u32 ch = 0; ch < 2; ++ch) {
            record.InputSourceType[ch].value = PE_INPUT_HDMI;
            record.VID_GOP_Size[ch].value = 18;
            record.HW_AudioEncoderType[ch].value = 3;
            record.HW_Audio2EncoderType[ch].value = 1;
            record.OutputVideoResWidth[ch].value = 1920;
        }
        facts.hwType = HW_QN21C;
        facts.statusOk = true;
        facts.status.u32VideoInputResolution = 2;
        facts.status.u32InputVideoWidth = 1920;
        facts.inputOk = true;
        facts.input = {1920, 1080, 50, 0};
    }
    // One request's writes to channel 0 and 1 (both with these facts).
    MibVerdict judge(Encoder_Parameter *target, const std::vector<MibWrite> &writes) const
    {
        const MibFacts both[PARAM_CHANNEL_NUM] = {facts, facts};
        return mib_Judge(target, writes.data(), writes.size(), both);
    }
    // Whether a request of one value for channel 0 passes; the record stays.
    bool accepts(const MibColumn &column, s32 value, u32 *stored = nullptr) const
    {
        Encoder_Parameter copy = record;
        bool accepted = judge(&copy, {{&column, 0, value}}).kind == MIB_ACCEPTED;
        if (stored != nullptr) *stored = mib_Cell(&copy, column, 0)->value;
        return accepted;
    }
};

struct Case {
    u32 column;
    s32 value;
    bool accepted;
};

TEST(SnmpRules, BasicColumnsJudgeLikeTheCard)
{
    const Case cases[] = {
        {10, 19000, false}, {10, 18000, true}, {10, 800, true}, {10, 799, false},  // hardware type 1
        {30, 31, false},    {30, 32, true},    {30, 8190, true}, {30, 8191, false}, {32, -1, false},
        {12, 2, false},     {12, 3, true},     {12, 4, false},  {4, 2, false},   {4, 1, true},
        {14, 13, false},    {14, 21, true},    {14, 51, false},  // structure 0: multiples of 3 in 12..48
        {22, -20, true},    {22, 20, true},    {22, 21, false},  {22, -21, false},
        {18, 2, true},      {18, 3, false},                      // HDMI on QN-21C: 1 or 2
        {20, 1, false},                                          // audio 1 is not AAC
        {24, 1, true},      {24, 3, false},                      // QN-21C, MPEG audio: 0..2
        {13, 1, false},     {13, 2, true},                       // open GOP: 0 or 2
        {2, 2, true},       {2, 4, false},                       // HDMI to component, not to SDI
        {35, 2, false},                                          // a switch
        {7, 50, false},                                          // scaling off
    };
    for (const Case &c : cases) {
        Fixture f;
        f.record.VID_EncoderType[0].value = 1;
        EXPECT_EQ(f.accepts(basic(c.column), c.value), c.accepted) << "column " << c.column << " value " << c.value;
    }
}

TEST(SnmpRules, OutputPictureFollowsTheInput)
{
    Fixture f;
    f.record.VID_StandardMode[0].value = 1;
    EXPECT_FALSE(f.accepts(basic(7), 50));
    EXPECT_TRUE(f.accepts(basic(7), 25));
    EXPECT_TRUE(f.accepts(basic(5), 1280));
    EXPECT_FALSE(f.accepts(basic(5), 2048));
    f.facts.input = {720, 576, 25, 0};
    EXPECT_TRUE(f.accepts(basic(6), 288));
    EXPECT_FALSE(f.accepts(basic(6), 300));
    f.facts.status.u32VideoInputResolution = 12;  // no video
    EXPECT_FALSE(f.accepts(basic(6), 288));
}

TEST(SnmpRules, LevelByPictureWidth)
{
    Fixture f;
    EXPECT_TRUE(f.accepts(basic(17), 4));
    EXPECT_FALSE(f.accepts(basic(17), 2));
    f.facts.status.u32InputVideoWidth = 720;
    EXPECT_TRUE(f.accepts(basic(17), 13));
    EXPECT_FALSE(f.accepts(basic(17), 3));
    f.facts.statusOk = false;  // an unreadable status counts as width 0
    EXPECT_TRUE(f.accepts(basic(17), 0));
}

TEST(SnmpRules, BaselineProfileClosesTheGop)
{
    Fixture f;
    ASSERT_EQ(f.judge(&f.record, {{&basic(16), 0, 2}}).kind, MIB_ACCEPTED);
    EXPECT_EQ(f.record.VID_GOP_Close[0].value, 1u);
    EXPECT_EQ(f.record.VID_GOP_Struct[0].value, 1u);
    // Baseline has no B pictures to leave the GOP: it stays closed.
    const Encoder_Parameter before = f.record;
    MibVerdict v = f.judge(&f.record, {{&basic(35), 0, 0}});
    EXPECT_EQ(v.kind, MIB_WRONG_VALUE);
    ASSERT_NE(v.rule, nullptr);
    EXPECT_STREQ(v.rule->text, "an H.264 baseline GOP is closed IPPP or I only");
    EXPECT_EQ(memcmp(&before, &f.record, sizeof before), 0);
}

// What the image's load would mend is refused, however the columns allow it.
TEST(SnmpRules, ValuesTheLoadWouldMendAreRefused)
{
    struct Step {
        u32 column;
        u32 value;
        bool stored;
    };
    const Step steps[] = {
        {35, 1, true},    // closed GOP (H.264)
        {13, 3, false},   // IBBBP
        {13, 1, true},    // closed IPPP
        {14, 12, true},   // ... from 12
        {35, 0, false},   // an open IPPP
        {13, 0, true},    // IBBP of 12 (PAL)
        {14, 15, true},   // ... and 15 (NTSC)
        {13, 2, false},   // IBP of 15: not whole IBP groups
        {9, 1, false},    // MPEG-2 with the GOP closed
    };
    Fixture f;
    for (const Step &s : steps) {
        const Encoder_Parameter before = f.record;
        const MibVerdict v = f.judge(&f.record, {{&basic(s.column), 0, (s32)s.value}});
        EXPECT_EQ(v.kind == MIB_ACCEPTED, s.stored) << s.column << " " << s.value;
        if (!s.stored) {
            EXPECT_EQ(memcmp(&before, &f.record, sizeof before), 0) << s.column << " " << s.value;
        }
        EXPECT_EQ(Param_BrokenRule(f.record, 0), nullptr);
    }
}

// A channel's GOP and codec as a request finds it.
struct Gop {
    u32 encoder, profile, closed, structure, length;
};
constexpr u32 H264 = 0, MPEG2 = 1;
constexpr Gop IBBP18_OPEN = {H264, 0, 0, 0, 18}, IBP20_OPEN = {H264, 0, 0, 2, 20},
              IBBP18_CLOSED = {H264, 0, 1, 0, 18}, MPEG2_IBBP18 = {MPEG2, 0, 0, 0, 18};

void setGop(Encoder_Parameter &record, u32 channel, const Gop &g)
{
    record.VID_EncoderType[channel].value = g.encoder;
    record.VID_H264_Profile[channel].value = g.profile;
    record.VID_GOP_Close[channel].value = g.closed;
    record.VID_GOP_Struct[channel].value = g.structure;
    record.VID_GOP_Size[channel].value = g.length;
}

struct Write {
    u32 channel, column;
    s32 value;
};

struct OrderCase {
    const char *what;
    Gop gop;
    std::vector<Write> writes;
    MibVerdictKind verdict;
    u32 named;  // the column a refusal names
    Gop after;  // channel 0 once accepted
};

// One request, its varbinds in every order: one verdict, one named varbind,
// one resulting record; a refusal leaves the record as it was.
TEST(SnmpRules, TheOrderOfVarbindsNeverChangesTheVerdict)
{
    const OrderCase cases[] = {
        {"IBP 20 from IBBP 18", IBBP18_OPEN, {{0, 14, 20}, {0, 13, 2}}, MIB_ACCEPTED, 0, IBP20_OPEN},
        {"IBBP 18 from IBP 20", IBP20_OPEN, {{0, 14, 18}, {0, 13, 0}}, MIB_ACCEPTED, 0, IBBP18_OPEN},
        {"closed IPPP 12", IBBP18_OPEN, {{0, 13, 1}, {0, 14, 12}, {0, 35, 1}}, MIB_ACCEPTED, 0, {H264, 0, 1, 1, 12}},
        {"IBP 21 is no whole IBP", IBBP18_OPEN, {{0, 13, 2}, {0, 14, 21}}, MIB_WRONG_VALUE, 14, {}},
        {"an open IPPP", IBBP18_OPEN, {{0, 13, 1}, {0, 14, 12}}, MIB_WRONG_VALUE, 13, {}},
        {"baseline opened", IBBP18_OPEN, {{0, 16, 2}, {0, 35, 0}}, MIB_WRONG_VALUE, 35, {}},
        {"baseline I only", IBBP18_OPEN, {{0, 16, 2}, {0, 13, 4}}, MIB_ACCEPTED, 0, {H264, 2, 1, 4, 18}},
        {"MPEG-2 closed", IBBP18_CLOSED, {{0, 9, 1}, {0, 14, 24}}, MIB_WRONG_VALUE, 9, {}},
        {"MPEG-2 opened", IBBP18_CLOSED, {{0, 9, 1}, {0, 35, 0}}, MIB_ACCEPTED, 0, MPEG2_IBBP18},
        {"closed with H.264", MPEG2_IBBP18, {{0, 35, 1}, {0, 9, 0}}, MIB_ACCEPTED, 0, IBBP18_CLOSED},
        {"closure on MPEG-2", MPEG2_IBBP18, {{0, 35, 1}, {0, 14, 24}}, MIB_ACCEPTED, 0, {MPEG2, 0, 0, 0, 24}},
        {"one cell, two values", IBBP18_OPEN, {{0, 14, 21}, {0, 14, 24}}, MIB_WRONG_VALUE, 14, {}},
        {"one cell, one value", IBBP18_OPEN, {{0, 14, 21}, {0, 14, 21}}, MIB_ACCEPTED, 0, {H264, 0, 0, 0, 21}},
        {"other channel", IBBP18_OPEN, {{1, 14, 20}, {0, 14, 24}, {1, 13, 2}}, MIB_ACCEPTED, 0, {H264, 0, 0, 0, 24}},
        {"broken on channel 1", IBBP18_OPEN, {{1, 14, 21}, {0, 14, 24}, {1, 13, 2}}, MIB_WRONG_VALUE, 14, {}},
        // A rate by the encoder type the request leaves (AC-3 takes 7, 9, 11, 13).
        {"audio rate by type", IBBP18_OPEN, {{0, 21, 5}, {0, 19, 3}}, MIB_ACCEPTED, 0, IBBP18_OPEN},
        {"audio rate not AC-3", IBBP18_OPEN, {{0, 21, 5}, {0, 19, 1}}, MIB_WRONG_VALUE, 21, {}},
    };
    for (const OrderCase &c : cases) {
        Fixture f;
        setGop(f.record, 0, c.gop);
        setGop(f.record, 1, c.gop);
        f.record.HW_AudioEncoderType[0].value = 1;
        f.record.HW_AudioEncoderRate[0].value = 7;
        std::vector<size_t> order(c.writes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        bool first = true;
        Encoder_Parameter want;
        do {
            std::vector<MibWrite> writes;
            for (size_t i : order) {
                const Write &w = c.writes[i];
                writes.push_back({&basic(w.column), w.channel, w.value});
            }
            Encoder_Parameter record = f.record;
            const MibVerdict v = f.judge(&record, writes);
            ASSERT_EQ(v.kind, c.verdict) << c.what;
            if (v.kind != MIB_ACCEPTED) {
                EXPECT_EQ(writes[v.write].column->column, c.named) << c.what;
                EXPECT_EQ(memcmp(&record, &f.record, sizeof record), 0) << c.what;
                continue;
            }
            if (first) want = record;
            first = false;
            EXPECT_EQ(memcmp(&record, &want, sizeof record), 0) << c.what;
            Gop got = {record.VID_EncoderType[0].value, record.VID_H264_Profile[0].value,
                       record.VID_GOP_Close[0].value, record.VID_GOP_Struct[0].value, record.VID_GOP_Size[0].value};
            EXPECT_EQ(memcmp(&got, &c.after, sizeof got), 0) << c.what;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(SnmpRules, ClosureOnMpeg2IsNotWritten)
{
    Fixture f;
    setGop(f.record, 0, MPEG2_IBBP18);
    const Encoder_Parameter before = f.record;
    for (s32 closed : {0, 1}) {
        MibVerdict v = f.judge(&f.record, {{&basic(35), 0, closed}});
        EXPECT_EQ(v.kind, MIB_ACCEPTED);
        EXPECT_FALSE(v.changes);  // nothing to write or announce
        EXPECT_EQ(memcmp(&before, &f.record, sizeof before), 0);
    }
    EXPECT_EQ(f.judge(&f.record, {{&basic(35), 0, 2}}).kind, MIB_WRONG_VALUE);
    // With another cell the request still writes that one.
    MibVerdict v = f.judge(&f.record, {{&basic(35), 0, 1}, {&basic(30), 0, 300}});
    EXPECT_EQ(v.kind, MIB_ACCEPTED);
    EXPECT_TRUE(v.changes);
    EXPECT_EQ(f.record.VID_GOP_Close[0].value, 0u);
    EXPECT_EQ(f.record.TS_Video_PID[0].value, 300u);
}

// A value's own checks refuse it whatever the rest of the request; an input
// change is judged from the input the channel leaves, the second audio's
// instance on the input the request leaves it.
TEST(SnmpRules, ValuesOnTheirOwnAndTheInputTheRequestLeaves)
{
    Fixture f;
    MibVerdict v = f.judge(&f.record, {{&basic(14), 0, 24}, {&basic(30), 0, 31}, {&basic(13), 0, 3}});
    EXPECT_EQ(v.kind, MIB_WRONG_VALUE);
    EXPECT_EQ(v.write, 1u);
    f.record.InputSourceType[1].value = PE_INPUT_AV;
    EXPECT_EQ(f.judge(&f.record, {{&basic(25), 1, 3}}).kind, MIB_NOT_WRITABLE);
    for (bool sourceFirst : {true, false}) {
        Encoder_Parameter record = f.record;
        std::vector<MibWrite> writes = {{&basic(2), 1, PE_INPUT_SDI}, {&basic(25), 1, 3}};
        if (!sourceFirst) std::swap(writes[0], writes[1]);
        EXPECT_EQ(f.judge(&record, writes).kind, MIB_ACCEPTED) << sourceFirst;
        EXPECT_EQ(record.HW_Audio2EncoderType[1].value, 3u);
    }
    // Composite to HDMI crosses the boards, whatever comes with it.
    EXPECT_EQ(f.judge(&f.record, {{&basic(2), 1, PE_INPUT_HDMI}, {&basic(19), 1, 1}}).kind, MIB_WRONG_VALUE);
}

TEST(SnmpRules, VolumesAreStoredInThousandthsAndReadSigned)
{
    Fixture f;
    u32 stored = 0;
    ASSERT_TRUE(f.accepts(basic(22), -20, &stored));
    EXPECT_EQ((s32)stored, -20000);
    EXPECT_EQ(mib_ValueOf(basic(22), stored), -20);
}

TEST(SnmpRules, AdvancedColumns)
{
    Fixture f;
    f.record.Scaling_Detail_Level[0].value = 2;  // its coded default
    const Case cases[] = {
        {31, 0, false}, {31, 1, true},  {31, 3, true},  {11, 4, false}, {11, 3, true},
        {32, -1, false}, {14, -1, true}, {13, 3, false}, {44, 1, true},  {28, 3, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.accepts(advance(c.column), c.value), c.accepted) << "column " << c.column;
    u32 stored;
    ASSERT_TRUE(f.accepts(advance(14), -1, &stored));
    EXPECT_EQ(mib_ValueOf(advance(14), stored), -1);
    EXPECT_STREQ(advance(19).cellName, "PSI_Output_Interval");
    EXPECT_STREQ(advance(44).cellName, "DelVideoNullPacket");
}

// A first start leaves the advanced cells at 0, and the settings page sets
// values the MIB does not list (scaling detail 0, the aspect cut-offs): a
// manager writing back what it read is not refused, a GET reads what the
// cell holds, and only that value passes outside the column's list.
TEST(SnmpRules, ACellTakesBackTheValueItHolds)
{
    Fixture f;
    EXPECT_TRUE(f.accepts(advance(31), 0));
    EXPECT_FALSE(f.accepts(advance(31), 4));
    f.record.Scaling_Detail_Level[0].value = 1;
    EXPECT_FALSE(f.accepts(advance(31), 0));
    for (u32 cutOff : {2u, 4u}) {
        f.record.AspectRatio[0].value = cutOff;
        u32 stored = 0;
        ASSERT_TRUE(f.accepts(basic(12), (s32)cutOff, &stored));
        EXPECT_EQ(mib_ValueOf(basic(12), stored), (s32)cutOff);
        EXPECT_FALSE(f.accepts(basic(12), (s32)(6 - cutOff)));  // the other cut-off
        EXPECT_TRUE(f.accepts(basic(12), 1));
    }
    // Nor does a held value skip the column's own condition for a new one
    // (an AAC format without AAC).
    EXPECT_TRUE(f.accepts(basic(20), 0));
    EXPECT_FALSE(f.accepts(basic(20), 1));
}

TEST(SnmpRules, SecondAudioHasNoInstanceOnComposite)
{
    Fixture f;
    f.record.InputSourceType[1].value = PE_INPUT_AV;
    EXPECT_FALSE(mib_ColumnApplies(basic(26), f.record, 1, 0));
    EXPECT_TRUE(mib_ColumnApplies(basic(26), f.record, 0, 0));
    EXPECT_FALSE(mib_ColumnApplies(basic(2), f.record, 0, 4));
    EXPECT_TRUE(mib_ColumnApplies(basic(2), f.record, 0, 2));
}

TEST(SnmpRules, MacText)
{
    u32 w0 = 0, w1 = 0;
    ASSERT_TRUE(mib_ParseMac("12:34:56:78:9a:bc", 17, &w0, &w1));
    EXPECT_EQ(w0, 0x12345678u);
    EXPECT_EQ(w1, 0x9ABCu);
    char text[18];
    mib_FormatMac(w0, w1, text);
    EXPECT_STREQ(text, "12:34:56:78:9A:BC");
    for (const char *bad : {"12:34", "12:34:56:78:9a:bg", "12-34-56-78-9a-bc", "12:34:56:78:9a:bc:", ""})
        EXPECT_FALSE(mib_ParseMac(bad, strlen(bad), &w0, &w1)) << bad;
}

TEST(SnmpRules, StatusLine)
{
    Fixture f;
    EncodeStatus st;
    memset(&st, 0, sizeof st);
    st.u32TotalRate = 12345;
    st.u32EffetiveRate = 11000;
    st.u32HW_Audio2Rate = 192;
    strcpy(st.ResolutionDescriptor, "1920x1080_50i");
    strcpy(st.OutputResDescriptor, "1920x1080_50i");
    f.record.InputHDMISignalType[1].value = 3;
    f.record.InputHDMISignalEncrypt[1].value = 1;
    char text[512];
    mib_StatusText(st, f.record, 1, text, sizeof text);
    EXPECT_STREQ(text,
                 "Effective/Total Bitrate=11.000/12.345Mkbps | Video Bitrate=0.000Mkbps | Audio1 Bitrate=0.000Mkbps"
                 " | Audio2 Bitrate:off | Input Video Resolution=1920x1080_50i | Output Video Resolution="
                 "1920x1080_50i | Signal=CVBS | Encryption=encrypted");
    f.record.HW_Audio2_Source[1].value = 3;
    f.record.InputHDMISignalType[1].value = 7;
    mib_StatusText(st, f.record, 1, text, sizeof text);
    EXPECT_NE(strstr(text, "| Audio2 Bitrate=0.192Mkbps |"), nullptr) << text;
    EXPECT_NE(strstr(text, "| Signal=Unlock | Encryption=encrypted"), nullptr) << text;
    // A short buffer takes what fits.
    char small[16];
    EXPECT_EQ(mib_StatusText(st, f.record, 1, small, sizeof small), 15u);
}

std::atomic<int> s_heardA{0}, s_heardB{0}, s_heardForeign{0};
void heardA(int, const siginfo_t *, void *) { ++s_heardA; }
void heardB(int, const siginfo_t *info, void *)
{
    if (info != nullptr && info->si_signo == SIGUSR2) ++s_heardB;
}
void foreign(int) { ++s_heardForeign; }

TEST(SignalFanOut, EveryLoopHearsTheSignalAndAForeignHandlerIsAdopted)
{
    int a = ZK_SignalAdd(SIGUSR2, heardA, nullptr);
    int b = ZK_SignalAdd(SIGUSR2, heardB, nullptr);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    raise(SIGUSR2);
    EXPECT_EQ(s_heardA, 1);
    EXPECT_EQ(s_heardB, 1);
    // A module that still installs its own handler takes the signal...
    signal(SIGUSR2, foreign);
    EXPECT_TRUE(ZK_SignalReclaim(SIGUSR2));
    EXPECT_FALSE(ZK_SignalReclaim(SIGUSR2));
    raise(SIGUSR2);
    // ... and, once reclaimed, everybody hears it.
    EXPECT_EQ(s_heardForeign, 1);
    EXPECT_EQ(s_heardA, 2);
    ZK_SignalRemove(a);
    raise(SIGUSR2);
    EXPECT_EQ(s_heardA, 2);
    EXPECT_EQ(s_heardB, 3);
    ZK_SignalRemove(b);
    // The last one gone, the adopted handler has the signal to itself again.
    raise(SIGUSR2);
    EXPECT_EQ(s_heardForeign, 3);
    EXPECT_EQ(s_heardB, 3);
    struct sigaction now;
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, foreign);
    signal(SIGUSR2, SIG_DFL);
    EXPECT_EQ(ZK_SignalAdd(SIGKILL, heardA, nullptr), -1);
}

TEST(SignalFanOut, LastRemovalGivesBackTheFormerDisposition)
{
    signal(SIGUSR1, SIG_IGN);
    int id = ZK_SignalAdd(SIGUSR1, heardA, nullptr);
    ASSERT_GE(id, 0);
    ZK_SignalRemove(id);
    struct sigaction now;
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
