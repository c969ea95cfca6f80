// Bit readers and the parameter-set and slice-header parsers of the caption code.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ZelkorCc/h264_parser.h"
#include "cc_test_bits.h"

using namespace cctest;

namespace {

// In these tests the default -1 reads to the end of the buffer. A limit caps the readable bits,
// and a limit of 0 gives a reader that is already at its end.
ZK_H264RBSP reader(const std::vector<u8> &bytes, int limitBits = -1)
{
    ZK_H264RBSP r;
    zk_rbspInit(&r, CcBytes(bytes.data(), bytes.size()), limitBits);
    return r;
}

TEST(CcBitReader, UnsignedAndSignedExpGolomb)
{
    // 1 010 011 00100: ue 0, 1, 2, 3.
    BitWriter w;
    // 0xA64 is 1 010 011 00100, which holds ue codes 0, 1, 2 and 3 in exactly 12 bits.
    w.u(12, 0xA64);
    std::vector<u8> bytes = w.bytes();
    ZK_H264RBSP r = reader(bytes, 12);
    for (u32 want : {0u, 1u, 2u, 3u}) {
        u32 v = 99;
        ASSERT_TRUE(Get_uev_code_num(r, v));
        EXPECT_EQ(want, v);
    }
    u32 v;
    // The fifth read fails because all 12 allowed bits are used, even though the byte buffer has 4
    // more.
    EXPECT_FALSE(Get_uev_code_num(r, v)) << "read past the limit";

    // Codes 1, 2, 3, 4 as se(v): 1, -1, 2, -2.
    BitWriter s;
    // For se(v), odd codes map to positive values and even codes to negative ones: code k gives
    // (k+1)/2 with that sign.
    for (u32 k : {1u, 2u, 3u, 4u}) s.ue(k);
    std::vector<u8> sb = s.bytes();
    ZK_H264RBSP rs = reader(sb);
    for (s32 want : {1, -1, 2, -2}) {
        s32 value = 0;
        ASSERT_TRUE(Get_sev_code_num(rs, value));
        EXPECT_EQ(want, value);
    }
}

TEST(CcBitReader, LongestCodesAndTheEnd)
{
    // 31 leading zeros: the largest code we take, 2^32 - 2.
    BitWriter w;
    // 31 zeros, a one and 31 suffix bits give 2^31 − 1 + (2^31 − 1) = 2^32 − 2.
    w.ue(0xFFFFFFFEu);
    std::vector<u8> longest = w.rbsp();
    ZK_H264RBSP r = reader(longest);
    u32 v = 0;
    ASSERT_TRUE(Get_uev_code_num(r, v));
    EXPECT_EQ(0xFFFFFFFEu, v);
    r = reader(longest);
    // The s64 form returns the same value, and -1 where the bool form refuses.
    EXPECT_EQ((s64)0xFFFFFFFEu, get_uev_code_num(&r));

    // 32 leading zeros and more are refused, whatever follows.
    std::vector<u8> tooLong = {0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF};
    r = reader(tooLong);
    EXPECT_FALSE(Get_uev_code_num(r, v));
    r = reader(tooLong);
    EXPECT_EQ(-1, get_uev_code_num(&r));

    // A code whose suffix is cut by the end of the buffer.
    std::vector<u8> cut = {0x00, 0x1F};  // 11 zeros, a one, only 4 suffix bits
    r = reader(cut);
    EXPECT_FALSE(Get_uev_code_num(r, v));

    // Only zeros up to the end.
    std::vector<u8> zeros = {0, 0};
    r = reader(zeros);
    EXPECT_FALSE(Get_uev_code_num(r, v));
}

TEST(CcBitReader, FixedWidthAndArguments)
{
    std::vector<u8> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x80};
    ZK_H264RBSP r = reader(bytes);
    u32 v = 0;
    // A peek reads 0xDE without moving, so the 32-bit read that follows starts at 0xDE.
    ASSERT_TRUE(Peek_uint_code_num(r, 8, v));
    EXPECT_EQ(0xDEu, v);
    ASSERT_TRUE(Get_uint_code_num(r, 32, v));
    EXPECT_EQ(0xDEADBEEFu, v) << "peek must not advance";
    // A width of 33 is refused, and so is asking for 9 bits when 8 are left. Neither consumes
    // anything, so the last byte 0x80 is still there.
    EXPECT_FALSE(Get_uint_code_num(r, 33, v));
    EXPECT_FALSE(Get_uint_code_num(r, 9, v)) << "only 8 bits are left";
    // Reads one bit and moves on. That bit is the top bit of 0x80, and the seven zero bits follow.
    EXPECT_EQ(1, zk_get_bit_at_position(&r));
    EXPECT_EQ(0, zk_getBit(&r, 7));
    EXPECT_EQ(-1, zk_get_bit_at_position(&r));

