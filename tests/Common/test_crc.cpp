// The CRC-32 family, against its definition and against an
// independent implementation (Debian's python3-crcmod).
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common/common.h"
#include "zk_test.h"

namespace {

// The definition, bit by bit: polynomial 0x04C11DB7, MSB first, no
// reflection, no final inversion, start 0 meaning 0xFFFFFFFF.
u32 BitwiseCrc(const u8 *p, size_t n, u32 initial)
{
    // A start of 0 is read as all ones, the card's convention, so the reference accepts the same
    // starts as the function under test; any other start is the register itself, e.g. 0x04C11DB7
    // starts the register at exactly that value.
    u32 crc = initial == 0 ? 0xFFFFFFFFu : initial;
    for (size_t i = 0; i < n; ++i) {
        // Each byte is XORed into the top eight bits because the register shifts MSB first; the
        // inner loop then shifts eight times, XORing in the polynomial whenever the bit about to
        // leave was set.
        crc ^= (u32)p[i] << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    // No final inversion, so a result can be passed straight back as the start of a following
    // call.
    return crc;
}

// The nine ASCII digits, the usual check input; every entry point below must give the same check
// value for them.
const u8 kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, CheckValueOfTheNineDigits)
{
    // Start 0 and start 0xFFFFFFFF must agree, and the five functions named here must all share
    // the same definition.
    EXPECT_EQ(Common_CRCCalculate(kCheck, 9, 0), 0x0376E6E7u);
    EXPECT_EQ(Common_CRCCalculate(kCheck, 9, 0xFFFFFFFFu), 0x0376E6E7u);
    EXPECT_EQ(Common_CRC_Calculate(kCheck, 9, 0), 0x0376E6E7u);
    EXPECT_EQ(Common_CRC_calculate(kCheck, 9, 0), 0x0376E6E7u);
    EXPECT_EQ(Common_CheckCRC(kCheck, 9, 0), 0x0376E6E7u);
}

TEST(Crc, EmptyInputGivesTheStartValue)
{
    // With no bytes the loop never runs, so the result is the start register: 0 comes back as
    // 0xFFFFFFFF, any other start unchanged.
    EXPECT_EQ(Common_CRCCalculate(kCheck, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Common_CRCCalculate(kCheck, 0, 0x04C11DB7u), 0x04C11DB7u);
}

TEST(Crc, NullBufferGivesZero)
{
    // A null buffer wins over an empty length: with length 0 and start 0x1234 the answer is still
    // 0, not 0x1234.
    EXPECT_EQ(Common_CRCCalculate(nullptr, 16, 0), 0u);
    EXPECT_EQ(Common_CRCCalculate(nullptr, 0, 0x1234u), 0u);
}

TEST(Crc, StartZeroEqualsStartAllOnes)
{
    // A fixed seed gives the same buffer on every run, so a failure reproduces.
    std::mt19937 rng(7);
    std::vector<u8> buf(1000);
    for (u8 &b : buf) b = (u8)rng();
    for (u32 n : {1u, 15u, 16u, 17u, 188u, 1000u}) {
        EXPECT_EQ(Common_CRCCalculate(buf.data(), n, 0), Common_CRCCalculate(buf.data(), n, 0xFFFFFFFFu)) << n;
        EXPECT_EQ(Common_CRC_Calculate(buf.data(), n, 0), Common_CRC_Calculate(buf.data(), n, 0xFFFFFFFFu)) << n;
    }
}

TEST(Crc, ChainedCallsEqualOneCall)
{
    std::mt19937 rng(11);
    std::vector<u8> buf(300);
    for (u8 &b : buf) b = (u8)rng();
    for (u32 total : {0u, 1u, 33u, 300u}) {
        u32 whole = Common_CRCCalculate(buf.data(), total, 0);
        for (u32 cut = 0; cut <= total; ++cut) {
            u32 first = Common_CRCCalculate(buf.data(), cut, 0);
            // With cut 0 the first call covers no bytes and gives 0xFFFFFFFF, so the second call
            // then covers the whole buffer.
            ASSERT_NE(first, 0u);  // 0 would restart from 0xFFFFFFFF
            EXPECT_EQ(Common_CRCCalculate(buf.data() + cut, total - cut, first), whole) << total << "/" << cut;
        }
    }
    // The chassis link's start value 0x04C11DB7.
    u32 a = Common_CRCCalculate(buf.data(), 100, 0x04C11DB7u);
    // Chaining also holds from a start other than the all-ones default.
    EXPECT_EQ(Common_CRCCalculate(buf.data() + 100, 200, a), Common_CRCCalculate(buf.data(), 300, 0x04C11DB7u));
}

TEST(Crc, TableDrivenEqualsTheBitwiseDefinition)
{
    std::mt19937 rng(3);
    // The 64 spare bytes keep every offset up to 15 plus 300 bytes, and offset 3 plus 4096 bytes,
    // inside the buffer.
    std::vector<u8> buf(4096 + 64);
    for (u8 &b : buf) b = (u8)rng();
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t n = 0; n <= 300; ++n) {
            // Every third length uses start 0 so the 0-means-all-ones rule is checked too; a
            // random start that happens to be 0 is read the same way by both sides.
            u32 start = (n % 3 == 0) ? 0u : (u32)rng();
            ASSERT_EQ(Common_CRCCalculate(buf.data() + offset, (u32)n, start), BitwiseCrc(buf.data() + offset, n, start))
                << "offset " << offset << " length " << n;
        }
    }
    EXPECT_EQ(Common_CRCCalculate(buf.data() + 3, 4096, 0), BitwiseCrc(buf.data() + 3, 4096, 0));
}

