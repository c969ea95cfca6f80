// The request parser: request line, header fields, keep-alive and body rules.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

// 1 when a body of con->request.content_length bytes follows, else 0 (also
// after a refusal, with con->http_status set and keep-alive off).
int http_request_parse(server *srv, connection *con);
int http_request_header_finished(server *srv, connection *con);
int http_request_split_value(array *vals, buffer *b);
int request_uri_is_valid_char(unsigned char c);
// 0 when the host is acceptable (a trailing dot is removed from it), -1 otherwise.
int request_check_hostname(server *srv, connection *con, buffer *host);

}  // extern "C"
