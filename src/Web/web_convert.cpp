#include "Web/web_convert.h"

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