    // Each reader returns -1 for a null reader. Running out of input gives -2 instead.
    EXPECT_EQ(-1, zk_get_bit_at_position(nullptr));
    EXPECT_EQ(-1, get_uev_code_num(nullptr));
    EXPECT_EQ(-1, zk_getExpGolobm(nullptr));
    EXPECT_EQ(-1, zk_getBit(nullptr, 1));
    ZK_H264RBSP end = reader(bytes, 0);
    EXPECT_EQ(-2, zk_getExpGolobm(&end));
}

TEST(CcBitReader, MappedExpGolombOfIntraMacroblocks)
{
    std::set<u32> seen;
    // With intra mapping, codes 0 to 47 each give a different pattern below 48. For example, 0
    // gives 47, 3 gives 0 and 47 gives 41.
    for (u32 code = 0; code < 48; ++code) {
        BitWriter w;
        w.ue(code);
        std::vector<u8> b = w.rbsp();
        ZK_H264RBSP r = reader(b);
        u32 cbp = 99;
        ASSERT_TRUE(Get_me_code_num(r, 1, cbp));
        EXPECT_LT(cbp, 48u);
        seen.insert(cbp);
        if (code == 0) {
            EXPECT_EQ(47u, cbp);
        } else if (code == 3) {
            EXPECT_EQ(0u, cbp);
        } else if (code == 47) {
            EXPECT_EQ(41u, cbp);
        }
    }
    EXPECT_EQ(48u, seen.size()) << "the table maps onto every pattern once";
    BitWriter w;
    w.ue(48);
    std::vector<u8> b = w.rbsp();
    ZK_H264RBSP r = reader(b);
    u32 cbp;
    // Code 48 is out of the table. Non-intra mapping is refused here too.
    EXPECT_FALSE(Get_me_code_num(r, 1, cbp));
    r = reader(b);
    EXPECT_FALSE(Get_me_code_num(r, 0, cbp)) << "inter mapping is not known";
}

struct SpsCase {
    const char *name;
    SpsFields fields;
    int result;
};

TEST(CcSps, AcceptedAndRefused)
{
    // The default fields are expected to parse as level 30, log2 max frame num 4 and log2 max POC
    // lsb 6, at 20 × 15 macroblocks.
    SpsFields baseline;
    SpsFields high;
    high.profile = 100;
    SpsFields scaling = high;
    scaling.scalingMatrix = true;
    SpsFields poc1;
    poc1.pocType = 1;
    SpsFields poc2;
    poc2.pocType = 2;
    SpsFields interlaced;
    interlaced.frameMbsOnly = false;
    const SpsCase cases[] = {
        {"baseline", baseline, ZK_H264_PARSE_OK},
        {"high without scaling lists", high, ZK_H264_PARSE_OK},
        {"interlaced", interlaced, ZK_H264_PARSE_OK},
        {"high with scaling lists", scaling, ZK_H264_PARSE_UNSUPPORTED},
        {"POC type 1", poc1, ZK_H264_PARSE_POC_TYPE},
        {"POC type 2", poc2, ZK_H264_PARSE_POC_TYPE},
    };
    for (const SpsCase &c : cases) {
        std::vector<u8> payload = spsPayload(c.fields);
        ZK_H264SPS sps;
        EXPECT_EQ(c.result, Parse_as_seq_param_set(&sps, CcBytes(payload.data(), payload.size()))) << c.name;
        if (c.result != ZK_H264_PARSE_OK) continue;
        EXPECT_EQ(c.fields.profile, sps.m_profile_idc) << c.name;
        EXPECT_EQ(30, sps.m_level_idc) << c.name;
        EXPECT_EQ(4, sps.m_log2_max_frame_num) << c.name;
        EXPECT_EQ(6, sps.m_log2_max_poc_cnt) << c.name;
        EXPECT_EQ(20, sps.m_pic_width_in_mbs) << c.name;
        EXPECT_EQ(15, sps.m_pic_height_in_map_units) << c.name;
        // Without frame_mbs_only, each map unit covers two macroblock rows, so 15 units give a
        // height of 30.
        EXPECT_EQ(c.fields.frameMbsOnly ? 15 : 30, sps.m_pic_height_in_mbs) << c.name;
    }
}

