// Test authentication module: protects paths with the server's Basic and
// Digest checks, the way the card's own authentication module uses them.
//
//   auth.backend                   = "plain" | "htpasswd" | "htdigest" | "ldap"
//   auth.backend.plain.userfile    = "<file>"
//   auth.backend.htpasswd.userfile = "<file>"
//   auth.backend.htdigest.userfile = "<file>"
//   auth.debug                     = 0 | 1
//   auth.require = ( "<path prefix>" => ( "method" => "basic" | "digest",
//                                         "realm" => "<realm>", "require" => "<rules>" ) )
//
// A request below a protected path without valid credentials is answered 401
// with a fresh challenge, one with a malformed Digest header 400; an admitted
// one goes on and its answer names the user in "X-Auth-User".
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/http_auth.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/response.h"

namespace {

mod_auth_plugin_config *configInit()
{
    mod_auth_plugin_config *s = static_cast<mod_auth_plugin_config *>(calloc(1, sizeof(mod_auth_plugin_config)));
    if (s == nullptr) return nullptr;
    s->auth_require = array_init();
    // Collecting the field addresses lets one loop give each string setting its own empty buffer;
    // configFree walks the same fields, so a field added to one list must be added to the other.
    buffer **bufs[] = {&s->auth_plain_groupfile, &s->auth_plain_userfile, &s->auth_htdigest_userfile,
                       &s->auth_htpasswd_userfile, &s->auth_backend_conf, &s->auth_ldap_hostname,
                       &s->auth_ldap_basedn, &s->auth_ldap_binddn, &s->auth_ldap_bindpw, &s->auth_ldap_filter,
                       &s->auth_ldap_cafile};
    for (buffer **b : bufs) *b = buffer_init();
    return s;
}

// Frees the rule table and every buffer that configInit created, then the block itself; a null
// block is ignored.
void configFree(mod_auth_plugin_config *s)
{
    if (s == nullptr) return;
    array_free(s->auth_require);
    buffer *bufs[] = {s->auth_plain_groupfile, s->auth_plain_userfile, s->auth_htdigest_userfile,
                      s->auth_htpasswd_userfile, s->auth_backend_conf, s->auth_ldap_hostname, s->auth_ldap_basedn,
                      s->auth_ldap_binddn, s->auth_ldap_bindpw, s->auth_ldap_filter, s->auth_ldap_cafile};
    for (buffer *b : bufs) buffer_free(b);
    free(s);
}

// The plugin's per-server data: a scratch buffer and the buffer the checks fill with the admitted
// user name; config_storage stays null until authSetDefaults runs, and authCleanup relies on that.
void *authInit()
{
    mod_auth_plugin_data *p = static_cast<mod_auth_plugin_data *>(calloc(1, sizeof(mod_auth_plugin_data)));
    if (p == nullptr) return nullptr;
    p->tmp_buf = buffer_init();
    p->auth_user = buffer_init();
    return p;
}

handler_t authCleanup(server *srv, void *p_d)
{
    (void)srv;
    mod_auth_plugin_data *p = static_cast<mod_auth_plugin_data *>(p_d);
    if (p == nullptr) return HANDLER_GO_ON;
    // Only slot 0 is freed, because authSetDefaults allocates exactly one settings block.
    if (p->config_storage) configFree(p->config_storage[0]);
    free(p->config_storage);
    buffer_free(p->tmp_buf);
    buffer_free(p->auth_user);
    free(p);
    return HANDLER_GO_ON;
}

handler_t authSetDefaults(server *srv, void *p_d)
{
    mod_auth_plugin_data *p = static_cast<mod_auth_plugin_data *>(p_d);
    // Only the global context (data[0]) is read, so every request is judged by the same single
    // settings block whatever conditional sections the config holds.
    data_config *global = reinterpret_cast<data_config *>(srv->config_context->data[0]);
    p->config_storage = static_cast<mod_auth_plugin_config **>(calloc(1, sizeof(mod_auth_plugin_config *)));
    if (p->config_storage == nullptr) return HANDLER_ERROR;
    mod_auth_plugin_config *s = configInit();
    if (s == nullptr) return HANDLER_ERROR;
    p->config_storage[0] = s;
    // Keys map straight into fields of the new block; "auth.require" is marked local so the
    // generic loader leaves it alone and it is parsed by hand below, and the null entry ends the
    // table.
    config_values_t cv[] = {
        {"auth.backend", s->auth_backend_conf, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.plain.userfile", s->auth_plain_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.htpasswd.userfile", s->auth_htpasswd_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.backend.htdigest.userfile", s->auth_htdigest_userfile, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"auth.debug", &s->auth_debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {"auth.require", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, T_CONFIG_UNSET, T_CONFIG_SCOPE_UNSET},
    };
    if (config_insert_values_global(srv, global->value, cv) != 0) return HANDLER_ERROR;

    static const struct {
        const char *name;
        auth_backend_t type;
    } backends[] = {{"plain", AUTH_BACKEND_PLAIN},
                    {"htpasswd", AUTH_BACKEND_HTPASSWD},
                    {"htdigest", AUTH_BACKEND_HTDIGEST},
                    {"ldap", AUTH_BACKEND_LDAP}};
    // A buffer's used count includes its terminating NUL, so used > 1 means a non-empty name; an
    // absent or empty auth.backend is accepted here and the backend is left as the allocation set
    // it.
    if (s->auth_backend_conf->used > 1) {
        // The comparison is case-sensitive, so "Plain" is refused; the loop does not stop early,
        // but the names are distinct, so at most one entry can match.
        for (const auto &b : backends)
            if (strcmp(s->auth_backend_conf->ptr, b.name) == 0) s->auth_backend = b.type;
        // No listed name matched, so startup fails and the offending value is logged.
        if (s->auth_backend == AUTH_BACKEND_UNSET) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "auth.backend not supported:", s->auth_backend_conf);
            return HANDLER_ERROR;
        }
    }

