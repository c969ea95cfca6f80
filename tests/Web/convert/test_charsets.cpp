// The character tables against independent references: Python's codecs for
// the ISO/IEC 8859 parts, Windows-1251/1252, GB2312 and Big5, and the iconv
// command for ISO/IEC 6937 (table 00), in both directions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "Common/Language/language.h"
#include "convert_test_util.h"
#include "zk_test.h"

using namespace convtest;

namespace {

bool CharsetOfCodec(const std::string &codec, LangCharset *set)
{
    if (codec.rfind("iso8859_", 0) == 0) return Lang_Iso8859Part((u32)std::stoul(codec.substr(8)), set);
    static const std::map<std::string, LangCharset> others = {
        {"cp1251", LANG_WINDOWS_1251}, {"cp1252", LANG_WINDOWS_1252}, {"gb2312", LANG_GB2312}, {"big5", LANG_BIG5}};
    auto it = others.find(codec);
    if (it == others.end()) return false;
    *set = it->second;
    return true;
}

// Where the C library's Big5 and Python's part ways. Eleven symbols are drawn
// from different Unicode forms by the two Big5 tables in use; rows 0xC6A1 to
// 0xC8FE are user-defined in the C library's table (private use area), where
// Python reads the ETEN extension's kana and Cyrillic. The C library also
// holds the euro sign (0xA3E1) and the ETEN extension's last characters
// (0xF9D6 to 0xF9FE), which Python's table lacks.
bool Big5Variant(u16 code)
{
    static const std::set<u16> symbols = {0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3,
                                          0xA241, 0xA242, 0xA244, 0xA246, 0xA247};
    return symbols.count(code) != 0 || (code >= 0xC6A1 && code <= 0xC8FE);
}

bool Big5OnlyInCLibrary(u16 code) { return code == 0xA3E1 || Big5Variant(code) || (code >= 0xF9D6 && code <= 0xF9FE); }

u16 CodeOf(const Bytes &bytes) { return bytes.size() == 1 ? bytes[0] : (u16)(bytes[0] << 8 | bytes[1]); }

Bytes BytesOf(u16 code, bool twoByte) { return twoByte ? B({code >> 8, code & 0xFF}) : B({code}); }

Bytes FromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((u8)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<u32> ReadUtf32Le(const std::string &data)
{
    std::vector<u32> out;
    for (size_t i = 0; i + 3 < data.size(); i += 4)
        out.push_back((u32)(u8)data[i] | (u32)(u8)data[i + 1] << 8 | (u32)(u8)data[i + 2] << 16 |
                      (u32)(u8)data[i + 3] << 24);
    return out;
}

// One character of a table: the code and what the converter reads it as.
struct Decoded {
    bool valid;
    u32 cp;
};

Decoded DecodeWhole(LangCharset set, const Bytes &code)
{
    u32 cp = 0, used = 0;
    bool ok = Lang_DecodeChar(set, code.data(), (u32)code.size(), &cp, &used);
    return {ok && used == code.size(), cp};
}

}  // namespace

TEST(Charsets, EveryTableAgreesWithPythonCodecsBothWays)
{
    ASSERT_EQ(zktest::Run(Python() + " -c 'import encodings.big5'"), 0) << "Debian's python3 is needed";
    std::string output;
    ASSERT_EQ(zktest::Run(Python() + " '" + ReferenceScript() + "' tables", &output), 0) << output;

    std::map<LangCharset, std::set<u16>> held;
    std::map<LangCharset, size_t> checked;
    std::istringstream lines(output);
    std::string codec, codeHex, cpHex, backHex;
    while (lines >> codec >> codeHex >> cpHex >> backHex) {
        LangCharset set;
        ASSERT_TRUE(CharsetOfCodec(codec, &set)) << codec;
        const Bytes code = FromHex(codeHex);
        const u32 cp = (u32)std::stoul(cpHex, nullptr, 16);
        held[set].insert(CodeOf(code));
        ++checked[set];
        if (set == LANG_BIG5 && Big5Variant(CodeOf(code))) continue;

        const Decoded got = DecodeWhole(set, code);
        EXPECT_TRUE(got.valid) << codec << " " << codeHex;
        EXPECT_EQ(got.cp, cp) << codec << " " << codeHex;
        // Python writes some characters with a code the C library reads differently.
        if (set == LANG_BIG5 && Big5Variant(CodeOf(FromHex(backHex)))) continue;
        u8 back[2] = {0, 0};
        const u32 n = Lang_EncodeChar(set, cp, back);
        EXPECT_EQ(Hex(Bytes(back, back + n)), backHex) << codec << " U+" << cpHex;
    }
    // Sixteen single-byte tables, GB2312 and Big5, each with its full repertoire.
    EXPECT_EQ(checked.size(), 18u);
    EXPECT_EQ(checked[LANG_GB2312], 7445u);
    EXPECT_GT(checked[LANG_BIG5], 13000u);

    // Nothing the codecs leave undefined reads as a character, and every code
    // the tables write reads back as its character.
    for (const auto &entry : held) {
        const LangCharset set = entry.first;
        const bool twoByte = set == LANG_GB2312 || set == LANG_BIG5;
        for (u32 code = 1; code < (twoByte ? 0x10000u : 0x100u); ++code) {
            if (twoByte && code < 0x100) continue;
            if (entry.second.count((u16)code) != 0) continue;
            if (set == LANG_BIG5 && Big5OnlyInCLibrary((u16)code)) continue;
            // A two-byte code whose first byte is a character of its own is not a code.
            if (twoByte && (code >> 8) < 0x80) continue;
            const Decoded got = DecodeWhole(set, BytesOf((u16)code, twoByte));
            EXPECT_FALSE(got.valid) << "table " << (int)set << " code " << std::hex << code;
        }
        for (u32 cp = 1; cp < 0xFFFF; ++cp) {
            u8 code[2];
            const u32 n = Lang_EncodeChar(set, cp, code);
            if (n == 0) continue;
            const Decoded got = DecodeWhole(set, Bytes(code, code + n));
            EXPECT_TRUE(got.valid && got.cp == cp) << "table " << (int)set << " U+" << std::hex << cp;
        }
    }
}

TEST(Charsets, Table00AgreesWithTheIconvCommandBothWays)
{
    // Every single byte but the diacritical marks, and every mark followed by
    // a printable ASCII byte, one per line ('\n' never joins a pair).
    std::vector<Bytes> items;
    for (int b = 1; b < 256; ++b)
        if (b != '\n' && (b < 0xC1 || b > 0xCF)) items.push_back(B({b}));
    for (int mark = 0xC1; mark <= 0xCF; ++mark)
        for (int letter = 0x20; letter < 0x7F; ++letter) items.push_back(B({mark, letter}));
    std::string input;
    for (const Bytes &item : items) {
        input.append(item.begin(), item.end());
        input += '\n';
    }
    const std::string dir = zktest::Root() + "/t6937";
    zktest::MakeDirs(dir);
    ASSERT_TRUE(zktest::WriteFile(dir + "/in", input));
    // -c: iconv skips the pairs without a character.
    ASSERT_LE(zktest::Run("iconv -c -f ISO_6937 -t UTF-32LE '" + dir + "/in' > '" + dir + "/out'"), 1);
    std::vector<std::vector<u32>> lines(1);
    for (u32 cp : ReadUtf32Le(zktest::ReadFile(dir + "/out"))) {
        if (cp == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(cp);
    }
    ASSERT_EQ(lines.size(), items.size() + 1);

    size_t composed = 0;
    std::string decodedChars;
    std::vector<u32> held;
    for (size_t i = 0; i < items.size(); ++i) {
        const Bytes &item = items[i];
        const std::vector<u32> &line = lines[i];
        // iconv drops a mark it cannot compose and may keep the letter.
        const bool reference = line.size() == 1 && (item.size() == 1 || line[0] >= 0x80);
        const Decoded got = DecodeWhole(LANG_ISO6937, item);
        ASSERT_EQ(got.valid, reference) << Hex(item);
        if (!reference) continue;
        EXPECT_EQ(got.cp, line[0]) << Hex(item);
        composed += item.size() == 2;
        held.push_back(got.cp);
    }
    EXPECT_GT(composed, 100u);

    // Back: each character iconv writes in table 00, one per line.
    std::string back;
    for (u32 cp : held) {
        const u32 units[2] = {cp, '\n'};
        back.append(reinterpret_cast<const char *>(units), sizeof units);
    }
    ASSERT_TRUE(zktest::WriteFile(dir + "/chars", back));
    ASSERT_EQ(zktest::Run("iconv -f UTF-32LE -t ISO_6937 '" + dir + "/chars' > '" + dir + "/codes'"), 0);
    std::istringstream codes(zktest::ReadFile(dir + "/codes"));
    std::string code;
    for (u32 cp : held) {
        ASSERT_TRUE(std::getline(codes, code)) << std::hex << cp;
        u8 ours[2];
        const u32 n = Lang_EncodeChar(LANG_ISO6937, cp, ours);
        EXPECT_EQ(Hex(Bytes(ours, ours + n)), Hex(B(code))) << "U+" << std::hex << cp;
    }
}

TEST(Charsets, Table00ComposesDiacriticsAndRefusesWhatHasNoForm)
{
    struct Case {
        Bytes in;
        bool valid;
        u32 cp;
        u32 used;
    };
    const Case cases[] = {
        {B({0xA8}), true, 0x00A4, 1},       {B({0xA9}), true, 0x2018, 1},       {B({0xAC}), true, 0x2190, 1},
        {B({0xAF}), true, 0x2193, 1},       {B({0xB4}), true, 0x00D7, 1},       {B({0xB8}), true, 0x00F7, 1},
        {B({0xD1}), true, 0x00B9, 1},       {B({0xD2}), true, 0x00AE, 1},       {B({0xC1, 'A'}), true, 0x00C0, 2},
        {B({0xC2, 'e'}), true, 0x00E9, 2},  {B({0xC8, 'u'}), true, 0x00FC, 2},  {B({0xCB, 'c'}), true, 0x00E7, 2},
        {B({0xCF, 's'}), true, 0x0161, 2},  {B({0xCA, 'a'}), true, 0x00E5, 2},
        // No precomposed form: the mark is broken, the letter stands on its own.
        {B({0xC1, 'B'}), false, LANG_REPLACEMENT_CHAR, 1},
        {B({0xC2, 0xE9}), false, LANG_REPLACEMENT_CHAR, 1},
        {B({0xC2}), false, LANG_REPLACEMENT_CHAR, 1},
    };
    for (const Case &c : cases) {
        u32 cp = 0, used = 0;
        EXPECT_EQ(Lang_DecodeChar(LANG_ISO6937, c.in.data(), (u32)c.in.size(), &cp, &used), c.valid) << Hex(c.in);
        EXPECT_EQ(cp, c.cp) << Hex(c.in);
        EXPECT_EQ(used, c.used) << Hex(c.in);
    }
}

TEST(Charsets, Iso8859PartsAreTheFourteenPublishedOnes)
{
    std::set<int> seen;
    for (u32 part = 0; part <= 16; ++part) {
        LangCharset set;
        const bool exists = part >= 1 && part <= 15 && part != 12;
        ASSERT_EQ(Lang_Iso8859Part(part, &set), exists) << part;
        if (!exists) continue;
        seen.insert(set);
        // Byte 0xA4 tells the parts apart.
        u32 cp = 0, used = 0;
        const u8 byte = 0xA4;
        Lang_DecodeChar(set, &byte, 1, &cp, &used);
        if (part == 1) {
            EXPECT_EQ(cp, 0x00A4u);
        }
        if (part == 5) {
            EXPECT_EQ(cp, 0x0404u);
        }
        if (part == 15) {
            EXPECT_EQ(cp, 0x20ACu);
        }
    }
    EXPECT_EQ(seen.size(), 14u);
}
