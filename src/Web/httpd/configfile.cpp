/*
 * Turns a parsed configuration into per-block settings and answers per-request conditions.
 * configReadFrom parses a file or text into srv->config_context, whose entry 0 is the global
 * block. completeModules then settles the module list, and configInsert builds
 * srv->config_storage, one specific_config per block in the same order, copying server-wide values
 * of the global block into srv->srvconf. config_set_defaults checks and derives the remaining
 * server settings. Per connection, config_setup_connection copies the global settings into
 * con->conf; config_patch_connection then marks request fields as known and overlays every block
 * whose condition holds, with results memoised in con->cond_cache.
 */
#include "Web/httpd/configfile.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Web/httpd/errorlog.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/keyvalue.h"

namespace {

// A boolean key not given in the file.
const unsigned short kUnsetBool = 0xFFFF;

// Defaults for one configuration block, later overwritten by whatever keys the block gives. Every
// buffer and array made here is released in freeContextConfig, so a new field needs both places. A
// failed allocation aborts.
specific_config *newContextConfig()
{
    specific_config *s = static_cast<specific_config *>(calloc(1, sizeof(specific_config)));
    if (s == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: s");
    s->document_root = buffer_init();
    s->mimetypes = array_init();
    s->server_name = buffer_init();
    s->error_handler = buffer_init();
    s->server_tag = buffer_init();
    s->dirlist_encoding = buffer_init();
    s->errorfile_prefix = buffer_init();
    s->ssl_pemfile = buffer_init();
    s->ssl_ca_file = buffer_init();
    s->ssl_cipher_list = buffer_init();
    s->ssl_dh_file = buffer_init();
    s->ssl_ec_curve = buffer_init();
    s->ssl_verifyclient_username = buffer_init();
    s->stat_cache_engine = buffer_init();
    s->network_backend = buffer_init();
    s->upload_tempdirs = array_init();

    s->max_keep_alive_requests = 16;
    s->max_keep_alive_idle = 5;
    s->max_read_idle = 60;
    s->max_write_idle = 360;
    s->follow_symlink = 1;
    s->range_requests = 1;
    s->etag_use_inode = 1;
    s->etag_use_mtime = 1;
    s->etag_use_size = 1;
    s->allow_http11 = 1;
    s->set_v6only = 1;
    s->ssl_use_sslv3 = 1;
    s->ssl_verifyclient_enforce = 1;
    s->ssl_verifyclient_depth = 9;
    s->ssl_disable_client_renegotiation = 1;
    s->ssl_honor_cipher_order = 1;
    // Starts as "not given" so config_set_defaults can tell an explicit choice from none and probe
    // the file system only in the second case.
    s->force_lowercase_filenames = kUnsetBool;
    // Each block starts with its own bandwidth counter. applyMatchingContexts points a connection
    // at the counter of the block that set server.kbytes-per-second, so connections matched by one
    // block share one count.
    s->global_bytes_per_second_cnt_ptr = &s->global_bytes_per_second_cnt;
    // configInsert refuses any engine but "simple" or "disable"; an empty value also passes.
    buffer_copy_string_len(s->stat_cache_engine, CONST_STR_LEN("simple"));
    return s;
}

void freeContextConfig(specific_config *s)
{
    if (s == nullptr) return;
    buffer_free(s->document_root);
    array_free(s->mimetypes);
    buffer_free(s->server_name);
    buffer_free(s->error_handler);
    buffer_free(s->server_tag);
    buffer_free(s->dirlist_encoding);
    buffer_free(s->errorfile_prefix);
    buffer_free(s->ssl_pemfile);
    buffer_free(s->ssl_ca_file);
    buffer_free(s->ssl_cipher_list);
    buffer_free(s->ssl_dh_file);
    buffer_free(s->ssl_ec_curve);
    buffer_free(s->ssl_verifyclient_username);
    buffer_free(s->stat_cache_engine);
    buffer_free(s->network_backend);
    array_free(s->upload_tempdirs);
    free(s);
}

// True only for a non-empty text made entirely of decimal digits: "80" passes, while "", "-1",
// "+5" and "8 " fail.
bool allDigits(const buffer *b)
{
    if (b->used <= 1) return false;
    for (size_t i = 0; i + 1 < b->used; ++i)
        if (!light_isdigit(static_cast<unsigned char>(b->ptr[i]))) return false;
    return true;
}

// Values that would change the whole application from inside the server's
// thread are refused: the server is one thread among many.
int refuseProcessWideKeys(server *srv)
{
    // Every offending key is logged before returning, so one run reports all of them rather than
    // just the first.
    int bad = 0;
    struct {
        const char *key;
        bool set;
    } keys[] = {
        {"server.username", srv->srvconf.username->used > 1},
        {"server.groupname", srv->srvconf.groupname->used > 1},
        {"server.chroot", srv->srvconf.changeroot->used > 1},
        {"server.max-worker", srv->srvconf.max_worker != 0},
        {"server.core-files", srv->srvconf.enable_cores != 0 && srv->srvconf.enable_cores != kUnsetBool},
    };
    for (auto &k : keys) {
        if (!k.set) continue;
        log_error_write(srv, __FILE__, __LINE__, "ss", k.key,
                        "is refused: the server runs as a thread of the application and does not change the whole "
                        "process");
        bad = 1;
    }
    return bad ? -1 : 0;
}

}  // namespace

extern "C" {

// Walks cv until its null-key entry. Keys the block does not name leave their destination
// untouched, so defaults survive. Each named key is checked against the entry's type and written
// through destination. The first bad value is logged and gives -1, and values written before it
// stay written.
int config_insert_values_internal(server *srv, array *ca, const config_values_t *cv)
{
    for (size_t i = 0; cv[i].key; ++i) {
        data_unset *du = array_get_element(ca, cv[i].key);
        if (du == nullptr) continue;
        switch (cv[i].type) {
        case T_CONFIG_ARRAY:
            // Only string elements are accepted. Each is copied into a new data_string; named
            // elements keep their key, and index elements keep the key data_string_init gave. The
            // copies are inserted into dst, which is not cleared first.
            if (du->type == TYPE_ARRAY) {
                array *src = reinterpret_cast<data_array *>(du)->value;
                array *dst = static_cast<array *>(cv[i].destination);
                for (size_t j = 0; j < src->used; ++j) {
                    data_unset *e = src->data[j];
                    if (e->type != TYPE_STRING) {
                        log_error_write(srv, __FILE__, __LINE__, "sssd",
                                        "the key of an array can only be a string or a integer, variable:", cv[i].key,
                                        "type:", static_cast<int>(e->type));
                        return -1;
                    }
                    data_string *ds = data_string_init();
                    buffer_copy_string_buffer(ds->value, reinterpret_cast<data_string *>(e)->value);
                    if (!e->is_index_key) {
                        buffer_copy_string_buffer(ds->key, e->key);
                        ds->is_index_key = 0;
                    }
                    array_insert_unique(dst, reinterpret_cast<data_unset *>(ds));
                }
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ss", cv[i].key,
                                "should have been a array of strings like ... = ( \"...\" )");
                return -1;
            }
            break;
        case T_CONFIG_STRING:
            if (du->type == TYPE_STRING) {
                buffer_copy_string_buffer(static_cast<buffer *>(cv[i].destination),
                                          reinterpret_cast<data_string *>(du)->value);
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ssss", "unexpected type for key:", cv[i].key,
                                "should have been a string like ... = \"...\"", "");
                return -1;
            }
            break;
        case T_CONFIG_SHORT:
            // Plain integers must lie within 0 to 65535: 8080 passes, 70000 and -1 are refused.
            if (du->type == TYPE_INTEGER) {
                int v = reinterpret_cast<data_integer *>(du)->value;
                if (v < 0 || v > 65535) {
                    log_error_write(srv, __FILE__, __LINE__, "sds", cv[i].key, v,
                                    "expected a short integer, range 0 ... 65535");
                    return -1;
                }
                *static_cast<unsigned short *>(cv[i].destination) = static_cast<unsigned short>(v);
            } else if (du->type == TYPE_STRING) {
                buffer *b = reinterpret_cast<data_string *>(du)->value;
                unsigned long v = 0;
                bool ok = allDigits(b);
                if (ok) {
                    errno = 0;
                    v = strtoul(b->ptr, nullptr, 10);
                    ok = errno == 0 && v <= 65535;
                }
                if (!ok) {
                    log_error_write(srv, __FILE__, __LINE__, "ssb", "got a string but expected a short:", cv[i].key,
                                    b);
                    log_error_write(srv, __FILE__, __LINE__, "s", "expected a short integer, range 0 ... 65535");
                    return -1;
                }
                *static_cast<unsigned short *>(cv[i].destination) = static_cast<unsigned short>(v);
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ssds", "unexpected type for key:", cv[i].key,
                                static_cast<int>(du->type), "expected a short integer, range 0 ... 65535");
                return -1;
            }
            break;
        case T_CONFIG_INT:
            if (du->type == TYPE_INTEGER) {
                int v = reinterpret_cast<data_integer *>(du)->value;
                // Negative integers are refused; a non-negative int always fits the unsigned
                // destination.
                if (v < 0) {
                    log_error_write(srv, __FILE__, __LINE__, "sds", cv[i].key, v,
                                    "expected an integer, range 0 ... 4294967295");
                    return -1;
                }
                *static_cast<unsigned int *>(cv[i].destination) = static_cast<unsigned int>(v);
            } else if (du->type == TYPE_STRING) {
                buffer *b = reinterpret_cast<data_string *>(du)->value;
                if (!allDigits(b)) {
                    log_error_write(srv, __FILE__, __LINE__, "ssb", "got a string but expected an integer:",
                                    cv[i].key, b);
                    log_error_write(srv, __FILE__, __LINE__, "s", "expected an integer, range 0 ... 4294967295");
                    return -1;
                }
                errno = 0;
                long long v = strtoll(b->ptr, nullptr, 10);
                // Overlarge quoted values are clamped instead of refused: "3000000000" stores
                // 2147483647, and so does a string too long for strtoll.
                if (errno != 0 || v > 0x7FFFFFFF) v = 0x7FFFFFFF;
                *static_cast<unsigned int *>(cv[i].destination) = static_cast<unsigned int>(v);
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ssds", "unexpected type for key:", cv[i].key,
                                static_cast<int>(du->type), "expected an integer, range 0 ... 4294967295");
                return -1;
            }
            break;
        case T_CONFIG_BOOLEAN:
            // Only the exact lowercase strings count: "Enable", "on" or a bare integer give an
            // error.
            if (du->type == TYPE_STRING) {
                buffer *b = reinterpret_cast<data_string *>(du)->value;
                if (buffer_is_equal_string(b, CONST_STR_LEN("enable"))) {
                    *static_cast<unsigned short *>(cv[i].destination) = 1;
                } else if (buffer_is_equal_string(b, CONST_STR_LEN("disable"))) {
                    *static_cast<unsigned short *>(cv[i].destination) = 0;
                } else {
                    log_error_write(srv, __FILE__, __LINE__, "ssbs", "ERROR: unexpected value for key:", cv[i].key,
                                    b, "(enable|disable)");
                    return -1;
                }
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ssss", "ERROR: unexpected type for key:", cv[i].key,
                                "(string)", "\"(enable|disable)\"");
                return -1;
            }
            break;
        // These types name keys handled elsewhere, so their values are left alone here.
        case T_CONFIG_LOCAL:
        case T_CONFIG_UNSET:
            break;
        // Logs the key, sets a flag on the server and carries on parsing; this function still
        // returns 0. destination, when given, is an explanatory text.
        case T_CONFIG_UNSUPPORTED:
            log_error_write(srv, __FILE__, __LINE__, "ssss", "ERROR: found unsupported key:", cv[i].key, "-",
                            cv[i].destination ? static_cast<const char *>(cv[i].destination) : "");
            srv->config_unsupported = 1;
            break;
        // For deprecated keys, destination holds the hint text rather than a storage place. As
        // with unsupported keys, parsing continues and the flag is what signals the problem.
        case T_CONFIG_DEPRECATED:
            log_error_write(srv, __FILE__, __LINE__, "ssss", "ERROR: found deprecated key:", cv[i].key, "-",
                            static_cast<const char *>(cv[i].destination));
            srv->config_deprecated = 1;
            break;
        }
    }
    return 0;
}

