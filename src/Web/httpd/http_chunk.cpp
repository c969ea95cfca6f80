/*
 * Appends response body data to the connection's write queue, framing each piece as an HTTP chunk
 * (hex size line, data, CRLF) when the response uses chunked transfer encoding, and appending it
 * unframed otherwise. Lengths handed to chunkqueue_append_mem count a trailing NUL, which is why
 * the two-byte CRLF is passed as 3 and a memory length is reduced by one for its size line.
 */
#include "Web/httpd/http_chunk.h"

#include "Web/httpd/errorlog.h"

namespace {

bool chunked(connection *con)
{
    return con->response.transfer_encoding == response::HTTP_TRANSFER_ENCODING_CHUNKED;
}

}  // namespace

extern "C" {

// Writes the chunk-size line as lower-case hex without leading zeros into a new buffer at the end
// of the write queue; e.g. 300 = 0x12C: digits are collected low first as 'c','2','1' in tmp, then
// reversed into "12c\r\n". A length of zero gives "0\r\n".
int http_chunk_append_len(server *srv, connection *con, size_t len)
{
    (void)srv;
    if (con == nullptr) return -1;
    char hex[20];
    int n = 0;
    if (len == 0) {
        hex[n++] = '0';
    } else {
        char tmp[20];
        int k = 0;
        for (size_t v = len; v != 0 && k < 8; v >>= 4) tmp[k++] = "0123456789abcdef"[v & 0xF];
        while (k > 0) hex[n++] = tmp[--k];
    }
    hex[n++] = '\r';
    hex[n++] = '\n';
    buffer *b = chunkqueue_get_append_buffer(con->write_queue);
    buffer_copy_string_len(b, hex, static_cast<size_t>(n));
    return 0;
}

int http_chunk_append_file(server *srv, connection *con, buffer *fn, off_t offset, off_t len)
{
    if (con == nullptr) return -1;
    if (chunked(con)) http_chunk_append_len(srv, con, static_cast<size_t>(len));
    chunkqueue_append_file(con->write_queue, fn, offset, len);
    if (chunked(con) && len > 0) chunkqueue_append_mem(con->write_queue, "\r\n", 2 + 1);
    return 0;
}

int http_chunk_append_buffer(server *srv, connection *con, buffer *mem)
{
    if (con == nullptr) return -1;
    size_t len = mem && mem->used ? mem->used - 1 : 0;
    if (chunked(con)) http_chunk_append_len(srv, con, len);
    chunkqueue_append_buffer(con->write_queue, mem);
    if (chunked(con) && len > 0) chunkqueue_append_mem(con->write_queue, "\r\n", 2 + 1);
    return 0;
}

int http_chunk_append_mem(server *srv, connection *con, const char *mem, size_t len)
{
    if (con == nullptr) return -1;
    // A zero length ends the body: chunked responses get the last-chunk marker "0\r\n\r\n", others
    // only an empty string.
    if (len == 0) {
        if (chunked(con))
            chunkqueue_append_mem(con->write_queue, "0\r\n\r\n", 5 + 1);
        else
            chunkqueue_append_mem(con->write_queue, "", 1);
        return 0;
    }
    if (chunked(con)) http_chunk_append_len(srv, con, len - 1);
    chunkqueue_append_mem(con->write_queue, mem, len);
    if (chunked(con)) chunkqueue_append_mem(con->write_queue, "\r\n", 2 + 1);
    return 0;
}

off_t http_chunkqueue_length(server *srv, connection *con)
{
    if (con == nullptr) {
        log_error_write(srv, __FILE__, __LINE__, "s", "connection is NULL!!");
        return 0;
    }
    return chunkqueue_length(con->write_queue);
}

}  // extern "C"
