// The configuration language: a table of files with the values they give or
// the messages (with line numbers) they are refused with, and the evaluation
// of conditional blocks per connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "Web/httpd/configfile.h"
#include "httpd_test_util.h"

using httpdtest::str;

namespace {

// The value of an item in a readable form: text, number, or (k=>v, ...).
std::string show(const data_unset *du)
{
    if (du == nullptr) return "<none>";
    switch (du->type) {
    case TYPE_STRING: return str(reinterpret_cast<const data_string *>(du)->value);
    case TYPE_INTEGER: return std::to_string(reinterpret_cast<const data_integer *>(du)->value);
    // Arrays print as a parenthesised list. Items with an index key show only their value, others
    // show "key=>value", and nested arrays recurse.
    case TYPE_ARRAY: {
        const array *a = reinterpret_cast<const data_array *>(du)->value;
        std::string out = "(";
        for (size_t i = 0; i < a->used; ++i) {
            if (i) out += ", ";
            if (!a->data[i]->is_index_key) out += str(a->data[i]->key) + "=>";
            out += show(a->data[i]);
        }
        return out + ")";
    }
    // Any other type shows its numeric type, so a mismatch is still visible in the failure
    // message.
    default: return "<type " + std::to_string(du->type) + ">";
    }
}

// Element 0 of config_context is the global section. Only its value array is searched, so keys set
// only inside conditional blocks are not found. Variables are stored under a "var." prefix, as the
// cases' expected keys show.
std::string global(httpdtest::Srv &s, const char *key)
{
    data_config *g = reinterpret_cast<data_config *>(s.srv->config_context->data[0]);
    return show(array_get_element(g->value, key));
}

// One configuration case. ok is whether config_read returns 0. message is a piece of text the
// error log must contain. values pairs a global key with the text show() gives for it.
struct ConfigCase {
    const char *name;
    std::map<std::string, std::string> files;   // "main" is read; others lie beside it
    bool ok;
    const char *message;                         // in the error log, or nullptr
    std::vector<std::pair<std::string, std::string>> values;
};

// Prepended to most files. Without a document root the defaults stage fails, as
// DefaultsAndRefusedProcessKeys shows.
const char kRoot[] = "server.document-root = \"/\"\n";

// Worked results: "4 + 5" is 9, and adding a string and an integer joins the digits in either
// order. += on an unset name just sets it. In the keyed merge, the second "k" becomes an
// index-keyed item, giving "(k=>1, 2, j=>3)". Given mod_a and mod_staticfile, mod_indexfile is put
// first and mod_dirlisting last.
std::vector<ConfigCase> cases()
{
    std::string R = kRoot;
    return {
        {"variables", {{"main", R + "x = \"a\"\ny = x + \"b\"\nserver.tag = \"<\" + y + \">\"\n"}}, true, nullptr,
         {{"var.x", "a"}, {"server.tag", "<ab>"}}},
        {"integer and string", {{"main", R + "n = 4 + 5\ns = \"v\" + n\nt = n + \"w\"\n"}}, true, nullptr,
         {{"var.n", "9"}, {"var.s", "v9"}, {"var.t", "9w"}}},
        {"environment", {{"main", R + "server.tag = env.ZK_HTTPD_TEST_ENV\n"}}, true, nullptr,
         {{"server.tag", "from-env"}}},
        {"undefined environment", {{"main", R + "server.tag = env.ZK_HTTPD_NOT_SET\n"}}, false,
         "Undefined env variable: ZK_HTTPD_NOT_SET", {}},
        {"undefined variable", {{"main", R + "server.tag = nothing\n"}}, false,
         "Undefined config variable: var.nothing", {}},
        {"appending", {{"main", R + "a = \"x\"\na += \"y\"\nn = 1\nn += 2\nl = (\"a\")\nl += (\"b\", \"c\",)\nnew += \"z\"\n"}},
         true, nullptr, {{"var.a", "xy"}, {"var.n", "3"}, {"var.l", "(a, b, c)"}, {"var.new", "z"}}},
        {"keyed arrays merge", {{"main", R + "m = (\"k\" => \"1\")\nm += (\"k\" => \"2\", \"j\" => \"3\")\n"}}, true,
         nullptr, {{"var.m", "(k=>1, 2, j=>3)"}}},
        {"duplicate array key", {{"main", R + "m = (\"k\" => \"1\", \"k\" => \"2\")\n"}}, false,
         "Duplicate array-key: k", {}},
        {"merge mismatch", {{"main", R + "a = \"x\"\na += (\"y\")\n"}}, false, "data type mismatch, cannot merge", {}},
        {"includes", {{"main", R + "include \"inc.conf\"\ninclude \"empty.conf\"\n"},
                      {"inc.conf", "server.tag = \"included\"\n"},
                      {"empty.conf", ""}},
         true, nullptr, {{"server.tag", "included"}}},
        {"missing include", {{"main", R + "include \"nope.conf\"\n"}}, false, "opening configfile", {}},
        {"include of a command", {{"main", R + "include_shell \"cat inc.conf\"\n"}, {"inc.conf", "server.tag = \"shell\"\n"}},
         true, nullptr, {{"server.tag", "shell"}}},
        {"strings", {{"main", R + "server.tag = \"a\\\"b\\c\"\nx = \"two\nlines\"\n"}}, true, nullptr,
         {{"server.tag", "a\"b\\c"}, {"var.x", "two\nlines"}}},
        {"comments and crlf", {{"main", "# head\r\n\r\nserver.document-root = \"/\" # root\r\n\r\n\r\nserver.tag = \"t\"\r\n"}},
         true, nullptr, {{"server.tag", "t"}}},
        {"duplicate key", {{"main", R + "server.tag = \"a\"\nserver.tag = \"b\"\n"}}, false,
         "Duplicate config variable in conditional 0 global: server.tag", {}},
        {"same key in a block", {{"main", R + "server.tag = \"a\"\n$HTTP[\"url\"] == \"/x\" {\n  server.tag = \"b\"\n}\n"}},
         true, nullptr, {{"server.tag", "a"}}},
        {"env assignment", {{"main", R + "env.X = \"1\"\n"}}, false,
         "Setting env variable is not supported in conditional 0 global: env.X", {}},
        {"env append", {{"main", R + "env.X += \"1\"\n"}}, false, "Appending env variable is not supported", {}},
        {"match operator", {{"main", R + "$HTTP[\"url\"] =~ \"^/x\" {\n}\n"}}, false,
         "as you compiled without pcre support", {}},
        {"unknown field", {{"main", R + "$HTTP[\"nope\"] == \"x\" {\n}\n"}}, false, "error comp_key HTTP[\"nope\"]", {}},
        {"rvalue not a string", {{"main", R + "$HTTP[\"url\"] == 5 {\n}\n"}}, false, "rvalue must be string", {}},
        {"conditional inside global", {{"main", R + "global {\n$HTTP[\"url\"] == \"/\" {\n}\n}\n"}}, false,
         "Cannot use conditionals inside a global { ... } block", {}},
        {"global block", {{"main", R + "global {\n  server.tag = \"g\"\n}\n"}}, true, nullptr, {{"server.tag", "g"}}},
        {"global inside global", {{"main", R + "global {\n global {\n  server.tag = \"g\"\n }\n x = 1\n}\ny = 2\n"}}, true,
         nullptr, {{"server.tag", "g"}, {"var.x", "1"}, {"var.y", "2"}}},
        {"global inside a block inside global", {{"main", R + "$HTTP[\"url\"] == \"/a\" {\n global {\n  global {\n   a = 1\n  }\n "
                                                          "}\n}\nb = a + 1\n"}},
         true, nullptr, {{"var.a", "1"}, {"var.b", "2"}}},
        {"missing quote with its line", {{"main", R + "\n\nserver.tag = \"abc\n"}}, false,
         "line: 4 pos: 14 missing closing quote", {}},
        {"parser failure with its line", {{"main", R + "server.tag = \"a\"\nserver.tag = = \"x\"\n"}}, false,
         "line: 3 pos: 15 parser failed somehow near here: =", {}},
        {"exclamation outside a condition", {{"main", R + "a = !\n"}}, false, "unexpected exclamation-marks: !", {}},
        {"equals inside an array", {{"main", R + "a = (\"x\" = \"y\")\n"}}, false, "use => for assignments in arrays", {}},
        {"bad condition operator", {{"main", R + "$HTTP[\"url\"] = \"x\" {\n}\n"}}, false,
         "only =~ and == are allowed in the condition", {}},
        {"short from string", {{"main", R + "server.port = \"8080\"\nserver.max-request-size = \"100\"\n"}}, true, nullptr,
         {{"server.port", "8080"}}},
        {"short not a number", {{"main", R + "server.port = \"80x\"\n"}}, false, "got a string but expected a short:", {}},
        {"short out of range", {{"main", R + "server.max-keep-alive-idle = 70000\n"}}, false,
         "expected a short integer, range 0 ... 65535", {}},
        {"integer not a number", {{"main", R + "server.max-request-size = \"1k\"\n"}}, false,
         "got a string but expected an integer:", {}},
        {"boolean word", {{"main", R + "server.follow-symlink = \"yes\"\n"}}, false,
         "ERROR: unexpected value for key: server.follow-symlink yes (enable|disable)", {}},
        {"boolean type", {{"main", R + "server.follow-symlink = 1\n"}}, false, "ERROR: unexpected type for key:", {}},
        {"string type", {{"main", R + "server.tag = 5\n"}}, false, "should have been a string", {}},
        {"array of strings", {{"main", R + "mimetype.assign = ( 1 )\n"}}, false,
         "the key of an array can only be a string or a integer", {}},
        {"modules not an array", {{"main", R + "server.modules = \"mod_x\"\n"}}, false, "server.modules must be an array", {}},
        {"default modules", {{"main", R}}, true, nullptr,
         {{"server.modules", "(mod_indexfile, mod_dirlisting, mod_staticfile)"}}},
        {"completed modules", {{"main", R + "server.modules = ( \"mod_a\", \"mod_staticfile\" )\n"}}, true, nullptr,
         {{"server.modules", "(mod_indexfile, mod_a, mod_staticfile, mod_dirlisting)"}}},
        {"else on the same line", {{"main", R + "$HTTP[\"url\"] == \"/a\" {\n} else $HTTP[\"url\"] == \"/b\" {\n}\n"}}, true,
         nullptr, {}},
        {"nested too deep", {{"main", R + "a = " + std::string(200, '(') + "\n"}}, false, "parser failed somehow near here", {}},
        {"include loop", {{"main", R + "include \"loop.conf\"\n"}, {"loop.conf", "include \"loop.conf\"\n"}}, false, "includes nested too deeply", {}},
    };
}

// The fixture for the case table; each element of cases() becomes one test.
class ConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigTable, ValuesAndMessages)
{
    const ConfigCase &c = GetParam();
    // The environment case reads ZK_HTTPD_TEST_ENV, and the undefined case needs ZK_HTTPD_NOT_SET
    // absent, so both are set before every read.
    setenv("ZK_HTTPD_TEST_ENV", "from-env", 1);
    unsetenv("ZK_HTTPD_NOT_SET");
    httpdtest::Srv probe;   // a directory for the files
    // The other files are written into main's directory, where the include cases name them without
    // a path.
    for (auto &f : c.files)
        if (f.first != "main") zktest::WriteFile(probe.dir() + "/" + f.first, f.second);
    zktest::WriteFile(probe.dir() + "/main", c.files.at("main"));
    int rc = config_read(probe.srv, (probe.dir() + "/main").c_str());
    // On a mismatch the whole error log is printed with the failure.
    EXPECT_EQ(rc == 0, c.ok) << probe.log();
    if (c.message) {
        EXPECT_NE(probe.log().find(c.message), std::string::npos) << probe.log();
    }
    // Failing cases list no values, so this loop checks only cases that were read.
    for (auto &v : c.values) EXPECT_EQ(global(probe, v.first.c_str()), v.second) << v.first;
}

