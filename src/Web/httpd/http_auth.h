// HTTP authentication of the card's server: the user-file back-ends, the
// Basic and Digest checks and the "require" rules.
//
// The server itself never calls these. An authentication module loaded from
// the modules directory owns the configuration (the back-end, the user files,
// the protected paths) and calls them with its own records, laid out below;
// the program exports them like every other server operation.
#pragma once

#include "Web/httpd/base.h"
#include "Web/httpd/plugin.h"

extern "C" {

typedef enum {
    AUTH_BACKEND_UNSET,
    AUTH_BACKEND_PLAIN,
    AUTH_BACKEND_LDAP,
    AUTH_BACKEND_HTPASSWD,
    AUTH_BACKEND_HTDIGEST
} auth_backend_t;

// The module's settings of one configuration context.
typedef struct {
    array *auth_require;   // protected path => ( "method", "realm", "require" )

    buffer *auth_plain_groupfile;
    buffer *auth_plain_userfile;

    buffer *auth_htdigest_userfile;
    buffer *auth_htpasswd_userfile;

    buffer *auth_backend_conf;

    buffer *auth_ldap_hostname;
    buffer *auth_ldap_basedn;
    buffer *auth_ldap_binddn;
    buffer *auth_ldap_bindpw;
    buffer *auth_ldap_filter;
    buffer *auth_ldap_cafile;
    unsigned short auth_ldap_starttls;
    unsigned short auth_ldap_allow_empty_pw;

    unsigned short auth_debug;

    // Derived from auth_backend_conf by the module.
    auth_backend_t auth_backend;
} mod_auth_plugin_config;

// The module's private data; `conf` holds the settings merged for the request.
typedef struct {
    PLUGIN_DATA;
    buffer *tmp_buf;

    buffer *auth_user;   // set to the user name by a successful check

    mod_auth_plugin_config **config_storage;

    mod_auth_plugin_config conf, *anon_conf;
} mod_auth_plugin_data;

// `req` is the protected path's settings ("method", "realm", "require");
// `realm_str` is the Authorization header's text after the scheme word
// ("Basic " or "Digest ").

// 1 when the Basic credentials are valid and the rules admit the user, else 0.
int http_auth_basic_check(server *srv, connection *con, mod_auth_plugin_data *p, array *req, const char *realm_str);
// 1 when the Digest credentials are valid and admitted, 0 when not, -1 for a
// malformed header (the module answers 400) or a back-end that cannot serve Digest.
int http_auth_digest_check(server *srv, connection *con, mod_auth_plugin_data *p, array *req, const char *realm_str);
// Writes a fresh nonce of 32 lower-case hex digits and its NUL into `out`
// and remembers it: the Digest check accepts only nonces made here, and only
// for a limited time. 0.
int http_auth_digest_generate_nonce(server *srv, mod_auth_plugin_data *p, buffer *fn, char out[33]);
// 0 when the "require" text of `req` admits `username`, -1 otherwise.
int http_auth_match_rules(server *srv, array *req, const char *username, const char *group, const char *host);

// ---- Pieces of the checks, declared here for their tests ----

// The stored password (plain), hash (htpasswd) or HA1 (htdigest) of
// `username` (in `realm`, for htdigest) into `password`. 0 when found, -1
// when not found or the file cannot be used.
int http_auth_get_password(server *srv, mod_auth_plugin_data *p, buffer *username, buffer *realm, buffer *password);
// 0 when `pw` matches the stored value `stored` under the configured back-end.
int http_auth_basic_password_compare(server *srv, mod_auth_plugin_data *p, buffer *username, buffer *realm,
                                     buffer *stored, const char *pw, size_t pw_len);
// Standard Base64 (RFC 4648 alphabet, "=" padding optional) of `in` into
// `out` as raw bytes. 0, or -1 for any other character or a bad length.
int base64_decode(buffer *out, const char *in, size_t in_len);
// The "$apr1$" hash of `pw` under the salt of `salt` (with or without its
// "$apr1$" prefix, up to 8 characters, ending at "$"), as "$apr1$salt$hash".
void apr_md5_encode(const char *pw, size_t pw_len, const char *salt, size_t salt_len, buffer *out);
// The lowest 6 * n bits of `v`, least significant first, as n characters of
// "./0-9A-Za-z".
void to64(char *s, unsigned long v, int n);
// 16 bytes as 32 lower-case hex digits and a NUL.
void CvtHex(const unsigned char bin[16], char hex[33]);
// 1 when a[0..a_len) equals b[0..b_len). The time taken depends on the
// lengths only, never on where the texts differ.
int http_auth_const_time_equal(const char *a, size_t a_len, const char *b, size_t b_len);

}  // extern "C"

// Seconds of the server's clock (srv->cur_ts) for which a nonce stays good.
constexpr long kAuthNonceLifetime = 600;
// Nonces remembered at most; past that the oldest is forgotten.
constexpr size_t kAuthNonceMax = 1024;
