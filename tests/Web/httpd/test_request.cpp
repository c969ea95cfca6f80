// The request parser and the host check, driven by tables of raw headers.
#include <gtest/gtest.h>

#include <string>

#include "Web/httpd/connections.h"
#include "Web/httpd/request.h"
#include "httpd_test_util.h"

using httpdtest::str;

namespace {

// One row of the parse table; result is what http_request_parse returns and status is the
// http_status it leaves on the connection.
struct ParseCase {
    const char *name;
    const char *raw;
    int result;        // 1: a body follows
    int status;        // 0: accepted
    int keepAlive;
    const char *host;  // nullptr: no host
};

// Rows are parsed with server.max-request-size = 1, which these rows expect to act as a 1024-byte
// body limit. Content-Length 1024 gives result 1, while 1025 gives 413. 4294967296, which is 2^32,
// also gives 413 rather than wrapping to 0. Repeated If-Modified-Since passes only when the values
// differ just in case, as with Mon and mon.
const ParseCase kCases[] = {
    {"1.1 with host", "GET /a?b HTTP/1.1\r\nHost: card\r\n\r\n", 0, 0, 1, "card"},
    {"1.1 without host", "GET / HTTP/1.1\r\n\r\n", 0, 400, 0, nullptr},
    {"trailing dot dropped", "GET / HTTP/1.1\r\nHost: card.\r\n\r\n", 0, 0, 1, "card"},
    {"trailing dot before port", "GET / HTTP/1.1\r\nHost: card.:8080\r\n\r\n", 0, 0, 1, "card:8080"},
    {"1.1 close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0, 0, 0, "x"},
    {"1.0 default", "GET / HTTP/1.0\r\n\r\n", 0, 0, 0, nullptr},
    {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0, 0, 1, nullptr},
    {"http 2", "GET / HTTP/2.0\r\n\r\n", 0, 505, 0, nullptr},
    {"http 1.x", "GET / HTTP/1.x\r\n\r\n", 0, 400, 0, nullptr},
    {"ftp", "GET / FTP/1.0\r\n\r\n", 0, 400, 0, nullptr},
    {"no minor", "GET / HTTP/1.\r\n\r\n", 0, 400, 0, nullptr},
    {"two spaces", "GET  / HTTP/1.0\r\n\r\n", 0, 400, 0, nullptr},
    {"four parts", "GET / x HTTP/1.0\r\n\r\n", 0, 400, 0, nullptr},
    {"unknown method", "get / HTTP/1.0\r\n\r\n", 0, 501, 0, nullptr},
    {"absolute uri wins", "GET http://card/x HTTP/1.1\r\nHost: other\r\n\r\n", 0, 0, 1, "card"},
    {"uri with 0xff", "GET /\xff HTTP/1.0\r\n\r\n", 0, 400, 0, nullptr},
    {"uri with a control byte", "GET /\x01 HTTP/1.0\r\n\r\n", 0, 400, 0, nullptr},
    {"three numeric labels", "GET / HTTP/1.1\r\nHost: 300.1.1\r\n\r\n", 0, 400, 0, nullptr},
    {"ipv6 with port", "GET / HTTP/1.1\r\nHost: [fe80::1]:80\r\n\r\n", 0, 0, 1, "[fe80::1]:80"},
    {"expect", "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", 0, 417, 0, nullptr},
    {"post without length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", 0, 411, 0, nullptr},
    {"get with length", "GET / HTTP/1.0\r\nContent-Length: 5\r\n\r\n", 0, 400, 0, nullptr},
    {"get with zero length", "GET / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 0, 0, 0, nullptr},
    {"length 12a", "POST / HTTP/1.0\r\nContent-Length: 12a\r\n\r\n", 0, 400, 0, nullptr},
    {"length negative", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 0, 400, 0, nullptr},
    {"two lengths", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 0, 400, 0, nullptr},
    {"post with body", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", 1, 0, 0, nullptr},
    {"limit to the byte", "POST / HTTP/1.0\r\nContent-Length: 1024\r\n\r\n", 1, 0, 0, nullptr},
    {"one byte above the limit", "POST / HTTP/1.0\r\nContent-Length: 1025\r\n\r\n", 0, 413, 0, nullptr},
    {"beyond 32 bits", "POST / HTTP/1.0\r\nContent-Length: 4294967296\r\n\r\n", 0, 413, 0, nullptr},
    {"same dates", "GET / HTTP/1.0\r\nIf-Modified-Since: Mon\r\nIf-Modified-Since: mon\r\n\r\n", 0, 0, 0, nullptr},
    {"other dates", "GET / HTTP/1.0\r\nIf-Modified-Since: Mon\r\nIf-Modified-Since: Tue\r\n\r\n", 0, 400, 0, nullptr},
    {"two hosts", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 0, 400, 0, nullptr},
    {"two types", "GET / HTTP/1.0\r\nContent-Type: a\r\nContent-Type: b\r\n\r\n", 0, 400, 0, nullptr},
    {"two ranges", "GET / HTTP/1.0\r\nRange: bytes=1-2\r\nRange: bytes=3-4\r\n\r\n", 0, 400, 0, nullptr},
    {"ws in key", "GET / HTTP/1.0\r\nA B: c\r\n\r\n", 0, 400, 0, nullptr},
    {"separator in key", "GET / HTTP/1.0\r\nA(B: c\r\n\r\n", 0, 400, 0, nullptr},
    {"cr without lf", "GET / HTTP/1.0\r\nA: b\rc\r\n\r\n", 0, 400, 0, nullptr},
    {"control in value", "GET / HTTP/1.0\r\nA: b\x01\r\n\r\n", 0, 400, 0, nullptr},
    {"ws first", "GET / HTTP/1.0\r\n A: b\r\n\r\n", 0, 400, 0, nullptr},
    {"continued header", "GET / HTTP/1.0\r\nX-A: one\r\n\ttwo\r\n\r\n", 0, 0, 0, nullptr},
    {"empty value dropped", "GET / HTTP/1.0\r\nX-A:  \r\n\r\n", 0, 0, 0, nullptr},
};

class RequestParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RequestParse, StatusKeepAliveAndHost)
{
    const ParseCase &c = GetParam();
    // readRc 0 confirms the config text, including the size limit the 1024 and 1025 rows probe,
    // was read.
    httpdtest::Srv s("server.document-root = \"/\"\nserver.max-request-size = 1\n");
    ASSERT_EQ(s.readRc, 0);
    httpdtest::Con k(s.srv);
    connection *con = k.con;
    con->request_count = 1;
    // The raw header block is placed straight into the request buffer, as if it had already been
    // read from the socket.
    buffer_copy_string(con->request.request, c.raw);
    int r = http_request_parse(s.srv, con);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(con->http_status, c.status) << s.log();
    EXPECT_EQ(con->keep_alive, c.keepAlive);
    // The host is compared only for rows that name one; rows holding nullptr check nothing about
    // it.
    if (c.host != nullptr) {
        ASSERT_NE(con->request.http_host, nullptr);
        EXPECT_EQ(str(con->request.http_host), c.host);
    }
    // Every row refused with a status must also leave request_refused set.
    if (c.status != 0) {
        EXPECT_EQ(con->request_refused, 1);
    }
}

// Test names come from the row names with every non-alphanumeric byte turned into '_', since gtest
// names allow only letters, digits and underscores. For example, "1.1 with host" becomes
// 1_1_with_host.
INSTANTIATE_TEST_SUITE_P(Table, RequestParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) {
                             std::string n;
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             for (const char *p = info.param.name; *p; ++p)
                                 n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return n;
                         });

TEST(RequestParseDetail, FieldsAndMessages)
{
    httpdtest::Srv s("server.document-root = \"/\"\n");
    httpdtest::Con k(s.srv);
    connection *con = k.con;
    // request_count is 2 here and the block starts with a bare CRLF before the request line; the
    // parse is still expected to succeed with status 0.
    con->request_count = 2;
    buffer_copy_string(con->request.request,
                       "\r\nGET /p?q HTTP/1.1\r\nHost: card\r\nX-A: one\r\n two\r\nIf-None-Match: \"1\"\r\n"
                       "If-None-Match: \"2\"\r\nRange: bytes=0-1\r\n\r\n");
    EXPECT_EQ(http_request_parse(s.srv, con), 0);
    EXPECT_EQ(con->http_status, 0);
    EXPECT_EQ(str(con->request.uri), "/p?q");
    EXPECT_EQ(str(con->request.orig_uri), "/p?q");
    EXPECT_EQ(con->request.http_method, HTTP_METHOD_GET);
    EXPECT_EQ(con->request.http_version, HTTP_VERSION_1_1);
    // Of the two If-None-Match headers, the first value is the one kept.
    EXPECT_STREQ(con->request.http_if_none_match, "\"1\"");
    // The bytes= unit is stripped, leaving only the range set 0-1.
    EXPECT_STREQ(con->request.http_range, "0-1");
    // The header sent as X-A is found under the lower-case key x-a, and its continuation line is
    // joined with one space.
    data_string *xa = reinterpret_cast<data_string *>(array_get_element(con->request.headers, "x-a"));
    ASSERT_NE(xa, nullptr);
    EXPECT_EQ(str(xa->value), "one two");

    // Resetting the connection clears the first request's fields before the second parse on the
    // same object.
    connection_reset(s.srv, con);
    con->request_count = 1;
    buffer_copy_string(con->request.request, "POST / HTTP/1.1\r\nHost: x\r\n\r\n");
    http_request_parse(s.srv, con);
    // Besides status 411, the refusal is expected to leave this exact line in the log.
    EXPECT_NE(s.log().find("POST-request, but content-length missing -> 411"), std::string::npos);
}

// request_check_hostname returns 0 to accept and -1 to refuse; no connection is passed.
TEST(HostCheck, Table)
{
    httpdtest::Srv s;
    struct {
        const char *host;
        int ok;
    } cases[] = {
        {"", 0},          {"card", 0},           {"card.local", 0},     {"192.0.2.1", 0},   {"192.0.2.1:80", 0},
        {"300.1.1", -1},  {"1.2.3.4.5", -1},     {"a..b", -1},          {"-a.b", -1},       {"a.-b", -1},
        {"a_b", -1},      {"card:", 0},          {"card:8x", -1},       {":80", -1},        {"[fe80::1]:80", 0},
        {"[fe80::1", -1}, {"[fe80::1]x", -1},    {"[1:2:3:4:5:6:7:8:9]", -1}, {"[g::1]", -1}, {"a-1.b2", 0},
        {"9gag.com", 0},  {"x.1-2", 0},
    };
    // For example, 300.1.1 is refused, while 9gag.com, which starts with a digit but has letters,
    // is accepted. card: with an empty port passes, but card:8x does not.
    for (auto &c : cases) {
        buffer *b = buffer_init_string(c.host);
        // Streaming c.host names the failing host in the test output.
        EXPECT_EQ(request_check_hostname(s.srv, nullptr, b), c.ok) << c.host;
        buffer_free(b);
    }
}

// Space, 127 and 255 are refused while 128 and '~' are accepted, so the check is not a plain
// cutoff at the high bit.
TEST(RequestChars, ValidUriBytes)
{
    EXPECT_FALSE(request_uri_is_valid_char(' '));
    EXPECT_FALSE(request_uri_is_valid_char(127));
    EXPECT_FALSE(request_uri_is_valid_char(255));
    EXPECT_TRUE(request_uri_is_valid_char('~'));
    EXPECT_TRUE(request_uri_is_valid_char(128));
}

}  // namespace
