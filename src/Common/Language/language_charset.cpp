// The character tables, read out of the C library's iconv on first use.
#include "Common/Language/language.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "CommonModules/Log/log.h"

namespace {

// A byte (or pair) with no character.
constexpr u16 kNone = 0xFFFF;

struct CharsetInfo {
    const char *iconvName;
    bool twoByte;  // has two-byte codes: a lead byte, then a second byte
};

constexpr CharsetInfo kCharsets[LANG_CHARSET_COUNT] = {
    {"ISO-8859-1", false},  {"ISO-8859-2", false},  {"ISO-8859-3", false},  {"ISO-8859-4", false},
    {"ISO-8859-5", false},  {"ISO-8859-6", false},  {"ISO-8859-7", false},  {"ISO-8859-8", false},
    {"ISO-8859-9", false},  {"ISO-8859-10", false}, {"ISO-8859-11", false}, {"ISO-8859-13", false},
    {"ISO-8859-14", false}, {"ISO-8859-15", false}, {"CP1251", false},      {"CP1252", false},
    {"ISO_6937", true},     {"EUC-CN", true},       {"BIG5", true},
};

// Characters travel through iconv as UTF-32LE, read byte by byte so that the
// host's byte order does not matter.
constexpr const char *kUnicodeName = "UTF-32LE";

struct CharsetTable {
    u16 single[256];
    bool lead[256];
    bool trail[256];  // the second byte of some two-byte code
    std::vector<u16> pairs;  // [lead << 8 | second], two-byte sets only
    // (code point, code) sorted by code point; a code below 0x100 is one byte.
    std::vector<std::pair<u16, u16>> encode;
};

CharsetTable s_tables[LANG_CHARSET_COUNT];
std::once_flag s_built[LANG_CHARSET_COUNT];

class Iconv {
public:
    Iconv(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return m_cd != (iconv_t)-1; }

    // Converts all of in[0..n) from a fresh state; the bytes written, or -1
    // with errno (EINVAL for an incomplete sequence, EILSEQ for an invalid one).
    long convert(const u8 *in, size_t n, u8 *out, size_t outSize)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char *inp = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *outp = reinterpret_cast<char *>(out);
        size_t inLeft = n, outLeft = outSize;
        if (iconv(m_cd, &inp, &inLeft, &outp, &outLeft) == (size_t)-1) return -1;
        // Flush what a stateful set may hold back.
        if (iconv(m_cd, nullptr, nullptr, &outp, &outLeft) == (size_t)-1) return -1;
        return (long)(outSize - outLeft);
    }

private:
    iconv_t m_cd;
};

// The one character that `n` bytes decode to; kNone when they are not exactly
// one character of the BMP (*incomplete set when they only begin one).
u16 decodeOne(Iconv &cd, const u8 *in, size_t n, bool *incomplete)
{
    u8 out[16];
    *incomplete = false;
    long got = cd.convert(in, n, out, sizeof out);
    if (got < 0) {
        *incomplete = errno == EINVAL;
        return kNone;
    }
    if (got != 4) return kNone;
    u32 cp = (u32)out[0] | (u32)out[1] << 8 | (u32)out[2] << 16 | (u32)out[3] << 24;
    return cp < kNone ? (u16)cp : kNone;
}

// The code iconv itself gives `cp` when several codes decode to it.
u16 preferredCode(Iconv &to, u16 cp, u16 fallback)
{
    const u8 in[4] = {(u8)cp, (u8)(cp >> 8), 0, 0};
    u8 out[8];
    long got = to.convert(in, sizeof in, out, sizeof out);
    if (got == 1) return out[0];
    if (got == 2) return (u16)(out[0] << 8 | out[1]);
    return fallback;
}

void build(LangCharset set)
{
    CharsetTable &t = s_tables[set];
    const CharsetInfo &info = kCharsets[set];
    std::fill(std::begin(t.single), std::end(t.single), kNone);
    std::fill(std::begin(t.lead), std::end(t.lead), false);
    std::fill(std::begin(t.trail), std::end(t.trail), false);
    Iconv from(kUnicodeName, info.iconvName);
    Iconv to(info.iconvName, kUnicodeName);
    if (!from.ok() || !to.ok()) {
        // Without the table every byte of it shows as U+FFFD and no name is
        // stored in it; names still travel as UTF-8.
        ZK_LOG(LOG_ERROR, "WEB", "iconv has no table %s\n", info.iconvName);
        return;
    }
    for (u32 b = 1; b < 256; ++b) {
        const u8 byte = (u8)b;
        bool incomplete = false;
        t.single[b] = decodeOne(from, &byte, 1, &incomplete);
        t.lead[b] = info.twoByte && incomplete;
        if (t.single[b] != kNone) t.encode.emplace_back(t.single[b], (u16)b);
    }
    if (info.twoByte) {
        t.pairs.assign(65536, kNone);
        for (u32 lead = 0; lead < 256; ++lead) {
            if (!t.lead[lead]) continue;
            for (u32 second = 1; second < 256; ++second) {
                const u8 pair[2] = {(u8)lead, (u8)second};
                bool incomplete = false;
                u16 cp = decodeOne(from, pair, 2, &incomplete);
                t.pairs[lead << 8 | second] = cp;
                if (cp == kNone) continue;
                t.trail[second] = true;
                t.encode.emplace_back(cp, (u16)(lead << 8 | second));
            }
        }
    }
    std::sort(t.encode.begin(), t.encode.end());
    // A character that several codes decode to keeps the one iconv writes for it.
    std::vector<std::pair<u16, u16>> unique;
    for (size_t i = 0; i < t.encode.size();) {
        size_t j = i;
        while (j < t.encode.size() && t.encode[j].first == t.encode[i].first) ++j;
        u16 code = t.encode[i].second;
        if (j - i > 1) code = preferredCode(to, t.encode[i].first, code);
        unique.emplace_back(t.encode[i].first, code);
        i = j;
    }
    t.encode.swap(unique);
}

const CharsetTable &table(LangCharset set)
{
    std::call_once(s_built[set], build, set);
    return s_tables[set];
}

}  // namespace

bool Lang_Iso8859Part(u32 part, LangCharset *set)
{
    if (part < 1 || part > 15 || part == 12) return false;
    *set = (LangCharset)(LANG_ISO8859_1 + part - (part > 12 ? 2 : 1));
    return true;
}

bool Lang_DecodeChar(LangCharset set, const u8 *bytes, u32 count, u32 *cp, u32 *used)
{
    const CharsetTable &t = table(set);
    const u8 first = bytes[0];
    *used = 1;
    *cp = first == 0 ? 0 : t.single[first];
    if (*cp != kNone) return true;
    *cp = LANG_REPLACEMENT_CHAR;
    if (!t.lead[first] || count < 2) return false;
    const u8 second = bytes[1];
    const u16 paired = t.pairs[first << 8 | second];
    if (paired != kNone) {
        *cp = paired;
        *used = 2;
        return true;
    }
    if (second >= 0x80 && t.trail[second]) *used = 2;
    return false;
}

u32 Lang_EncodeChar(LangCharset set, u32 cp, u8 out[2])
{
    if (cp == 0 || cp >= kNone) return 0;
    const auto &encode = table(set).encode;
    auto it = std::lower_bound(encode.begin(), encode.end(), std::make_pair((u16)cp, (u16)0));
    if (it == encode.end() || it->first != cp) return 0;
    if (it->second < 0x100) {
        out[0] = (u8)it->second;
        return 1;
    }
    out[0] = (u8)(it->second >> 8);
    out[1] = (u8)it->second;
    return 2;
}
