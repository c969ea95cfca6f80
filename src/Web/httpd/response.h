// Response preparation: the URI mapped to a file below the document root,
// the plug-in hook points, conditional requests and the response header.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

handler_t http_response_prepare(server *srv, connection *con);
int http_response_write_header(server *srv, connection *con);
int http_response_redirect_to_directory(server *srv, connection *con);
int http_response_handle_cachable(server *srv, connection *con, buffer *mtime);
int response_header_insert(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                           size_t vallen);
int response_header_overwrite(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                              size_t vallen);
int response_header_append(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                           size_t vallen);
buffer *strftime_cache_get(server *srv, time_t last_mod);

}  // extern "C"

// "Www, DD Mon YYYY HH:MM:SS GMT" without the locale; false when the text
// is not of that form.
bool httpd_parse_http_date(const char *text, size_t len, time_t *out);
void httpd_format_http_date(time_t t, char out[32]);