// Test names are made from the case names with every character that is not a letter or digit
// replaced by '_', since gtest accepts only those in parameter names.
INSTANTIATE_TEST_SUITE_P(Files, ConfigTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ConfigCase> &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return n;
                         });

// Each deprecated key is still read with rc 0. It sets config_deprecated and logs the key together
// with its replacement hint.
TEST(ConfigKeys, DeprecatedKeysWithTheirHints)
{
    const char *cases[][2] = {
        {"server.host", "use server.bind instead"},
        {"server.docroot", "use server.document-root instead"},
        {"server.virtual-root", "load mod_simple_vhost and use simple-vhost.server-root instead"},
        {"server.virtual-default-host", "load mod_simple_vhost and use simple-vhost.default-host instead"},
        {"server.virtual-docroot", "load mod_simple_vhost and use simple-vhost.document-root instead"},
        {"server.userid", "use server.username instead"},
        {"server.groupid", "use server.groupname instead"},
        {"server.use-keep-alive", "use server.max-keep-alive-requests = 0 instead"},
        {"server.force-lower-case-files", "use server.force-lowercase-filenames instead"},
    };
    for (auto &c : cases) {
        httpdtest::Srv s(std::string(kRoot) + c[0] + " = \"x\"\n");
        EXPECT_EQ(s.readRc, 0);
        EXPECT_EQ(s.srv->config_deprecated, 1);
        EXPECT_NE(s.log().find(std::string("ERROR: found deprecated key: ") + c[0] + " - " + c[1]), std::string::npos)
            << s.log();
    }
}

