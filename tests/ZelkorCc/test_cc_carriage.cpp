// The caption carriages, byte for byte: the H.264 caption SEI for every frame
// rate we carry captions at, and the MPEG-2 user data.
#include <gtest/gtest.h>

#include "ZelkorCc/zkh264.h"
#include "ZelkorCc/zkmpeg2.h"
#include "cc_test_bits.h"

using cctest::hex;

namespace {

// Surrounds the buffer with 8 guard bytes of 0xEE past bufLen but tells the builder only bufLen.
// An empty vector means the builder refused; otherwise the vector is cut to the length it
// reported.
std::vector<u8> buildSei(int rate, u8 cc1, u8 cc2, int bufLen = ZKCC_CHUNK_BUFFER_LEN)
{
    std::vector<u8> buf((size_t)bufLen + 8, 0xEE);
    const u8 pair[2] = {cc1, cc2};
    int len = -1;
    if (!h264_constructCCChunk(pair, 2, buf.data(), bufLen, &len, rate)) return {};
    // A guard byte still 0xEE shows the builder kept within its stated capacity.
    EXPECT_EQ(0xEE, buf[(size_t)bufLen]) << "nothing written past the buffer";
    buf.resize((size_t)len);
    return buf;
}

TEST(CcSei, ThirtyFramesPerSecondByteForByte)
{
    // 17 bytes of framing, then the one real triplet FC 94 20. The count byte D4 is 0xC0 | 20.
    std::string want =
        "00 00 00 01 06 04 47 B5 00 31 47 41 39 34 03 D4 FF FC 94 20";
    // Nineteen filler triplets bring the total to 20 triplets, the count for 30 and 29.
    for (int i = 0; i < 19; ++i) want += " FB 00 00";
    want += " FF 80";
    EXPECT_EQ(want, hex(buildSei(30, 0x94, 0x20)));
    EXPECT_EQ(want, hex(buildSei(29, 0x94, 0x20))) << "29.97 is carried like 30";
}

struct RateRow {
    int rate;
    int ccCount;
    size_t length;
};

TEST(CcSei, EveryFrameRateRow)
{
    // Each row is rate, triplet count and total length. The length is 17 framing bytes + 3 × count
    // + the two closing bytes. At 25: 17 + 72 + 2 = 91.
    const RateRow rows[] = {{23, 25, 94}, {24, 25, 94}, {25, 24, 91}, {29, 20, 79},
                            {30, 20, 79}, {50, 12, 55}, {59, 10, 49}, {60, 10, 49}};
    for (const RateRow &row : rows) {
        std::vector<u8> sei = buildSei(row.rate, 0xC1, 0xC2);
        ASSERT_EQ(row.length, sei.size()) << row.rate;
        // The payload size byte is 3 × count + 11. At 30 that is 71, which is 79 − 8, the check
        // made below.
        std::string head = "00 00 00 01 06 04 " + hex(std::vector<u8>{(u8)(3 * row.ccCount + 11)}) +
                           " B5 00 31 47 41 39 34 03 " + hex(std::vector<u8>{(u8)(0xC0 | row.ccCount)}) +
                           " FF FC C1 C2";
        EXPECT_EQ(head, hex(sei.data(), 20)) << row.rate;
        // Triplet t starts at 17 + 3t. Triplet 0 holds the pair, so every later one must be
        // filler.
        for (int t = 1; t < row.ccCount; ++t)
            EXPECT_EQ("FB 00 00", hex(sei.data() + 17 + 3 * t, 3)) << row.rate << " triplet " << t;
        EXPECT_EQ("FF 80", hex(sei.data() + sei.size() - 2, 2)) << row.rate;
        // The payload size counts from the country code to the marker byte.
        EXPECT_EQ(sei.size() - 8, (size_t)sei[6]) << row.rate;
    }
}

TEST(CcSei, OtherRatesAndShortBuffersBuildNothing)
{
    // Only the rates in the table build anything, negative ones included.
    for (int rate : {0, 1, 15, 26, 48, 58, 61, 120, -30}) EXPECT_TRUE(buildSei(rate, 0x80, 0x80).empty()) << rate;
    // 94 bytes is the largest unit, at 24 or 23, so a buffer of exactly 94 is enough and 93 is
    // not.
    EXPECT_EQ(94u, buildSei(24, 0x80, 0x80, 94).size()) << "the largest unit fits its own length";
    EXPECT_TRUE(buildSei(24, 0x80, 0x80, 93).empty());
    u8 buf[128];
    int len = 0;
    const u8 one[1] = {0x80};
    EXPECT_EQ(0, h264_constructCCChunk(one, 1, buf, sizeof buf, &len, 30)) << "a pair is two bytes";
    EXPECT_EQ(0, h264_constructCCChunk(nullptr, 2, buf, sizeof buf, &len, 30));
}

TEST(CcUserData, MpegTwoByteForByte)
{
    // Two 3-byte triplets: FC 94 2C and FD 80 80.
    const u8 cc[6] = {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80};
    u8 buf[64];
    int len = 0;
    for (int rate : {24, 25, 30, 59, 60}) {
        ASSERT_EQ(1, mp2_constructCCChunk(cc, 6, buf, sizeof buf, &len, rate));
        // The output is the same at every rate: 12 framing bytes around the 6 triplet bytes, 18 in
        // all.
        EXPECT_EQ("00 00 01 B2 47 41 39 34 03 42 FF FC 94 2C FD 80 80 FF", hex(buf, (size_t)len)) << rate;
    }
    EXPECT_EQ(1, mp2_constructCCChunk(cc, 6, buf, 18, &len, 30));
    // The limit is the triplet length plus 12: 18 passes, 17 fails.
    EXPECT_EQ(0, mp2_constructCCChunk(cc, 6, buf, 17, &len, 30)) << "buffer below L + 12";
    EXPECT_EQ(0, mp2_constructCCChunk(cc, 5, buf, sizeof buf, &len, 30)) << "not whole triplets";
}

}  // namespace
