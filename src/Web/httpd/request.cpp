#include "Web/httpd/request.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Web/httpd/errorlog.h"
#include "Web/httpd/keyvalue.h"

namespace {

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

bool ieq(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    return a.size() == n && buffer_caseless_compare(a.data(), n, b, n) == 0;
}

bool istartswith(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    return a.size() >= n && buffer_caseless_compare(a.data(), n, b, n) == 0;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

class RequestParser {
public:
    RequestParser(server *srv, connection *con) : m_srv(srv), m_con(con) {}

    int run()
    {
        connection *con = m_con;
        buffer *raw = con->request.request;
        std::string text = raw->used > 1 ? std::string(raw->ptr, raw->used - 1) : std::string();
        if (con->conf.log_request_header) {
            log_error_write(m_srv, __FILE__, __LINE__, "sdsdSb", "fd:", con->fd, "request-len:",
                            static_cast<int>(text.size()), "\n", raw);
        }
        size_t pos = 0;
        if (con->request_count > 1 && text.compare(0, 2, "\r\n") == 0) pos = 2;

        size_t eol = text.find("\r\n", pos);
        if (eol == std::string::npos) return refuse(400, "incomplete request line -> 400");
        std::string line = text.substr(pos, eol - pos);
        buffer_copy_string_len(con->request.request_line, line.data(), line.size());
        pos = eol + 2;

        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t sp = line.find(' ', start);
            if (sp == std::string::npos) {
                parts.push_back(line.substr(start));
                break;
            }
            parts.push_back(line.substr(start, sp - start));
            start = sp + 1;
            if (parts.size() > 3) break;
        }
        if (parts.size() != 3) return refuse(400, "incomplete request line -> 400");

        int method = get_http_method_key(parts[0].c_str());
        if (method == -1) return refuse(501, "unknown http-method -> 501");
        con->request.http_method = static_cast<http_method_t>(method);

        const std::string &proto = parts[2];
        if (proto.compare(0, 5, "HTTP/") != 0) return refuse(400, "unknown protocol -> 400");
        size_t dot = proto.find('.', 5);
        if (dot == std::string::npos) return refuse(400, "unknown protocol -> 400");
        std::string major = proto.substr(5, dot - 5), minor = proto.substr(dot + 1);
        auto decimal = [](const std::string &s) {
            if (s.empty()) return false;
            for (char c : s)
                if (!light_isdigit(static_cast<unsigned char>(c))) return false;
            return true;
        };
        if (!decimal(major) || !decimal(minor)) return refuse(400, "unknown protocol -> 400");
        auto value = [](const std::string &s) {
            size_t i = 0;
            while (i + 1 < s.size() && s[i] == '0') ++i;
            return s.size() - i > 4 ? 10000L : strtol(s.c_str() + i, nullptr, 10);
        };
        long maj = value(major), min = value(minor);
        if (maj == 1 && min == 1) {
            con->request.http_version = con->conf.allow_http11 ? HTTP_VERSION_1_1 : HTTP_VERSION_1_0;
        } else if (maj == 1 && min == 0) {
            con->request.http_version = HTTP_VERSION_1_0;
        } else {
            return refuse(505, "unknown HTTP version -> 505");
        }

        std::string uri = parts[1];
        std::string lineHost;
        bool hostFromLine = false;
        if (istartswith(uri, "http://") || istartswith(uri, "https://")) {
            size_t schemeEnd = uri.find("://") + 3;
            size_t slash = uri.find('/', schemeEnd);
            if (slash != std::string::npos) {
                lineHost = uri.substr(schemeEnd, slash - schemeEnd);
                uri = uri.substr(slash);
                hostFromLine = true;
            }
        }
        for (unsigned char c : uri) {
            if (!request_uri_is_valid_char(c)) {
                if (c < 32 || c == 127)
                    log_error_write(m_srv, __FILE__, __LINE__, "sd", "invalid character in URI -> 400", c);
                return refuse(400, c < 32 || c == 127 ? nullptr : "invalid character in URI -> 400");
            }
        }
        if (uri.empty()) return refuse(400, "no uri specified -> 400");
        buffer_copy_string_len(con->request.uri, uri.data(), uri.size());
        buffer_copy_string_len(con->request.orig_uri, uri.data(), uri.size());

        if (hostFromLine) {
            data_string *ds = insertHeader("Host", lineHost);
            con->request.http_host = ds->value;
        }

        // Header lines up to the first empty line.
        data_string *last = nullptr;
        bool first = true;
        int keepAlive = -1;
        bool haveLength = false, haveType = false, haveRange = false;
        std::string ims;
        bool haveIms = false, haveInm = false;
        while (pos < text.size()) {
            size_t e = text.find("\r\n", pos);
            if (e == std::string::npos) e = text.size();
            std::string hl = text.substr(pos, e - pos);
            pos = e + 2;
            if (hl.empty()) break;
            for (unsigned char c : hl) {
                if (c == '\r') return refuse(400, "CR without LF -> 400");
            }
            if (hl[0] == ' ' || hl[0] == '\t') {
                if (first) return refuse(400, "WS at the start of first line -> 400");
                if (last == nullptr) continue;
                for (unsigned char c : hl)
                    if ((c < 32 && c != '\t') || c == 127) return refuse(400, "invalid char in header");
                std::string v = trim(std::string(last->value->used > 1 ? last->value->ptr : "") + hl);
                buffer_copy_string_len(last->value, v.data(), v.size());
                continue;
            }
            first = false;
            size_t colon = hl.find(':');
            std::string key = hl.substr(0, colon == std::string::npos ? hl.size() : colon);
            for (unsigned char c : key) {
                if (c == ' ' || c == '\t') return refuse(400, "WS character in key -> 400");
                if (c < 32 || c > 126 || isSeparator(c)) return refuse(400, "invalid character in key");
            }
            if (key.empty() || colon == std::string::npos) return refuse(400, "invalid character in key");
            std::string raw_value = hl.substr(colon + 1);
            for (unsigned char c : raw_value)
                if ((c < 32 && c != '\t') || c == 127) return refuse(400, "invalid char in header");
            std::string value = trim(raw_value);
            last = nullptr;
            if (value.empty()) continue;

            if (ieq(key, "Connection")) {
                array *vals = m_srv->split_vals;
                array_reset(vals);
                buffer *b = buffer_init_string(value.c_str());
                http_request_split_value(vals, b);
                buffer_free(b);
                for (size_t i = 0; i < vals->used; ++i) {
                    buffer *v = reinterpret_cast<data_string *>(vals->data[i])->value;
                    if (buffer_is_equal_caseless_string(v, CONST_STR_LEN("keep-alive"))) {
                        keepAlive = 1;
                        break;
                    }
                    if (buffer_is_equal_caseless_string(v, CONST_STR_LEN("close"))) {
                        keepAlive = 0;
                        break;
                    }
                }
            } else if (ieq(key, "Content-Length")) {
                if (haveLength) return refuse(400, "duplicate Content-Length-header -> 400");
                bool digits = true;
                for (char c : value)
                    if (!light_isdigit(static_cast<unsigned char>(c))) digits = false;
                errno = 0;
                long long v = digits ? strtoll(value.c_str(), nullptr, 10) : 0;
                if (!digits || errno == ERANGE) {
                    log_error_write(m_srv, __FILE__, __LINE__, "sss", "content-length broken:", value.c_str(), "-> 400");
                    return refuse(400, nullptr);
                }
                con->request.content_length = static_cast<off_t>(v);
                haveLength = true;
            } else if (ieq(key, "Content-Type")) {
                if (haveType) return refuse(400, "duplicate Content-Type-header -> 400");
                haveType = true;
            } else if (ieq(key, "Expect")) {
                if (m_srv->srvconf.reject_expect_100_with_417 && ieq(value, "100-continue")) {
                    con->http_status = 417;
                    con->keep_alive = 0;
                    con->response.keep_alive = 0;
                    con->request_refused = 1;
                    return 0;
                }
            } else if (ieq(key, "Host")) {
                if (hostFromLine) continue;
                if (con->request.http_host != nullptr) return refuse(400, "duplicate Host-header -> 400");
            } else if (ieq(key, "If-Modified-Since")) {
                if (haveIms) {
                    if (ieq(ims, value.c_str())) continue;
                    return refuse(400, "duplicate If-Modified-Since header -> 400");
                }
                haveIms = true;
                ims = value;
            } else if (ieq(key, "If-None-Match")) {
                if (haveInm) continue;
                haveInm = true;
            } else if (ieq(key, "Range")) {
                if (istartswith(value, "bytes=") && value.find('-') != std::string::npos) {
                    if (haveRange) return refuse(400, "duplicate Range-header -> 400");
                    haveRange = true;
                }
            }
            data_string *ds = insertHeader(key, value);
            last = ds;
            if (ieq(key, "Host")) con->request.http_host = ds->value;
        }
        con->header_len = text.size();

        // The pointers into the header list are taken once the list is complete.
        linkHeaders();

        if (con->request.http_version == HTTP_VERSION_1_1) {
            con->keep_alive = keepAlive != 0;
            if (con->request.http_host == nullptr || con->request.http_host->used <= 1)
                return refuse(400, "HTTP/1.1 but Host missing -> 400");
        } else {
            con->keep_alive = keepAlive == 1;
        }

        if (con->request.http_host != nullptr && request_check_hostname(m_srv, con, con->request.http_host) != 0)
            return refuse(400, "Invalid Hostname -> 400");

        switch (con->request.http_method) {
        case HTTP_METHOD_GET:
        case HTTP_METHOD_HEAD:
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
            if (tooLong) {
                log_error_write(m_srv, __FILE__, __LINE__, "sos", "request-size too long:", len, "-> 413");
                return refuse(413, nullptr);
            }
            return 1;
        }
        return 0;
    }

private:
    data_string *insertHeader(const std::string &key, const std::string &value)
    {
        array *headers = m_con->request.headers;
        data_string *ds = reinterpret_cast<data_string *>(array_get_element(headers, key.c_str()));
        if (ds != nullptr) {
            // A repeated header joins the first.
            if (ds->value->used > 1) buffer_append_string_len(ds->value, CONST_STR_LEN(", "));
            buffer_append_string_len(ds->value, value.data(), value.size());
            return ds;
        }
        ds = reinterpret_cast<data_string *>(array_get_unused_element(headers, TYPE_STRING));
        if (ds == nullptr) ds = data_string_init();
        buffer_copy_string_len(ds->key, key.data(), key.size());
        buffer_copy_string_len(ds->value, value.data(), value.size());
        ds->is_index_key = 0;
        array_insert_unique(headers, reinterpret_cast<data_unset *>(ds));
        return reinterpret_cast<data_string *>(array_get_element(headers, key.c_str()));
    }

    void linkHeaders()
    {
        connection *con = m_con;
        auto get = [con](const char *k) -> data_string * {
            return reinterpret_cast<data_string *>(array_get_element(con->request.headers, k));
        };
        if (data_string *ds = get("Host")) con->request.http_host = ds->value;
        if (data_string *ds = get("Content-Type")) con->request.http_content_type = ds->value->ptr;
        if (data_string *ds = get("If-Modified-Since")) con->request.http_if_modified_since = ds->value->ptr;
        if (data_string *ds = get("If-None-Match")) con->request.http_if_none_match = ds->value->ptr;
        if (data_string *ds = get("Range")) {
            const char *v = ds->value->ptr;
            if (ds->value->used > 7 && buffer_caseless_compare(v, 6, "bytes=", 6) == 0 && strchr(v, '-') != nullptr)
                con->request.http_range = v + 6;
        }
    }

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

}  // namespace

extern "C" {

int request_uri_is_valid_char(unsigned char c)
{
    return (c >= 33 && c <= 126) || (c >= 128 && c <= 254);
}

int http_request_split_value(array *vals, buffer *b)
{
    if (b == nullptr || b->used <= 1) return 0;
    std::string s(b->ptr, b->used - 1);
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        std::string part = trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!part.empty()) {
            data_string *ds = reinterpret_cast<data_string *>(array_get_unused_element(vals, TYPE_STRING));
            if (ds == nullptr) ds = data_string_init();
            buffer_reset(ds->key);
            ds->is_index_key = 0;
            buffer_copy_string_len(ds->value, part.data(), part.size());
            array_insert_unique(vals, reinterpret_cast<data_unset *>(ds));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return 0;
}

int http_request_header_finished(server *srv, connection *con)
{
    (void)srv;
    return buffer_search_string_len(con->request.request, CONST_STR_LEN("\r\n\r\n")) != nullptr;
}

int request_check_hostname(server *srv, connection *con, buffer *host)
{
    (void)srv;
    (void)con;
    if (host == nullptr || host->used <= 1) return 0;
    std::string h(host->ptr, host->used - 1);

    if (h[0] == '[') {
        size_t close = h.find(']');
        if (close == std::string::npos) return -1;
        int colons = 0;
        for (size_t i = 1; i < close; ++i) {
            char c = h[i];
            if (c == ':') {
                if (++colons > 7) return -1;
            } else if (c != '.' && !light_isxdigit(static_cast<unsigned char>(c))) {
                return -1;
            }
        }
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':') return -1;
            for (size_t i = close + 2; i < h.size(); ++i)
                if (!light_isdigit(static_cast<unsigned char>(h[i]))) return -1;
        }
        return 0;
    }