TEST(ConfigKeys, DefaultsAndRefusedProcessKeys)
{
    // Only the document root is set, so every value below is a built-in default.
    httpdtest::Srv s(kRoot);
    ASSERT_EQ(s.defaultsRc, 0);
    specific_config *g = s.srv->config_storage[0];
    EXPECT_EQ(s.srv->srvconf.port, 80);
    EXPECT_EQ(g->max_keep_alive_requests, 16);
    EXPECT_EQ(g->max_keep_alive_idle, 5);
    EXPECT_EQ(g->max_read_idle, 60);
    EXPECT_EQ(g->max_write_idle, 360);
    EXPECT_EQ(s.srv->srvconf.reject_expect_100_with_417, 1);
    EXPECT_EQ(s.srv->event_handler, 3);   // linux-sysepoll

    // These process keys are read without error (rc 0) but refused at the defaults stage with -1.
    for (const char *key : {"server.username = \"nobody\"", "server.groupname = \"nogroup\"", "server.chroot = \"/\"",
                            "server.max-worker = 4", "server.core-files = \"enable\""}) {
        httpdtest::Srv r(std::string(kRoot) + key + "\n");
        EXPECT_EQ(r.readRc, 0);
        EXPECT_EQ(r.defaultsRc, -1) << key;
        EXPECT_NE(r.log().find("is refused"), std::string::npos) << key;
    }
    // Without a document root the defaults stage fails.
    httpdtest::Srv none("server.tag = \"x\"\n");
    EXPECT_EQ(none.defaultsRc, -1);
    EXPECT_NE(none.log().find("a default document-root has to be set"), std::string::npos);
    httpdtest::Srv h(std::string(kRoot) + "server.event-handler = \"epoll\"\n");
    EXPECT_NE(h.log().find("the selected event-handler in unknown or not supported: epoll"), std::string::npos);
    // An unsupported stat-cache engine already fails config_read itself, unlike the refused keys
    // above.
    httpdtest::Srv c(std::string(kRoot) + "server.stat-cache-engine = \"fam\"\n");
    EXPECT_EQ(c.readRc, -1);
    EXPECT_NE(c.log().find("server.stat-cache-engine can be one of"), std::string::npos);
}