// Before parsing, each key the block names is recorded once in srv->config_touched under its own
// name with an empty value. The lookup just before skips keys already recorded from an earlier
// block.
int config_insert_values_global(server *srv, array *ca, const config_values_t *cv)
{
    for (size_t i = 0; cv[i].key; ++i) {
        if (array_get_element(ca, cv[i].key) == nullptr) continue;
        if (array_get_element(srv->config_touched, cv[i].key) != nullptr) continue;
        data_string *touched = data_string_init();
        buffer_copy_string_len(touched->value, CONST_STR_LEN(""));
        buffer_copy_string(touched->key, cv[i].key);
        array_insert_unique(srv->config_touched, reinterpret_cast<data_unset *>(touched));
    }
    return config_insert_values_internal(srv, ca, cv);
}

}  // extern "C"

namespace {

// Builds one specific_config per block, in config_context order, from the table of known keys.
// Server-wide values of the global block also land in srv->srvconf. Any bad value aborts with -1
// after freeing the scratch storage.
int configInsert(server *srv)
{
    array *contexts = srv->config_context;
    // calloc leaves entries for blocks not reached as null, which freeContextConfig skips in
    // config_free after an early error.
    srv->config_storage = static_cast<specific_config **>(calloc(contexts->used, sizeof(specific_config *)));
    if (srv->config_storage == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: srv->config_storage");

    server_config &sc = srv->srvconf;
    unsigned short scratchShort = 0;
    unsigned int scratchInt = 0;
    buffer *scratchBuf = buffer_init();
    array *scratchArr = array_init();

    for (size_t i = 0; i < contexts->used; ++i) {
        data_config *dc = reinterpret_cast<data_config *>(contexts->data[i]);
        specific_config *s = newContextConfig();
        srv->config_storage[i] = s;
        bool g = i == 0;
        // Server-wide keys are read from the global block only.
        auto S = [&](void *dst, config_values_type_t type) -> void * {
            if (g) return dst;
            // In any block but the global one, a server-wide value is still parsed and
            // type-checked, but written to scratch storage and dropped. Booleans and shorts both
            // land in scratchShort, and the scratch buffer and array are emptied each time they
            // are handed out.
            switch (type) {
            case T_CONFIG_STRING: buffer_reset(scratchBuf); return scratchBuf;
            case T_CONFIG_ARRAY: array_reset(scratchArr); return scratchArr;
            case T_CONFIG_INT: return &scratchInt;
            default: return &scratchShort;
            }
        };
        // Each entry gives key, destination, type and scope. Connection-scope keys write into this
        // block's own settings even in conditional blocks; applyMatchingContexts later picks them
        // up. The all-null entry ends the table for config_insert_values_internal.
        const config_values_t cv[] = {
            {"server.bind", S(sc.bindhost, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.errorlog", S(sc.errorlog_file, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.errorfile-prefix", S(s->errorfile_prefix, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.chroot", S(sc.changeroot, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.username", S(sc.username, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.groupname", S(sc.groupname, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.port", S(&sc.port, T_CONFIG_SHORT), T_CONFIG_SHORT, T_CONFIG_SCOPE_SERVER},
            {"server.tag", s->server_tag, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.use-ipv6", &s->use_ipv6, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"server.modules", S(sc.modules, T_CONFIG_ARRAY), T_CONFIG_ARRAY, T_CONFIG_SCOPE_SERVER},
            {"server.event-handler", S(sc.event_handler, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.pid-file", S(sc.pid_file, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.max-request-size", &s->max_request_size, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-worker", S(&sc.max_worker, T_CONFIG_SHORT), T_CONFIG_SHORT, T_CONFIG_SCOPE_SERVER},
            {"server.document-root", s->document_root, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.force-lowercase-filenames", S(&s->force_lowercase_filenames, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-condition-handling", S(&s->log_condition_handling, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"server.max-keep-alive-requests", &s->max_keep_alive_requests, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"server.name", s->server_name, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-keep-alive-idle", &s->max_keep_alive_idle, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-read-idle", &s->max_read_idle, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-write-idle", &s->max_write_idle, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"server.error-handler-404", s->error_handler, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-fds", S(&sc.max_fds, T_CONFIG_SHORT), T_CONFIG_SHORT, T_CONFIG_SCOPE_SERVER},
            {"server.follow-symlink", &s->follow_symlink, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"server.kbytes-per-second", &s->global_kbytes_per_second, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"connection.kbytes-per-second", &s->kbytes_per_second, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"mimetype.use-xattr", &s->use_xattr, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"mimetype.assign", s->mimetypes, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
            {"ssl.pemfile", S(s->ssl_pemfile, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.engine", S(&s->is_ssl, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-file-not-found", S(&s->log_file_not_found, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-request-handling", S(&s->log_request_handling, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-response-header", S(&s->log_response_header, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-request-header", S(&s->log_request_header, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-ssl-noise", S(&s->log_ssl_noise, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"server.protocol-http11", S(&s->allow_http11, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-request-header-on-error", S(&sc.log_request_header_on_error, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-state-handling", S(&sc.log_state_handling, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.ca-file", S(s->ssl_ca_file, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"server.errorlog-use-syslog", S(&sc.errorlog_use_syslog, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"server.range-requests", &s->range_requests, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"server.stat-cache-engine", s->stat_cache_engine, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.max-connections", S(&sc.max_conns, T_CONFIG_SHORT), T_CONFIG_SHORT, T_CONFIG_SCOPE_SERVER},
            {"server.network-backend", s->network_backend, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
            {"server.upload-dirs", s->upload_tempdirs, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
            {"server.core-files", &s->enable_cores, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"ssl.cipher-list", S(s->ssl_cipher_list, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.use-sslv2", &s->ssl_use_sslv2, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"etag.use-inode", S(&s->etag_use_inode, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"etag.use-mtime", S(&s->etag_use_mtime, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"etag.use-size", S(&s->etag_use_size, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"server.reject-expect-100-with-417", S(&sc.reject_expect_100_with_417, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"debug.log-timeouts", &s->log_timeouts, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"server.defer-accept", &s->defer_accept, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
            {"server.breakagelog", S(sc.breakagelog_file, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.verifyclient.activate", S(&s->ssl_verifyclient, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.verifyclient.enforce", S(&s->ssl_verifyclient_enforce, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.verifyclient.depth", S(&s->ssl_verifyclient_depth, T_CONFIG_SHORT), T_CONFIG_SHORT, T_CONFIG_SCOPE_SERVER},
            {"ssl.verifyclient.username", S(s->ssl_verifyclient_username, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.verifyclient.exportcert", S(&s->ssl_verifyclient_export_cert, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"server.set-v6only", &s->set_v6only, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
            {"ssl.use-sslv3", S(&s->ssl_use_sslv3, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.dh-file", S(s->ssl_dh_file, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.ec-curve", S(s->ssl_ec_curve, T_CONFIG_STRING), T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
            {"ssl.disable-client-renegotiation", S(&s->ssl_disable_client_renegotiation, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.honor-cipher-order", S(&s->ssl_honor_cipher_order, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},
            {"ssl.empty-fragments", S(&s->ssl_empty_fragments, T_CONFIG_BOOLEAN), T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_SERVER},

            {"server.host", const_cast<char *>("use server.bind instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.docroot", const_cast<char *>("use server.document-root instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.virtual-root", const_cast<char *>("load mod_simple_vhost and use simple-vhost.server-root instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.virtual-default-host", const_cast<char *>("load mod_simple_vhost and use simple-vhost.default-host instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.virtual-docroot", const_cast<char *>("load mod_simple_vhost and use simple-vhost.document-root instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.userid", const_cast<char *>("use server.username instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.groupid", const_cast<char *>("use server.groupname instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.use-keep-alive", const_cast<char *>("use server.max-keep-alive-requests = 0 instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {"server.force-lower-case-files", const_cast<char *>("use server.force-lowercase-filenames instead"), T_CONFIG_DEPRECATED, T_CONFIG_SCOPE_UNSET},
            {nullptr, nullptr, T_CONFIG_UNSET, T_CONFIG_SCOPE_UNSET},
        };
        // Both branches parse the same way. Only the global block's server.core-files value is
        // also copied into srvconf, where refuseProcessWideKeys looks for it.
        if (g) {
            // The upload directories and the network writer of the global block serve every request.
            if (config_insert_values_global(srv, dc->value, cv) != 0) {
                buffer_free(scratchBuf);
                array_free(scratchArr);
                return -1;
            }
            sc.enable_cores = s->enable_cores;
        } else if (config_insert_values_global(srv, dc->value, cv) != 0) {
            buffer_free(scratchBuf);
            array_free(scratchArr);
            return -1;
        }

        // Checked per block, so a conditional block naming an unknown engine fails the whole read.
        if (s->stat_cache_engine->used > 1 && !buffer_is_equal_string(s->stat_cache_engine, CONST_STR_LEN("simple")) &&
            !buffer_is_equal_string(s->stat_cache_engine, CONST_STR_LEN("disable"))) {
            log_error_write(srv, __FILE__, __LINE__, "sb",
                            "server.stat-cache-engine can be one of \"disable\", \"simple\", but not:",
                            s->stat_cache_engine);
            buffer_free(scratchBuf);
            array_free(scratchArr);
            return -1;
        }
        // Records that the block names the key at all, even when its value equals the default.
        if (data_unset *du = array_get_element(dc->value, "server.max-request-size")) {
            (void)du;
            s->request_size_set = 1;
        }
    }
    buffer_free(scratchBuf);
    array_free(scratchArr);

    // After all blocks are read, the global block's upload directories are copied into srvconf
    // with each element's own copy method. Its network backend and request size limit follow.
    // Values for these keys in conditional blocks stay in their own settings only.
    specific_config *g = srv->config_storage[0];
    for (size_t i = 0; i < g->upload_tempdirs->used; ++i) {
        data_unset *du = g->upload_tempdirs->data[i];
        array_insert_unique(sc.upload_tempdirs, du->copy(du));
    }
    buffer_copy_string_buffer(sc.network_backend, g->network_backend);
    sc.max_request_size = g->max_request_size;
    return 0;
}

// The module list always carries the index-file module in front and the
// directory-listing and static-file modules at its end.
int completeModules(server *srv, data_config *global)
{
    // Example: ("mod_access") becomes ("mod_indexfile", "mod_access", "mod_dirlisting",
    // "mod_staticfile"). A module the list already names keeps its place and is not added a second
    // time.
    data_unset *du = array_get_element(global->value, "server.modules");
    // A fresh list is built and swapped in, rather than editing the parsed one in place.
    data_array *modules = data_array_init();
    buffer_copy_string_len(modules->key, CONST_STR_LEN("server.modules"));
    auto has = [](array *a, const char *name) {
        for (size_t i = 0; i < a->used; ++i) {
            data_string *ds = reinterpret_cast<data_string *>(a->data[i]);
            if (ds->type == TYPE_STRING && ds->value->used > 1 && strcmp(ds->value->ptr, name) == 0) return true;
        }
        return false;
    };
    auto add = [&](const char *name) {
        data_string *ds = data_string_init();
        buffer_copy_string(ds->value, name);
        array_insert_unique(modules->value, reinterpret_cast<data_unset *>(ds));
    };
    if (du != nullptr) {
        // This error goes straight to the error log descriptor, or to standard error if none is
        // open, instead of through log_error_write. The half-built list is freed before returning.
        if (du->type != TYPE_ARRAY) {
            int fd = srv->errorlog_fd >= 0 ? srv->errorlog_fd : STDERR_FILENO;
            const char msg[] = "server.modules must be an array";
            ssize_t r = write(fd, msg, sizeof msg - 1);
            r = write(fd, "\n", 1);
            (void)r;
            modules->free(reinterpret_cast<data_unset *>(modules));
            return -1;
        }
        array *given = reinterpret_cast<data_array *>(du)->value;
        if (!has(given, "mod_indexfile")) add("mod_indexfile");
        // Entries keep the given order. Their keys are cleared and is_index_key is zeroed, so they
        // are inserted as plain list items.
        for (size_t i = 0; i < given->used; ++i) {
            data_unset *e = given->data[i];
            data_unset *c = e->copy(e);
            buffer_reset(c->key);
            c->is_index_key = 0;
            array_insert_unique(modules->value, c);
        }
        if (!has(given, "mod_dirlisting")) add("mod_dirlisting");
        if (!has(given, "mod_staticfile")) add("mod_staticfile");
        // array_replace hands back the entry it displaced, which is freed here so the old list
        // does not leak.
        data_unset *old = array_replace(global->value, reinterpret_cast<data_unset *>(modules));
        if (old) old->free(old);
    } else {
        // Without a server.modules key, the list holds just the three defaults in this order.
        add("mod_indexfile");
        add("mod_dirlisting");
        add("mod_staticfile");
        array_insert_unique(global->value, reinterpret_cast<data_unset *>(modules));
    }
    return 0;
}

}  // namespace

extern "C" {

}  // extern "C"

int httpd_config_parse_text(server *srv, config_t *context, const char *source, const char *text, size_t size);

namespace {

// Reads a configuration from the file `fn`, or from `text` when it is given.
int configReadFrom(server *srv, const char *fn, const char *text, size_t size)
{
    config_t context;
    memset(&context, 0, sizeof context);
    context.srv = srv;
    context.ok = 1;
    context.all_configs = srv->config_context;
    context.configs_stack = array_init();
    context.configs_stack->is_weakref = 1;
    context.basedir = buffer_init();

    // A server can be read only once: a second read into the same context array aborts.
    force_assert(context.all_configs->used == 0);

    const char *slash = strrchr(fn, '/');
    // basedir keeps the directory part of fn with its trailing slash: "/etc/httpd/httpd.conf"
    // gives "/etc/httpd/". fn must not be null even when text is given, since strrchr reads it.
    if (slash != nullptr) buffer_copy_string_len(context.basedir, fn, static_cast<size_t>(slash - fn + 1));

    // The global block is the first context (index 0) and the one the parser starts in.
    // configInsert and the condition code rely on it being entry 0.
    data_config *dc = data_config_init();
    buffer_copy_string_len(dc->key, CONST_STR_LEN("global"));
    dc->context_ndx = 0;
    array_insert_unique(context.all_configs, reinterpret_cast<data_unset *>(dc));
    context.current = dc;

    // var.PID and var.CWD are defined in the global block before parsing, so the text can refer to
    // them. var.CWD is left out if getcwd fails, for example when the path exceeds 4096 bytes.
    data_integer *dpid = data_integer_init();
    dpid->value = getpid();
    buffer_copy_string_len(dpid->key, CONST_STR_LEN("var.PID"));
    array_insert_unique(dc->value, reinterpret_cast<data_unset *>(dpid));

    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        data_string *dcwd = data_string_init();
        buffer_copy_string(dcwd->value, cwd);
        buffer_copy_string_len(dcwd->key, CONST_STR_LEN("var.CWD"));
        array_insert_unique(dc->value, reinterpret_cast<data_unset *>(dcwd));
    }

    // With text given, the parser reads it from memory and uses fn only as the source name.
    int ret = text != nullptr ? httpd_config_parse_text(srv, &context, fn, text, size)
                              : config_parse_file(srv, &context, fn);
    // The parse helpers are freed on both outcomes, before the result is looked at.
    array_free(context.configs_stack);
    buffer_free(context.basedir);
    if (ret != 0 || !context.ok) return -1;

    // The module list must be complete before configInsert copies server.modules into srvconf.
    if (completeModules(srv, dc) != 0) return -1;
    if (configInsert(srv) != 0) return -1;
    return 0;
}

}  // namespace

extern "C" {

int config_read(server *srv, const char *fn)
{
    return configReadFrom(srv, fn, nullptr, 0);
}

int config_read_text(server *srv, const char *source, const char *text, size_t size)
{
    return configReadFrom(srv, source, text, size);
}

// Runs after a successful read. It checks the global settings in order and returns -1 at the first
// problem, after logging it.
int config_set_defaults(server *srv)
{
    specific_config *s = srv->config_storage[0];
    struct stat st1, st2;

    if (refuseProcessWideKeys(srv) != 0) return -1;

    if (srv->srvconf.changeroot->used > 1) {
        if (stat(srv->srvconf.changeroot->ptr, &st1) == -1) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "server.chroot doesn't exist:", srv->srvconf.changeroot);
            return -1;
        }
        if (!S_ISDIR(st1.st_mode)) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "server.chroot isn't a directory:", srv->srvconf.changeroot);
            return -1;
        }
    }

    if (s->document_root->used <= 1) {
        log_error_write(srv, __FILE__, __LINE__, "s", "a default document-root has to be set");
        return -1;
    }

    // Only the global block's ssl.engine is looked at. Enabling it fails here either way: first
    // for a missing pemfile, otherwise with the logged message.
    if (s->is_ssl) {
        if (s->ssl_pemfile->used <= 1) {
            log_error_write(srv, __FILE__, __LINE__, "s", "ssl.pemfile has to be set");
            return -1;
        }
        log_error_write(srv, __FILE__, __LINE__, "s", "ssl support is missing, recompile with --with-openssl");
        return -1;
    }

    // Example: a root of "/srv/Www" is tried as "/srv/www" and "/SRV/WWW". If both exist and share
    // inode and device, the switch turns on. A root without letters gives equal spellings and
    // leaves it off, as does either path being missing.
    if (s->force_lowercase_filenames == kUnsetBool) {
        // A case-insensitive file system shows the same file under both spellings.
        s->force_lowercase_filenames = 0;
        std::string lower(s->document_root->ptr), upper(s->document_root->ptr);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c |= 0x20;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c &= ~0x20;
        if (lower != upper && stat(lower.c_str(), &st1) == 0 && stat(upper.c_str(), &st2) == 0 &&
            st1.st_ino == st2.st_ino && st1.st_dev == st2.st_dev)
            s->force_lowercase_filenames = 1;
    }
    // The key is server-wide, so the global result is copied into every conditional block as well.
    for (size_t i = 1; i < srv->config_context->used; ++i)
        srv->config_storage[i]->force_lowercase_filenames = s->force_lowercase_filenames;

    // A port given as 0 stays 0 and is refused when the socket is opened.
    data_config *global = reinterpret_cast<data_config *>(srv->config_context->data[0]);
    // The default port applies only when the key is absent: 80, or 443 with SSL.
    if (srv->srvconf.port == 0 && array_get_element(global->value, "server.port") == nullptr)
        srv->srvconf.port = s->is_ssl ? 443 : 80;

    if (srv->srvconf.event_handler->used <= 1) {
        // An empty server.event-handler selects epoll.
        srv->event_handler = FDEVENT_HANDLER_LINUX_SYSEPOLL;
    } else {
        static const struct {
            const char *name;
            fdevent_handler_t type;
        } handlers[] = {
            {"linux-sysepoll", FDEVENT_HANDLER_LINUX_SYSEPOLL},
            {"poll", FDEVENT_HANDLER_POLL},
            {"select", FDEVENT_HANDLER_SELECT},
            {"solaris-devpoll", FDEVENT_HANDLER_SOLARIS_DEVPOLL},
            {"solaris-eventports", FDEVENT_HANDLER_SOLARIS_PORT},
            {"freebsd-kqueue", FDEVENT_HANDLER_FREEBSD_KQUEUE},
            {"kqueue", FDEVENT_HANDLER_FREEBSD_KQUEUE},
            {"libev", FDEVENT_HANDLER_LIBEV},
        };
        // Names match exactly and case-sensitively; "kqueue" and "freebsd-kqueue" select the same
        // handler.
        srv->event_handler = FDEVENT_HANDLER_UNSET;
        for (auto &h : handlers)
            if (strcmp(srv->srvconf.event_handler->ptr, h.name) == 0) srv->event_handler = h.type;
        if (srv->event_handler == FDEVENT_HANDLER_UNSET) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "the selected event-handler in unknown or not supported:",
                            srv->srvconf.event_handler);
            return -1;
        }
    }
    return 0;
}

// The count comes from config_context, so the context array must still hold the same blocks when
// this runs. Null entries left by a failed configInsert are skipped.
void config_free(server *srv)
{
    if (srv->config_storage != nullptr) {
        for (size_t i = 0; i < srv->config_context->used; ++i) freeContextConfig(srv->config_storage[i]);
        free(srv->config_storage);
        srv->config_storage = nullptr;
    }
}

// The struct copy shares the buffer and array pointers of the global settings; they stay owned by
// config_storage and live as long as it does. Gives -1 before any configuration was read.
int config_setup_connection(server *srv, connection *con)
{
    if (srv->config_storage == nullptr) return -1;
    con->conf = *srv->config_storage[0];
    return 0;
}

}  // extern "C"

// ---- conditions ----

namespace {

const char *resultText(cond_result_t r)
{
    switch (r) {
    case COND_RESULT_TRUE: return "true";
    case COND_RESULT_FALSE: return "false";
    default: return "unknown";
    }
}

// Gives null when the request lacks the header; checkUncached then compares an empty string.
const buffer *headerValue(connection *con, const char *name)
{
    data_string *ds = reinterpret_cast<data_string *>(array_get_element(con->request.headers, name));
    return ds ? ds->value : nullptr;
}

// A colon counts as a port separator only after the last ']': "[::1]" has no port, "[::1]:80" and
// "host:8080" do, and "host" does not.
bool hasPort(const std::string &host)
{
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return false;
    size_t bracket = host.rfind(']');
    return bracket == std::string::npos || colon > bracket;
}

// A configured "address/bits" against an IPv4 client. *handled tells whether
// the value was of that form; *bad whether it was malformed (logged).
bool checkNetmask(server *srv, connection *con, const std::string &r, bool *handled, bool *bad)
{
    *handled = false;
    *bad = false;
    size_t slash = r.find('/');
    // Without a slash, or for a client that is not IPv4, the value is left unhandled and the
    // caller compares it as a plain string.
    if (slash == std::string::npos || con->dst_addr.plain.sa_family != AF_INET) return false;
    *handled = true;
    *bad = true;
    std::string bits = r.substr(slash + 1);
    if (bits.empty()) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "ERROR: no number after / ", r.c_str());
        return false;
    }
    for (char c : bits) {
        if (!light_isdigit(static_cast<unsigned char>(c))) {
            log_error_write(srv, __FILE__, __LINE__, "ss", "ERROR: non-digit found in netmask:", bits.c_str());
            return false;
        }
    }
    // More than two digits is treated as out of range, so "/024" is refused like "/33".
    long nm = bits.size() > 2 ? 33 : strtol(bits.c_str(), nullptr, 10);
    if (nm > 32) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "ERROR: non-digit found in netmask:", bits.c_str());
        return false;
    }
    std::string ip = r.substr(0, slash);
    struct in_addr addr;
    if (inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "ERROR: ip addr is invalid:", ip.c_str());
        return false;
    }
    *bad = false;
    // Example: /24 gives 0xFFFFFF00, turned into network byte order so it can be applied to both
    // addresses as they are stored.
    uint32_t mask = nm == 0 ? 0 : htonl(~((1u << (32 - nm)) - 1) & 0xFFFFFFFFu);
    if (nm == 32) mask = 0xFFFFFFFFu;
    return (addr.s_addr & mask) == (con->dst_addr.ipv4.sin_addr.s_addr & mask);
}

// Gives UNSET while the request field this block tests has not been marked valid, so the result
// can be computed once it is. A missing or empty value compares as the empty string, and unknown
// fields give FALSE.
cond_result_t checkUncached(server *srv, connection *con, data_config *dc)
{
    if (!con->conditional_is_valid[dc->comp]) return COND_RESULT_UNSET;
    std::string l;
    auto take = [&](const buffer *b) {
        if (b && b->used > 1) l.assign(b->ptr, b->used - 1);
    };
    switch (dc->comp) {
    case COMP_SERVER_SOCKET: take(con->srv_socket ? con->srv_socket->srv_token : nullptr); break;
    case COMP_HTTP_URL: take(con->uri.path); break;
    case COMP_HTTP_HOST: take(con->uri.authority); break;
    case COMP_HTTP_REFERER: take(headerValue(con, "Referer")); break;
    case COMP_HTTP_USER_AGENT: take(headerValue(con, "User-Agent")); break;
    case COMP_HTTP_LANGUAGE: take(headerValue(con, "Accept-Language")); break;
    case COMP_HTTP_COOKIE: take(headerValue(con, "Cookie")); break;
    case COMP_HTTP_REMOTE_IP: take(con->dst_addr_buf); break;
    case COMP_HTTP_QUERY_STRING: take(con->uri.query); break;
    case COMP_HTTP_SCHEME: take(con->uri.scheme); break;
    case COMP_HTTP_REQUEST_METHOD: {
        const char *m = get_http_method_name(con->request.http_method);
        if (m) l = m;
        break;
    }
    default: return COND_RESULT_FALSE;
    }
    std::string r(dc->string->used > 1 ? dc->string->ptr : "");

    // Only == and != are evaluated here; any other operator makes the block false.
    if (dc->cond != CONFIG_COND_EQ && dc->cond != CONFIG_COND_NE) return COND_RESULT_FALSE;

    // If exactly one side names a port, the listening socket's port is added to the other. On a
    // socket for port 8080, the host "a.test" then matches a condition of "a.test:8080".
    if (dc->comp == COMP_HTTP_HOST && con->srv_socket != nullptr) {
        bool lp = hasPort(l), rp = hasPort(r);
        if (lp != rp) {
            std::string port = std::to_string(ntohs(con->srv_socket->addr.ipv4.sin_port));
            if (rp)
                l += ":" + port;
            else
                r += ":" + port;
        }
    }
    // A malformed netmask makes the block false for both == and !=, after checkNetmask has logged
    // it.
    if (dc->comp == COMP_HTTP_REMOTE_IP) {
        bool handled = false, bad = false;
        bool match = checkNetmask(srv, con, r, &handled, &bad);
        if (handled) {
            if (bad) return COND_RESULT_FALSE;
            bool t = dc->cond == CONFIG_COND_EQ ? match : !match;
            return t ? COND_RESULT_TRUE : COND_RESULT_FALSE;
        }
    }
    // Plain byte comparison, so host names and paths are case-sensitive here.
    bool eq = l == r;
    if (dc->cond == CONFIG_COND_EQ) return eq ? COND_RESULT_TRUE : COND_RESULT_FALSE;
    return eq ? COND_RESULT_FALSE : COND_RESULT_TRUE;
}

// Memoises per block in con->cond_cache, indexed by the block's context_ndx.
cond_result_t checkCached(server *srv, connection *con, data_config *dc)
{
    cond_cache_t *caches = con->cond_cache;
    bool debug = con->conf.log_condition_handling;
    if (caches[dc->context_ndx].result != COND_RESULT_UNSET) {
        if (debug)
            log_error_write(srv, __FILE__, __LINE__, "dss", dc->context_ndx, "(cached) result:",
                            resultText(caches[dc->context_ndx].result));
        return caches[dc->context_ndx].result;
    }
    // A block inside a false parent is false without testing its own condition. The global block
    // (index 0) is not consulted as a parent.
    if (dc->parent != nullptr && dc->parent->context_ndx != 0) {
        if (debug) log_error_write(srv, __FILE__, __LINE__, "sb", "go parent", dc->parent->key);
        cond_result_t pr = checkCached(srv, con, dc->parent);
        // UNSET is passed up without being cached, so the block is tried again once the missing
        // field becomes valid.
        if (pr == COND_RESULT_UNSET) return COND_RESULT_UNSET;
        if (pr == COND_RESULT_FALSE) {
            caches[dc->context_ndx].result = COND_RESULT_FALSE;
            return COND_RESULT_FALSE;
        }
    }
    // For an else-branch, the earlier branch is evaluated first. If that branch was true, it has
    // already cached this block as FALSE through the loop at the end, and that cached value is
    // returned.
    if (dc->prev != nullptr) {
        if (debug) log_error_write(srv, __FILE__, __LINE__, "sb", "go prev", dc->prev->key);
        cond_result_t pr = checkCached(srv, con, dc->prev);
        if (pr == COND_RESULT_UNSET) return COND_RESULT_UNSET;
        if (caches[dc->context_ndx].result != COND_RESULT_UNSET) return caches[dc->context_ndx].result;
    }
    if (debug) log_error_write(srv, __FILE__, __LINE__, "dss", dc->context_ndx, "=== start of condition block ===", "");
    cond_result_t r = checkUncached(srv, con, dc);
    // UNSET is stored too, which leaves the entry uncached for the next call.
    caches[dc->context_ndx].result = r;
    caches[dc->context_ndx].comp_type = dc->comp;
    if (debug) log_error_write(srv, __FILE__, __LINE__, "dss", dc->context_ndx, "(uncached) result:", resultText(r));
    // A true branch settles the rest of its chain. With blocks A, else B, else C, a true A caches
    // FALSE for B and C.
    if (r == COND_RESULT_TRUE) {
        for (data_config *n = dc->next; n != nullptr; n = n->next) {
            if (debug) log_error_write(srv, __FILE__, __LINE__, "s", "setting remains of chaining to false");
            caches[n->context_ndx].result = COND_RESULT_FALSE;
        }
    }
    return r;
}

}  // namespace

extern "C" {

// Gives 1 only for TRUE; an undecided condition counts as not holding.
int config_check_cond(server *srv, connection *con, data_config *dc)
{
    return checkCached(srv, con, dc) == COND_RESULT_TRUE;
}

// Clears every cached result and marks every request field unknown. cond_cache must have one entry
// per block.
void config_cond_cache_reset(server *srv, connection *con)
{
    for (size_t i = 0; i < srv->config_context->used; ++i) {
        con->cond_cache[i].result = COND_RESULT_UNSET;
        con->cond_cache[i].patterncount = 0;
    }
    for (int i = 0; i < COMP_LAST_ELEMENT; ++i) con->conditional_is_valid[i] = 0;
}

// Clears only the results of blocks testing item, or of all blocks when item is COMP_LAST_ELEMENT.
// The validity flags are kept.
void config_cond_cache_reset_item(server *srv, connection *con, comp_key_t item)
{
    for (size_t i = 0; i < srv->config_context->used; ++i) {
        data_config *dc = reinterpret_cast<data_config *>(srv->config_context->data[i]);
        if (item == COMP_LAST_ELEMENT || dc->comp == item) {
            con->cond_cache[i].result = COND_RESULT_UNSET;
            con->cond_cache[i].patterncount = 0;
        }
    }
}

int config_append_cond_match_buffer(connection *con, data_config *dc, buffer *buf, int n)
{
    (void)con;
    (void)dc;
    (void)buf;
    (void)n;
    return 0;
}

namespace {

// Applies the settings of every conditional block whose condition holds, in
// the order of the blocks.
void applyMatchingContexts(server *srv, connection *con)
{
    // The global block is skipped because config_setup_connection already put its values in
    // con->conf. Nothing is reset first, so earlier values remain unless a matching block names
    // the key again. Only keys named in a matching block are copied, and a later block overrides
    // an earlier one. Keys outside this list change nothing per connection.
    for (size_t i = 1; i < srv->config_context->used; ++i) {
        data_config *dc = reinterpret_cast<data_config *>(srv->config_context->data[i]);
        specific_config *s = srv->config_storage[i];
        if (!config_check_cond(srv, con, dc)) continue;
        for (size_t j = 0; j < dc->value->used; ++j) {
            data_unset *du = dc->value->data[j];
            const buffer *k = du->key;
            auto is = [k](const char *name) { return buffer_is_equal_string(k, name, strlen(name)); };
            if (is("server.document-root")) {
                con->conf.document_root = s->document_root;
            } else if (is("server.range-requests")) {
                con->conf.range_requests = s->range_requests;
            } else if (is("server.error-handler-404")) {
                con->conf.error_handler = s->error_handler;
            } else if (is("server.errorfile-prefix")) {
                con->conf.errorfile_prefix = s->errorfile_prefix;
            } else if (is("mimetype.assign")) {
                con->conf.mimetypes = s->mimetypes;
            } else if (is("server.max-keep-alive-requests")) {
                con->conf.max_keep_alive_requests = s->max_keep_alive_requests;
            } else if (is("server.max-keep-alive-idle")) {
                con->conf.max_keep_alive_idle = s->max_keep_alive_idle;
            } else if (is("server.max-write-idle")) {
                con->conf.max_write_idle = s->max_write_idle;
            } else if (is("server.max-read-idle")) {
                con->conf.max_read_idle = s->max_read_idle;
            } else if (is("mimetype.use-xattr")) {
                con->conf.use_xattr = s->use_xattr;
            } else if (is("etag.use-inode")) {
                con->conf.etag_use_inode = s->etag_use_inode;
            } else if (is("etag.use-mtime")) {
                con->conf.etag_use_mtime = s->etag_use_mtime;
            } else if (is("etag.use-size")) {
                con->conf.etag_use_size = s->etag_use_size;
            } else if (is("server.follow-symlink")) {
                con->conf.follow_symlink = s->follow_symlink;
            } else if (is("server.name")) {
                con->conf.server_name = s->server_name;
            } else if (is("server.tag")) {
                con->conf.server_tag = s->server_tag;
            } else if (is("connection.kbytes-per-second")) {
                con->conf.kbytes_per_second = s->kbytes_per_second;
            } else if (is("debug.log-request-handling")) {
                con->conf.log_request_handling = s->log_request_handling;
            } else if (is("debug.log-request-header")) {
                con->conf.log_request_header = s->log_request_header;
            } else if (is("debug.log-response-header")) {
                con->conf.log_response_header = s->log_response_header;
            } else if (is("debug.log-condition-handling")) {
                con->conf.log_condition_handling = s->log_condition_handling;
            } else if (is("debug.log-file-not-found")) {
                con->conf.log_file_not_found = s->log_file_not_found;
            } else if (is("debug.log-ssl-noise")) {
                con->conf.log_ssl_noise = s->log_ssl_noise;
            } else if (is("debug.log-timeouts")) {
                con->conf.log_timeouts = s->log_timeouts;
            } else if (is("server.protocol-http11")) {
                con->conf.allow_http11 = s->allow_http11;
            } else if (is("server.force-lowercase-filenames")) {
                con->conf.force_lowercase_filenames = s->force_lowercase_filenames;
            } else if (is("server.kbytes-per-second")) {
                // The connection now counts against the matching block's shared counter instead of
                // the one it had before.
                con->conf.global_bytes_per_second_cnt_ptr = &s->global_bytes_per_second_cnt;
                con->conf.global_kbytes_per_second = s->global_kbytes_per_second;
            }
        }
    }
}

}  // namespace

// Marks one request field as known and reapplies every matching block, so blocks testing that
// field can now take effect.
int config_patch_connection(server *srv, connection *con, comp_key_t comp)
{
    con->conditional_is_valid[comp] = 1;
    applyMatchingContexts(srv, con);
    return 0;
}

// Like config_patch_connection, but marks several fields before a single pass over the blocks.
int config_patch_connection_all(server *srv, connection *con, const comp_key_t *comps, size_t n)
{
    for (size_t i = 0; i < n; ++i) con->conditional_is_valid[comps[i]] = 1;
    applyMatchingContexts(srv, con);
    return 0;
}

}  // extern "C"
