/*
 * Turns a parsed request into a response. http_response_prepare splits the request target into
 * scheme, authority, path and query, and runs the plug-in hooks in a fixed order: raw URI, clean
 * URI, document root, physical path, subrequest start, subrequest. It then maps the path onto the
 * file system and picks error or redirect statuses from the stat result. The header helpers fill
 * con->response.headers, which http_response_write_header later writes, with the status line, into
 * the prepend buffer of the write queue. Date strings are made and read by one pair of routines
 * that share the day and month tables, and are cached per server: one buffer for the current
 * second and sixteen slots for file modification times.
 */
#include "Web/httpd/response.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/keyvalue.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/stat_cache.h"

namespace {

// Indexed by tm_wday, with Sunday as 0 as struct tm counts it; the formatter and the parser both
// use this table, so its order fixes both.
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, with January as 0; the parser's match position becomes tm_mon directly.
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Returns the header stored under this key, or null; it passes keylen + 1, a length that counts
// the terminating NUL as buffer used does throughout this file.
data_string *headerOf(connection *con, const char *key, size_t keylen)
{
    int ndx = array_get_index(con->response.headers, key, keylen + 1, nullptr);
    return ndx >= 0 ? reinterpret_cast<data_string *>(con->response.headers->data[ndx]) : nullptr;
}

// Tells a known handler result from a stray value by its place in the enum, from HANDLER_GO_ON
// through HANDLER_WAIT_FOR_FD; callers use it only to decide whether to log, and return the value
// either way.
bool isResult(handler_t r)
{
    return r >= HANDLER_GO_ON && r <= HANDLER_WAIT_FOR_FD;
}

// Logs a label followed by a buffer, one line per step of the request-handling trace.
void logStep(server *srv, const char *what, buffer *b)
{
    log_error_write(srv, __FILE__, __LINE__, "sb", what, b);
}

}  // namespace

