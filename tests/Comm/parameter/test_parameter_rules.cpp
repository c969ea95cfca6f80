// The values the channel record accepts and the rules among a channel's GOP
// cells, with the mending the image's load applies.
#include <gtest/gtest.h>
#include <string.h>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_rules.h"
#include "param_test_support.h"

namespace {

struct Gop {
    u32 type, profile, close, structure, size;
};

Encoder_Parameter recordWith(const Gop &g, u32 channel)
{
    Encoder_Parameter r;
    memset(&r, 0, sizeof r);
    r.VID_EncoderType[channel].value = g.type;
    r.VID_H264_Profile[channel].value = g.profile;
    r.VID_GOP_Close[channel].value = g.close;
    r.VID_GOP_Struct[channel].value = g.structure;
    r.VID_GOP_Size[channel].value = g.size;
    return r;
}

Gop gopOf(const Encoder_Parameter &r, u32 channel)
{
    return {r.VID_EncoderType[channel].value, r.VID_H264_Profile[channel].value, r.VID_GOP_Close[channel].value,
            r.VID_GOP_Struct[channel].value, r.VID_GOP_Size[channel].value};
}

bool same(const Gop &a, const Gop &b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(ParamRules, EachRuleIsMendedAsTheLoadMendsIt)
{
    struct Case {
        Gop was, becomes;
    } cases[] = {
        {{1, 0, 1, 0, 18}, {1, 0, 0, 0, 18}},   // MPEG-2 opens its GOP
        {{1, 0, 1, 1, 12}, {1, 0, 0, 0, 12}},   // ... and an open IPPP falls back to IBBP
        {{0, 2, 0, 0, 18}, {0, 2, 1, 1, 18}},   // the baseline profile has no B pictures
        {{0, 2, 0, 4, 24}, {0, 2, 1, 4, 24}},
        {{0, 0, 0, 4, 24}, {0, 0, 0, 0, 24}},   // an open GOP has B pictures
        {{1, 0, 0, 3, 6}, {1, 0, 0, 0, 12}},    // IBBBP is not taken; 12 at least
        {{0, 0, 1, 3, 6}, {0, 0, 1, 0, 12}},
        {{0, 0, 1, 1, 60}, {0, 0, 1, 1, 48}},   // 48 at most
        {{0, 0, 1, 1, 11}, {0, 0, 1, 1, 12}},   // 12 at least, whatever the structure
        {{0, 0, 0, 0, 9}, {0, 0, 0, 0, 12}},
        {{0, 0, 0, 2, 10}, {0, 0, 0, 2, 12}},
        {{0, 0, 1, 4, 0}, {0, 0, 1, 4, 12}},
        {{0, 0, 0, 0, 20}, {0, 0, 0, 0, 18}},   // IBBP in threes
        {{0, 0, 0, 0, 13}, {0, 0, 0, 0, 12}},
        {{0, 0, 0, 2, 25}, {0, 0, 0, 2, 24}},   // IBP in twos
        {{0, 0, 0, 2, 13}, {0, 0, 0, 2, 12}},
        {{0, 0, 1, 4, 19}, {0, 0, 1, 4, 19}},   // kept
    };
    for (const Case &c : cases) {
        for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) {
            Encoder_Parameter r = recordWith(c.was, ch);
            EXPECT_EQ(Param_BrokenRule(r, ch) == nullptr, same(c.was, c.becomes)) << c.was.structure;
            Param_MendChannel(r, ch);
            EXPECT_TRUE(same(gopOf(r, ch), c.becomes)) << c.was.type << c.was.profile << c.was.close
                                                         << c.was.structure << " " << c.was.size;
            EXPECT_EQ(Param_BrokenRule(r, ch), nullptr);
        }
    }
}

// The broadcast GOPs, and the shortest GOP of every structure a codec
// runs, are kept as they stand.
TEST(ParamRules, StandardGopsAreKept)
{
    const Gop kept[] = {
        {1, 0, 0, 0, 12}, {1, 0, 0, 0, 15}, {1, 0, 0, 0, 48},  // MPEG-2 IBBP: PAL, NTSC, longest
        {1, 0, 0, 2, 12}, {1, 0, 0, 2, 14},                      // MPEG-2 IBP
        {0, 0, 0, 0, 12}, {0, 1, 1, 0, 12}, {0, 0, 1, 0, 15},    // H.264 IBBP, open and closed
        {0, 0, 0, 2, 12}, {0, 1, 0, 2, 14}, {0, 0, 1, 2, 12},    // H.264 IBP
        {0, 0, 1, 1, 12}, {0, 0, 1, 4, 12}, {0, 1, 1, 4, 13},    // H.264 IPPP and I only
        {0, 2, 1, 1, 12}, {0, 2, 1, 4, 12},                      // baseline
    };
    for (const Gop &g : kept) {
        Encoder_Parameter r = recordWith(g, 0);
        const ParamChannelRule *broken = Param_BrokenRule(r, 0);
        EXPECT_EQ(broken, nullptr) << g.type << g.profile << g.close << g.structure << " " << g.size << ": "
                                   << (broken != nullptr ? broken->text : "");
        Param_MendChannel(r, 0);
        EXPECT_TRUE(same(gopOf(r, 0), g)) << g.type << g.profile << g.close << g.structure << " " << g.size;
    }
}

// Over every combination: a mended channel keeps all the rules, a kept one
// is left alone, and only the GOP cells of that channel ever change.
TEST(ParamRules, MendingEndsInAChannelThatKeepsEveryRule)
{
    for (u32 type = 0; type < 3; ++type)
        for (u32 profile = 0; profile < 4; ++profile)
            for (u32 close = 0; close < 3; ++close)
                for (u32 structure = 0; structure < 6; ++structure)
                    for (u32 size : {0u, 1u, 11u, 12u, 13u, 14u, 15u, 17u, 18u, 19u, 20u, 47u, 48u, 49u,
                                     0xFFFFFFFFu}) {
                        const Gop g = {type, profile, close, structure, size};
                        const Encoder_Parameter before = recordWith(g, 1);
                        Encoder_Parameter r = before;
                        const bool kept = Param_BrokenRule(r, 1) == nullptr;
                        Param_MendChannel(r, 1);
                        ASSERT_EQ(Param_BrokenRule(r, 1), nullptr) << type << profile << close << structure << size;
                        const Gop after = gopOf(r, 1);
                        EXPECT_EQ(same(after, g), kept);
                        EXPECT_EQ(after.type, type);
                        EXPECT_EQ(after.profile, profile);
                        Encoder_Parameter other = r;
                        other.VID_GOP_Close[1] = before.VID_GOP_Close[1];
                        other.VID_GOP_Struct[1] = before.VID_GOP_Struct[1];
                        other.VID_GOP_Size[1] = before.VID_GOP_Size[1];
                        EXPECT_EQ(memcmp(&other, &before, sizeof other), 0);
                    }
}

TEST(ParamRules, RangesOfCells)
{
    const ParamHardware qn21c = {HW_QN21C, 0};
    struct Case {
        size_t offset;
        ParamHardware hw;
        s64 value;
        bool holds;
    } cases[] = {
        {offsetof(Encoder_Parameter, VID_EncodeRate), qn21c, 799, false},
        {offsetof(Encoder_Parameter, VID_EncodeRate), qn21c, 800, true},
        {offsetof(Encoder_Parameter, VID_EncodeRate), qn21c, 18000, true},
        {offsetof(Encoder_Parameter, VID_EncodeRate), qn21c, 18001, false},
        {offsetof(Encoder_Parameter, VID_EncodeRate), {2, 4}, 20000, true},
        {offsetof(Encoder_Parameter, VID_EncodeRate), {2, 3}, 100, true},
        {offsetof(Encoder_Parameter, VID_EncodeRate), {2, 3}, 18001, false},
        {offsetof(Encoder_Parameter, VID_EncodeMaxRate), qn21c, 4000000, false},
        // Enumerations: every value the cell's meaning lists.
        {offsetof(Encoder_Parameter, AspectRatio), qn21c, 2, true},   // 16:9 cut-off
        {offsetof(Encoder_Parameter, AspectRatio), qn21c, 4, true},   // 4:3 cut-off
        {offsetof(Encoder_Parameter, AspectRatio), qn21c, 5, false},
        {offsetof(Encoder_Parameter, Scaling_Detail_Level), qn21c, 0, true},  // none
        {offsetof(Encoder_Parameter, Scaling_Detail_Level), qn21c, 4, false},
        {offsetof(Encoder_Parameter, HW_AudioVolume), qn21c, -20000, true},
        {offsetof(Encoder_Parameter, HW_AudioVolume), qn21c, -20001, false},
        {offsetof(Encoder_Parameter, TS_PMT_PID), qn21c, 31, false},
        {offsetof(Encoder_Parameter, TS_PMT_PID), qn21c, 8190, true},
        {offsetof(Encoder_Parameter, Low_Latency), qn21c, -1, true},
        {offsetof(Encoder_Parameter, Sharpness), qn21c, -1, false},
    };
    for (const Case &c : cases) {
        ParamRange range;
        ASSERT_TRUE(Param_CellRange(c.offset, c.hw, &range)) << c.offset;
        EXPECT_EQ(Param_RangeHolds(range, (u32)c.value), c.holds) << c.offset << " " << c.value;
    }
    // Cells no page writes (the detected input, the names) have no range.
    EXPECT_FALSE(Param_CellRange(offsetof(Encoder_Parameter, VID_InputResolution), qn21c, nullptr));
}

TEST(ParamRules, DefaultsKeepEveryRule)
{
    ptest::ResetStore();
    Parameter_Init();
    for (u32 ch = 0; ch < PARAM_CHANNEL_NUM; ++ch) EXPECT_EQ(Param_BrokenRule(*Parameter_GetParamsHandle(), ch), nullptr);
}

}  // namespace
