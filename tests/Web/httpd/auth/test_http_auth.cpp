// The server's authentication back-ends: user files, password hashes written
// by htpasswd and openssl, the Basic and Digest checks, nonces and the
// "require" rules. Digest answers are computed with coreutils' md5sum, so
// that the check is never measured against its own MD5.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../httpd_test_util.h"
#include "Web/httpd/http_auth.h"
#include "Web/httpd/keyvalue.h"

namespace {

// Standard Base64 with "=" padding: each group of up to three bytes becomes four characters, e.g.
// "a" (0x61) gives v 0x610000, indices 24 and 16 ("YQ") and then "==".
std::string b64(const std::string &in)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Bytes go through unsigned char so values of 0x80 and above are not sign-extended into
        // the upper bits.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

// Hex MD5 by coreutils.
std::string md5sum(const std::string &text)
{
    // The counter gives each call its own input file under the test root, so no earlier input is
    // overwritten.
    static int n = 0;
    std::string f = zktest::Root() + "/md5-in-" + std::to_string(++n);
    zktest::WriteFile(f, text);
    std::string out;
    zktest::Run("md5sum < '" + f + "'", &out);
    // md5sum prints the 32 hex digits followed by the file marker, so only the first 32 characters
    // are kept.
    return out.substr(0, 32);
}

// Builds the expected Digest answer: HA2 is MD5 of "method:uri"; with no qop the answer is MD5 of
// "HA1:nonce:HA2", otherwise nc, cnonce and qop are put between nonce and HA2.
std::string digestResponse(const std::string &ha1, const std::string &nonce, const std::string &nc,
                           const std::string &cnonce, const std::string &qop, const std::string &method,
                           const std::string &uri)
{
    std::string ha2 = md5sum(method + ":" + uri);
    if (qop.empty()) return md5sum(ha1 + ":" + nonce + ":" + ha2);
    return md5sum(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

class Auth : public ::testing::Test {
protected:
    // `s` is declared before `c`, so the server exists when the connection is built from it.
    Auth() : c(s.srv), con(c.con)
    {
        p = static_cast<mod_auth_plugin_data *>(calloc(1, sizeof(mod_auth_plugin_data)));
        p->auth_user = buffer_init();
        p->tmp_buf = buffer_init();
        p->conf.auth_plain_userfile = buffer_init();
        p->conf.auth_htpasswd_userfile = buffer_init();
        p->conf.auth_htdigest_userfile = buffer_init();
        req = array_init();
        setReq("basic", "Card realm", "valid-user");
        // The Digest uri field in these tests carries the query string, so it matches the original
        // request URI rather than the bare path.
        buffer_copy_string(con->request.orig_uri, "/p/x?y=1");
        buffer_copy_string(con->uri.path, "/p/x");
        con->request.http_method = HTTP_METHOD_GET;
        con->dst_addr.ipv4.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &con->dst_addr.ipv4.sin_addr);
    }
    ~Auth() override
    {
        array_free(req);
        buffer_free(p->auth_user);
        buffer_free(p->tmp_buf);
        buffer_free(p->conf.auth_plain_userfile);
        buffer_free(p->conf.auth_htpasswd_userfile);
        buffer_free(p->conf.auth_htdigest_userfile);
        free(p);
    }

    // Replaces the whole rule table; a null `require` leaves the key out, which the rule tests
    // show refuses every user.
    void setReq(const char *method, const char *realm, const char *require)
    {
        array_reset(req);
        array_set_key_value(req, CONST_STR_LEN("method"), method, strlen(method));
        array_set_key_value(req, CONST_STR_LEN("realm"), realm, strlen(realm));
        if (require) array_set_key_value(req, CONST_STR_LEN("require"), require, strlen(require));
    }
    // Writes `text` as the user file of `backend` and selects that back-end.
    void users(auth_backend_t backend, const std::string &text)
    {
        // Each call writes a new file, so a test can switch back-ends or contents midway without
        // touching an earlier file.
        static int n = 0;
        std::string f = s.dir() + "/users" + std::to_string(++n);
        zktest::WriteFile(f, text);
        p->conf.auth_backend = backend;
        // Any back-end other than htdigest and htpasswd gets its file through the plain setting.
        buffer *b = backend == AUTH_BACKEND_HTDIGEST   ? p->conf.auth_htdigest_userfile
                    : backend == AUTH_BACKEND_HTPASSWD ? p->conf.auth_htpasswd_userfile
                                                       : p->conf.auth_plain_userfile;
        buffer_copy_string(b, f.c_str());
    }
    int basic(const std::string &cred)
    {
        // Cleared first so that a refused check shows an empty user name rather than one left by
        // an earlier case.
        buffer_reset(p->auth_user);
        return http_auth_basic_check(s.srv, con, p, req, b64(cred).c_str());
    }
    std::string password(const std::string &user, const std::string &realm, int *rc)
    {
        // Wraps http_auth_get_password with fresh buffers and returns the found text; the check's
        // return code comes back through `rc`.
        buffer *u = buffer_init_string(user.c_str()), *r = buffer_init_string(realm.c_str()), *pw = buffer_init();
        *rc = http_auth_get_password(s.srv, p, u, r, pw);
        std::string out = httpdtest::str(pw);
        buffer_free(u);
        buffer_free(r);
        buffer_free(pw);
        return out;
    }
    std::string nonce()
    {
        // Room for the 32 hex digits plus the terminating NUL.
        char n[33];
        EXPECT_EQ(http_auth_digest_generate_nonce(s.srv, p, con->uri.path, n), 0);
        return n;
    }
    int digest(const std::string &header)
    {
        buffer_reset(p->auth_user);
        return http_auth_digest_check(s.srv, con, p, req, header.c_str());
    }

    httpdtest::Srv s;
    httpdtest::Con c;
    connection *con;
    mod_auth_plugin_data *p;
    array *req;
};

// ---- pieces ----

TEST(AuthPieces, Base64DecodesTheStandardAlphabetOnly)
{
    // Unpadded input such as "YQ" is accepted and empty input decodes to nothing with success; a
    // lone character, extra or inner padding, data after padding, blanks, a newline and the
    // URL-safe characters are all refused.
    struct {
        const char *in;
        int rc;
        std::string out;
    } cases[] = {
        {"dXNlcjpwYXNz", 0, "user:pass"},
        {"YQ==", 0, "a"},
        {"YQ", 0, "a"},
        {"YWI=", 0, "ab"},
        {"+/+/", 0, "\xfb\xff\xbf"},
        {"AA==", 0, std::string("\0", 1)},
        {"", 0, ""},
        {"Y", -1, ""},
        {"YQ===", -1, ""},
        {"Y=Q=", -1, ""},
        {"YQ=a", -1, ""},
        {"dXNl cjpw", -1, ""},
        {"dXNlcjpwYXNz\n", -1, ""},
        {"-_-_", -1, ""},   // the URL-safe alphabet is not Basic's
    };
    for (const auto &t : cases) {
        buffer *b = buffer_init();
        EXPECT_EQ(base64_decode(b, t.in, strlen(t.in)), t.rc) << t.in;
        if (t.rc == 0) {
            EXPECT_EQ(httpdtest::str(b), t.out) << t.in;
        }
        buffer_free(b);
    }
}

// Each case is encoded twice: once with the bare salt and once with the whole stored hash passed
// as the salt, and both must give the same hash.
TEST(AuthPieces, Apr1MatchesOpenssl)
{
    // Written by `openssl passwd -apr1 -salt SALT PASSWORD`.
    struct {
        std::string pw, salt, hash;
    } cases[] = {
        {"", "abc", "$apr1$abc$BfqKdn9xFDWJPa3kcp/PH0"},
        {"a", "12345678", "$apr1$12345678$68ZQVfPkWX/wcXr/41VxQ."},
        {"secret", "abc", "$apr1$abc$PZF73YJz5hJ9yyI.7OP.R."},
        {"secret", "./Az9", "$apr1$./Az9$.t3eriDtMdTS3cBZZdp/z1"},
        {"pa:ss word", "12345678", "$apr1$12345678$LefwBgYiChLGRle9kxAIf1"},
        {"0123456789abcdefghijklmnopqrstuvwxyz0123", "abc", "$apr1$abc$iETx/5NzDoNkTF0cNYed0/"},
        {"0123456789abcdefghijklmnopqrstuvwxyz0123", "./Az9", "$apr1$./Az9$Eo.P0t.oQfGZ.2Z4mk4At/"},
    };
    for (const auto &t : cases) {
        buffer *out = buffer_init();
        apr_md5_encode(t.pw.data(), t.pw.size(), t.salt.data(), t.salt.size(), out);
        EXPECT_EQ(httpdtest::str(out), t.hash) << t.pw;
        // The stored hash itself serves as the salt: prefix and hash part are skipped.
        apr_md5_encode(t.pw.data(), t.pw.size(), t.hash.data(), t.hash.size(), out);
        EXPECT_EQ(httpdtest::str(out), t.hash) << t.pw;
        buffer_free(out);
    }
    // A salt longer than 8 characters is cut to 8.
    buffer *out = buffer_init();
    // Only the first 8 characters of the 11-character salt are used, so the result carries
    // "12345678" as its salt.
    apr_md5_encode("secret", 6, "12345678901", 11, out);
    EXPECT_EQ(httpdtest::str(out), "$apr1$12345678$0lqb/6VUFP8JY/s/jTrIk0");
    buffer_free(out);
}

TEST(AuthPieces, To64AndCvtHex)
{
    char s[5] = {};
    // to64 writes `n` characters of 6 bits each, lowest bits first, from the alphabet
    // "./0-9A-Za-z": 64 gives low bits 0 ('.') then 1 ('/'), and 12 | 37 << 6 gives index 12 ('A')
    // then 37 ('Z').
    to64(s, 0, 2);
    EXPECT_STREQ(s, "..");
    to64(s, 64, 2);
    EXPECT_STREQ(s, "./");
    to64(s, 0xFFFFFF, 4);
    EXPECT_STREQ(s, "zzzz");
    char t[3] = {};
    to64(t, 12 | (37 << 6), 2);
    EXPECT_STREQ(t, "AZ");

    char hex[33];
    unsigned char bin[16];
    // i * 17 yields the bytes 0x00, 0x11 ... 0xff, so the expected hex string can be read off
    // directly.
    for (int i = 0; i < 16; ++i) bin[i] = static_cast<unsigned char>(i * 17);
    CvtHex(bin, hex);
    EXPECT_STREQ(hex, "00112233445566778899aabbccddeeff");
    li_MD5_CTX ctx;
    li_MD5_Init(&ctx);
    li_MD5_Update(&ctx, "abc", 3);
    li_MD5_Final(bin, &ctx);
    CvtHex(bin, hex);
    // The built-in MD5 is checked against coreutils rather than against itself.
    EXPECT_EQ(std::string(hex), md5sum("abc"));
}

TEST(AuthPieces, ConstantTimeEqualityByValueAndLength)
{
    struct {
        std::string a, b;
        int equal;
    } cases[] = {
        {"abc", "abc", 1},  {"abc", "abd", 0}, {"abc", "Abc", 0}, {"abc", "ab", 0},
        {"ab", "abc", 0},   {"", "", 1},       {"", "a", 0},      {std::string("a\0b", 3), std::string("a\0c", 3), 0},
        {std::string("a\0b", 3), std::string("a\0b", 3), 1},      {std::string("a\0", 2), "a", 0},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(http_auth_const_time_equal(t.a.data(), t.a.size(), t.b.data(), t.b.size()), t.equal) << t.a;
        EXPECT_EQ(http_auth_const_time_equal(t.b.data(), t.b.size(), t.a.data(), t.a.size()), t.equal) << t.a;
    }
}

// ---- user files ----

TEST_F(Auth, PlainFileFindsTheFirstExactUserAndKeepsColonsInPasswords)
{
    // The first line with the exact user name wins (alice's second entry is ignored), the password
    // is everything after the first colon, an empty password still succeeds, and a last line
    // without a newline is still read.
    users(AUTH_BACKEND_PLAIN, "alice:secret\nbob:pa:ss word\ncarol:\nalice:second\nlast:no-newline");
    int rc;
    EXPECT_EQ(password("alice", "", &rc), "secret");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(password("bob", "", &rc), "pa:ss word");
    EXPECT_EQ(password("carol", "", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(password("last", "", &rc), "no-newline");
    // A prefix of a user name, a whole "user:password" line or an empty name finds nothing.
    password("ali", "", &rc);
    EXPECT_EQ(rc, -1);
    password("alice:secret", "", &rc);
    EXPECT_EQ(rc, -1);
    password("", "", &rc);
    EXPECT_EQ(rc, -1);
}

TEST_F(Auth, HtdigestFileMatchesUserAndRealm)
{
    // An entry matches only when both user and realm match exactly, so bob has a different hash in
    // each realm and "Card" finds nothing.
    users(AUTH_BACKEND_HTDIGEST, "bob:Other:11111111111111111111111111111111\n"
                                 "bob:Card realm:22222222222222222222222222222222\n"
                                 "amy:a:b:c:33333333333333333333333333333333\n");
    int rc;
    EXPECT_EQ(password("bob", "Card realm", &rc), "22222222222222222222222222222222");
    EXPECT_EQ(password("bob", "Other", &rc), "11111111111111111111111111111111");
    password("bob", "Card", &rc);
    EXPECT_EQ(rc, -1);
    // The hash is after the last ":", so a realm may hold ":".
    EXPECT_EQ(password("amy", "a:b:c", &rc), "33333333333333333333333333333333");
}

TEST_F(Auth, BrokenLineEndsTheScanAndMissingFilesAreLogged)
{
    // A line without a colon stops the scan, so bob, listed after it, is never found.
    users(AUTH_BACKEND_PLAIN, "alice:secret\nbroken\nbob:x\n");
    int rc;
    EXPECT_EQ(password("alice", "", &rc), "secret");
    password("bob", "", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(s.log().find("parsed error in"), std::string::npos);
    EXPECT_NE(s.log().find("expected 'username:hashed password'"), std::string::npos);

    // An htdigest line with a single colon lacks the realm and is refused.
    users(AUTH_BACKEND_HTDIGEST, "bob:22222222222222222222222222222222\n");
    password("bob", "Card realm", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(s.log().find("expected 'username:realm:hashed password'"), std::string::npos);

    // A missing file is logged with the kind of file that was being opened.
    buffer_copy_string(p->conf.auth_htdigest_userfile, (s.dir() + "/absent").c_str());
    password("bob", "Card realm", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(s.log().find("opening digest-userfile"), std::string::npos);
    p->conf.auth_backend = AUTH_BACKEND_PLAIN;
    buffer_copy_string(p->conf.auth_plain_userfile, (s.dir() + "/absent").c_str());
    password("bob", "", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(s.log().find("opening plain-userfile"), std::string::npos);

    // No file configured, and the back-end this build lacks.
    buffer_reset(p->conf.auth_plain_userfile);
    password("bob", "", &rc);
    EXPECT_EQ(rc, -1);
    p->conf.auth_backend = AUTH_BACKEND_LDAP;
    password("bob", "", &rc);
    EXPECT_EQ(rc, -1);
}

// ---- Basic ----

TEST_F(Auth, BasicPlain)
{
    users(AUTH_BACKEND_PLAIN, "alice:secret\nbob:pa:ss word\neve:\n");
    struct {
        std::string cred;
        int ok;
        const char *log;
    } cases[] = {
        {"alice:secret", 1, nullptr},
        {"bob:pa:ss word", 1, nullptr},
        {"eve:", 1, nullptr},
        {"alice:wrong", 0, "password doesn't match for /p/x username: alice, IP: 127.0.0.1"},
        {"alice:secre", 0, "password doesn't match"},
        {"alice:secretX", 0, "password doesn't match"},
        {"alice:Secret", 0, "password doesn't match"},
        {"bob:pa", 0, "password doesn't match"},
        {"dave:secret", 0, "get_password failed, IP: 127.0.0.1"},
        {"alicesecret", 0, ": is missing in alicesecret"},
        {std::string("alice:secret\0x", 14), 0, "NUL"},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(basic(t.cred), t.ok) << t.cred;
        if (t.ok) {
            // On success the admitted user name is the part of the credentials before the first
            // colon.
            EXPECT_EQ(httpdtest::str(p->auth_user), t.cred.substr(0, t.cred.find(':')));
        }
        if (t.log) {
            EXPECT_NE(s.log().find(t.log), std::string::npos) << t.log;
        }
    }
    // The text is passed without encoding, so decoding fails, the check returns 0 and no user name
    // is set.
    EXPECT_EQ(http_auth_basic_check(s.srv, con, p, req, "not base64!"), 0);
    EXPECT_NE(s.log().find("decodeing base64-string failed"), std::string::npos);
    EXPECT_EQ(httpdtest::str(p->auth_user), "");

    // With no back-end selected even correct credentials are refused.
    p->conf.auth_backend = AUTH_BACKEND_UNSET;
    EXPECT_EQ(basic("alice:secret"), 0);
    EXPECT_NE(s.log().find("auth.backend is not set"), std::string::npos);
}

TEST_F(Auth, BasicHtpasswdAcceptsTheHashesOfHtpasswdAndOpenssl)
{
    // Each written for the password "secret" (mallory's for "pa:ss word") by
    // htpasswd -m/-d/-s/-B/-2/-5 and openssl passwd -apr1/-1/-5/-6.
    users(AUTH_BACKEND_HTPASSWD,
          "apr:$apr1$CWrsqzVB$kBPDciMiKdqslBAupTqiM1\n"
          "des:nFRR6QmBtxhHo\n"
          "mallory:{SHA}wLRj6V1KMJOvfvMeovciA0CKWSg=\n"
          "bcrypt:$2y$05$j9AOyqTVZnwZkyzhqaVKf.SR7wzJuyTnULRtdIt.6fNPrZAK19MYK\n"
          "sha256:$5$JY7.aIpiWOCzbnwf$2tJanrG18Z3/KFdu4vqd3puhNSAir1BaLzQ5kI0N1X0\n"
          "sha512:$6$2fEGZ.7PjnO6QonC$8f9yYrdAfDh2KDbsN6o.9Pr5/e0zpnVXsh6L8LQuQvDKpz26Hcmek0MvOf4DksuTExatTTLXM0oNQS/"
          "IZfMRX.\n"
          "sslapr:$apr1$abc$PZF73YJz5hJ9yyI.7OP.R.\n"
          "ssl1:$1$znNyAOmB$xVfYEq2WymhTp192JVojt/\n"
          "ssl5:$5$22erT9F0GhUDAUmg$cQA0.dFu8Aw2D3tqNwsSqMkZTc6TtRzEsja4LtqKvW9\n"
          "ssl6:$6$X9slc1ZlgvEvHuyS$6SC0JLBHeew9Biwv3.FX6IldegeQcZ5CSFeR5SY661Lh2k437YxiasvXg0YkdEQOsME9UO1tyWB590temXDCV/\n"
          "empty:\n"
          "short:ab\n"
          "plain:secret\n");
    // Every hash scheme must admit "secret" and refuse a change of letter case and an empty
    // password.
    for (const char *user : {"apr", "des", "bcrypt", "sha256", "sha512", "sslapr", "ssl1", "ssl5", "ssl6"}) {
        EXPECT_EQ(basic(std::string(user) + ":secret"), 1) << user;
        EXPECT_EQ(basic(std::string(user) + ":secreT"), 0) << user;
        EXPECT_EQ(basic(std::string(user) + ":"), 0) << user;
    }
    // Credentials are split at their first colon, so mallory's stored password keeps its colon and
    // a shortened one is refused.
    EXPECT_EQ(basic("mallory:pa:ss word"), 1);
    EXPECT_EQ(basic("mallory:pa:ss"), 0);
    // Nothing that is not a hash admits anyone: an empty or short entry, or a
    // password stored in the clear.
    EXPECT_EQ(basic("empty:"), 0);
    EXPECT_EQ(basic("short:ab"), 0);
    EXPECT_EQ(basic("plain:secret"), 0);
}

TEST_F(Auth, BasicHtdigestUsesThePathsRealm)
{
    // Written by htdigest for "secret" in "Card realm".
    users(AUTH_BACKEND_HTDIGEST, "bob:Card realm:fe60b7ce07678f4577f922c068709fb6\n");
    // Basic checks against an htdigest file take the realm from the path's rule, so changing that
    // realm to one absent from the file refuses the right password.
    EXPECT_EQ(basic("bob:secret"), 1);
    EXPECT_EQ(basic("bob:Secret"), 0);
    setReq("basic", "Other realm", "valid-user");
    EXPECT_EQ(basic("bob:secret"), 0);
}

TEST_F(Auth, BasicAppliesTheRules)
{
    users(AUTH_BACKEND_PLAIN, "alice:secret\nbob:other\n");
    setReq("basic", "Card realm", "user=bob");
    // The rules are applied after the password check; a refused rule leaves the user name empty,
    // and a path with no "require" key refuses even valid credentials.
    EXPECT_EQ(basic("alice:secret"), 0);
    EXPECT_NE(s.log().find("rules didn't match"), std::string::npos);
    EXPECT_EQ(httpdtest::str(p->auth_user), "");
    EXPECT_EQ(basic("bob:other"), 1);
    setReq("basic", "Card realm", nullptr);
    EXPECT_EQ(basic("bob:other"), 0);
}

// ---- rules ----

TEST_F(Auth, RequireRules)
{
    struct {
        const char *require, *user;
        int rc;
        const char *log;
    } cases[] = {
        {"valid-user", "anyone", 0, nullptr},
        {"user=a|user=b", "a", 0, nullptr},
        {"user=a|user=b", "b", 0, nullptr},
        {"user=a|user=b", "c", -1, "nothing matched"},
        {"user=a|user=b", "ab", -1, "nothing matched"},
        {"user=a|user=b", "", -1, "nothing matched"},
        {" user = a | user=b ", "a", 0, nullptr},
        {"valid-user|user=a", "a", -1, "valid-user cannot be combined with other require rules"},
        {"user=a|valid-user", "a", -1, "valid-user cannot be combined with other require rules"},
        {"user", "user", -1, "parsing the 'require' section in 'auth.require' failed: a = is missing"},
        {"", "a", -1, "a = is missing"},
        {"user=a||user=b", "a", -1, "a = is missing"},
        {"group=staff", "a", -1, "(not implemented)"},
        {"host=192.0.2.1|user=a", "a", 0, "(not implemented)"},
        {"role=a", "a", -1, "unknown key"},
        {"user=a|role=x", "a", -1, "unknown key"},
    };
    for (const auto &t : cases) {
        setReq("basic", "r", t.require);
        EXPECT_EQ(http_auth_match_rules(s.srv, req, t.user, nullptr, nullptr), t.rc) << t.require << " " << t.user;
        if (t.log) {
            EXPECT_NE(s.log().find(t.log), std::string::npos) << t.log;
        }
    }
    setReq("basic", "r", nullptr);
    EXPECT_EQ(http_auth_match_rules(s.srv, req, "a", nullptr, nullptr), -1);
}

// ---- Digest ----

class Digest : public Auth {
protected:
    // bob has one password per realm, and the path's realm is "Card realm", so only the second
    // entry should ever admit him here.
    Digest()
    {
        // "secret" for bob in "Card realm"; bob also has "other" in "Other".
        users(AUTH_BACKEND_HTDIGEST, "bob:Other:" + md5sum("bob:Other:other") +
                                         "\nbob:Card realm:fe60b7ce07678f4577f922c068709fb6\n");
        setReq("digest", "Card realm", "valid-user");
        ha1 = md5sum("bob:Card realm:secret");
    }
    // Builds a qop=auth header with fixed nc and cnonce; `extra` is appended after the response
    // field, and the default uri carries the query string.
    std::string header(const std::string &n, const std::string &response, const std::string &extra = "",
                       const std::string &uri = "/p/x?y=1")
    {
        return "username=\"bob\", realm=\"Card realm\", nonce=\"" + n + "\", uri=\"" + uri +
               "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + response + "\"" + extra;
    }
    // The correct answer for nonce `n` and HA1 `h1` for a GET of the default uri.
    std::string good(const std::string &n, const std::string &h1)
    {
        return digestResponse(h1, n, "00000001", "0a4f113b", "auth", "GET", "/p/x?y=1");
    }
    std::string ha1;
};

TEST_F(Digest, AcceptsCorrectAnswersFromHtdigestAndPlainFiles)
{
    std::string n = nonce();
    // A nonce is 32 lower-case hex digits; the same nonce is accepted by every check in this test,
    // so one use does not spend it.
    EXPECT_EQ(n.size(), 32u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
    p->conf.auth_debug = 1;
    EXPECT_EQ(digest(header(n, good(n, ha1))), 1);
    EXPECT_EQ(httpdtest::str(p->auth_user), "bob");
    EXPECT_NE(s.log().find("digest: auth ok"), std::string::npos);

    // Without qop, with bare values and blanks around the fields.
    std::string plain = digestResponse(ha1, n, "", "", "", "GET", "/p/x?y=1");
    // Without qop only HA1, nonce and HA2 enter the answer; bare values and blanks around fields
    // are accepted.
    EXPECT_EQ(digest("  username=bob ,realm=\"Card realm\",nonce=" + n + ",  uri=\"/p/x?y=1\",response=" + plain), 1);

    // MD5-sess: HA1 takes in the nonce and the client's nonce.
    std::string sess = md5sum(ha1 + ":" + n + ":0a4f113b");
    EXPECT_EQ(digest(header(n, good(n, sess), ", algorithm=MD5-sess")), 1);

    // The plain back-end makes HA1 from the stored password.
    users(AUTH_BACKEND_PLAIN, "bob:pa:ss\n");
    // With the plain back-end HA1 is built from user, path realm and stored password, colons kept.
    std::string h1 = md5sum("bob:Card realm:pa:ss");
    EXPECT_EQ(digest(header(n, good(n, h1))), 1);

    // HEAD answers are computed with their own method.
    con->request.http_method = HTTP_METHOD_HEAD;
    EXPECT_EQ(digest(header(n, good(n, h1))), 0);
    EXPECT_EQ(digest(header(n, digestResponse(h1, n, "00000001", "0a4f113b", "auth", "HEAD", "/p/x?y=1"))), 1);
}

TEST_F(Digest, RefusesWrongAnswers)
{
    std::string n = nonce();
    std::string right = good(n, ha1);
    std::string upper = right;
    // Upper-case hex is refused, so the answer is compared byte for byte rather than as a number.
    for (char &ch : upper) ch = static_cast<char>(toupper(ch));
    struct {
        std::string header;
        const char *log;
    } cases[] = {
        {header(n, upper), "digest: auth failed for bob: wrong password, IP: 127.0.0.1"},
        {header(n, good(n, md5sum("bob:Card realm:Secret"))), "wrong password"},
        {header(n, right.substr(0, 31)), "wrong password"},
        {header(n, right + "0"), "wrong password"},
        {header(n, good(n, md5sum("bob:Card realm:secret"))).replace(10, 3, "eve"), "get_password failed"},
        // bob's right answer for the other realm of the file: the path's realm decides.
        {"username=\"bob\", realm=\"Other\", nonce=\"" + n +
             "\", uri=\"/p/x?y=1\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" +
             good(n, md5sum("bob:Other:other")) + "\"",
         "wrong realm"},
        // A nonce the server never gave out.
        {header("0123456789abcdef0123456789abcdef", good("0123456789abcdef0123456789abcdef", ha1)),
         "stale or unknown nonce"},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(digest(t.header), 0) << t.header;
        EXPECT_EQ(httpdtest::str(p->auth_user), "");
        EXPECT_NE(s.log().find(t.log), std::string::npos) << t.log;
    }
    // A correct answer is still refused when the path's rule does not admit the user.
    setReq("digest", "Card realm", "user=alice");
    EXPECT_EQ(digest(header(n, right)), 0);
    EXPECT_NE(s.log().find("rules didn't match"), std::string::npos);
}

TEST_F(Digest, NoncesGrowStaleOnTheServersClock)
{
    time_t t0 = s.srv->cur_ts;
    std::string n = nonce();
    std::string answer = header(n, good(n, ha1));
    // The lifetime is measured on the server's cur_ts, not the wall clock: a nonce is still good
    // exactly kAuthNonceLifetime seconds after issue and stale one second later.
    s.srv->cur_ts = t0 + kAuthNonceLifetime;
    EXPECT_EQ(digest(answer), 1);
    s.srv->cur_ts = t0 + kAuthNonceLifetime + 1;
    EXPECT_EQ(digest(answer), 0);
    EXPECT_NE(s.log().find("stale or unknown nonce"), std::string::npos);
    // A fresh nonce works at the later time.
    std::string m = nonce();
    EXPECT_NE(m, n);
    EXPECT_EQ(digest(header(m, good(m, ha1))), 1);
}

TEST_F(Digest, OnlyTheNewestNoncesAreKept)
{
    std::string first = nonce();
    std::string second = nonce();
    // This issues kAuthNonceMax + 1 nonces in all, so only the oldest falls out of the kept set
    // while the second is still among the newest.
    for (size_t i = 0; i + 1 < kAuthNonceMax; ++i) nonce();
    EXPECT_EQ(digest(header(first, good(first, ha1))), 0);
    EXPECT_EQ(digest(header(second, good(second, ha1))), 1);
}

TEST_F(Digest, MalformedHeadersAreRefusedAsBadRequests)
{
    std::string n = nonce();
    std::string r = good(n, ha1);
    const std::string rest = "realm=\"Card realm\", nonce=\"" + n + "\", uri=\"/p/x?y=1\", response=\"" + r + "\"";
    struct {
        std::string header;
        const char *log;
    } cases[] = {
        {"", "digest: missing field"},
        {"username=\"bob\"", "digest: missing field"},
        {"username=\"bob\", realm=\"Card realm\", nonce=\"" + n + "\", uri=\"/p/x?y=1\"", "digest: missing field"},
        {"username=\"bob, " + rest, "digest: malformed header"},
        {"username=\"bob\\", "digest: malformed header"},
        {"username=\"bob", "digest: malformed header"},
        {"username, " + rest, "digest: malformed header"},
        {"=bob, " + rest, "digest: malformed header"},
        {"username=\"bob\"x, " + rest, "digest: malformed header"},
        {"username=b\"ob, " + rest, "digest: malformed header"},
        {"username=\"bob\", username=\"eve\", " + rest, "digest: malformed header"},
        {"username=\"bob\", " + rest + ", qop=auth-int, nc=00000001, cnonce=\"x\"",
         "digest: qop=auth-int not supported"},
        {"username=\"bob\", " + rest + ", algorithm=md5-sess", "digest: (md5-sess: missing field"},
        {"username=\"bob\", " + rest + ", qop=auth, cnonce=\"x\"", "digest: missing field"},
        {"username=\"bob\", " + rest + ", qop=auth, nc=00000001", "digest: missing field"},
        {"username=\"bob\", realm=\"Card realm\", nonce=\"" + n + "\", uri=\"/p/other\", response=\"" + r + "\"",
         "digest: uri does not match the request"},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(digest(t.header), -1) << t.header;
        EXPECT_NE(s.log().find(t.log), std::string::npos) << t.log;
    }
    // Escaped characters in a quoted value are taken literally.
    std::string bare = digestResponse(ha1, n, "", "", "", "GET", "/p/x?y=1");
    EXPECT_EQ(digest("username=\"b\\ob\", realm=\"Card realm\", nonce=\"" + n + "\", uri=\"/p/x?y=1\", response=\"" +
                     bare + "\""),
              1);

    // Digest needs HA1 from the stored data, so an htpasswd back-end is refused as malformed
    // instead of being checked.
    p->conf.auth_backend = AUTH_BACKEND_HTPASSWD;
    EXPECT_EQ(digest("username=\"bob\", " + rest), -1);
    EXPECT_NE(s.log().find("digest: unsupported backend (only htdigest or plain)"), std::string::npos);
}

}  // namespace