TEST(Crc, OverLowBytesOfSixteenBitUnits)
{
    u16 units[9];
    // Each unit carries 0xA5 in its high byte, yet the expected value is the byte check value, so
    // only the low byte of each unit may enter the CRC.
    for (int i = 0; i < 9; ++i) units[i] = (u16)(0xA500 | kCheck[i]);
    EXPECT_EQ(Comm_CRCCalculate(units, 9, 0), 0x0376E6E7u);
    EXPECT_EQ(Comm_CRCCalculate(units, 9, 0xFFFFFFFFu), 0x0376E6E7u);
}

// ---- cross-check against python3-crcmod ----

struct Record {
    u32 cardStart;      // what the card's function is given
    u32 registerStart;  // what it means: crcmod's start register
    size_t offset;      // where the data starts in its buffer (unaligned starts)
    // Holds offset bytes before the data and one byte after it.
    std::vector<u8> buffer;
    size_t length;
    size_t cut;  // the card's side computes it as two chained calls at this point
};

void PutLE32(std::string &out, u32 v)
{
    // Writes v as four bytes, low byte first, the layout used for both header fields of each
    // record.
    for (int i = 0; i < 4; ++i) out += (char)(u8)(v >> (8 * i));
}

TEST(Crc, AgreesWithPython3Crcmod)
{
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(ZK_TEST_COMMON_DIR) + "/crc_crosscheck.py";
    // The test fails rather than skips when the interpreter or module is absent.
    ASSERT_TRUE(zktest::FileExists(python)) << "Debian's python3 is needed (scripts/install-deps)";
    ASSERT_EQ(zktest::Run(python + " -c 'import crcmod.predefined'"), 0)
        << "python3-crcmod is needed (scripts/install-deps)";

    std::mt19937 rng(20240601);
    std::vector<size_t> lengths;
    // Every length from 0 to 257, then lengths either side of several powers of two and two larger
    // sizes.
    for (size_t n = 0; n <= 257; ++n) lengths.push_back(n);
    for (size_t n : {511, 512, 513, 1023, 1024, 1025, 4095, 4096, 4097, 65535, 65536, 65537, 100003, 262147})
        lengths.push_back(n);

    std::vector<Record> records;
    for (size_t i = 0; i < lengths.size(); ++i) {
        size_t n = lengths[i];
        // Three records per length, one for each way of giving the start.
        for (int convention = 0; convention < 3; ++convention) {
            Record r;
            switch (convention) {
            case 0: r.cardStart = 0; r.registerStart = 0xFFFFFFFFu; break;           // 0 selects all ones
            case 1: r.cardStart = 0xFFFFFFFFu; r.registerStart = 0xFFFFFFFFu; break;  // all ones given
            default:
                // OR-ing in 1 keeps the random start nonzero, so it is never read as the all-ones
                // convention.
                r.cardStart = (u32)rng() | 1u;  // any other value is the register itself
                r.registerStart = r.cardStart;
                break;
            }
            // Shifting by the convention as well as the index lets each length be tried at
            // different start alignments within 0 to 7.
            r.offset = (i + (size_t)convention) % 8;
            r.length = n;
            r.buffer.resize(r.offset + n + 1);  // never empty: data() is a real pointer
            for (u8 &b : r.buffer) b = (u8)rng();
            // The cut ranges over 0 to n inclusive, so either half of the chained pair may be
            // empty.
            r.cut = n == 0 ? 0 : (size_t)rng() % (n + 1);
            records.push_back(std::move(r));
        }
    }

    std::string input;
    for (const Record &r : records) {
        // The script is given the register start, never cardStart, so the card's start conventions
        // are checked against what they are meant to mean.
        PutLE32(input, r.registerStart);
        PutLE32(input, (u32)r.length);
        input.append(reinterpret_cast<const char *>(r.buffer.data() + r.offset), r.length);
    }
    const std::string inputPath = zktest::Root() + "/crc_crosscheck.bin";
    ASSERT_TRUE(zktest::WriteFile(inputPath, input));
    std::string output;
    // The output is read as one hexadecimal value per line, in record order.
    ASSERT_EQ(zktest::Run(python + " '" + script + "' '" + inputPath + "'", &output), 0) << output;
    unlink(inputPath.c_str());

    std::istringstream lines(output);
    std::string line;
    size_t i = 0;
    for (; std::getline(lines, line) && i < records.size(); ++i) {
        const Record &r = records[i];
        // A line that does not parse gives 0, which then fails the comparison.
        u32 expected = (u32)strtoul(line.c_str(), nullptr, 16);
        const u8 *data = r.buffer.data() + r.offset;
        ASSERT_EQ(Common_CRCCalculate(data, (u32)r.length, r.cardStart), expected)
            << "record " << i << " length " << r.length << " offset " << r.offset << " start " << r.cardStart;
        ASSERT_EQ(Common_CRC_Calculate(data, (u32)r.length, r.cardStart), expected) << "record " << i;
        u32 first = Common_CRCCalculate(data, (u32)r.cut, r.cardStart);
        if (first != 0) {  // a zero result would restart the second call from 0xFFFFFFFF
            ASSERT_EQ(Common_CRCCalculate(data + r.cut, (u32)(r.length - r.cut), first), expected)
                << "record " << i << " cut " << r.cut;
        }
    }
    // The loop stops at whichever ends first, so a short answer from the script would otherwise
    // pass unnoticed.
    EXPECT_EQ(i, records.size()) << "python answered " << i << " of " << records.size() << " records";
}

}  // namespace
