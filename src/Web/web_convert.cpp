/*
 * Wraps the Language module's DVB and UTF-8 converters for the pages, and checks that a new
 * service name fits whole.
 */
#include "Web/web_convert.h"

#include <string.h>

#include "Common/Language/language.h"

const char *web_StringConvertToUTF8(const u8 *bytes, u32 count, char *out, u32 outSize)
{
    Lang_DvbToUtf8(bytes, count, out, outSize);
    return out;
}

u32 web_UTF8ToServiceName(const char *text, u32 count, u8 *out, u32 outSize)
{
    return Lang_Utf8ToDvb(text, count, out, outSize);
}

WebNameFit web_ServiceNameFits(const char *text, u32 count, u8 *out, u32 outSize)
{
    u8 whole[WEB_NAME_DVB_SIZE] = {0};
    u32 length = Lang_Utf8ToDvb(text, count, whole, sizeof whole);
    if (length == 0) return WEB_NAME_EMPTY;
    // Both lengths must fit: a 40-byte UTF-8 text fails for outSize 32 even if its DVB form is 30
    // bytes.
    if (length > outSize || strnlen(text, count) > outSize) return WEB_NAME_TOO_LONG;
    memcpy(out, whole, length);
    // Zeroes from the name's end through out[outSize], so the name is NUL-terminated.
    memset(out + length, 0, outSize + 1 - length);
    return WEB_NAME_FITS;
}
