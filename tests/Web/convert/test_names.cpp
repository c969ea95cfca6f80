// Service names between the stored DVB form and UTF-8: the selector rules,
// the cuts, broken input, reads bounded by the count, and concurrent callers.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>

#include "Web/web_convert.h"
#include "convert_test_util.h"
#include "zk_test.h"

using namespace convtest;

namespace {

// The input sits in a buffer of exactly its size, so that the sanitizer
// catches any read past the count.
std::string ToUtf8(const Bytes &dvb, u32 outSize = WEB_NAME_UTF8_SIZE)
{
    // Copying into a vector of exactly the input's size leaves no slack after the last byte, so
    // even a one-byte overread is out of bounds.
    std::vector<u8> in(dvb);
    // One '#' sentinel sits past the caller's stated size; if it changes, the converter wrote
    // beyond outSize bytes.
    std::vector<char> out(outSize + 1, '#');
    // An empty input is passed as a null pointer with count 0, so the null path is exercised too;
    // the function must hand back the same buffer it was given.
    const char *result = web_StringConvertToUTF8(in.empty() ? nullptr : in.data(), (u32)in.size(), out.data(), outSize);
    EXPECT_EQ(result, out.data());
    EXPECT_EQ(out[outSize], '#') << "wrote past the buffer";
    // The text is taken up to its first NUL; the next check requires that NUL within outSize, so
    // at most outSize - 1 bytes of text come back.
    const std::string text(out.data());
    EXPECT_LT(text.size(), outSize);
    EXPECT_TRUE(IsStrictUtf8(text)) << Hex(B(text));
    return text;
}

// Counterpart of ToUtf8: a 0xEE sentinel past outSize catches overwrites, and the returned bytes
// are exactly the count the converter reports.
Bytes ToDvb(const std::string &text, u32 outSize = WEB_NAME_DVB_SIZE)
{
    std::vector<char> in(text.begin(), text.end());
    std::vector<u8> out(outSize + 1, 0xEE);
    const u32 n = web_UTF8ToServiceName(in.empty() ? nullptr : in.data(), (u32)in.size(), out.data(), outSize);
    EXPECT_LE(n, outSize);
    // A result that fills the whole field (n == outSize) carries no terminator, like a full
    // 32-byte stored field; any shorter result must be NUL-terminated.
    if (n < outSize) {
        EXPECT_EQ(out[n], 0) << "not terminated";
    }
    EXPECT_EQ(out[outSize], 0xEE) << "wrote past the buffer";
    return Bytes(out.begin(), out.begin() + n);
}

std::string Repeat(const std::string &s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Takes the first part by value, so the caller's bytes are left as they were.
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ServiceNames, EdgeCasesByteForByte)
{
    EXPECT_EQ(ToUtf8(B({0x15, 0x43, 0x61, 0x66, 0xC3, 0xA9})), "Café");
    EXPECT_EQ(ToUtf8(B({0x13, 0xD6, 0xD0})), "\u4E2D");
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    // Without a selector, plain text shows at most 32 bytes, so the 40 characters come back as
    // their first 32.
    EXPECT_EQ(ToUtf8(B(forty)), forty.substr(0, 32));
    // A tab inside a UTF-8 name shows as a space.
    EXPECT_EQ(ToUtf8(B({0x15, 'a', 0x09, 'b'})), "a b");
    // Every letter fits ISO 8859-5, so the name is stored under selector 0x01 at one byte per
    // letter.
    EXPECT_EQ(ToDvb("Привет"), B({0x01, 0xBF, 0xE0, 0xD8, 0xD2, 0xD5, 0xE2}));
    EXPECT_EQ(ToDvb("Ærø ☃"), Cat(B({0x15}), B("Ærø ☃")));
    // Each "Ø" is two bytes: 1 selector byte + 127 × 2 = 255, and a 128th would make 257.
    EXPECT_EQ(ToDvb(Repeat("Ø", 200)), Cat(B({0x15}), B(Repeat("Ø", 127))));
    const std::string plain = Repeat("0123456789", 30);
    // Plain ASCII needs no selector and is cut at 255 bytes.
    EXPECT_EQ(ToDvb(plain), B(plain.substr(0, 255)));
}

TEST(ServiceNames, DisplayFormFollowsTheSelector)
{
    struct Case {
        const char *what;
        Bytes dvb;
        std::string utf8;
    };
    const Case cases[] = {
        {"8859-5", B({0x01, 0xBF, 0xE0, 0xD8, 0xD2, 0xD5, 0xE2}), "Привет"},
        {"8859-7", B({0x03, 0xE1, 0xE2, 0xE3}), "αβγ"},
        {"8859-9", B({0x05, 0xDD, 0xFE}), "İş"},
        {"8859-15", B({0x0B, 0xA4, '5'}), "€5"},
        {"part by number", B({0x10, 0x00, 0x02, 0xA9, 'a'}), "Ša"},
        {"part 12 does not exist", B({0x10, 0x00, 0x0C, 'a', 'b'}), ""},
        {"part header cut short", B({0x10, 0x00}), ""},
        {"DVB marks dropped", B({0x01, 0x86, 0xBF, 0x8A, 0xE0, 0x87}), "Пр"},
        {"reserved selector: bytes as they are", B({0x08, 'a', 0xE9}), "aé"},
        {"UCS-2", B({0x11, 0x4E, 0x2D, 0x00, 'A'}), "中A"},
        {"UCS-2 ends at a zero unit", B({0x11, 0x00, 'A', 0x00, 0x00, 0x00, 'B'}), "A"},
        {"UCS-2 surrogate pair", B({0x11, 0xD8, 0x3D, 0xDE, 0x00}), "\U0001F600"},
        {"UCS-2 lone surrogate", B({0x11, 0xDC, 0x00, 0x00, 'z'}), "\uFFFDz"},
        {"UCS-2 half unit", B({0x11, 0x00, 'A', 0x41}), "A\uFFFD"},
        {"GB2312", B({0x13, 0xD6, 0xD0, 0xCE, 0xC4, '1'}), "中文1"},
        {"GB2312 broken code", B({0x13, 0xA1, 'x', 0xD6}), "\uFFFDx\uFFFD"},
        {"Big5", B({0x14, 0xA4, 0xA4, 0xA4, 0xE5}), "中文"},
        {"UTF-8", B({0x15, 0xE2, 0x82, 0xAC}), "€"},
        {"UTF-8 broken", B({0x15, 'a', 0xFF, 0xC3, 'b', 0xED, 0xA0, 0x80}), "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD"},
        {"GB2312 without selector", B({0xD6, 0xD0, 0xCE, 0xC4}), "中文"},
        {"plain text with DEL", B({'a', 0x7F, 'b'}), "a b"},
        {"other selector: plain text", B({0x16, 'a', 'b'}), " ab"},
        {"first byte NUL", B({0x00, 'a'}), ""},
        {"ends at NUL", B({0x15, 'a', 0x00, 'b'}), "a"},
    };
    for (const Case &c : cases) EXPECT_EQ(ToUtf8(c.dvb), c.utf8) << c.what;
    // An empty input yields an empty string.
    EXPECT_EQ(ToUtf8({}), "");
    char out[4] = "xyz";
    // A null input with a nonzero count still yields an empty string, overwriting the "xyz" in the
    // buffer.
    EXPECT_STREQ(web_StringConvertToUTF8(nullptr, 5, out, sizeof out), "");
}

TEST(ServiceNames, StoredFormTakesTheTableThatHoldsEveryCharacter)
{
    struct Case {
        const char *what;
        std::string utf8;
        Bytes dvb;
    };
    const Case cases[] = {
        {"Basic Latin as it is", "BBC One", B("BBC One")},
        {"Cyrillic with Latin", "Канал 1", B({0x01, 0xBA, 0xD0, 0xDD, 0xD0, 0xDB, 0x20, 0x31})},
        {"8859-5 signs", "Канал №5 §", B({0x01, 0xBA, 0xD0, 0xDD, 0xD0, 0xDB, 0x20, 0xF0, 0x35, 0x20, 0xFD})},
        {"Chinese", "中文台", B({0x13, 0xD6, 0xD0, 0xCE, 0xC4, 0xCC, 0xA8})},
        {"Latin that GB2312 holds", "Café", B({0x13, 'C', 'a', 'f', 0xA8, 0xA6})},
        // The table would lose a character: UTF-8 instead.
        {"Latin that GB2312 lacks in part", "Ñandú", Cat(B({0x15}), B("Ñandú"))},
        {"Cyrillic that 8859-5 lacks", "Ґанок", Cat(B({0x15}), B("Ґанок"))},
        {"Cyrillic beside Chinese", "Привет 中", Cat(B({0x15}), B("Привет 中"))},
        {"Chinese beside an emoji", "中\U0001F600", Cat(B({0x15}), B("中\U0001F600"))},
        {"beyond U+FFFF", "\U0001F600", B({0x15, 0xF0, 0x9F, 0x98, 0x80})},
        {"a control character", "a\tb", B({0x15, 'a', 0x09, 'b'})},
        {"broken UTF-8", "a\xFF" "b", B({0x15, 'a', 0xEF, 0xBF, 0xBD, 'b'})},
        {"overlong UTF-8", "\xC0\xAF", B({0x15, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD})},
        {"ends at NUL", std::string("ab\0\xD0\x9F", 5), B("ab")},
    };
    // Compared as hex so that a failure prints the stored bytes.
    for (const Case &c : cases) EXPECT_EQ(Hex(ToDvb(c.utf8)), Hex(c.dvb)) << c.what;
    EXPECT_EQ(ToDvb(""), Bytes());
    u8 out[4] = {1, 2, 3, 4};
    // Null text stores nothing, returns 0, and still writes a terminator at out[0].
    EXPECT_EQ(web_UTF8ToServiceName(nullptr, 3, out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(ServiceNames, LongNamesAreCutOnCharacterBoundaries)
{
    // The stored form: 255 bytes at most, or the field's 32.
    EXPECT_EQ(ToDvb(Repeat("Я", 300)), Cat(B({0x01}), Bytes(254, 0xCF)));
    // 1 selector byte + 127 two-byte GB2312 codes = 255; a 128th code would need 257.
    EXPECT_EQ(ToDvb(Repeat("中", 200)).size(), 255u);  // selector + 127 codes
    // In a 32-byte field: 1 + 15 × 2 = 31, and a 16th code would need 33, so the 32nd byte stays
    // unused.
    EXPECT_EQ(ToDvb(Repeat("中", 200), 32), Cat(B({0x13}), B(Repeat("\xD6\xD0", 15))));
    // 1 + 31 single-byte 8859-5 letters fill all 32 bytes, with no terminator.
    EXPECT_EQ(ToDvb(Repeat("Я", 40), 32), Cat(B({0x01}), Bytes(31, 0xCF)));
    EXPECT_EQ(ToDvb("Ørsted €€€€€€€€€€", 32), Cat(B({0x15}), B("Ørsted €€€€€€€")));  // 1 + 30
    // Plain text fills all 32 bytes with no selector.
    EXPECT_EQ(ToDvb(Repeat("x", 40), 32), B(Repeat("x", 32)));
    EXPECT_EQ(ToDvb("中", 2), Bytes());  // no room for one character after the selector

    // The display form: 256 bytes at most, or what the caller's buffer holds.
    Bytes ucs2 = B({0x11});
    for (int i = 0; i < 200; ++i) ucs2 = Cat(ucs2, B({0x4E, 0x2D}));
    // 85 three-byte characters make 255 bytes, plus the NUL; an 86th would pass the 256-byte
    // display limit.
    EXPECT_EQ(ToUtf8(ucs2), Repeat("中", 85));
    // A 5-byte buffer holds 4 bytes of text plus the NUL; "Caf" + "é" needs 5, so the "é" is
    // dropped whole.
    EXPECT_EQ(ToUtf8(B({0x15, 'C', 'a', 'f', 0xC3, 0xA9}), 5), "Caf");
    // Six bytes hold all 5 text bytes and the NUL.
    EXPECT_EQ(ToUtf8(B({0x15, 'C', 'a', 'f', 0xC3, 0xA9}), 6), "Café");
    EXPECT_EQ(ToUtf8(B({0x15, 0xC3, 0xA9, 'a'}), 2), "");  // a later, smaller character is not slipped in
    // A 1-byte buffer has room for the terminator only.
    EXPECT_EQ(ToUtf8(B({'a', 'b'}), 1), "");
}

TEST(ServiceNames, NamesRoundTripWholeAndInTheirField)
{
    const char *names[] = {
        "Program-1",          "Первый канал",        "Россия 24 — Новости", "中央电视台综合频道", "湖南卫视",
        "Ωmega Ελληνικά",     "Ñandú Televisión",    "Łódź TV",             "Café Crème",        "東森新聞台",
        "😀 Emoji channel",   "Zürich 1 · Ö",        "مرحبا",               "日本語テレビ",       "Привет, 世界",
    };
    for (const char *name : names) {
        const std::string text = name;
        // A full-size round trip returns the name unchanged.
        EXPECT_EQ(ToUtf8(ToDvb(text)), text) << text;
        // In a 32-byte field: a leading part of the name, whole characters only.
        const Bytes field = ToDvb(text, 32);
        ASSERT_LE(field.size(), 32u);
        // A 33-byte display buffer leaves room for all 32 field bytes plus the NUL, as a
        // plain-text field may use every byte.
        const std::string shown = ToUtf8(field, 33);
        EXPECT_EQ(text.compare(0, shown.size(), shown), 0) << text << " -> " << shown;
        // Each name's first character fits in a 32-byte field, so something is always shown.
        EXPECT_FALSE(shown.empty());
    }
}

TEST(ServiceNames, NothingPastTheCountIsRead)
{
    // Full 32-byte fields carry no NUL; the count is all that bounds them.
    EXPECT_EQ(ToUtf8(Bytes(32, 'A')), std::string(32, 'A'));
    EXPECT_EQ(ToUtf8(Cat(B({0x15}), Bytes(31, 'a'))), std::string(31, 'a'));
    EXPECT_EQ(ToUtf8(Cat(B({0x01}), Bytes(31, 0xCF))), Repeat("Я", 31));
    // 1 + 15 × 2 + 1 = 32 bytes; the last lead byte has no partner within the count and reads as
    // U+FFFD.
    EXPECT_EQ(ToUtf8(Cat(B({0x13}), B(Repeat("\xD6\xD0", 15) + "\xD6"))), Repeat("中", 15) + "\uFFFD");
    EXPECT_EQ(ToUtf8(Cat(B({0x14}), B(Repeat("\xA4\xA4", 15) + "\xA4"))), Repeat("中", 15) + "\uFFFD");
    // After the selector, 31 bytes make 15 UCS-2 units of 0x4141 and one half unit, which reads as
    // U+FFFD.
    EXPECT_EQ(ToUtf8(Cat(B({0x11}), Bytes(31, 0x41))), Repeat("\u4141", 15) + "\uFFFD");
    // The header 0x10 0x00 0x05 selects part 5 by number, leaving 29 bytes of 0xCF, each read as
    // "Я".
    EXPECT_EQ(ToUtf8(Cat(B({0x10, 0x00, 0x05}), Bytes(29, 0xCF))), Repeat("Я", 29));
    EXPECT_EQ(ToUtf8(Cat(B({0x15}), B(Repeat("€", 10) + "\xE2\x82"))), Repeat("€", 10) + "\uFFFD");
    EXPECT_EQ(ToUtf8(Bytes(1100, 0xD6)), Repeat("\uFFFD", 32));  // too long to be taken for GB2312
    // The cut sequence at the end is stored as U+FFFD (EF BF BD), and that character forces the
    // UTF-8 form.
    EXPECT_EQ(ToDvb(std::string("\xD0\x9F\xD1")), B({0x15, 0xD0, 0x9F, 0xEF, 0xBF, 0xBD}));
}

TEST(ServiceNames, BrokenTextReadsAsPythonReadsItWithReplacement)
{
    ASSERT_EQ(zktest::Run(Python() + " -c 'import codecs'"), 0) << "Debian's python3 is needed";
    // A fixed seed makes every run draw the same cases.
    std::mt19937 random(20261212);
    // Bytes that make and break sequences: ASCII, continuations, every kind
    // of lead, the edges of the surrogate and overlong ranges.
    const u8 utf8Pieces[] = {'a', 0x20, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                             0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    // Units include both edges of each surrogate half, a lone U+FFFF and ordinary BMP characters,
    // so pairs form and break at random.
    const u16 utf16Pieces[] = {0x0041, 0x00E9, 0x4E2D, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFD, 0xFFFF, 0x0101};
    std::vector<Bytes> utf8Cases, utf16Cases;
    for (int i = 0; i < 600; ++i) {
        Bytes text;
        // Zero to 23 bytes, so some cases are empty.
        for (size_t n = random() % 24; n > 0; --n) text.push_back(utf8Pieces[random() % sizeof utf8Pieces]);
        utf8Cases.push_back(text);
        Bytes units;
        // One to 16 big-endian units, two bytes each.
        for (size_t n = random() % 16 + 1; n > 0; --n) {
            const u16 unit = utf16Pieces[random() % (sizeof utf16Pieces / sizeof utf16Pieces[0])];
            units.push_back((u8)(unit >> 8));
            units.push_back((u8)unit);
        }
        if (random() % 4 == 0) units.push_back(0x41);  // half a unit at the end
        utf16Cases.push_back(units);
    }
    const std::string dir = zktest::Root() + "/broken";
    zktest::MakeDirs(dir);
    struct Form {
        const char *codec;
        u8 selector;
        const std::vector<Bytes> &cases;
    };
    // Each form's cases go to the script as one hex line per case under the codec's name; the
    // script answers one line of code points per case.
    for (const Form &form : {Form{"utf_8", 0x15, utf8Cases}, Form{"utf_16_be", 0x11, utf16Cases}}) {
        std::string list;
        for (const Bytes &c : form.cases) list += (c.empty() ? "" : Hex(c)) + "\n";
        // An empty line would be skipped by the script: give it a lone space.
        ASSERT_TRUE(zktest::WriteFile(dir + "/" + form.codec, list));
        std::string output;
        ASSERT_EQ(zktest::Run(Python() + " '" + ReferenceScript() + "' " + form.codec + " '" + dir + "/" + form.codec + "'",
                              &output),
                  0)
            << output;
        std::istringstream lines(output);
        std::string line;
        for (const Bytes &c : form.cases) {
            // Empty cases are passed over before a line is read, so they take no output line.
            if (c.empty()) continue;
            ASSERT_TRUE(std::getline(lines, line));
            std::vector<u32> cps;
            // "-" stands for a case that decodes to no code points.
            std::istringstream hex(line == "-" ? "" : line);
            std::string cp;
            while (hex >> cp) {
                u32 v = (u32)std::stoul(cp, nullptr, 16);
                // Control characters and DEL become spaces, as the converter shows them.
                cps.push_back(v < 0x20 || v == 0x7F ? ' ' : v);
            }
            // The selector byte turns the raw case into a stored name of that form.
            EXPECT_EQ(ToUtf8(Cat(B({form.selector}), c)), Utf8(cps)) << form.codec << " " << Hex(c);
        }
    }
}

TEST(ServiceNames, ConcurrentCallersKeepTheirOwnResults)
{
    // The web server's and the SNMP agent's threads convert at once, the
    // first of them while the tables are still being read out of iconv.
    struct Pair {
        std::string utf8;
        Bytes dvb;
    };
    const Pair pairs[] = {
        {"Привет", B({0x01, 0xBF, 0xE0, 0xD8, 0xD2, 0xD5, 0xE2})},
        {"中文", B({0x13, 0xD6, 0xD0, 0xCE, 0xC4})},
        {"Café Ñ", Cat(B({0x15}), B("Café Ñ"))},
        {"中文", B({0x14, 0xA4, 0xA4, 0xA4, 0xE5})},
        {"αβγ", B({0x03, 0xE1, 0xE2, 0xE3})},
    };
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same value.
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value; everything else by reference, and all of it outlives the joined
        // threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Each thread starts at a different pair, so different forms and tables are
                // converted at the same moment.
                const Pair &p = pairs[(t + (size_t)i) % (sizeof pairs / sizeof pairs[0])];
                char utf8[WEB_NAME_UTF8_SIZE];
                web_StringConvertToUTF8(p.dvb.data(), (u32)p.dvb.size(), utf8, sizeof utf8);
                // The std::string is compared with the char array up to its NUL, so a wrong length
                // counts as a failure too.
                failures[t] += p.utf8 != utf8;
                if (p.dvb[0] == 0x14 || p.dvb[0] == 0x03) continue;  // read-only forms
                u8 dvb[WEB_NAME_DVB_SIZE];
                const u32 n = web_UTF8ToServiceName(p.utf8.data(), (u32)p.utf8.size(), dvb, sizeof dvb);
                // Only the first n bytes are the stored name; the rest of the buffer is not
                // compared.
                failures[t] += Bytes(dvb, dvb + n) != p.dvb;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
