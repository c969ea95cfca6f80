// DVB names (EN 300 468 Annex A) to UTF-8 and back.
#include <string.h>

#include <algorithm>

#include "Common/Language/language.h"

namespace {

// The display form: at most 256 UTF-8 bytes.
constexpr u32 kMaxUtf8 = 256;
// The stored form: at most 255 bytes, selector included.
constexpr u32 kMaxDvb = 255;
// What each form of stored text is read to: table text and UTF-8 after
// their selector, UCS-2 pairs, and the plain text without one.
constexpr u32 kMaxTableText = 256;
constexpr u32 kMaxUcs2Bytes = 512;
constexpr u32 kMaxPlainText = 32;
// Longer texts without a selector are never taken for GB2312.
constexpr u32 kMaxGbGuess = 1024;

constexpr u8 kSelectorUcs2 = 0x11;
constexpr u8 kSelectorGb2312 = 0x13;
constexpr u8 kSelectorBig5 = 0x14;
constexpr u8 kSelectorUtf8 = 0x15;
constexpr u8 kSelectorIso8859_5 = 0x01;
constexpr u8 kSelectorIso8859Part = 0x10;

bool isControl(u32 cp) { return cp < 0x20 || cp == 0x7F; }

// UTF-8 into a caller's buffer. The first character that does not fit ends
// the text, so a cut always falls between characters.
class Utf8Sink {
public:
    Utf8Sink(char *out, u32 cap) : m_out(reinterpret_cast<u8 *>(out)), m_cap(cap) {}