    std::string name = h, port;
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
        name = h.substr(0, colon);
        port = h.substr(colon);
        for (size_t i = 1; i < port.size(); ++i)
            if (!light_isdigit(static_cast<unsigned char>(port[i]))) return -1;
    }
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
        std::string stored = name + port;
        buffer_copy_string_len(host, stored.data(), stored.size());
    }
    if (name.empty()) return -1;

    std::vector<std::string> labels;
    size_t start = 0;
    for (;;) {
        size_t d = name.find('.', start);
        labels.push_back(name.substr(start, d == std::string::npos ? std::string::npos : d - start));
        if (d == std::string::npos) break;
        start = d + 1;
    }
    for (const std::string &l : labels)
        if (l.empty()) return -1;

    const std::string &tld = labels.back();
    if (light_isdigit(static_cast<unsigned char>(tld[0])) && tld.find('-') == std::string::npos) {
        if (labels.size() != 4) return -1;
        for (const std::string &l : labels)
            for (char c : l)
                if (!light_isdigit(static_cast<unsigned char>(c))) return -1;
        return 0;
    }
    for (const std::string &l : labels) {
        if (l[0] == '-') return -1;
        for (char c : l)
            if (!light_isalnum(static_cast<unsigned char>(c)) && c != '-') return -1;
    }
    return 0;
}

int http_request_parse(server *srv, connection *con)
{
    RequestParser p(srv, con);
    return p.run();
}

}  // extern "C"
