// Stored names of any bytes, in fields of any size, read into UTF-8 buffers
// of any size: nothing is read past the count or written past the buffer,
// and every result is strict UTF-8.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Web/web_convert.h"
#include "convert_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the output buffer's size; the rest is the field.
    const u32 outSize = data[0] == 0 ? WEB_NAME_UTF8_SIZE : data[0];
    std::vector<u8> field(data + 1, data + size);
    std::vector<char> out(outSize + 1, '#');
    web_StringConvertToUTF8(field.empty() ? nullptr : field.data(), (u32)field.size(), out.data(), outSize);
    if (out[outSize] != '#') abort();
    const size_t n = strnlen(out.data(), outSize);
    if (n >= outSize || n > 256) abort();
    if (!convtest::IsStrictUtf8(reinterpret_cast<const u8 *>(out.data()), n)) abort();
    for (size_t i = 0; i < n; ++i)
        if ((u8)out[i] < 0x20 || out[i] == 0x7F) abort();
    // A smaller buffer holds a leading part of what a full one holds, cut
    // only where the next character did not fit.
    char full[WEB_NAME_UTF8_SIZE];
    web_StringConvertToUTF8(field.empty() ? nullptr : field.data(), (u32)field.size(), full, sizeof full);
    const size_t fullSize = strlen(full);
    if (fullSize < n || memcmp(full, out.data(), n) != 0) abort();
    if (fullSize > n && n + 4 < outSize) abort();
    return 0;
}
