/*
 * Parses a received request header block into the connection's request record and decides whether
 * to refuse it. http_request_parse runs a RequestParser over con->request.request. The request
 * line gives the method, target and version, and each header line is checked byte by byte through
 * a class table. Lines are stored with insertHeader, which joins repeats, and the headers the
 * server reads itself are checked for duplicates and linked into fields such as http_host and
 * http_range. Refusal goes through refuse, which sets http_status, ends keep-alive and marks the
 * request refused; the result is 1 when a body follows and 0 otherwise.
 */
#include "Web/httpd/request.h"

#include <string.h>

#include "Web/httpd/errorlog.h"
#include "Web/httpd/keyvalue.h"

namespace {

// A piece of the received header text: the parser works over the bytes as
// they were read and copies only what it stores in the request record.
struct Text {
    // Views point into con->request.request and own nothing, so they stay valid only while that
    // buffer is unchanged.
    const char *p = nullptr;
    size_t n = 0;

    bool empty() const { return n == 0; }
    char operator[](size_t i) const { return p[i]; }
    // No bounds checks are made; callers keep from + len within n.
    Text sub(size_t from, size_t len) const { return Text{p + from, len}; }
    Text from(size_t at) const { return Text{p + at, n - at}; }
    // Position of `c` at or after `at`, or n.
    size_t find(char c, size_t at = 0) const
    {
        if (at >= n) return n;
        const char *f = static_cast<const char *>(memchr(p + at, c, n - at));
        // Returning n for "not found" lets callers take sub(start, n - start) as the rest of the
        // text.
        return f != nullptr ? static_cast<size_t>(f - p) : n;
    }
    // Position of the next CR LF at or after `at`, or n.
    size_t findLineEnd(size_t at) const
    {
        // Only CRs with a byte after them are searched for, and a CR not followed by LF is passed
        // over. Example: in "a\rb\r\n" the CR at 1 is followed by 'b', so the search resumes at 2
        // and returns 3.
        while (at + 1 < n) {
            const char *cr = static_cast<const char *>(memchr(p + at, '\r', n - at - 1));
            if (cr == nullptr) return n;
            size_t i = static_cast<size_t>(cr - p);
            if (p[i + 1] == '\n') return i;
            at = i + 1;
        }
        return n;
    }
    bool is(const char *s, size_t len) const { return n == len && memcmp(p, s, len) == 0; }
    bool ieq(const char *s, size_t len) const { return n == len && buffer_caseless_compare(p, n, s, len) == 0; }
    bool istartswith(const char *s, size_t len) const
    {
        return n >= len && buffer_caseless_compare(p, len, s, len) == 0;
    }
    Text trimmed() const
    {
        // Only spaces and tabs are stripped.
        size_t b = 0, e = n;
        while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
        while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t')) --e;
        return Text{p + b, e - b};
    }
};

// Caseless whole-text match against a string literal; sizeof(lit) - 1 is its length without the
// NUL.
#define TEXT_IS(t, lit) (t).ieq(lit, sizeof(lit) - 1)

// Characters that may not appear in a header name: the listed ones plus the ASCII ranges ';' to
// '@' and '[' to ']'.
bool isSeparator(unsigned char c)
{
    switch (c) {
    case '"':
    case '(':
    case ')':
    case ',':
    case '/':
    case '{':
    case '}':
        return true;
    default:
        return (c >= ';' && c <= '@') || (c >= '[' && c <= ']');
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What a byte may be in a header line, looked up once per byte.
enum : unsigned char { KEY_CHAR = 1, KEY_SPACE = 2, VALUE_CHAR = 4 };

// Built once at static initialization. Space and tab get KEY_SPACE, and other printable
// non-separators get KEY_CHAR. Every byte except control characters other than tab, and except
// DEL, gets VALUE_CHAR, so bytes 128-255 may appear in values.
struct HeaderChars {
    unsigned char cls[256];
    HeaderChars()
    {
        for (int c = 0; c < 256; ++c) {
            unsigned char v = 0;
            if (c == ' ' || c == '\t') v |= KEY_SPACE;
            else if (c >= 32 && c <= 126 && !isSeparator(static_cast<unsigned char>(c))) v |= KEY_CHAR;
            if (!((c < 32 && c != '\t') || c == 127)) v |= VALUE_CHAR;
            cls[c] = v;
        }
    }
};
const HeaderChars kHeaderChars;

inline unsigned char charClass(char c)
{
    return kHeaderChars.cls[static_cast<unsigned char>(c)];
}

bool isDecimal(Text t)
{
    // An empty text is not a number, so "HTTP/.1" is refused.
    if (t.empty()) return false;
    for (size_t i = 0; i < t.n; ++i)
        if (!isDigit(t[i])) return false;
    return true;
}

// Value of a decimal version number; more than four significant digits
// never name a known version.
long versionNumber(Text t)
{
    // Leading zeros are skipped but the last digit is kept. Examples: "0001" gives 1, "000" gives
    // 0, and "12345" gives 10000, which matches neither 0 nor 1.
    size_t i = 0;
    while (i + 1 < t.n && t[i] == '0') ++i;
    if (t.n - i > 4) return 10000;
    long v = 0;
    for (; i < t.n; ++i) v = v * 10 + (t[i] - '0');
    return v;
}

// Returns the index of the exact, case-sensitive method name, walking the list until
// get_http_method_name returns null, or -1 when no name matches.
int methodKey(Text t)
{
    for (int i = 0;; ++i) {
        const char *name = get_http_method_name(i);
        if (name == nullptr) return -1;
        if (t.is(name, strlen(name))) return i;
    }
}

bool invalidValueChar(Text t)
{
    for (size_t i = 0; i < t.n; ++i)
        if (!(charClass(t[i]) & VALUE_CHAR)) return true;
    return false;
}

// The first of "keep-alive" and "close" among the comma-separated parts;
// 1, 0, or -1 when neither is named.
int connectionToken(Text value)
{
    size_t start = 0;
    // start may equal n, so a trailing empty part is still examined; after the last part, comma is
    // n and start becomes n + 1. Example: "Upgrade, close" gives 0, and so does "close,
    // keep-alive".
    while (start <= value.n) {
        size_t comma = value.find(',', start);
        Text part = value.sub(start, comma - start).trimmed();
        if (TEXT_IS(part, "keep-alive")) return 1;
        if (TEXT_IS(part, "close")) return 0;
        start = comma + 1;
    }
    return -1;
}

// Trims spaces and tabs at both ends of a text buffer in place.
void trimBuffer(buffer *b)
{
    if (b->used <= 1) return;
    Text t = Text{b->ptr, b->used - 1}.trimmed();
    if (t.p != b->ptr) memmove(b->ptr, t.p, t.n);
    b->ptr[t.n] = '\0';
    // used includes the NUL, so it becomes the trimmed length plus one.
    b->used = t.n + 1;
}

class RequestParser {
public:
    RequestParser(server *srv, connection *con) : m_srv(srv), m_con(con) {}

    // Returns 1 when a body of content_length bytes follows. It returns 0 when none does, and also
    // on refusal, where request_refused and http_status are set.
    int run()
    {
        connection *con = m_con;
        buffer *raw = con->request.request;
        const Text text{raw->ptr, raw->used > 1 ? raw->used - 1 : 0};
        if (con->conf.log_request_header) {
            log_error_write(m_srv, __FILE__, __LINE__, "sdsdSb", "fd:", con->fd, "request-len:",
                            static_cast<int>(text.n), "\n", raw);
        }
        size_t pos = 0;
        // On a reused connection a CR LF may precede this request; it is skipped.
        if (con->request_count > 1 && text.n >= 2 && text[0] == '\r' && text[1] == '\n') pos = 2;

        size_t eol = text.findLineEnd(pos);
        // The request line needs its own CR LF; without it the request is refused.
        if (eol == text.n) return refuse(400, "incomplete request line -> 400");
        const Text line = text.sub(pos, eol - pos);
        buffer_copy_string_len(con->request.request_line, line.p, line.n);
        // pos now points to the first header line.
        pos = eol + 2;

        // Method, target and protocol, separated by exactly two single spaces.
        size_t sp1 = line.find(' ');
        // The line must have exactly three parts: no second space, or any third one, is refused.
        // Example: "GET / HTTP/1.1" gives sp1 = 3 and sp2 = 5.
        size_t sp2 = sp1 < line.n ? line.find(' ', sp1 + 1) : line.n;
        if (sp2 >= line.n || line.find(' ', sp2 + 1) != line.n) return refuse(400, "incomplete request line -> 400");
        const Text methodText = line.sub(0, sp1);
        Text uri = line.sub(sp1 + 1, sp2 - sp1 - 1);
        const Text proto = line.from(sp2 + 1);

        // The method is checked first, so an unknown method gets 501 whatever the protocol.
        int method = methodKey(methodText);
        if (method == -1) return refuse(501, "unknown http-method -> 501");
        con->request.http_method = static_cast<http_method_t>(method);

        if (proto.n < 5 || memcmp(proto.p, "HTTP/", 5) != 0) return refuse(400, "unknown protocol -> 400");
        size_t dot = proto.find('.', 5);
        if (dot == proto.n) return refuse(400, "unknown protocol -> 400");
        const Text major = proto.sub(5, dot - 5), minor = proto.from(dot + 1);
        if (!isDecimal(major) || !isDecimal(minor)) return refuse(400, "unknown protocol -> 400");
        long maj = versionNumber(major), min = versionNumber(minor);
        if (maj == 1 && min == 1) {
            // With HTTP/1.1 disabled by configuration, the request is handled as 1.0.
            con->request.http_version = con->conf.allow_http11 ? HTTP_VERSION_1_1 : HTTP_VERSION_1_0;
        } else if (maj == 1 && min == 0) {
            con->request.http_version = HTTP_VERSION_1_0;
        } else {
            return refuse(505, "unknown HTTP version -> 505");
        }

        Text lineHost;
        bool hostFromLine = false;
        if (uri.istartswith(CONST_STR_LEN("http://")) || uri.istartswith(CONST_STR_LEN("https://"))) {
            size_t schemeEnd = uri.find(':') + 3;
            size_t slash = uri.find('/', schemeEnd);
            if (slash != uri.n) {
                lineHost = uri.sub(schemeEnd, slash - schemeEnd);
                uri = uri.from(slash);
                hostFromLine = true;
            }
        }
        for (size_t i = 0; i < uri.n; ++i) {
            unsigned char c = static_cast<unsigned char>(uri[i]);
            if (!request_uri_is_valid_char(c)) {
                // Control characters are logged with their code; other invalid bytes, such as
                // space or 255, are logged with the message.
                if (c < 32 || c == 127)
                    log_error_write(m_srv, __FILE__, __LINE__, "sd", "invalid character in URI -> 400", c);
                return refuse(400, c < 32 || c == 127 ? nullptr : "invalid character in URI -> 400");
            }
        }
        if (uri.empty()) return refuse(400, "no uri specified -> 400");
        buffer_copy_string_len(con->request.uri, uri.p, uri.n);
        buffer_copy_string_len(con->request.orig_uri, uri.p, uri.n);

        // The items of the headers the server reads itself, taken while
        // they are stored; their values are final once the list is complete.
        data_string *hostDs = nullptr, *typeDs = nullptr, *imsDs = nullptr, *inmDs = nullptr, *rangeDs = nullptr;
        // A host taken from the target is stored first and wins; Host header lines are then
        // dropped.
        if (hostFromLine) {
            hostDs = insertHeader(Text{"Host", 4}, lineHost);
            con->request.http_host = hostDs->value;
        }

        // Header lines up to the first empty line.
        data_string *last = nullptr;
        bool first = true;
        int keepAlive = -1;
        bool haveLength = false, haveType = false, haveRange = false;
        Text ims;
        bool haveIms = false, haveInm = false;
        while (pos < text.n) {
            size_t e = text.findLineEnd(pos);
            const Text hl = text.sub(pos, e - pos);
            pos = e + 2;
            if (hl.empty()) break;
            // findLineEnd stops only at CR LF, so any CR still inside the line is a bare one.
            if (hl.find('\r') != hl.n) return refuse(400, "CR without LF -> 400");
            if (hl[0] == ' ' || hl[0] == '\t') {
                if (first) return refuse(400, "WS at the start of first line -> 400");
                // A continuation of a header that was not stored, because its value was empty or
                // the line was dropped, is ignored.
                if (last == nullptr) continue;
                if (invalidValueChar(hl)) return refuse(400, "invalid char in header");
                // The text is appended with no separator, and the joined value is then trimmed.
                buffer_append_string_len(last->value, hl.p, hl.n);
                trimBuffer(last->value);
                continue;
            }
            first = false;
            size_t colon = hl.find(':');
            const Text key = hl.sub(0, colon);
            // The key is checked before the colon test, so "Bad Key: v" is refused for whitespace
            // in the key.
            for (size_t i = 0; i < key.n; ++i) {
                unsigned char cls = charClass(key[i]);
                if (cls & KEY_CHAR) continue;
                if (cls & KEY_SPACE) return refuse(400, "WS character in key -> 400");
                return refuse(400, "invalid character in key");
            }
            if (key.empty() || colon == hl.n) return refuse(400, "invalid character in key");
            const Text rawValue = hl.from(colon + 1);
            if (invalidValueChar(rawValue)) return refuse(400, "invalid char in header");
            const Text value = rawValue.trimmed();
            // A new header line ends any continuation, and an empty value stores nothing.
            last = nullptr;
            if (value.empty()) continue;

            data_string **known = nullptr;
            if (TEXT_IS(key, "Connection")) {
                // Each line's first keep-alive or close token counts, and a later Connection line
                // that names one overrides an earlier one.
                int token = connectionToken(value);
                if (token != -1) keepAlive = token;
            } else if (TEXT_IS(key, "Content-Length")) {
                if (haveLength) return refuse(400, "duplicate Content-Length-header -> 400");
                long long v = 0;
                bool ok = isDecimal(value);
                for (size_t i = 0; ok && i < value.n; ++i) {
                    int d = value[i] - '0';
                    // Overflow test: v * 10 + d stays at most the largest long long exactly when v
                    // <= (max - d) / 10, so a 20-digit value is refused rather than wrapped.
                    if (v > (0x7FFFFFFFFFFFFFFFLL - d) / 10) ok = false;
                    else v = v * 10 + d;
                }
                if (!ok) {
                    buffer_copy_string_len(m_srv->tmp_buf, value.p, value.n);
                    log_error_write(m_srv, __FILE__, __LINE__, "sbs", "content-length broken:", m_srv->tmp_buf, "-> 400");
                    return refuse(400, nullptr);
                }
                con->request.content_length = static_cast<off_t>(v);
                haveLength = true;
            } else if (TEXT_IS(key, "Content-Type")) {
                if (haveType) return refuse(400, "duplicate Content-Type-header -> 400");
                haveType = true;
                known = &typeDs;
            } else if (TEXT_IS(key, "Expect")) {
                // The request is answered with 417 at once, without the refuse log, and the
                // remaining header lines are not parsed.
                if (m_srv->srvconf.reject_expect_100_with_417 && TEXT_IS(value, "100-continue")) {
                    con->http_status = 417;
                    con->keep_alive = 0;
                    con->response.keep_alive = 0;
                    con->request_refused = 1;
                    return 0;
                }
            } else if (TEXT_IS(key, "Host")) {
                if (hostFromLine) continue;
                // http_host is set as soon as a Host line is stored (below), so a second Host line
                // is refused here.
                if (con->request.http_host != nullptr) return refuse(400, "duplicate Host-header -> 400");
                known = &hostDs;
            } else if (TEXT_IS(key, "If-Modified-Since")) {
                if (haveIms) {
                    // A repeat with the same value, compared caselessly, is dropped; a different
                    // value is refused.
                    if (ims.ieq(value.p, value.n)) continue;
                    return refuse(400, "duplicate If-Modified-Since header -> 400");
                }
                haveIms = true;
                ims = value;
                known = &imsDs;
            } else if (TEXT_IS(key, "If-None-Match")) {
                // Only the first If-None-Match line is kept; later ones are dropped, not joined.
                if (haveInm) continue;
                haveInm = true;
                known = &inmDs;
            } else if (TEXT_IS(key, "Range")) {
                // Only byte ranges count toward the duplicate check. Other Range values are stored
                // but never set http_range.
                if (value.istartswith(CONST_STR_LEN("bytes=")) && value.find('-') != value.n) {
                    if (haveRange) return refuse(400, "duplicate Range-header -> 400");
                    haveRange = true;
                }
                known = &rangeDs;
            }
            // Every other header, including Connection, Content-Length and Expect, is stored as
            // well, and repeats of one name join into a single item.
            data_string *ds = insertHeader(key, value);
            last = ds;
            if (known != nullptr) *known = ds;
            if (known == &hostDs) con->request.http_host = ds->value;
        }
        // header_len covers the whole received block, including any leading CR LF that was
        // skipped.
        con->header_len = text.n;

        // The pointers into the header values are taken once the list is complete.
        if (hostDs != nullptr) con->request.http_host = hostDs->value;
        if (typeDs != nullptr) con->request.http_content_type = typeDs->value->ptr;
        if (imsDs != nullptr) con->request.http_if_modified_since = imsDs->value->ptr;
        if (inmDs != nullptr) con->request.http_if_none_match = inmDs->value->ptr;
        if (rangeDs != nullptr) {
            const buffer *v = rangeDs->value;
            // used > 7 means at least one byte follows "bytes="; http_range points just past that
            // prefix.
            if (v->used > 7 && buffer_caseless_compare(v->ptr, 6, "bytes=", 6) == 0 && strchr(v->ptr, '-') != nullptr)
                con->request.http_range = v->ptr + 6;
        }

        if (con->request.http_version == HTTP_VERSION_1_1) {
            // HTTP/1.1 stays open unless close was named, while 1.0 stays open only with
            // keep-alive. HTTP/1.1 also requires a non-empty Host.
            con->keep_alive = keepAlive != 0;
            if (con->request.http_host == nullptr || con->request.http_host->used <= 1)
                return refuse(400, "HTTP/1.1 but Host missing -> 400");
        } else {
            con->keep_alive = keepAlive == 1;
        }

        // request_check_hostname may strip a trailing dot from the stored host value.
        if (con->request.http_host != nullptr && request_check_hostname(m_srv, con, con->request.http_host) != 0)
            return refuse(400, "Invalid Hostname -> 400");

        switch (con->request.http_method) {
        case HTTP_METHOD_GET:
        case HTTP_METHOD_HEAD:
            // GET and HEAD may not carry a nonzero Content-Length, and POST must state its length
            // even when it is 0.
            if (con->request.content_length != 0) return refuse(400, "GET/HEAD with content-length -> 400");
            break;
        case HTTP_METHOD_POST:
            if (!haveLength) return refuse(411, "POST-request, but content-length missing -> 411");
            break;
        default:
            break;
        }

        if (con->request.content_length != 0) {
            off_t len = con->request.content_length;
            // The configured limit holds to the byte: a body above it is
            // refused before any of it is read.
            bool tooLong = len > 0x7FFFFFFF ||
                           (con->conf.request_size_set &&
                            static_cast<unsigned long long>(len) >
                                static_cast<unsigned long long>(con->conf.max_request_size) * 1024ULL);
            // Example: max_request_size 1 allows 1024 bytes, so 1025 gets 413. Lengths above
            // 0x7FFFFFFF are refused whatever the setting.
            if (tooLong) {
                log_error_write(m_srv, __FILE__, __LINE__, "sos", "request-size too long:", len, "-> 413");
                return refuse(413, nullptr);
            }
            return 1;
        }
        return 0;
    }

private:
    data_string *insertHeader(Text key, Text value)
    {
        array *headers = m_con->request.headers;
        // A repeat of a name joins the existing item. For example, "Accept: a" then "Accept: b"
        // give one item "a, b"; the separator is left out when the stored value is empty.
        int ndx = array_get_index(headers, key.p, key.n + 1, nullptr);
        if (ndx >= 0) {
            // A repeated header joins the first.
            data_string *ds = reinterpret_cast<data_string *>(headers->data[ndx]);
            if (ds->value->used > 1) buffer_append_string_len(ds->value, CONST_STR_LEN(", "));
            buffer_append_string_len(ds->value, value.p, value.n);
            return ds;
        }
        // A new item reuses an unused element of the array when one is available.
        data_string *ds = reinterpret_cast<data_string *>(array_get_unused_element(headers, TYPE_STRING));
        if (ds == nullptr) ds = data_string_init();
        buffer_copy_string_len(ds->key, key.p, key.n);
        buffer_copy_string_len(ds->value, value.p, value.n);
        ds->is_index_key = 0;
        array_insert_unique(headers, reinterpret_cast<data_unset *>(ds));
        return ds;
    }

    // Always returns 0, which run passes on, so no body is read for a refused request. msg may be
    // null when the caller has already logged its own message.
    int refuse(int status, const char *msg)
    {
        connection *con = m_con;
        con->http_status = status;
        con->keep_alive = 0;
        con->response.keep_alive = 0;
        con->request_refused = 1;
        if (msg != nullptr) log_error_write(m_srv, __FILE__, __LINE__, "s", msg);
        if (m_srv->srvconf.log_request_header_on_error)
            log_error_write(m_srv, __FILE__, __LINE__, "Sb", "request-header:\n", con->request.request);
        return 0;
    }

    server *m_srv;
    connection *m_con;
};

bool allDigits(Text t)
{
    for (size_t i = 0; i < t.n; ++i)
        if (!isDigit(t[i])) return false;
    return true;
}

// Checks a host name (no port, no trailing dot) label by label.
int checkHostName(Text name)
{
    if (name.empty()) return -1;
    size_t labels = 0;
    Text lastLabel;
    // Splits the name on dots; an empty label, as in "a..b" or ".a", refuses the name.
    for (size_t start = 0; start <= name.n;) {
        size_t d = name.find('.', start);
        Text l = name.sub(start, d - start);
        if (l.empty()) return -1;
        ++labels;
        lastLabel = l;
        start = d + 1;
    }
    if (isDigit(lastLabel[0]) && lastLabel.find('-') == lastLabel.n) {
        // A numeric top label: the name must be a dotted IPv4 address.
        if (labels != 4) return -1;
        for (size_t i = 0; i < name.n; ++i)
            if (name[i] != '.' && !isDigit(name[i])) return -1;
        return 0;
    }
    // Other names may hold only letters, digits, '-' and '.', and no label may start with '-'.
    for (size_t i = 0; i < name.n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if ((i == 0 || name[i - 1] == '.') && c == '-') return -1;
        if (c != '.' && c != '-' && !light_isalnum(c)) return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int request_uri_is_valid_char(unsigned char c)
{
    // Allows printable ASCII without space (33-126) and bytes 128-254; 255 is refused.
    return (c >= 33 && c <= 126) || (c >= 128 && c <= 254);
}

int http_request_split_value(array *vals, buffer *b)
{
    // Splits b at commas into vals, trimming spaces and tabs and skipping empty parts, and each
    // item gets an empty key. Example: "gzip, , br" adds "gzip" and "br". Null or empty input adds
    // nothing, and the result is 0 in every case.
    if (b == nullptr || b->used <= 1) return 0;
    const Text s{b->ptr, b->used - 1};
    for (size_t start = 0; start <= s.n;) {
        size_t comma = s.find(',', start);
        Text part = s.sub(start, comma - start).trimmed();
        if (!part.empty()) {
            data_string *ds = reinterpret_cast<data_string *>(array_get_unused_element(vals, TYPE_STRING));
            if (ds == nullptr) ds = data_string_init();
            buffer_reset(ds->key);
            ds->is_index_key = 0;
            buffer_copy_string_len(ds->value, part.p, part.n);
            array_insert_unique(vals, reinterpret_cast<data_unset *>(ds));
        }
        start = comma + 1;
    }
    return 0;
}

int http_request_header_finished(server *srv, connection *con)
{
    (void)srv;
    // The header block is complete once an empty line, CR LF CR LF, appears anywhere in the
    // buffer; nothing is parsed here.
    return buffer_search_string_len(con->request.request, CONST_STR_LEN("\r\n\r\n")) != nullptr;
}

int request_check_hostname(server *srv, connection *con, buffer *host)
{
    (void)srv;
    (void)con;
    // A null or empty host passes with 0; any other host gives 0 if it passes and -1 if it fails,
    // and may be shortened in place.
    if (host == nullptr || host->used <= 1) return 0;
    const Text h{host->ptr, host->used - 1};

    // Bracketed IPv6: inside the brackets only hex digits, '.' and ':' are allowed, with at most 7
    // colons, optionally followed by ':' and digits.
    if (h[0] == '[') {
        size_t close = h.find(']');
        if (close == h.n) return -1;
        int colons = 0;
        for (size_t i = 1; i < close; ++i) {
            char c = h[i];
            if (c == ':') {
                if (++colons > 7) return -1;
            } else if (c != '.' && !light_isxdigit(static_cast<unsigned char>(c))) {
                return -1;
            }
        }
        if (close + 1 < h.n) {
            if (h[close + 1] != ':') return -1;
            if (!allDigits(h.from(close + 2))) return -1;
        }
        return 0;
    }

    size_t colon = h.find(':');
    Text name = h.sub(0, colon);
    // Any port must be digits; the name before it is checked below, without the port.
    if (colon != h.n && !allDigits(h.from(colon + 1))) return -1;
    if (!name.empty() && name[name.n - 1] == '.') {
        // The stored host loses the trailing dot; the port moves up.
        name.n--;
        // Example: "a.b.:80" (n 7) gives name "a.b", and ":80" moves left one byte, leaving
        // "a.b:80" with used 7.
        memmove(host->ptr + name.n, host->ptr + name.n + 1, h.n - name.n - 1);
        host->used--;
        host->ptr[host->used - 1] = '\0';
    }
    return checkHostName(name);
}

int http_request_parse(server *srv, connection *con)
{
    RequestParser p(srv, con);
    return p.run();
}

}  // extern "C"