TEST(CcSps, MalformedIsRefusedNotOverRead)
{
    std::vector<u8> good = spsPayload(SpsFields());
    // Every cut that drops at least two bytes must be refused, including the empty input.
    for (size_t len = 0; len < good.size() - 1; ++len) {
        // Copied so that the sanitizer sees a read past the cut.
        std::vector<u8> cut(good.begin(), good.begin() + (long)len);
        ZK_H264SPS sps;
        EXPECT_NE(ZK_H264_PARSE_OK, Parse_as_seq_param_set(&sps, CcBytes(cut.data(), cut.size()))) << len;
    }
    // log2_max_pic_order_cnt_lsb of 4 + 40: out of range.
    SpsFields huge;
    huge.log2MaxPocMinus4 = 40;
    std::vector<u8> payload = spsPayload(huge);
    ZK_H264SPS sps;
    EXPECT_EQ(ZK_H264_PARSE_MALFORMED, Parse_as_seq_param_set(&sps, CcBytes(payload.data(), payload.size())));
}

TEST(CcPps, SliceGroupsAreRefused)
{
    std::vector<u8> one = ppsPayload(0);
    std::vector<u8> two = ppsPayload(1);
    ZK_H264PPS pps;
    // One slice group reads back with an initial QP of 26 and deblocking control on. Two groups
    // are unsupported.
    EXPECT_EQ(ZK_H264_PARSE_OK, Parse_as_pic_param_set(&pps, CcBytes(one.data(), one.size())));
    EXPECT_EQ(1, pps.m_num_slice_groups);
    EXPECT_EQ(26, pps.m_pic_init_qp);
    EXPECT_TRUE(pps.m_deblocking_filter_control_present_flag);
    EXPECT_EQ(ZK_H264_PARSE_UNSUPPORTED, Parse_as_pic_param_set(&pps, CcBytes(two.data(), two.size())));
}

TEST(CcSlice, PictureOrderCountBehindAnEmulationPreventionByte)
{
    // A 16-bit frame_num 0 followed by a 16-bit POC lsb of 1 makes three zero
    // bytes in the header, which the encoder escapes as 00 00 03 00.
    SpsFields f;
    // Both fields are 4 + 12 = 16 bits wide.
    f.log2MaxFrameNumMinus4 = 12;
    f.log2MaxPocMinus4 = 12;
    std::vector<u8> spsBytes = spsPayload(f);
    std::vector<u8> ppsBytes = ppsPayload();
    ZK_H264SPS sps;
    ZK_H264PPS pps;
    ASSERT_EQ(0, Parse_as_seq_param_set(&sps, CcBytes(spsBytes.data(), spsBytes.size())));
    ASSERT_EQ(0, Parse_as_pic_param_set(&pps, CcBytes(ppsBytes.data(), ppsBytes.size())));
    std::vector<u8> slice = slicePayload(1, 5, 0, 1, f);
    const u8 escaped[] = {0, 0, 3};
    // Asserts that the escape really is in the bytes, so that reading POC 1 shows the parser
    // removed it.
    ASSERT_NE(slice.end(), std::search(slice.begin(), slice.end(), std::begin(escaped), std::end(escaped)));
    ZK_H264SLiceHeader sh;
    ASSERT_EQ(0, Parse_as_pic_nal(&sh, &sps, &pps, 1, CcBytes(slice.data(), slice.size())));
    EXPECT_EQ(5, sh.m_slice_type);
    EXPECT_EQ(0, sh.m_frame_num);
    EXPECT_EQ(1, sh.m_poc);
}

TEST(CcSlice, CutHeaderIsRefused)
{
    SpsFields f;
    std::vector<u8> spsBytes = spsPayload(f);
    std::vector<u8> ppsBytes = ppsPayload();
    ZK_H264SPS sps;
    ZK_H264PPS pps;
    ASSERT_EQ(0, Parse_as_seq_param_set(&sps, CcBytes(spsBytes.data(), spsBytes.size())));
    ASSERT_EQ(0, Parse_as_pic_param_set(&pps, CcBytes(ppsBytes.data(), ppsBytes.size())));
    std::vector<u8> slice = slicePayload(5, 7, 0, 0, f);
    // Only the first byte of the header is kept.
    std::vector<u8> cut(slice.begin(), slice.begin() + 1);
    ZK_H264SLiceHeader sh;
    EXPECT_NE(0, Parse_as_pic_nal(&sh, &sps, &pps, 5, CcBytes(cut.data(), cut.size())));
    // A parameter set that was never read gives nothing to read with.
    ZK_H264SPS empty{};
    // A zero-initialised SPS is refused even with a complete slice.
    EXPECT_NE(0, Parse_as_pic_nal(&sh, &empty, &pps, 5, CcBytes(slice.data(), slice.size())));
}

}  // namespace
