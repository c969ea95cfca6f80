// Fuzz target: the host check, which also rewrites the host it accepts.
#include <stddef.h>
#include <stdint.h>

#include "Web/httpd/request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzzhttpd::Fixture f;
    buffer *b = buffer_init();
    buffer_copy_string_len(b, reinterpret_cast<const char *>(data), size);
    size_t before = b->used;
    int r = request_check_hostname(f.srv, f.con, b);
    // An accepted host is only ever shortened (by a trailing dot).
    if (r == 0 && b->used > before) __builtin_trap();
    if (r == 0 && b->used > 1 && b->ptr[b->used - 1] != '\0') __builtin_trap();
    buffer_free(b);
    return 0;
}
