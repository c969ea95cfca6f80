#include "Web/web_convert.h"

#include <string.h>

#include <string>
#include <vector>

// The tables of the Chinese character sets come with the web application's
// text converters; until then those names are carried as UTF-8 (0x15).

namespace {

constexpr size_t kMaxText = 256;
thread_local char s_buffer[kMaxText + 1];

void appendUtf8(std::string &out, u32 cp)
{
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | cp >> 6);
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | cp >> 12);
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | cp >> 18);
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// ISO 8859-5 byte to a code point.
u32 iso88595ToCp(u8 b)
{
    if (b < 0xA0) return b;
    if (b == 0xA0) return 0x00A0;
    if (b == 0xAD) return 0x00AD;
    if (b == 0xF0) return 0x2116;
    if (b == 0xFD) return 0x00A7;
    return 0x0401 + (u32)(b - 0xA1);
}

// A Cyrillic code point that ISO 8859-5 holds, as its byte; 0 otherwise.
u8 cpToIso88595(u32 cp)
{
    if (cp < 0x0401 || cp > 0x045F) return 0;
    u8 b = (u8)(cp - 0x0401 + 0xA1);
    if (b == 0xAD || b == 0xF0 || b == 0xFD) return 0;
    return b;
}

// Decodes UTF-8; false for a malformed sequence.
bool decodeUtf8(const u8 *p, size_t n, std::vector<u32> &out)
{
    size_t i = 0;
    while (i < n) {
        u8 c = p[i];
        u32 cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (extra > n - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return true;
}

const char *publish(const std::string &text)
{
    size_t n = text.size() < kMaxText ? text.size() : kMaxText;
    memcpy(s_buffer, text.data(), n);
    s_buffer[n] = '\0';
    return s_buffer;
}

}  // namespace

const char *web_StringConvertToUTF8(const u8 *bytes, u32 length)
{
    s_buffer[0] = '\0';
    if (bytes == nullptr || length == 0) return s_buffer;
    size_t n = 0;
    while (n < length && bytes[n] != 0) ++n;
    std::string out;
    auto blankControls = [](u32 cp) { return cp < 0x20 || cp == 0x7F ? (u32)' ' : cp; };
    u8 first = bytes[0];
    if (n == 0) return s_buffer;
    if (first == 0x15) {
        std::vector<u32> cps;
        if (decodeUtf8(bytes + 1, n - 1, cps))
            for (u32 cp : cps) appendUtf8(out, blankControls(cp));
    } else if (first == 0x01) {
        for (size_t i = 1; i < n; ++i) appendUtf8(out, blankControls(iso88595ToCp(bytes[i])));
    } else if (first == 0x11) {
        // UCS-2 big-endian; the stored form has no NUL inside, so the pairs
        // run to the end of the given length.
        for (size_t i = 1; i + 1 < length; i += 2) {
            u32 cp = (u32)bytes[i] << 8 | bytes[i + 1];
            if (cp == 0) break;
            appendUtf8(out, blankControls(cp));
        }
    } else {
        size_t start = first < 0x20 ? (first == 0x10 ? 3 : 1) : 0;
        for (size_t i = start; i < n; ++i) appendUtf8(out, blankControls(bytes[i] < 0x80 ? bytes[i] : '?'));
    }
    return publish(out);
}

const char *web_UTF8ToServiceName(const char *text, u32 length)
{
    s_buffer[0] = '\0';
    if (text == nullptr || length == 0) return s_buffer;
    const u8 *p = reinterpret_cast<const u8 *>(text);
    size_t n = 0;
    while (n < length && p[n] != 0) ++n;
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i) plain = p[i] >= 0x20 && p[i] <= 0x7F;
    if (plain) return publish(std::string(text, n));

    std::vector<u32> cps;
    bool cyrillic = decodeUtf8(p, n, cps);
    bool anyCyrillic = false;
    for (size_t i = 0; i < cps.size() && cyrillic; ++i) {
        if (cps[i] >= 0x20 && cps[i] < 0x80) continue;
        cyrillic = cpToIso88595(cps[i]) != 0;
        anyCyrillic = anyCyrillic || cyrillic;
    }
    std::string out;
    if (cyrillic && anyCyrillic) {
        out += (char)0x01;
        for (u32 cp : cps) out += (char)(cp < 0x80 ? (u8)cp : cpToIso88595(cp));
    } else {
        out += (char)0x15;
        out.append(text, n);
    }
    return publish(out);
}

// Caller-buffer forms over the thread's buffer, until the converters move.
const char *web_StringConvertToUTF8(const u8 *bytes, u32 count, char *out, u32 outSize)
{
    if (out == nullptr || outSize == 0) return out;
    const char *text = web_StringConvertToUTF8(bytes, count);
    size_t n = strnlen(text, outSize - 1);
    memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

u32 web_UTF8ToServiceName(const char *text, u32 count, u8 *out, u32 outSize)
{
    if (out == nullptr || outSize == 0) return 0;
    const char *name = web_UTF8ToServiceName(text, count);
    size_t n = strnlen(name, outSize);
    memcpy(out, name, n);
    if (n < outSize) out[n] = '\0';
    return (u32)n;
}
