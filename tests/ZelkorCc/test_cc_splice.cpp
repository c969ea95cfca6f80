// Where the caption carriage goes in a picture, and what the picture is:
// type and display order, on hand-made H.264 access units and MPEG-2 pictures.
#include <gtest/gtest.h>

#include <algorithm>

#include "ZelkorCc/zkcc.h"
#include "ZelkorCc/zkh264.h"
#include "ZelkorCc/zkmpeg2.h"
#include "cc_test_bits.h"

using namespace cctest;

namespace {

const u8 kPair[2] = {0x94, 0x2C};

// A frame over a copy of `bytes` that the test keeps alive.
struct Frame {
    // f points into this vector, so a Frame must stay alive while f is used; set replaces the
    // bytes and repoints f.
    std::vector<u8> bytes;
    zk_encodedFrame f;
    Frame(const std::vector<u8> &b, ZK_ENCODE_TYPE type, int rate = 30) : bytes(b)
    {
        f.encodeType = type;
        f.framerate = rate;
        zkcc_SetFrameData(&f, bytes.data(), (int)bytes.size());
    }
    void set(const std::vector<u8> &b)
    {
        bytes = b;
        zkcc_SetFrameData(&f, bytes.data(), (int)bytes.size());
    }
    // Reads through f rather than bytes, because f is where the tests look for the picture after a
    // splice.
    std::vector<u8> now() const { return std::vector<u8>(f.data, f.data + f.size); }
};

// The expected SEI, built on its own by the chunk builder with the same pair at 30 frames per
// second; the splice cases expect exactly these bytes inserted.
std::vector<u8> sei30()
{
    u8 buf[ZKCC_CHUNK_BUFFER_LEN];
    int len = 0;
    EXPECT_EQ(1, h264_constructCCChunk(kPair, 2, buf, sizeof buf, &len, 30));
    return std::vector<u8>(buf, buf + len);
}

// `bytes` with `unit` inserted at `at`.
std::vector<u8> with(const std::vector<u8> &bytes, size_t at, const std::vector<u8> &unit)
{
    std::vector<u8> out(bytes.begin(), bytes.begin() + (long)at);
    append(out, unit);
    out.insert(out.end(), bytes.begin() + (long)at, bytes.end());
    return out;
}

SpsFields kSps;

// Optional delimiter, SPS, PPS, an unrelated SEI and the IDR slice; the unrelated SEI checks that
// the caption SEI still goes right before the slice and not next to it.
std::vector<u8> idrAccessUnit(bool aud = true)
{
    std::vector<u8> au;
    if (aud) append(au, nal(0, 9, {0x10}));
    append(au, nal(3, 7, spsPayload(kSps)));
    append(au, nal(3, 8, ppsPayload()));
    append(au, nal(0, 6, {0x05, 0x02, 0xAB, 0xCD, 0x80}));  // some other SEI of the encoder
    append(au, nal(3, 5, slicePayload(5, 7, 0, 0, kSps)));
    return au;
}

TEST(CcH264Splice, SeiGoesInFrontOfTheFirstSlice)
{
    struct Case {
        const char *name;
        std::vector<u8> au;
        size_t at;
    };
    std::vector<u8> single = nal(2, 1, slicePayload(1, 5, 1, 2, kSps), false);
    std::vector<u8> full = idrAccessUnit();
    size_t firstSlice = full.size() - nal(3, 5, slicePayload(5, 7, 0, 0, kSps)).size();
    std::vector<u8> twoSlices = nal(0, 9, {0x30});
    // Only the delimiter comes before the two slices, so the SEI goes at its end, in front of the
    // first slice and not the second.
    size_t aud = twoSlices.size();
    append(twoSlices, nal(2, 1, slicePayload(1, 5, 1, 2, kSps, 0)));
    append(twoSlices, nal(2, 1, slicePayload(1, 5, 1, 2, kSps, 150), false));
    // A slice whose start code follows trailing zero bytes of the previous unit.
    std::vector<u8> trailing = nal(0, 9, {0x30});
    append(trailing, {0, 0});
    // With the delimiter's size d, the zeros sit at d and d + 1, so trailingAt is d + 1 and the
    // expected place, d + 2, is where the slice's own start code begins; the zeros stay with the
    // delimiter.
    size_t trailingAt = trailing.size() - 1;
    append(trailing, nal(2, 1, slicePayload(1, 5, 1, 2, kSps), true));
    const Case cases[] = {
        {"one slice, three-byte start code", single, 0},
        {"delimiter, SPS, PPS, SEI and slice", full, firstSlice},
        {"two slices", twoSlices, aud},
        {"slice behind trailing zeros", trailing, trailingAt + 1},
    };
    for (const Case &c : cases) {
        Frame fr(c.au, ZK_VIDEO_TYPE_H264);
        // 1 means the SEI was spliced; the whole output must then equal the input with sei30
        // inserted at the expected offset.
        ASSERT_EQ(1, zkcc_insertCCContent(&fr.f, kPair, 2)) << c.name;
        EXPECT_EQ(hex(with(c.au, c.at, sei30())), hex(fr.now())) << c.name;
    }
}

TEST(CcH264Splice, NothingToSpliceLeavesThePictureAlone)
{
    // Every case here returns 0 and leaves the bytes as they were: no slice to splice before, an
    // unsupported rate, bytes with no start code, and an audio encoding.
    std::vector<u8> noSlice = nal(3, 7, spsPayload(kSps));
    append(noSlice, nal(3, 8, ppsPayload()));
    Frame fr(noSlice, ZK_VIDEO_TYPE_H264);
    EXPECT_EQ(0, zkcc_insertCCContent(&fr.f, kPair, 2));
    EXPECT_EQ(hex(noSlice), hex(fr.now()));

    Frame odd(idrAccessUnit(), ZK_VIDEO_TYPE_H264, 15);
    EXPECT_EQ(0, zkcc_insertCCContent(&odd.f, kPair, 2)) << "no carriage at 15 frames per second";
    EXPECT_EQ(hex(idrAccessUnit()), hex(odd.now()));

    Frame none(std::vector<u8>{0xAB, 0xCD, 0xEF}, ZK_VIDEO_TYPE_H264);
    EXPECT_EQ(0, zkcc_insertCCContent(&none.f, kPair, 2));
    Frame audio(idrAccessUnit(), ZK_AUDIO_TYPE_AAC);
    EXPECT_EQ(0, zkcc_insertCCContent(&audio.f, kPair, 2));
}

TEST(CcH264Picture, TypesBySliceType)
{
    struct Case {
        int nalType;
        u32 sliceType;
        ZK_PICTURE_TYPE want;
    };
    // Among the slice types tried, only 5, 6 and 7 are recognised, with NAL type 5 making 7 an
    // IDR; 0 and 2, the other H.264 form of P and I, and 9 all give UNKNOWN.
    const Case cases[] = {{5, 7, ZK_PICTURE_TYPE_IDR}, {1, 7, ZK_PICTURE_TYPE_I}, {1, 5, ZK_PICTURE_TYPE_P},
                          {1, 6, ZK_PICTURE_TYPE_B},   {1, 0, ZK_PICTURE_TYPE_UNKNOWN},
                          {1, 2, ZK_PICTURE_TYPE_UNKNOWN}, {1, 9, ZK_PICTURE_TYPE_UNKNOWN}};
    for (const Case &c : cases) {
        Frame fr(nal(2, c.nalType, slicePayload(c.nalType, c.sliceType, 0, 0, kSps)), ZK_VIDEO_TYPE_H264);
        ZK_PICTURE_TYPE t = ZK_PICTURE_TYPE_I;
        ASSERT_EQ(1, zkcc_getPictureType(&fr.f, &t)) << c.sliceType;
        EXPECT_EQ(c.want, t) << c.nalType << "/" << c.sliceType;
    }
    // A unit holding only an SPS has no slice, so the call fails with 0.
    Frame none(nal(3, 7, spsPayload(kSps)), ZK_VIDEO_TYPE_H264);
    ZK_PICTURE_TYPE t;
    EXPECT_EQ(0, zkcc_getPictureType(&none.f, &t));
}

int orderOf(Frame &fr, const std::vector<u8> &au)
{
    fr.set(au);
    int order = -12345;
    if (!zkcc_getPictureOrder(&fr.f, &order)) return -1;
    return order;
}

TEST(CcH264Picture, DisplayOrderAcrossAGroupOfPictures)
{
    Frame fr({}, ZK_VIDEO_TYPE_H264);
    // Display order needs the parser context, which carries state from one call to the next.
    ASSERT_EQ(1, zkcc_InitParserCtx(&fr.f));
    // Before the first I picture there is no context: no order.
    EXPECT_EQ(-1, orderOf(fr, nal(2, 1, slicePayload(1, 5, 1, 6, kSps))));

    // log2_max_pic_order_cnt_lsb 6: the lsb wraps at 64.
    EXPECT_EQ(0, orderOf(fr, idrAccessUnit()));
    // After the IDR at 0, the P picture at lsb 6 and the B pictures at 2 and 4 take their lsb as
    // order, as no wrap is involved.
    EXPECT_EQ(6, orderOf(fr, nal(2, 1, slicePayload(1, 5, 1, 6, kSps))));
    EXPECT_EQ(2, orderOf(fr, nal(0, 1, slicePayload(1, 6, 2, 2, kSps))));
    EXPECT_EQ(4, orderOf(fr, nal(0, 1, slicePayload(1, 6, 2, 4, kSps))));
    for (u32 lsb = 12; lsb <= 62; lsb += 6) EXPECT_EQ((int)lsb, orderOf(fr, nal(2, 1, slicePayload(1, 5, 3, lsb, kSps))));
    // From 62 down to 4 the lsb falls by 58, at least half of 64, so 64 is added: 64 + 4 = 68.
    EXPECT_EQ(64 + 4, orderOf(fr, nal(2, 1, slicePayload(1, 5, 4, 4, kSps)))) << "lsb wrapped";
    // From the reference at lsb 4 up to 62 is a rise of 58, so 64 is taken off again, giving 62;
    // this B picture has nal_ref_idc 0, and the next reference at lsb 10 still gives 64 + 10.
    EXPECT_EQ(62, orderOf(fr, nal(0, 1, slicePayload(1, 6, 5, 62, kSps)))) << "back across the wrap";

    // A non-IDR I picture without parameter sets keeps those of the stream.
    EXPECT_EQ(64 + 10, orderOf(fr, nal(2, 1, slicePayload(1, 7, 6, 10, kSps))));
    // The next IDR starts the count again.
    EXPECT_EQ(0, orderOf(fr, idrAccessUnit(false)));
    // After the IDR without a delimiter the count has restarted, so lsb 2 gives 2.
    EXPECT_EQ(2, orderOf(fr, nal(2, 1, slicePayload(1, 5, 1, 2, kSps))));
    EXPECT_EQ(1, zkcc_DelParserCtx(&fr.f));
    EXPECT_FALSE(fr.f.ctx);
}

TEST(CcH264Picture, RefusedPictureOrderTypeGivesNoOrder)
{
    // Picture order count type 2 is refused: neither the IDR nor the following P picture gets an
    // order.
    SpsFields poc2;
    poc2.pocType = 2;
    std::vector<u8> au = nal(3, 7, spsPayload(poc2));
    append(au, nal(3, 8, ppsPayload()));
    append(au, nal(3, 5, slicePayload(5, 7, 0, 0, poc2)));
    Frame fr({}, ZK_VIDEO_TYPE_H264);
    zkcc_InitParserCtx(&fr.f);
    EXPECT_EQ(-1, orderOf(fr, au));
    EXPECT_EQ(-1, orderOf(fr, nal(2, 1, slicePayload(1, 5, 1, 0, poc2))));

    // A stream that was fine and then sends a refused SPS is refused from there on.
    Frame good({}, ZK_VIDEO_TYPE_H264);
    zkcc_InitParserCtx(&good.f);
    EXPECT_EQ(0, orderOf(good, idrAccessUnit()));
    // The refused SPS in au replaces the good one, so even a slice written for kSps afterwards
    // gets no order.
    EXPECT_EQ(-1, orderOf(good, au));
    EXPECT_EQ(-1, orderOf(good, nal(2, 1, slicePayload(1, 5, 1, 2, kSps))));
}

TEST(CcMpeg2Picture, TypeAndTemporalReference)
{
    struct Case {
        int tr;
        int coding;
        ZK_PICTURE_TYPE want;
    };
    // The 10-bit temporal reference, up to 1023, is the order itself and needs no context; coding
    // type 4 is none of I, P or B and gives UNKNOWN.
    const Case cases[] = {{0, 1, ZK_PICTURE_TYPE_I}, {3, 2, ZK_PICTURE_TYPE_P}, {1, 3, ZK_PICTURE_TYPE_B},
                          {517, 3, ZK_PICTURE_TYPE_B}, {1023, 4, ZK_PICTURE_TYPE_UNKNOWN}};
    for (const Case &c : cases) {
        Frame fr(mpeg2Picture(c.tr, c.coding, c.coding == 1), ZK_VIDEO_TYPE_MPEG2);
        ZK_PICTURE_TYPE t;
        int order = -1;
        ASSERT_EQ(1, zkcc_getPictureType(&fr.f, &t));
        EXPECT_EQ(c.want, t) << c.tr;
        ASSERT_EQ(1, zkcc_getPictureOrder(&fr.f, &order));
        EXPECT_EQ(c.tr, order);
    }
    // Cut right behind the picture start code.
    std::vector<u8> cut = {0, 0, 1, 0xB3, 0x12, 0, 0, 1, 0x00, 0x40};
    // A sequence header start, then the picture start code with only one byte after it, too few
    // for the temporal reference and coding type, so both calls fail.
    Frame fr(cut, ZK_VIDEO_TYPE_MPEG2);
    ZK_PICTURE_TYPE t;
    int order;
    EXPECT_EQ(0, zkcc_getPictureType(&fr.f, &t));
    EXPECT_EQ(0, zkcc_getPictureOrder(&fr.f, &order));
}

TEST(CcMpeg2Splice, UserDataInFrontOfTheFirstSliceAndBackOut)
{
    const u8 cc[6] = {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80};
    // With 3 as the last argument the picture has slices to insert before; with 0, as at noSlice
    // below, it has none.
    std::vector<u8> pic = mpeg2Picture(2, 1, true, 3);
    const u8 sliceCode[] = {0, 0, 1, 1};
    auto firstSlice = std::search(pic.begin(), pic.end(), std::begin(sliceCode), std::end(sliceCode));
    size_t at = (size_t)(firstSlice - pic.begin());
    Frame fr(pic, ZK_VIDEO_TYPE_MPEG2);
    ASSERT_EQ(1, zkcc_insertCCContent(&fr.f, cc, 6));
    u8 unit[32];
    int len = 0;
    // The expected user data is built on its own by the chunk builder and must appear exactly at
    // the first slice start code.
    ASSERT_EQ(1, mp2_constructCCChunk(cc, 6, unit, sizeof unit, &len, 30));
    EXPECT_EQ(hex(with(pic, at, std::vector<u8>(unit, unit + len))), hex(fr.now()));

    u8 out[16];
    int outLen = 0, count = 0;
    ASSERT_EQ(1, zkcc_findCCContent(&fr.f, out, sizeof out, &outLen, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ("FC 94 2C FD 80 80", hex(out, (size_t)outLen));
    // Six bytes do not fit in five, and the call fails instead of truncating.
    EXPECT_EQ(0, zkcc_findCCContent(&fr.f, out, 5, &outLen, &count)) << "output buffer too small";

    std::vector<u8> noSlice = mpeg2Picture(0, 1, true, 0);
    Frame bare(noSlice, ZK_VIDEO_TYPE_MPEG2);
    EXPECT_EQ(0, zkcc_insertCCContent(&bare.f, cc, 6));
    EXPECT_EQ(hex(noSlice), hex(bare.now()));
}

TEST(CcMpeg2Splice, ForeignUserDataIsNotCaptions)
{
    std::vector<u8> pic = mpeg2Picture(0, 1, true);
    // User data with a different identifier is inserted, and finding still returns 0: it is not
    // taken as captions.
    std::vector<u8> withAfd = with(pic, pic.size() - 11, {0, 0, 1, 0xB2, 'D', 'T', 'G', '1', 0x41, 0xF8});
    Frame fr(withAfd, ZK_VIDEO_TYPE_MPEG2);
    u8 out[16];
    int len = 0, count = 0;
    EXPECT_EQ(0, zkcc_findCCContent(&fr.f, out, sizeof out, &len, &count));
    // User data cut inside its header.
    std::vector<u8> cut = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 0x03};
    Frame fc(cut, ZK_VIDEO_TYPE_MPEG2);
    EXPECT_EQ(0, zkcc_findCCContent(&fc.f, out, sizeof out, &len, &count));
    // The flags byte 0x45 has low five bits 5, announcing five three-byte triplets after the next
    // byte, but only two bytes follow.
    std::vector<u8> shortTriplets = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 0x03, 0x45, 0xFF, 0xFC, 0x80};
    Frame fs(shortTriplets, ZK_VIDEO_TYPE_MPEG2);
    EXPECT_EQ(0, zkcc_findCCContent(&fs.f, out, sizeof out, &len, &count)) << "five triplets announced, one there";
}

TEST(CcHandlers, OneTablePerVideoEncoding)
{
    // Lookup by type: 0 and 1 return the MPEG-2 and H.264 entries, every other value tried returns
    // null, and the MPEG-2 entry has no frame-context initialiser.
    ASSERT_NE(nullptr, zkcc_FindHandler(ZK_VIDEO_TYPE_MPEG2));
    ASSERT_NE(nullptr, zkcc_FindHandler(ZK_VIDEO_TYPE_H264));
    EXPECT_EQ(ZK_VIDEO_TYPE_MPEG2, zkcc_FindHandler(0)->encodeType);
    EXPECT_EQ(nullptr, zkcc_FindHandler(0)->zkcc_InitFrameCtx);
    EXPECT_EQ(ZK_VIDEO_TYPE_H264, zkcc_FindHandler(1)->encodeType);
    for (int t : {2, 3, 4, 5, -1, 99})
        EXPECT_EQ(nullptr, zkcc_FindHandler(t)) << t;
    EXPECT_EQ(0, zkcc_InitParserCtx(nullptr));
}

}  // namespace
