// Module frames against an independent reference (Python, CRC by crcmod),
// and the judging of replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Encoder/Oxbin/oxbin_frame.h"
#include "zk_test.h"

namespace {

std::string hex(const u8 *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Each byte becomes two lowercase digits, high nibble first, so 0x4a gives "4a"; n of zero
        // gives an empty string.
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Builds a command frame and fails the test unless putting it fills exactly 20 bytes; the 40-digit
// hex is what the reference's output line for a "cmd" request must match.
std::string cmdHex(u8 id, u8 order, u32 addr, u32 value)
{
    u8 wire[20];
    EXPECT_EQ(oxbin_PutCmd(oxbin_MakeCmd(id, order, addr, value), wire, sizeof wire), 20u);
    return hex(wire, sizeof wire);
}

// A file frame is always 144 bytes whatever the data length, so every "file" line of the reference
// is 288 hex digits.
std::string fileHex(u8 order, const std::vector<u8> &data)
{
    Oxbin_FILE_DATA f;
    EXPECT_TRUE(oxbin_MakeFileData(order, data.data(), (u32)data.size(), &f));
    u8 wire[144];
    EXPECT_EQ(oxbin_PutFileData(f, wire, sizeof wire), 144u);
    return hex(wire, sizeof wire);
}

struct CmdCase {
    u8 id, order;
    u32 addr, value;
};

}  // namespace

TEST(OxbinFrame, CommandAndFileFramesMatchTheReference)
{
    std::vector<CmdCase> cmds;
    // Orders are id * 15, from 15 for id 1 up to exactly 255 for id 17, so the top order value is
    // covered without wrapping.
    for (u8 id = 1; id <= 17; ++id) cmds.push_back({id, (u8)(id * 15), 0, 0});
    cmds.push_back({ZK_CMD_PARAMETERS, 0, 0x10001, 1});
    // Extremes of the fields: order 255 together with an all-ones value.
    cmds.push_back({ZK_CMD_PARAMETERS, 255, 0x10090, 0xFFFFFFFF});
    cmds.push_back({ZK_CMD_WRITE_GS2970, 1, 0x408, 0x5500});
    cmds.push_back({ZK_CMD_READ_GS2970, 128, 0x006, 0});
    cmds.push_back({ZK_CMD_SELECT_SYSTEM, 77, 0, 0x12345678});

    std::vector<std::pair<u8, std::vector<u8>>> files;
    // Lengths run from the smallest to 128, the largest a file part accepts; 129 is refused below.
    for (size_t len : {1u, 44u, 127u, 128u}) {
        std::vector<u8> data(len);
        // Bytes are i * 37 + len cut to eight bits; for len 44 and i 7 that is 303, stored as 47.
        for (size_t i = 0; i < len; ++i) data[i] = (u8)(i * 37 + len);
        // Each file gets order len + 100, from 101 up to 228.
        files.push_back({(u8)(len + 100), data});
    }

    // Requests and expected hex lines are built in the same order, so the reference's whole output
    // can be compared as one string.
    std::string request, expected;
    for (const CmdCase &c : cmds) {
        request += "cmd " + std::to_string(c.id) + " " + std::to_string(c.order) + " " + std::to_string(c.addr) + " " +
                   std::to_string(c.value) + "\n";
        expected += cmdHex(c.id, c.order, c.addr, c.value) + "\n";
    }
    for (const auto &f : files) {
        request += "file " + std::to_string(f.first) + " " + hex(f.second.data(), f.second.size()) + "\n";
        expected += fileHex(f.first, f.second) + "\n";
    }
    const std::string in = zktest::Root() + "/frames.txt";
    ASSERT_TRUE(zktest::WriteFile(in, request));
    std::string out;
    // The script must exit with status 0, and its standard output must equal the expected lines
    // byte for byte, newlines included.
    ASSERT_EQ(zktest::Run("/usr/bin/python3 " ZK_SOURCE_DIR "/tests/Encoder/Oxbin/oxbin_reference.py " + in, &out), 0);
    EXPECT_EQ(out, expected);
}

TEST(OxbinFrame, GoldenBytes)
{
    // Fixed once from the reference: a parameter pair and a version request.
    EXPECT_EQ(cmdHex(ZK_CMD_PARAMETERS, 5, 0x10001, 1), "470305100100010001000000ccfee0e6000000ff");
    EXPECT_EQ(cmdHex(ZK_CMD_GET_VERSION, 255, 0, 0), "4709ff100000000000000000c53004fd000000ff");
}

TEST(OxbinFrame, FilePartIsZeroPaddedAndBounded)
{
    std::vector<u8> data(44, 0xAB);
    Oxbin_FILE_DATA f;
    ASSERT_TRUE(oxbin_MakeFileData(9, data.data(), 44, &f));
    u8 wire[144];
    ASSERT_EQ(oxbin_PutFileData(f, wire, sizeof wire), 144u);
    // Bytes 4 to 7 hold the length, so 44 shows as 44, 0, 0, 0; the data starts at byte 8.
    EXPECT_EQ(wire[4], 44);  // u32DataLen, little-endian
    EXPECT_EQ(wire[5] | wire[6] | wire[7], 0);
    for (size_t i = 8; i < 8 + 44; ++i) ASSERT_EQ(wire[i], 0xAB);
    // Bytes 52 to 135 follow the 44 data bytes and must all be zero.
    for (size_t i = 8 + 44; i < 136; ++i) ASSERT_EQ(wire[i], 0) << "padding byte " << i;

    u8 big[129] = {0};
    // A length of zero and a length of 129 are both refused.
    EXPECT_FALSE(oxbin_MakeFileData(1, big, 0, &f));
    EXPECT_FALSE(oxbin_MakeFileData(1, big, 129, &f));
    // A buffer too small for the frame is refused, not overrun.
    EXPECT_EQ(oxbin_PutFileData(f, wire, 143), 0u);
    // 19 is one byte short of the 20-byte command frame.
    EXPECT_EQ(oxbin_PutCmd(oxbin_MakeCmd(1, 1, 0, 0), wire, 19), 0u);
}

TEST(OxbinFrame, RepliesAreJudgedByKind)
{
    struct Case {
        const char *what;
        OxbinReply kind;
        std::vector<u8> bytes;
        bool accepted;
    };
    // Every reply below is judged against this order number; o + 1 and o - 1 stand for replies to
    // other frames.
    const u8 o = 42;
    std::vector<u8> text(70, 0);
    // A 70-byte text reply needs head 0x47, id 5, the order and 0xFF as its last byte; the bytes
    // between are zero.
    text[0] = 0x47, text[1] = 5, text[2] = o, text[69] = 0xFF;
    std::vector<u8> textBadEnd = text;
    textBadEnd[69] = 0;
    // An ack is refused for a nonzero byte 4, while a register reply ignores that byte; seven
    // bytes for an ack or 69 for a text reply are refused.
    const Case cases[] = {
        {"ack", OxbinReply::Ack, {0x47, 5, o, 0x99, 0, 7, 7, 0xFF}, true},
        {"ack with a status", OxbinReply::Ack, {0x47, 5, o, 4, 1, 0, 0, 0xFF}, false},
        {"ack to another frame", OxbinReply::Ack, {0x47, 5, o + 1, 4, 0, 0, 0, 0xFF}, false},
        {"ack with a bad head", OxbinReply::Ack, {0x48, 5, o, 4, 0, 0, 0, 0xFF}, false},
        {"ack with another id", OxbinReply::Ack, {0x47, 6, o, 4, 0, 0, 0, 0xFF}, false},
        {"ack with a bad end", OxbinReply::Ack, {0x47, 5, o, 4, 0, 0, 0, 0xFE}, false},
        {"ack, 7 bytes", OxbinReply::Ack, {0x47, 5, o, 4, 0, 0, 0}, false},
        {"register reply ignores byte 4", OxbinReply::Register, {0x47, 5, o, 4, 0x12, 0x34, 0x56, 0xFF}, true},
        {"version reply", OxbinReply::Version, {0x47, 5, o, 4, 1, 2, 3, 0xFF}, true},
        {"state reply to another frame", OxbinReply::State, {0x47, 5, o - 1, 4, 1, 1, 3, 0xFF}, false},
        {"rate reply", OxbinReply::Rate, {0x47, 5, o, 4, 0x12, 0x34, 0x56, 0xFF}, true},
        {"text reply", OxbinReply::Text, text, true},
        {"text reply with a bad end", OxbinReply::Text, textBadEnd, false},
        {"text reply, 69 bytes", OxbinReply::Text, std::vector<u8>(text.begin(), text.end() - 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(oxbin_ReplyAccepted(c.kind, o, c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
    // The lengths judged are 8 bytes for an ack and 70 for a text reply, matching the cases above.
    EXPECT_EQ(oxbin_ReplyJudgeLen(OxbinReply::Ack), 8u);
    EXPECT_EQ(oxbin_ReplyJudgeLen(OxbinReply::Text), 70u);
}