    // Protected paths: each an array of texts under its path prefix.
    data_unset *du = array_get_element(global->value, "auth.require");
    if (du != nullptr) {
        if (du->type != TYPE_ARRAY) {
            log_error_write(srv, __FILE__, __LINE__, "s", "auth.require should be an array");
            return HANDLER_ERROR;
        }
        array *paths = reinterpret_cast<data_array *>(du)->value;
        // Every entry must itself be an array (its key is the path prefix); one bad entry fails
        // the whole setup, and each good one is copied so the rule table owns its data
        // independently of the parsed config.
        for (size_t i = 0; i < paths->used; ++i) {
            if (paths->data[i]->type != TYPE_ARRAY) {
                log_error_write(srv, __FILE__, __LINE__, "s", "auth.require: each path needs an array");
                return HANDLER_ERROR;
            }
            array_insert_unique(s->auth_require, paths->data[i]->copy(paths->data[i]));
        }
    }
    return HANDLER_GO_ON;
}

// Returns the value stored under `key` only when it is a string, else null; the returned buffer
// stays owned by `req`.
const buffer *reqText(array *req, const char *key)
{
    data_unset *du = array_get_element(req, key);
    return du != nullptr && du->type == TYPE_STRING ? reinterpret_cast<data_string *>(du)->value : nullptr;
}

// The settings of the protected path that holds `path`, or null.
array *protectedPath(array *require, const buffer *path)
{
    // A null or empty path is never protected.
    if (path == nullptr || path->used <= 1) return nullptr;
    // The first entry in table order whose key is a byte prefix of the path wins, so "/p" listed
    // before "/p/x" shadows it, and "/p" also covers "/px"; e.g. key "/p" (used 3, n 2) and path
    // "/p/x" (used 5, 4 >= 2) match through strncmp. An empty key (n 0) never matches.
    for (size_t i = 0; i < require->used; ++i) {
        data_array *da = reinterpret_cast<data_array *>(require->data[i]);
        size_t n = da->key->used > 0 ? da->key->used - 1 : 0;
        if (n > 0 && path->used - 1 >= n && strncmp(path->ptr, da->key->ptr, n) == 0) return da->value;
    }
    return nullptr;
}

