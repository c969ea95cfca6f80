// Appending to a response body, framed as chunked transfer encoding when the
// response uses it.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

int http_chunk_append_len(server *srv, connection *con, size_t len);
int http_chunk_append_mem(server *srv, connection *con, const char *mem, size_t len);
int http_chunk_append_buffer(server *srv, connection *con, buffer *mem);
int http_chunk_append_file(server *srv, connection *con, buffer *fn, off_t offset, off_t len);
off_t http_chunkqueue_length(server *srv, connection *con);

}  // extern "C"
