// UTF-8, strictly as RFC 3629 has it.
#include "Common/Language/language.h"

bool Lang_Utf8Decode(const u8 *bytes, u32 count, u32 *cp, u32 *used)
{
    const u8 lead = bytes[0];
    *used = 1;
    if (lead < 0x80) {
        *cp = lead;
        return true;
    }
    *cp = LANG_REPLACEMENT_CHAR;
    // The continuation bytes that may follow each lead; the second byte's
    // range shuts out overlong forms, surrogates and values past U+10FFFF.
    u32 more = 0;
    u8 low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    u32 value = lead & (0x3F >> more);
    for (u32 i = 1; i <= more; ++i) {
        if (i >= count) return false;
        const u8 next = bytes[i];
        if (next < low || next > high) return false;
        value = value << 6 | (next & 0x3F);
        *used = i + 1;
        low = 0x80;
        high = 0xBF;
    }
    *cp = value;
    return true;
}

u32 Lang_Utf8Encode(u32 cp, u8 out[4])
{
    if (cp < 0x80) {
        out[0] = (u8)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (u8)(0xC0 | cp >> 6);
        out[1] = (u8)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0x10000) {
        out[0] = (u8)(0xE0 | cp >> 12);
        out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (u8)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return 0;
    out[0] = (u8)(0xF0 | cp >> 18);
    out[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (u8)(0x80 | (cp & 0x3F));
    return 4;
}
