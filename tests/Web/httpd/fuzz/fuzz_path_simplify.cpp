// Fuzz target: URL decoding and path simplification of a request path. The
// result must stay below the document root: it starts with "/" and holds no
// "." or ".." segment and no empty one.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Web/httpd/buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    buffer *raw = buffer_init();
    buffer *clean = buffer_init();
    buffer_copy_string_len(raw, reinterpret_cast<const char *>(data), size);
    buffer_urldecode_path(raw);
    buffer_path_simplify(clean, raw);
    std::string p(clean->ptr, clean->used - 1);
    if (p.empty() || p[0] != '/') __builtin_trap();
    size_t start = 1;
    while (start < p.size()) {
        size_t end = p.find('/', start);
        std::string seg = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos || end + 1 == p.size();
        if (seg == "." || seg == "..") __builtin_trap();
        if (seg.empty() && !(last && end == std::string::npos)) __builtin_trap();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    buffer_free(raw);
    buffer_free(clean);
    return 0;
}
