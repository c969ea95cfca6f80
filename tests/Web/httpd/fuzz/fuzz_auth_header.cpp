// Fuzz target: the Authorization header's text after the scheme word, as an
// authentication module hands it to the Basic or the Digest check.
//
// The first byte picks the check and the back-end; the rest is the header.
// "NONCE" in the header stands for a nonce the server gave out, so that the
// fuzzer reaches the comparison and not only the nonce look-up.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "OS/zk_platform.h"
#include "Web/httpd/http_auth.h"
#include "fuzz_support.h"

namespace {

struct AuthFixture {
    fuzzhttpd::Fixture f;
    mod_auth_plugin_data p{};
    array *req;
    std::string nonce;

    AuthFixture()
    {
        std::string dir = ZK_Path("/auth");
        mkdir(dir.c_str(), 0700);
        std::string plain = dir + "/plain", digest = dir + "/digest", htpasswd = dir + "/htpasswd";
        write(plain, "alice:secret\nbob:pa:ss\n");
        // "secret" for bob in "Card realm".
        write(digest, "bob:Card realm:fe60b7ce07678f4577f922c068709fb6\nbob:Other:00\n");
        write(htpasswd, "apr:$apr1$abc$PZF73YJz5hJ9yyI.7OP.R.\nsha:{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=\n");
        p.auth_user = buffer_init();
        p.tmp_buf = buffer_init();
        p.conf.auth_plain_userfile = buffer_init_string(plain.c_str());
        p.conf.auth_htdigest_userfile = buffer_init_string(digest.c_str());
        p.conf.auth_htpasswd_userfile = buffer_init_string(htpasswd.c_str());
        req = array_init();
        array_set_key_value(req, CONST_STR_LEN("realm"), CONST_STR_LEN("Card realm"));
        array_set_key_value(req, CONST_STR_LEN("require"), CONST_STR_LEN("user=alice|user=bob|user=apr|user=sha"));
        buffer_copy_string(f.con->request.orig_uri, "/p/x");
        buffer_copy_string(f.con->uri.path, "/p/x");
        f.con->request.http_method = HTTP_METHOD_GET;
        char n[33];
        http_auth_digest_generate_nonce(f.srv, &p, f.con->uri.path, n);
        nonce = n;
    }
    static void write(const std::string &path, const char *text)
    {
        FILE *fp = fopen(path.c_str(), "we");
        if (fp == nullptr) abort();
        fputs(text, fp);
        fclose(fp);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AuthFixture a;
    if (size == 0) return 0;
    static const auth_backend_t backends[] = {AUTH_BACKEND_PLAIN, AUTH_BACKEND_HTDIGEST, AUTH_BACKEND_HTPASSWD,
                                              AUTH_BACKEND_UNSET};
    a.p.conf.auth_backend = backends[(data[0] >> 1) & 3];
    // The header as the request parser leaves it: a NUL-terminated text.
    std::string header(reinterpret_cast<const char *>(data) + 1, size - 1);
    header = header.substr(0, header.find('\0'));
    for (size_t at = header.find("NONCE"); at != std::string::npos; at = header.find("NONCE", at + 32))
        header.replace(at, 5, a.nonce);
    buffer_reset(a.p.auth_user);
    int r = (data[0] & 1) ? http_auth_digest_check(a.f.srv, a.f.con, &a.p, a.req, header.c_str())
                          : http_auth_basic_check(a.f.srv, a.f.con, &a.p, a.req, header.c_str());
    if (r < -1 || r > 1) __builtin_trap();
    // Only a known user is ever admitted, and only an admitted one is named.
    const std::string user = a.p.auth_user->used > 1 ? a.p.auth_user->ptr : "";
    if (r == 1 && user != "alice" && user != "bob" && user != "apr" && user != "sha") __builtin_trap();
    if (r != 1 && !user.empty()) __builtin_trap();
    // Basic never calls a header malformed: it answers yes or no.
    if (!(data[0] & 1) && r == -1) __builtin_trap();
    return 0;
}