// ---- conditions ----

struct CondFixture {
    httpdtest::Srv s;
    httpdtest::Con k;
    // A listening socket on port 8080 is attached to the connection; a host condition carrying a
    // port is compared against it.
    server_socket sock;
    CondFixture(const std::string &conf) : s(conf), k(s.srv)
    {
        memset(&sock, 0, sizeof sock);
        sock.addr.ipv4.sin_family = AF_INET;
        sock.addr.ipv4.sin_port = htons(8080);
        sock.srv_token = buffer_init_string("0.0.0.0:8080");
        k.con->srv_socket = &sock;
    }
    ~CondFixture() { buffer_free(sock.srv_token); }
    // Sets the request's host, path and remote address, the last as both text and binary. The
    // condition cache is reset because the same connection is reused across calls. The global
    // settings are applied, then each comp key is patched in turn, and the resulting server.tag is
    // returned.
    std::string tagFor(const char *host, const char *url, const char *ip)
    {
        connection *con = k.con;
        buffer_copy_string(con->uri.authority, host);
        buffer_copy_string(con->uri.path, url);
        buffer_copy_string(con->dst_addr_buf, ip);
        con->dst_addr.ipv4.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &con->dst_addr.ipv4.sin_addr);
        config_cond_cache_reset(s.srv, con);
        config_setup_connection(s.srv, con);
        for (int comp = COMP_SERVER_SOCKET; comp < COMP_LAST_ELEMENT; ++comp)
            config_patch_connection(s.srv, con, static_cast<comp_key_t>(comp));
        return str(con->conf.server_tag);
    }
};

