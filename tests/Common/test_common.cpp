// Converters, the Internet checksum, the process-presence test
// and the carried helpers.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Common/common.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

TEST(Convert, Bit8To32PacksBigEndianGroups)
{
    u8 bytes[200];
    for (int i = 0; i < 200; ++i) bytes[i] = (u8)(i + 1);
    u32 words[50];

    std::fill(std::begin(words), std::end(words), 0xDEADBEEFu);
    Common_ChangeBit8To32(words, bytes, 197);  // above 196: nothing
    for (u32 w : words) EXPECT_EQ(w, 0xDEADBEEFu);

    Common_ChangeBit8To32(words, bytes, 7);  // one whole group
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0xDEADBEEFu);

    std::fill(std::begin(words), std::end(words), 0xDEADBEEFu);
    Common_ChangeBit8To32(words, bytes, 196);  // the SI packet: 49 words
    for (int i = 0; i < 49; ++i)
        EXPECT_EQ(words[i], (u32)(4 * i + 1) << 24 | (u32)(4 * i + 2) << 16 | (u32)(4 * i + 3) << 8 | (u32)(4 * i + 4));
    EXPECT_EQ(words[49], 0xDEADBEEFu);

    std::fill(std::begin(words), std::end(words), 0xDEADBEEFu);
    Common_ChangeBit8To32(nullptr, bytes, 8);
    Common_ChangeBit8To32(words, nullptr, 8);
    EXPECT_EQ(words[0], 0xDEADBEEFu);
}

TEST(Convert, Bit32To8IsTheReverse)
{
    u32 words[3] = {0x11223344u, 0xA1B2C3D4u, 0x55667788u};
    u8 bytes[12];
    memset(bytes, 0xEE, sizeof bytes);
    Common_ChangeBit32To8(words, bytes, 11);
    const u8 expect[12] = {0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(bytes, expect, sizeof bytes), 0);
    u32 back[3] = {0, 0, 0};
    Common_ChangeBit8To32(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
    memset(bytes, 0xEE, sizeof bytes);
    Common_ChangeBit32To8(words, bytes, 197);
    EXPECT_EQ(bytes[0], 0xEE);
}

TEST(Convert, AddressToDottedText)
{
    char text[32] = "unchanged";
    Common_AddrU32toString(text, 0xC0000201u);
    EXPECT_STREQ(text, "192.0.2.1");
    Common_AddrU32toString(text, 0xFFFFFF00u);
    EXPECT_STREQ(text, "255.255.255.0");
    Common_AddrU32toString(text, 0);
    EXPECT_STREQ(text, "0.0.0.0");
    Common_AddrU32toString(nullptr, 0x01020304u);  // nothing written, no crash
}

// RFC 1071 section 3: bytes 00 01 f2 03 f4 f5 f6 f7 sum to ddf2 (big-endian
// words); the checksum 220d lands in memory as 22 0d in either byte order.
TEST(Checksum, Rfc1071Example)
{
    const u8 data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    u16 sum = Common_Calchksum(data, sizeof data);
    u8 stored[2];
    memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
}

// A reference over big-endian words, written out in memory order.
void ReferenceChecksum(const u8 *p, size_t n, u8 out[2])
{
    u32 sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += (u32)p[i] << 8 | p[i + 1];
    if (n % 2) sum += (u32)p[n - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    sum = ~sum & 0xFFFF;
    out[0] = (u8)(sum >> 8);
    out[1] = (u8)sum;
}

TEST(Checksum, OddLengthAndUnalignedStarts)
{
    // Odd length: the last byte is the first byte of a zero word.
    const u8 odd[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6};  // 0001+f203+f4f5+f600 = 2dcf9 -> dcfb -> 2304
    u16 sum = Common_Calchksum(odd, sizeof odd);
    u8 stored[2];
    memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x23);
    EXPECT_EQ(stored[1], 0x04);

    std::vector<u8> buf(1600);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (u8)(i * 37 + 11);
    for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t n : {0, 1, 2, 3, 64, 65, 1499, 1500, 1597}) {
            u8 expect[2];
            ReferenceChecksum(buf.data() + offset, n, expect);
            sum = Common_Calchksum(buf.data() + offset, (u32)n);
            memcpy(stored, &sum, 2);
            EXPECT_EQ(stored[0], expect[0]) << offset << "/" << n;
            EXPECT_EQ(stored[1], expect[1]) << offset << "/" << n;
        }
    }
    // Carries are folded: all ones summed over many words.
    std::vector<u8> ones(4000, 0xFF);
    EXPECT_EQ(Common_Calchksum(ones.data(), (u32)ones.size()), 0);
    // A packet carrying its own checksum sums to zero.
    std::vector<u8> packet(64);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = (u8)(i * 5);
    packet[2] = packet[3] = 0;
    sum = Common_Calchksum(packet.data(), (u32)packet.size());
    memcpy(&packet[2], &sum, 2);
    EXPECT_EQ(Common_Calchksum(packet.data(), (u32)packet.size()), 0);
}

