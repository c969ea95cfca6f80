// Any text as a stored name, in buffers of any size: nothing is read past the
// count or written past the buffer, the name is at most 255 bytes, and read
// back it is strict UTF-8 and a leading part of the text (whole characters,
// once the text is taken as strict UTF-8 and control characters as spaces).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Common/Language/language.h"
#include "Web/web_convert.h"
#include "convert_test_util.h"

namespace {

// The text as it reads back at best: broken sequences as U+FFFD, control
// characters as spaces, DVB's own marks (C1 controls) left out of tables.
std::string Expected(const u8 *text, size_t n, bool dropC1)
{
    std::vector<u32> cps;
    for (u32 i = 0, used = 0; i < n && text[i] != 0; i += used) {
        u32 cp = 0;
        Lang_Utf8Decode(text + i, (u32)(n - i), &cp, &used);
        if (dropC1 && ((cp >= 0x80 && cp <= 0x9F) || cp < 0x20)) continue;
        cps.push_back(cp < 0x20 || cp == 0x7F ? ' ' : cp);
    }
    return convtest::Utf8(cps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const u32 outSize = data[0] == 0 ? WEB_NAME_DVB_SIZE : data[0];
    std::vector<char> text(data + 1, data + size);
    std::vector<u8> out(outSize + 1, 0xEE);
    const u32 n = web_UTF8ToServiceName(text.empty() ? nullptr : text.data(), (u32)text.size(), out.data(), outSize);
    if (n > outSize || n > 255 || out[outSize] != 0xEE) abort();
    if (n < outSize && out[n] != 0) abort();
    if (memchr(out.data(), 0, n) != nullptr) abort();
    if (n == 0) return 0;
    // A selector byte leads every name that is not plain text.
    const bool selected = out[0] < 0x20;
    if (selected && out[0] != 0x01 && out[0] != 0x13 && out[0] != 0x15) abort();
    if (out[0] == 0x15 && !convtest::IsStrictUtf8(out.data() + 1, n - 1)) abort();

    char shown[WEB_NAME_UTF8_SIZE];
    web_StringConvertToUTF8(out.data(), n, shown, sizeof shown);
    const size_t shownSize = strlen(shown);
    if (!convtest::IsStrictUtf8(reinterpret_cast<const u8 *>(shown), shownSize)) abort();
    // A name without a selector shows 32 bytes at most.
    if (n > 32 && !selected) return 0;
    const std::string expected =
        Expected(reinterpret_cast<const u8 *>(text.data()), text.size(), out[0] == 0x01);
    if (expected.compare(0, shownSize, shown) != 0) abort();
    // Cut only where the stored or the shown form was full.
    if (shownSize < expected.size() && n + 4 <= outSize && n + 4 <= 255 && shownSize + 4 <= 256) abort();
    return 0;
}