    void put(u32 cp)
    {
        if (m_full) return;
        if (isControl(cp)) cp = ' ';
        u8 bytes[4];
        u32 n = Lang_Utf8Encode(cp, bytes);
        if (n == 0) n = Lang_Utf8Encode(LANG_REPLACEMENT_CHAR, bytes);
        if (m_len + n > m_cap) {
            m_full = true;
            return;
        }
        memcpy(m_out + m_len, bytes, n);
        m_len += n;
    }
    u32 size() const { return m_len; }

private:
    u8 *m_out;
    u32 m_cap;
    u32 m_len = 0;
    bool m_full = false;
};

void putUtf8(Utf8Sink &sink, const u8 *text, u32 count)
{
    for (u32 i = 0, used = 0; i < count && text[i] != 0; i += used) {
        u32 cp = 0;
        Lang_Utf8Decode(text + i, count - i, &cp, &used);
        sink.put(cp);
    }
}

// Text in one table. Single-byte tables leave out the control bytes
// (0x00..0x1F, 0x80..0x9F) that DVB text uses for its own marks.
void putTableText(Utf8Sink &sink, LangCharset set, const u8 *text, u32 count, bool dropControls)
{
    for (u32 i = 0, used = 0; i < count && text[i] != 0; i += used) {
        const u8 b = text[i];
        if (dropControls && (b < 0x20 || (b >= 0x80 && b <= 0x9F))) {
            used = 1;
            continue;
        }
        u32 cp = 0;
        Lang_DecodeChar(set, text + i, count - i, &cp, &used);
        sink.put(cp);
    }
}

// UCS-2 in network byte order; a surrogate pair stands for one character,
// a lone surrogate or half a unit for a broken one.
void putUcs2(Utf8Sink &sink, const u8 *text, u32 count)
{
    for (u32 i = 0; i < count; i += 2) {
        if (i + 1 == count) {
            if (text[i] != 0) sink.put(LANG_REPLACEMENT_CHAR);
            return;
        }
        u32 unit = (u32)text[i] << 8 | text[i + 1];
        if (unit == 0) return;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 == count) {
            // A pair cut short at the end is one broken character.
            sink.put(LANG_REPLACEMENT_CHAR);
            return;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < count) {
            const u32 low = (u32)text[i + 2] << 8 | text[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                sink.put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        sink.put(unit >= 0xD800 && unit <= 0xDFFF ? LANG_REPLACEMENT_CHAR : unit);
    }
}

// Text whose first byte selects an ISO/IEC 8859 part or another single-byte
// form; a first byte from 0x21 up (or 0x00) is part of a table 00 text.
void putSelectedTable(Utf8Sink &sink, const u8 *text, u32 count)
{
    const u8 first = text[0];
    LangCharset set = LANG_ISO8859_1;  // each byte its own code point
    u32 skip = 1;
    if ((first >= 0x01 && first <= 0x07) || (first >= 0x09 && first <= 0x0B)) {
        Lang_Iso8859Part(first + 4u, &set);  // parts 5 to 11, 13 to 15
    } else if (first == kSelectorIso8859Part) {
        // 0x10, 0x00, then the part number.
        skip = 3;
        if (count < skip || !Lang_Iso8859Part(text[2], &set)) return;
    } else if (first == kSelectorUtf8) {
        putUtf8(sink, text + 1, count - 1);
        return;
    } else if (first == 0x16 || first == 0x20) {
        set = LANG_ISO8859_2;
    } else if (first == 0x00 || first > 0x20) {
        set = LANG_ISO6937;
        skip = 0;
    }
    putTableText(sink, set, text + skip, count - skip, true);
}

// A text without a selector that holds bytes above 0xA0 is taken for GB2312.
bool isGbSimplifiedChinese(const u8 *text, u32 count)
{
    const u32 length = (u32)strnlen(reinterpret_cast<const char *>(text), count);
    if (length > kMaxGbGuess) return false;
    if (text[0] >= 0x01 && text[0] <= 0x1F && text[0] != kSelectorGb2312 && text[0] != kSelectorBig5) return false;
    return std::any_of(text, text + length, [](u8 b) { return b > 0xA0; });
}

// Writes the bytes of one character in the stored form; 0 when it has none.
typedef u32 (*CharEncoder)(u32 cp, u8 *out);

u32 encodeIso8859_5(u32 cp, u8 *out) { return Lang_EncodeChar(LANG_ISO8859_5, cp, out); }
u32 encodeGb2312(u32 cp, u8 *out) { return Lang_EncodeChar(LANG_GB2312, cp, out); }
u32 encodeUtf8(u32 cp, u8 *out) { return Lang_Utf8Encode(cp, out); }

// The stored form after `selector`, cut to `limit` bytes; 0 when a character
// before the cut has no code in it. Broken UTF-8 in the text is U+FFFD.
u32 encodeName(u8 selector, CharEncoder encode, const u8 *text, u32 count, u8 *out, u32 limit)
{
    if (limit < 2) return 0;
    out[0] = selector;
    u32 length = 1;
    for (u32 i = 0, used = 0; i < count; i += used) {
        u32 cp = 0;
        Lang_Utf8Decode(text + i, count - i, &cp, &used);
        u8 code[4];
        const u32 n = encode(cp, code);
        if (n == 0) return 0;
        if (length + n > limit) break;
        memcpy(out + length, code, n);
        length += n;
    }
    return length > 1 ? length : 0;
}

}  // namespace

u32 Lang_DvbToUtf8(const u8 *bytes, u32 count, char *out, u32 outSize)
{
    if (out == nullptr || outSize == 0) return 0;
    out[0] = '\0';
    if (bytes == nullptr || count == 0) return 0;
    Utf8Sink sink(out, std::min(kMaxUtf8, outSize - 1));
    const u8 first = bytes[0];
    const u32 rest = count - 1;
    if (first <= 0x0B || first == kSelectorIso8859Part)
        putSelectedTable(sink, bytes, std::min(count, kMaxTableText));
    else if (first == kSelectorUcs2)
        putUcs2(sink, bytes + 1, std::min(rest, kMaxUcs2Bytes));
    else if (first == kSelectorGb2312)
        putTableText(sink, LANG_GB2312, bytes + 1, std::min(rest, kMaxTableText), false);
    else if (first == kSelectorBig5)
        putTableText(sink, LANG_BIG5, bytes + 1, std::min(rest, kMaxTableText), false);
    else if (first == kSelectorUtf8)
        putUtf8(sink, bytes + 1, std::min(rest, kMaxTableText));
    else if (isGbSimplifiedChinese(bytes, count))
        putTableText(sink, LANG_GB2312, bytes, std::min(count, kMaxTableText), false);
    else
        putUtf8(sink, bytes, std::min(count, kMaxPlainText));
    out[sink.size()] = '\0';
    return sink.size();
}

u32 Lang_Utf8ToDvb(const char *text, u32 count, u8 *out, u32 outSize)
{
    if (out == nullptr || outSize == 0) return 0;
    out[0] = 0;
    if (text == nullptr || count == 0) return 0;
    const u8 *bytes = reinterpret_cast<const u8 *>(text);
    const u32 n = (u32)strnlen(text, count);
    const u32 limit = std::min(kMaxDvb, outSize);
    u32 length = 0;
    if (std::all_of(bytes, bytes + n, [](u8 b) { return b >= 0x20 && b <= 0x7F; })) {
        // Basic Latin is stored as it is, without a selector.
        length = std::min(n, limit);
        memcpy(out, bytes, length);
    } else {
        bool valid = true, cyrillic = false, chinese = false;
        for (u32 i = 0, used = 0; i < n; i += used) {
            u32 cp = 0;
            valid = Lang_Utf8Decode(bytes + i, n - i, &cp, &used) && valid;
            u8 code[2];
            if (cp >= 0x0400 && cp <= 0x04FF)
                cyrillic = true;
            else if (!chinese)
                chinese = Lang_EncodeChar(LANG_GB2312, cp, code) == 2;
        }
        // A name is never shortened by a character its table lacks: it is
        // stored as UTF-8 then.
        if (valid && cyrillic)
            length = encodeName(kSelectorIso8859_5, encodeIso8859_5, bytes, n, out, limit);
        else if (valid && chinese)
            length = encodeName(kSelectorGb2312, encodeGb2312, bytes, n, out, limit);
        if (length == 0) length = encodeName(kSelectorUtf8, encodeUtf8, bytes, n, out, limit);
    }
    if (length < outSize) out[length] = 0;
    return length;
}