// Writes the fixed-width form, 29 characters plus NUL for a four-digit year, in UTC via gmtime_r;
// the modulo keeps both table indexes in range.
void httpd_format_http_date(time_t t, char out[32])
{
    struct tm tm;
    gmtime_r(&t, &tm);
    snprintf(out, 32, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
             kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Accepts only the exact fixed-width form that the formatter writes and converts it with timegm,
// so the result is in UTC seconds; on false, *out is left untouched.
bool httpd_parse_http_date(const char *s, size_t len, time_t *out)
{
    // "Www, DD Mon YYYY HH:MM:SS GMT" is 29 characters.
    if (len != 29) return false;
    const char *t = s;
    int day = -1, month = -1;
    // The weekday name only has to be one of the seven; it is not checked against the date itself.
    for (int i = 0; i < 7; ++i)
        if (memcmp(t, kDays[i], 3) == 0) day = i;
    // The month name sits at offset 8, after the weekday, comma, space, two-digit day and space.
    for (int i = 0; i < 12; ++i)
        if (memcmp(t + 8, kMonths[i], 3) == 0) month = i;
    if (day < 0 || month < 0) return false;
    // Reads n decimal digits at offset at into *v and returns false on any non-digit; no sign or
    // padding space is allowed.
    auto num = [&](size_t at, size_t n, int *v) {
        *v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = t[at + i];
            if (c < '0' || c > '9') return false;
            *v = *v * 10 + (c - '0');
        }
        return true;
    };
    int mday, year, hh, mm, ss;
    // The separators must sit at fixed offsets: comma and space after the day name, spaces around
    // the month, the space before the time, the two colons and the trailing zone.
    if (t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' || t[22] != ':' ||
        memcmp(t + 25, " GMT", 4) != 0)
        return false;
    if (!num(5, 2, &mday) || !num(12, 4, &year) || !num(17, 2, &hh) || !num(20, 2, &mm) || !num(23, 2, &ss))
        return false;
    // Only coarse ranges are checked: the day is 1..31 whatever the month, a 60th second is let
    // through, and timegm normalises the rest, so day 31 of a 30-day month rolls into the next
    // month.
    if (mday < 1 || mday > 31 || hh > 23 || mm > 59 || ss > 60) return false;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = mday;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    *out = timegm(&tm);
    return true;
}

extern "C" {

// Adds a header without looking for an existing one with the same key; it reuses an unused element
// of the array when there is one and allocates otherwise, and it returns 0 in every case.
int response_header_insert(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                           size_t vallen)
{
    (void)srv;
    data_string *ds = reinterpret_cast<data_string *>(array_get_unused_element(con->response.headers, TYPE_STRING));
    if (ds == nullptr) ds = data_response_init();
    buffer_copy_string_len(ds->key, key, keylen);
    buffer_copy_string_len(ds->value, value, vallen);
    ds->is_index_key = 0;
    array_insert_unique(con->response.headers, reinterpret_cast<data_unset *>(ds));
    return 0;
}

// Replaces the value of an existing header and leaves that entry's key buffer as it was; when no
// header has the key, a new one is inserted.
int response_header_overwrite(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                              size_t vallen)
{
    data_string *ds = headerOf(con, key, keylen);
    if (ds != nullptr) {
        buffer_copy_string_len(ds->value, value, vallen);
        return 0;
    }
    return response_header_insert(srv, con, key, keylen, value, vallen);
}

// Joins a repeated field into one list value: with "a" already present, appending "b" gives "a,
// b"; with none present, it inserts.
int response_header_append(server *srv, connection *con, const char *key, size_t keylen, const char *value,
                           size_t vallen)
{
    data_string *ds = headerOf(con, key, keylen);
    if (ds != nullptr) {
        buffer_append_string_len(ds->value, CONST_STR_LEN(", "));
        buffer_append_string_len(ds->value, value, vallen);
        return 0;
    }
    return response_header_insert(srv, con, key, keylen, value, vallen);
}

// Looks up a file modification time in the server's sixteen-slot cache and returns its formatted
// date. On a miss the first slot still marked -1 is filled; once all slots are in use, slot 0 is
// overwritten on every miss, so the returned buffer belongs to srv and may be rewritten by a later
// miss.
buffer *strftime_cache_get(server *srv, time_t last_mod)
{
    for (int i = 0; i < 16; ++i)
        if (srv->mtime_cache[i].mtime == last_mod) return srv->mtime_cache[i].str;
    // Slot 0 is the default when no slot is free.
    int slot = 0;
    for (int i = 0; i < 16; ++i) {
        if (srv->mtime_cache[i].mtime == -1) {
            slot = i;
            break;
        }
    }
    char text[32];
    httpd_format_http_date(last_mod, text);
    srv->mtime_cache[slot].mtime = last_mod;
    buffer_copy_string(srv->mtime_cache[slot].str, text);
    return srv->mtime_cache[slot].str;
}

// Builds the whole header block in the write queue's prepend buffer. The order is: status line,
// Connection, Transfer-Encoding, the stored headers, Date and Server when neither was stored, then
// the blank line.
int http_response_write_header(server *srv, connection *con)
{
    buffer *b = chunkqueue_get_prepend_buffer(con->write_queue);
    if (con->request.http_version == HTTP_VERSION_1_1)
        buffer_copy_string_len(b, CONST_STR_LEN("HTTP/1.1 "));
    else
        buffer_copy_string_len(b, CONST_STR_LEN("HTTP/1.0 "));
    buffer_append_long(b, con->http_status);
    buffer_append_string_len(b, CONST_STR_LEN(" "));
    const char *reason = get_http_status_name(con->http_status);
    // An unmapped code still gets a reason phrase, so the status line keeps its three parts.
    buffer_append_string(b, reason ? reason : "unknown status");

    // Keep-alive ends once the connection has served more than the allowed number of requests, or
    // when the idle limit is 0; otherwise the idle allowance is renewed.
    if (con->request_count > con->conf.max_keep_alive_requests || con->conf.max_keep_alive_idle == 0) {
        con->keep_alive = 0;
    } else {
        con->keep_alive_idle = con->conf.max_keep_alive_idle;
    }
    // A Connection field is written only for HTTP/1.0 or when closing, and never when the response
    // already carries one.
    if ((con->request.http_version != HTTP_VERSION_1_1 || con->keep_alive == 0) &&
        !(con->parsed_response & HTTP_CONNECTION)) {
        if (con->keep_alive)
            buffer_append_string_len(b, CONST_STR_LEN("\r\nConnection: keep-alive"));
        else
            buffer_append_string_len(b, CONST_STR_LEN("\r\nConnection: close"));
    }
    if (con->response.transfer_encoding == response::HTTP_TRANSFER_ENCODING_CHUNKED)
        buffer_append_string_len(b, CONST_STR_LEN("\r\nTransfer-Encoding: chunked"));

    bool haveDate = false, haveServer = false;
    for (size_t i = 0; i < con->response.headers->used; ++i) {
        data_string *ds = reinterpret_cast<data_string *>(con->response.headers->data[i]);
        // used <= 1 means an empty or unset buffer; such entries are not sent.
        if (ds->value->used <= 1 || ds->key->used <= 1) continue;
        const char *k = ds->key->ptr;
        size_t klen = ds->key->used - 1;
        // Keys starting with these prefixes are skipped and never reach the client; the length
        // checks keep the fixed-length compare inside the key.
        if (klen >= 8 && buffer_caseless_compare(k, 8, "X-HTTPD-", 8) == 0) continue;
        if (klen >= 10 && buffer_caseless_compare(k, 10, "X-Sendfile", 10) == 0) continue;
        // A 304 response leaves out any Content-Encoding header.
        if (con->http_status == 304 && buffer_is_equal_caseless_string(ds->key, CONST_STR_LEN("Content-Encoding")))
            continue;
        if (buffer_is_equal_caseless_string(ds->key, CONST_STR_LEN("Date"))) haveDate = true;
        if (buffer_is_equal_caseless_string(ds->key, CONST_STR_LEN("Server"))) haveServer = true;
        buffer_append_string_len(b, CONST_STR_LEN("\r\n"));
        buffer_append_string_buffer(b, ds->key);
        buffer_append_string_len(b, CONST_STR_LEN(": "));
        buffer_append_string_buffer(b, ds->value);
    }
    if (!haveDate) {
        // Made once a second, apart from the slots of the files' dates, so
        // that the current second never pushes a file's date out of them.
        time_t now = time(nullptr);
        // The date is also formatted when the buffer has never been filled, even if the stored
        // second matches.
        if (now != srv->ts_date_ts || srv->ts_date_str->used == 0) {
            char text[32];
            httpd_format_http_date(now, text);
            buffer_copy_string(srv->ts_date_str, text);
            srv->ts_date_ts = now;
        }
        buffer_append_string_len(b, CONST_STR_LEN("\r\nDate: "));
        buffer_append_string_buffer(b, srv->ts_date_str);
    }
    if (!haveServer) {
        // A missing or unset tag gives the built-in default; a tag set to the empty string (used
        // == 1) matches neither branch, so no Server field is sent.
        if (con->conf.server_tag == nullptr || con->conf.server_tag->used == 0) {
            buffer_append_string_len(b, CONST_STR_LEN("\r\nServer: zkhttpd/1.0"));
        } else if (con->conf.server_tag->used > 1) {
            buffer_append_string_len(b, CONST_STR_LEN("\r\nServer: "));
            buffer_append_string_encoded(b, con->conf.server_tag->ptr, con->conf.server_tag->used - 1,
                                         ENCODING_HTTP_HEADER);
        }
    }
    buffer_append_string_len(b, CONST_STR_LEN("\r\n\r\n"));
    // The header length, without the terminating NUL.
    con->bytes_header = static_cast<off_t>(b->used - 1);
    if (con->conf.log_response_header) log_error_write(srv, __FILE__, __LINE__, "sSb", "Response-Header:", "\n", b);
    return 0;
}

// Answers 301 with the same URL plus a trailing slash on the path, keeping the query. The
// authority comes from the Host header when present, else from the socket's local IPv4 address and
// port. It returns 0 when getsockname fails and -1 for a non-IPv4 socket, and both cases set 500
// with no Location.
int http_response_redirect_to_directory(server *srv, connection *con)
{
    buffer *o = buffer_init();
    buffer_copy_string_buffer(o, con->uri.scheme);
    buffer_append_string_len(o, CONST_STR_LEN("://"));
    if (con->uri.authority->used > 1) {
        buffer_append_string_buffer(o, con->uri.authority);
    } else {
        sock_addr our_addr;
        socklen_t our_addr_len = sizeof(our_addr);
        if (getsockname(con->fd, &our_addr.plain, &our_addr_len) == -1) {
            con->http_status = 500;
            log_error_write(srv, __FILE__, __LINE__, "ss", "can't get sockname", strerror(errno));
            buffer_free(o);
            return 0;
        }
        if (our_addr.plain.sa_family != AF_INET) {
            con->http_status = 500;
            log_error_write(srv, __FILE__, __LINE__, "S", "ERROR: unsupported address-type");
            buffer_free(o);
            return -1;
        }
        // The card answers with its own address: a name look-up here would
        // stall every connection of the server while it waits.
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &our_addr.ipv4.sin_addr, text, sizeof text);
        buffer_append_string(o, text);
        // The port is written only when it differs from the scheme's default: http on port 8080
        // gives ":8080", while http on port 80 adds nothing.
        unsigned short defport = buffer_is_equal_string(con->uri.scheme, CONST_STR_LEN("https")) ? 443 : 80;
        if (srv->srvconf.port != defport) {
            buffer_append_string_len(o, CONST_STR_LEN(":"));
            buffer_append_long(o, srv->srvconf.port);
        }
    }
    buffer_append_string_buffer(o, con->uri.path);
    // For example, path "/docs" with query "a=1" ends as "/docs/?a=1" after the authority.
    buffer_append_string_len(o, CONST_STR_LEN("/"));
    if (con->uri.query->used > 1) {
        buffer_append_string_len(o, CONST_STR_LEN("?"));
        buffer_append_string_buffer(o, con->uri.query);
    }
    response_header_insert(srv, con, CONST_STR_LEN("Location"), o->ptr, o->used - 1);
    con->http_status = 301;
    con->file_finished = 1;
    buffer_free(o);
    return 0;
}

// Checks the request's validators against the entity tag and the modification-time string.
// If-None-Match takes precedence: a matching tag gives 304 for GET and HEAD and 412 for any other
// method. The result is HANDLER_FINISHED with the status set, or HANDLER_GO_ON to send the entity.
int http_response_handle_cachable(server *srv, connection *con, buffer *mtime)
{
    (void)srv;
    http_method_t m = con->request.http_method;
    if (con->request.http_if_none_match) {
        if (etag_is_equal(con->physical.etag, con->request.http_if_none_match)) {
            if (m == HTTP_METHOD_GET || m == HTTP_METHOD_HEAD) {
                con->http_status = 304;
                return HANDLER_FINISHED;
            }
            con->http_status = 412;
            con->mode = DIRECT;
            return HANDLER_FINISHED;
        }
    } else if (con->request.http_if_modified_since && (m == HTTP_METHOD_GET || m == HTTP_METHOD_HEAD)) {
        const char *ims = con->request.http_if_modified_since;
        // Everything from the first ';' on, such as a length parameter, is ignored.
        const char *semi = strchr(ims, ';');
        size_t ims_len = semi ? static_cast<size_t>(semi - ims) : strlen(ims);
        size_t mlen = mtime && mtime->used ? mtime->used - 1 : 0;
        // An exact string match comes first: a header equal to the file's date string gives 304. A
        // header that is only a shorter prefix of it sends the entity without a date comparison.
        if (mlen > 0 && ims_len <= mlen && strncmp(ims, mtime->ptr, ims_len) == 0) {
            if (ims_len == mlen) {
                con->http_status = 304;
                return HANDLER_FINISHED;
            }
            return HANDLER_GO_ON;
        }
        time_t t_header, t_file;
        // Otherwise both strings are parsed as dates. A header time at or after the file's time
        // gives 304, so a header one second newer than the file gives 304 and one second older
        // gives GO_ON; if either side fails to parse, the entity is sent.
        if (ims_len <= 29 && httpd_parse_http_date(ims, ims_len, &t_header) && mlen > 0 &&
            httpd_parse_http_date(mtime->ptr, mlen, &t_file)) {
            if (t_header >= t_file) {
                con->http_status = 304;
                return HANDLER_FINISHED;
            }
        }
    }
    return HANDLER_GO_ON;
}

// The mapping step runs only while mode is DIRECT and no physical path is set. It fills the uri
// and physical fields and calls the mapping hooks, and any hook result other than HANDLER_GO_ON
// ends the pass with that result. After that the file is stat'ed and control passes to the
// subrequest hooks.
handler_t http_response_prepare(server *srv, connection *con)
{
    // A status from the parser or the reader stands: nothing is mapped.
    if (con->mode == DIRECT && con->http_status != 0 && con->http_status != 200) {
        // Queued content is dropped unless the response was already marked finished.
        if (!con->file_finished) chunkqueue_reset(con->write_queue);
        return HANDLER_FINISHED;
    }

    // A filled physical path means the mapping was done on an earlier pass, so it is not repeated.
    if (con->mode == DIRECT && con->physical.path->used == 0) {
        // The condition cache and the connection's settings are set up again before this request's
        // conditional blocks are applied below.
        config_cond_cache_reset(srv, con);
        config_setup_connection(srv, con);

        buffer_copy_string_len(con->uri.scheme, CONST_STR_LEN("http"));
        if (con->request.http_host && con->request.http_host->used > 1) {
            buffer_copy_string_buffer(con->uri.authority, con->request.http_host);
            // The authority is lower-cased before the conditions and plug-ins see it.
            buffer_to_lower(con->uri.authority);
        } else {
            buffer_copy_string_len(con->uri.authority, CONST_STR_LEN(""));
        }

        // The target up to a '#', split at the first '?' into path and query.
        const buffer *target = con->request.uri;
        // strnlen stops at an embedded NUL, so nothing after one is used. For the target
        // "/a/b?x=1#f", the '#' cuts n to 8 and the '?' at 4 gives path_raw "/a/b" and a query
        // "x=1" of 8 - 4 - 1 = 3 bytes.
        size_t n = target->used > 1 ? strnlen(target->ptr, target->used - 1) : 0;
        const char *hash = static_cast<const char *>(memchr(target->ptr, '#', n));
        if (hash != nullptr) n = static_cast<size_t>(hash - target->ptr);
        const char *q = static_cast<const char *>(memchr(target->ptr, '?', n));
        size_t pathLen = q != nullptr ? static_cast<size_t>(q - target->ptr) : n;
        if (q != nullptr)
            buffer_copy_string_len(con->uri.query, q + 1, n - pathLen - 1);
        else
            buffer_reset(con->uri.query);
        buffer_copy_string_len(con->uri.path_raw, target->ptr != nullptr ? target->ptr : "", pathLen);

        // The asterisk form of OPTIONS is kept as it is rather than decoded and simplified.
        if (con->request.http_method == HTTP_METHOD_OPTIONS && pathLen == 1 && con->uri.path_raw->ptr[0] == '*') {
            buffer_copy_string_len(con->uri.path, CONST_STR_LEN("*"));
        } else {
            // Decoding comes before simplification, so encoded dot segments are folded too;
            // srv->tmp_buf is scratch space shared across the server.
            buffer_copy_string_buffer(srv->tmp_buf, con->uri.path_raw);
            buffer_urldecode_path(srv->tmp_buf);
            buffer_path_simplify(con->uri.path, srv->tmp_buf);
        }
        // Every condition of the request is known now: the conditional
        // blocks are matched once, in the order of their keys.
        static const comp_key_t kRequestConditions[] = {
            COMP_SERVER_SOCKET, COMP_HTTP_SCHEME, COMP_HTTP_HOST, COMP_HTTP_REMOTE_IP,
            COMP_HTTP_REFERER, COMP_HTTP_USER_AGENT, COMP_HTTP_LANGUAGE, COMP_HTTP_COOKIE,
            COMP_HTTP_REQUEST_METHOD, COMP_HTTP_URL, COMP_HTTP_QUERY_STRING};
        config_patch_connection_all(srv, con, kRequestConditions,
                                    sizeof kRequestConditions / sizeof kRequestConditions[0]);

        if (con->conf.log_request_handling) {
            log_error_write(srv, __FILE__, __LINE__, "s", "-- splitting Request-URI");
            logStep(srv, "Request-URI     : ", con->request.uri);
            logStep(srv, "URI-scheme      : ", con->uri.scheme);
            logStep(srv, "URI-authority   : ", con->uri.authority);
            logStep(srv, "URI-path (raw)  : ", con->uri.path_raw);
            logStep(srv, "URI-path (clean): ", con->uri.path);
            logStep(srv, "URI-query       : ", con->uri.query);
        }

        // The raw and clean URI hooks run in that order. Either one can end the pass, and a result
        // outside the known range is logged and still returned.
        handler_t r = plugins_call_handle_uri_raw(srv, con);
        if (r != HANDLER_GO_ON) {
            if (!isResult(r)) log_error_write(srv, __FILE__, __LINE__, "s", "handle_uri_raw: unknown return value");
            return r;
        }
        r = plugins_call_handle_uri_clean(srv, con);
        if (r != HANDLER_GO_ON) {
            if (!isResult(r)) log_error_write(srv, __FILE__, __LINE__, "s", "handle_uri_clean: unknown return value");
            return r;
        }

        // used == 2 is a one-character path; a server-wide OPTIONS gets an Allow list and 200
        // without any file lookup.
        if (con->request.http_method == HTTP_METHOD_OPTIONS && con->uri.path->used == 2 && con->uri.path->ptr[0] == '*') {
            response_header_insert(srv, con, CONST_STR_LEN("Allow"), CONST_STR_LEN("OPTIONS, GET, HEAD, POST"));
            con->http_status = 200;
            con->file_finished = 1;
            return HANDLER_FINISHED;
        }

        // The configured root is copied first, so the docroot hook can replace it.
        buffer_copy_string_buffer(con->physical.doc_root, con->conf.document_root);
        r = plugins_call_handle_docroot(srv, con);
        if (r != HANDLER_GO_ON) return r;

        buffer_copy_string_buffer(con->physical.rel_path, con->uri.path);
        if (con->conf.force_lowercase_filenames) buffer_to_lower(con->physical.rel_path);
        buffer_copy_string_buffer(con->physical.basedir, con->physical.doc_root);
        buffer_copy_string_buffer(con->physical.path, con->physical.doc_root);
        // Avoids a doubled slash: doc root "/www/" and path "/x" join to "/www/x" by skipping the
        // path's first byte; any other pair is joined as it is.
        if (con->physical.path->used > 1 && con->physical.path->ptr[con->physical.path->used - 2] == '/' &&
            con->physical.rel_path->used > 1 && con->physical.rel_path->ptr[0] == '/') {
            buffer_append_string_len(con->physical.path, con->physical.rel_path->ptr + 1,
                                     con->physical.rel_path->used - 2);
        } else {
            buffer_append_string_buffer(con->physical.path, con->physical.rel_path);
        }
        r = plugins_call_handle_physical(srv, con);
        if (r != HANDLER_GO_ON) return r;

        if (con->conf.log_request_handling) {
            log_error_write(srv, __FILE__, __LINE__, "s", "-- logical -> physical");
            logStep(srv, "Doc-Root     :", con->physical.doc_root);
            logStep(srv, "Rel-Path     :", con->physical.rel_path);
            logStep(srv, "Path         :", con->physical.path);
        }
    }

    // The web application answers every POST: no file is looked up for it
    // and no plug-in serves it.
    if (con->mode == DIRECT && con->request.http_method == HTTP_METHOD_POST) return HANDLER_FINISHED;

    // Only direct requests are mapped to the file system; a mode set by a hook goes straight to
    // the subrequest hooks.
    if (con->mode == DIRECT) {
        stat_cache_entry *sce = nullptr;
        if (stat_cache_get_entry(srv, con, con->physical.path, &sce) != HANDLER_GO_ON) {
            // errno is saved at once, before logging can change it.
            int err = errno;
            switch (err) {
            case EACCES:
                con->http_status = 403;
                if (con->conf.log_request_handling) log_error_write(srv, __FILE__, __LINE__, "s", "-- access denied");
                buffer_reset(con->physical.path);
                return HANDLER_FINISHED;
            case ENAMETOOLONG:
            case ENOENT:
                con->http_status = 404;
                if (con->conf.log_request_handling) log_error_write(srv, __FILE__, __LINE__, "s", "-- file not found");
                buffer_reset(con->physical.path);
                return HANDLER_FINISHED;
            case ENOTDIR: {
                // A file followed by more path: the rest is path info.
                std::string full(con->physical.path->ptr, con->physical.path->used - 1);
                std::string root(con->physical.doc_root->used > 1 ? con->physical.doc_root->ptr : "");
                bool found = false;
                size_t cut = full.size();
                // Walks back one slash at a time, never above the document root or to offset 0.
                // With root "/www", "/www/app.cgi/x/y" first tries "/www/app.cgi/x", which fails,
                // then "/www/app.cgi", a regular file. The path info becomes "/x/y" and the
                // physical path "/www/app.cgi".
                while ((cut = full.rfind('/', cut - 1)) != std::string::npos && cut >= root.size() && cut > 0) {
                    std::string prefix = full.substr(0, cut);
                    struct stat st;
                    if (stat(prefix.c_str(), &st) == 0) {
                        if (S_ISREG(st.st_mode)) {
                            buffer_copy_string_len(con->request.pathinfo, full.data() + cut, full.size() - cut);
                            buffer_copy_string_len(con->physical.path, prefix.data(), prefix.size());
                            size_t rel = con->physical.rel_path->used > 1 ? con->physical.rel_path->used - 1 : 0;
                            size_t info = full.size() - cut;
                            // The same tail is cut from rel_path when rel_path is long enough:
                            // "/app.cgi/x/y" loses 4 bytes and becomes "/app.cgi".
                            if (rel >= info) con->physical.rel_path->used -= info, con->physical.rel_path->ptr[rel - info] = '\0';
                            found = true;
                        }
                        // The first prefix that exists ends the search; if it is a directory,
                        // found stays false and the answer is 404.
                        break;
                    }
                    if (cut == 0) break;
                }
                if (!found) {
                    con->http_status = 404;
                    if (con->conf.log_file_not_found)
                        log_error_write(srv, __FILE__, __LINE__, "sbsb", "file not found ... or so: ", con->uri.path,
                                        "->", con->physical.path);
                    buffer_reset(con->physical.path);
                    return HANDLER_FINISHED;
                }
                if (con->conf.log_request_handling)
                    log_error_write(srv, __FILE__, __LINE__, "s", "-- after pathinfo check");
                // The shortened path is looked up again, so sce describes the file actually
                // served.
                if (stat_cache_get_entry(srv, con, con->physical.path, &sce) != HANDLER_GO_ON) {
                    con->http_status = 404;
                    buffer_reset(con->physical.path);
                    return HANDLER_FINISHED;
                }
                break;
            }
            default:
                con->http_status = 500;
                log_error_write(srv, __FILE__, __LINE__, "ssbsb", "file not found:", strerror(err), con->uri.path,
                                "->", con->physical.path);
                buffer_reset(con->physical.path);
                return HANDLER_FINISHED;
            }
        }
        if (sce != nullptr) {
            // Symlinks are refused only when following them is turned off in the configuration.
            if (!con->conf.follow_symlink && sce->is_symlink) {
                con->http_status = 403;
                if (con->conf.log_request_handling)
                    log_error_write(srv, __FILE__, __LINE__, "s", "-- access denied due symlink restriction");
                buffer_reset(con->physical.path);
                return HANDLER_FINISHED;
            }
            // A directory whose URI has no trailing slash is redirected to the slash form;
            // whatever status the redirect sets, 301 or 500, stands.
            if (S_ISDIR(sce->st.st_mode) &&
                (con->uri.path->used < 2 || con->uri.path->ptr[con->uri.path->used - 2] != '/')) {
                http_response_redirect_to_directory(srv, con);
                return HANDLER_FINISHED;
            }
        }
    }

    handler_t r = plugins_call_handle_subrequest_start(srv, con);
    if (r != HANDLER_GO_ON) return r;
    // When no subrequest-start hook took the request and none set a status, OPTIONS gets 200 and
    // any other method gets 403.
    if (con->mode == DIRECT && con->http_status == 0) {
        con->http_status = con->request.http_method == HTTP_METHOD_OPTIONS ? 200 : 403;
        return HANDLER_FINISHED;
    }
    // The subrequest hook's result becomes the result of the pass.
    return plugins_call_handle_subrequest(srv, con);
}

}  // extern "C"