// True when the first `len` bytes of `value` equal `scheme`, ignoring case.
bool isScheme(const char *value, size_t len, const char *scheme)
{
    return buffer_caseless_compare(value, len, scheme, strlen(scheme)) == 0;
}

handler_t authUriClean(server *srv, connection *con, void *p_d)
{
    mod_auth_plugin_data *p = static_cast<mod_auth_plugin_data *>(p_d);
    // The check functions read their settings from p->conf, so the single stored block is copied
    // there before every request.
    p->conf = *p->config_storage[0];
    array *req = protectedPath(p->conf.auth_require, con->uri.path);
    if (req == nullptr) return HANDLER_GO_ON;

    const buffer *method = reqText(req, "method");
    // Any method other than "digest" (in any case), or none at all, means the path uses Basic.
    const bool digest = method != nullptr && isScheme(method->ptr, method->used - 1, "digest");
    const buffer *realm = reqText(req, "realm");
    // A missing or empty realm yields realm="" in the challenge.
    const std::string realmText = realm != nullptr && realm->used > 1 ? realm->ptr : "";

    int result = 0;
    data_string *auth = reinterpret_cast<data_string *>(array_get_element(con->request.headers, "Authorization"));
    // Cleared first so that a user name left from an earlier request can never reach the
    // X-Auth-User header.
    buffer_reset(p->auth_user);
    if (auth != nullptr && auth->type == TYPE_STRING && auth->value->used > 1) {
        const char *v = auth->value->ptr;
        // The scheme is the text before the first space, and the following run of spaces is
        // skipped; a header with no space, or one whose scheme does not fit the path's method (for
        // example Basic on a Digest path), leaves result at 0 and earns a fresh challenge.
        const char *space = strchr(v, ' ');
        if (space != nullptr) {
            size_t schemeLen = static_cast<size_t>(space - v);
            while (*space == ' ') ++space;
            if (!digest && isScheme(v, schemeLen, "Basic"))
                result = http_auth_basic_check(srv, con, p, req, space);
            else if (digest && isScheme(v, schemeLen, "Digest"))
                result = http_auth_digest_check(srv, con, p, req, space);
        }
    }
    // 1 means admitted: the check has put the user name in p->auth_user.
    if (result == 1) {
        response_header_insert(srv, con, CONST_STR_LEN("X-Auth-User"), CONST_BUF_LEN(p->auth_user));
        return HANDLER_GO_ON;
    }
    // -1 marks a malformed Digest header, which is answered 400 with no challenge.
    if (result == -1) {
        con->http_status = 400;
        return HANDLER_FINISHED;
    }
    std::string challenge;
    if (digest) {
        // Room for the 32 hex digits of a nonce plus the terminating NUL.
        char nonce[33];
        http_auth_digest_generate_nonce(srv, p, con->uri.path, nonce);
        challenge = "Digest realm=\"" + realmText + "\", nonce=\"" + nonce + "\", qop=\"auth\"";
    } else {
        challenge = "Basic realm=\"" + realmText + "\"";
    }
    response_header_insert(srv, con, CONST_STR_LEN("WWW-Authenticate"), challenge.data(), challenge.size());
    con->http_status = 401;
    return HANDLER_FINISHED;
}

}  // namespace

// Exported with C linkage so the server can find it by name; it registers the init, defaults,
// cleanup and uri-clean hooks.
extern "C" int mod_testauth_plugin_init(plugin *p)
{
    p->version = HTTPD_PLUGIN_VERSION;
    p->name = buffer_init_string("testauth");
    p->init = authInit;
    p->set_defaults = authSetDefaults;
    p->cleanup = authCleanup;
    p->handle_uri_clean = authUriClean;
    return 0;
}