TEST(ConfigConditions, ElseChainsNestingPortsAndNetmasks)
{
    CondFixture f(std::string(kRoot) +
                  "server.tag = \"none\"\n"
                  "$HTTP[\"host\"] == \"a\" {\n  server.tag = \"A\"\n}\n"
                  "else $HTTP[\"host\"] == \"b\" {\n  server.tag = \"B\"\n"
                  "  $HTTP[\"url\"] == \"/deep\" {\n    server.tag = \"B-deep\"\n  }\n}\n"
                  "else $HTTP[\"host\"] != \"c\" {\n  server.tag = \"not-c\"\n}\n"
                  "$HTTP[\"host\"] == \"card:8080\" {\n  server.tag = \"port\"\n}\n"
                  "$HTTP[\"remoteip\"] == \"10.0.0.0/8\" {\n  server.tag = \"ten\"\n}\n"
                  "$HTTP[\"remoteip\"] == \"10.0.0.0/\" {\n  server.tag = \"never\"\n}\n");
    ASSERT_EQ(f.s.readRc, 0) << f.s.log();
    // Eight contexts: the global one plus the seven conditional blocks, counting the nested
    // "/deep" block.
    EXPECT_EQ(f.s.srv->config_context->used, 8u);
    EXPECT_EQ(f.tagFor("a", "/", "192.0.2.1"), "A");
    EXPECT_EQ(f.tagFor("b", "/", "192.0.2.1"), "B");
    EXPECT_EQ(f.tagFor("b", "/deep", "192.0.2.1"), "B-deep");
    // "c" passes neither of the first two branches and fails the "!= c" branch, so the global tag
    // stays.
    EXPECT_EQ(f.tagFor("c", "/", "192.0.2.1"), "none");
    EXPECT_EQ(f.tagFor("d", "/", "192.0.2.1"), "not-c");
    // The configured port is that of the socket the request came in on.
    EXPECT_EQ(f.tagFor("card", "/", "192.0.2.1"), "port");
    // The host with its port matches the same condition directly.
    EXPECT_EQ(f.tagFor("card:8080", "/", "192.0.2.1"), "port");
    EXPECT_EQ(f.tagFor("c", "/", "10.1.2.3"), "ten");
    EXPECT_EQ(f.tagFor("c", "/", "11.0.0.1"), "none");
    EXPECT_NE(f.s.log().find("ERROR: no number after /"), std::string::npos);
}

}  // namespace