TEST(Process, IsActiveProgramSearchesTheLinesOfPs)
{
    // The host's ps is answered by the runner from /proc, in BusyBox layout.
    EXPECT_EQ(Common_IsActiveProgram(program_invocation_short_name), 1);
    std::string absent = "zk_absent_" + std::to_string(getpid() * 7 + 3) + "_program";
    EXPECT_EQ(Common_IsActiveProgram(absent.c_str()), 0);
    EXPECT_EQ(Common_IsActiveProgram(nullptr), 0);

    ZK_ShellScript("ps", "  PID USER       VSZ STAT COMMAND\n  812 root      9000 S    ffmpeg0 -re -i udp://x\n");
    EXPECT_EQ(Common_IsActiveProgram("ffmpeg0"), 1);
    EXPECT_EQ(Common_IsActiveProgram("ffmpeg1"), 0);
    ZK_ShellClearScripts();
    // ps is never journalled.
    for (const std::string &cmd : zktest::JournalLines()) EXPECT_NE(cmd, "ps");
}

TEST(Carried, SortMovesValuesWithTheirKeys)
{
    u32 keys[] = {5, 1, 4, 1, 3};
    u32 values[] = {50, 10, 40, 11, 30};
    Common_Sort(keys, values, 5);
    const u32 k[] = {1, 1, 3, 4, 5};
    const u32 v[] = {10, 11, 30, 40, 50};  // stable: equal keys keep their order
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keys[i], k[i]);
        EXPECT_EQ(values[i], v[i]);
    }
    u32 one[] = {9}, oneV[] = {90};
    Common_Sort(one, oneV, 1);
    EXPECT_EQ(one[0], 9u);
    Common_Sort(keys, values, 0);
}

TEST(Carried, MillisecondTickIsWallClock)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    u64 before = (u64)tv.tv_sec * 1000 + (u64)tv.tv_usec / 1000;
    u64 tick = Common_GetMsecTick();
    gettimeofday(&tv, nullptr);
    u64 after = (u64)tv.tv_sec * 1000 + (u64)tv.tv_usec / 1000;
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
}

TEST(Carried, Utf16AndAsciiConverters)
{
    const u8 utf16[] = {0x00, 'A', 0x04, 0x10, 0x00, 'c', 0x00};  // "A", a Cyrillic unit, "c", half a unit
    u8 ascii[4] = {'x', 'x', 'x', 'x'};
    Common_ConvertUTF16ToASC(utf16, sizeof utf16, ascii);
    EXPECT_EQ(ascii[0], 'A');
    EXPECT_EQ(ascii[1], 'x');  // a unit whose first byte is not 0 leaves its byte
    EXPECT_EQ(ascii[2], 'c');
    EXPECT_EQ(ascii[3], 'x');

    const u8 text[] = {'h', 'i', '!'};
    u8 wide[7];
    memset(wide, 0xEE, sizeof wide);
    Common_ConvertASCToUTF16(text, 3, wide);
    const u8 expect[7] = {0, 'h', 0, 'i', 0, '!', 0xEE};
    EXPECT_EQ(memcmp(wide, expect, sizeof wide), 0);
}

TEST(Carried, ByteSum)
{
    const u8 data[] = {0xFF, 0xFF, 0x01, 0x10};
    EXPECT_EQ(Common_CheckSum(data, 4), 0x20Fu);
    EXPECT_EQ(Common_CheckSum(data, 0), 0u);
    std::vector<u8> many(100000, 0xFF);
    EXPECT_EQ(Common_CheckSum(many.data(), (u32)many.size()), 25500000u);
}

}  // namespace
