// Fuzz target: the request parser on raw header text, as the reader hands it
// over, on a first and on a later request of a connection.
#include <stddef.h>
#include <stdint.h>

#include "Web/httpd/connections.h"
#include "Web/httpd/request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzzhttpd::Fixture f;
    if (size == 0) return 0;
    connection *con = f.con;
    connection_reset(f.srv, con);
    con->request_count = (data[0] & 1) ? 1 : 2;
    buffer_copy_string_len(con->request.request, reinterpret_cast<const char *>(data) + 1, size - 1);
    int r = http_request_parse(f.srv, con);
    // A refusal always carries its status and ends keep-alive.
    if (con->request_refused && (con->http_status < 400 || con->keep_alive)) __builtin_trap();
    if (r == 1 && con->request.content_length <= 0) __builtin_trap();
    return 0;
}
