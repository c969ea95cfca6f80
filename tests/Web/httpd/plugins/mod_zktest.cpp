// Test modules of the server's plug-in interface. One source, built under
// several names (ZKTEST_NAME) and behaviours (ZKTEST_KIND):
//   hooks     fills every hook; records each call in the file named by
//             "zktest.record"; a request path holding "/stop-<name>-<hook>"
//             ends that hook with a finished answer, "/bad-<name>-<hook>"
//             answers a value outside the handler results;
//   version   built for another interface version;
//   initfail  its init answers no data;
//   loadfail  its init function refuses;
//   nosymbol  exports no init function.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/http_chunk.h"
#include "Web/httpd/plugin.h"

// Two levels are needed so that ZKTEST_NAME is expanded to its value before # or ## is applied;
// with one level the text would be the macro's name itself.
#define ZK_STR2(x) #x
#define ZK_STR(x) ZK_STR2(x)
#define ZK_CAT2(a, b) a##b
#define ZK_CAT(a, b) ZK_CAT2(a, b)

// Values that ZKTEST_KIND is compared against in the #if blocks below, one per behaviour of the
// module.
#define KIND_HOOKS 1
#define KIND_VERSION 2
#define KIND_INITFAIL 3
#define KIND_LOADFAIL 4
#define KIND_NOSYMBOL 5

namespace {

const char *const kName = ZK_STR(ZKTEST_NAME);

// PLUGIN_DATA comes first, as the plug-in interface expects; record holds the path from
// "zktest.record", and triggers counts trigger calls.
struct TestData {
    PLUGIN_DATA;
    buffer *record;
    int triggers;
};

// Appends one line "<name> <hook>[ <path>]" to the record file, opening and closing it on each
// call; with no record path configured (empty buffer) nothing is written.
void record(TestData *p, const char *hook, const buffer *path)
{
    if (p == nullptr || p->record == nullptr || p->record->used <= 1) return;
    std::string line = std::string(kName) + " " + hook;
    if (path != nullptr && path->used > 1) line += std::string(" ") + path->ptr;
    line += "\n";
    int fd = open(p->record->ptr, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

// The data is zeroed by calloc, so triggers starts at 0 and record starts empty.
void *testInit()
{
#if ZKTEST_KIND == KIND_INITFAIL
    return nullptr;
#else
    TestData *p = static_cast<TestData *>(calloc(1, sizeof(TestData)));
    if (p) p->record = buffer_init();
    return p;
#endif
}

// Records before freeing the buffer, because record reads the file path from it.
handler_t testCleanup(server *srv, void *p_d)
{
    (void)srv;
    TestData *p = static_cast<TestData *>(p_d);
    if (p == nullptr) return HANDLER_GO_ON;
    record(p, "cleanup", nullptr);
    buffer_free(p->record);
    free(p);
    return HANDLER_GO_ON;
}

handler_t testSetDefaults(server *srv, void *p_d)
{
    TestData *p = static_cast<TestData *>(p_d);
    // The first config context is taken as the global scope that the module's key is read from.
    data_config *global = reinterpret_cast<data_config *>(srv->config_context->data[0]);
    // The table ends with a null-keyed entry; inserting it fills p->record with the value of
    // "zktest.record".
    config_values_t cv[] = {
        {"zktest.record", p->record, T_CONFIG_STRING, T_CONFIG_SCOPE_SERVER},
        {nullptr, nullptr, T_CONFIG_UNSET, T_CONFIG_SCOPE_UNSET},
    };
    if (config_insert_values_global(srv, global->value, cv) != 0) return HANDLER_ERROR;
    // Logged only after the key is read, so this line appears only when a record path is
    // configured.
    record(p, "set_defaults", nullptr);
    return HANDLER_GO_ON;
}

handler_t testTrigger(server *srv, void *p_d)
{
    (void)srv;
    TestData *p = static_cast<TestData *>(p_d);
    // Only the first trigger is recorded; later ones are counted, so repeated triggers add no
    // lines.
    if (p->triggers++ == 0) record(p, "trigger", nullptr);
    return HANDLER_GO_ON;
}

handler_t testSighup(server *srv, void *p_d)
{
    (void)srv;
    record(static_cast<TestData *>(p_d), "sighup", nullptr);
    return HANDLER_GO_ON;
}

// Common body of the connection hooks.
handler_t connHook(server *srv, connection *con, void *p_d, const char *hook)
{
    TestData *p = static_cast<TestData *>(p_d);
    // Uses the cleaned path once it is set, otherwise the raw request URI, so early hooks such as
    // uri_raw can also be matched.
    const buffer *path = con->uri.path->used > 1 ? con->uri.path : con->request.uri;
    record(p, hook, path);
    if (path == nullptr || path->used <= 1) return HANDLER_GO_ON;
    std::string stop = std::string("/stop-") + kName + "-" + hook;
    std::string bad = std::string("/bad-") + kName + "-" + hook;
    // E.g. module "a" in hook "docroot" with path "/x/stop-a-docroot" answers 200 with "stopped by
    // a in docroot" and finishes the request.
    if (strstr(path->ptr, stop.c_str()) != nullptr) {
        std::string body = std::string("stopped by ") + kName + " in " + hook + "\n";
        con->http_status = 200;
        http_chunk_append_mem(srv, con, body.c_str(), body.size() + 1);
        con->file_finished = 1;
        return HANDLER_FINISHED;
    }
    // 42 is none of the named handler results, to test how the server treats an unknown one.
    if (strstr(path->ptr, bad.c_str()) != nullptr) return static_cast<handler_t>(42);
    return HANDLER_GO_ON;
}

#define CONN_HOOK(fn, name) \
    handler_t fn(server *srv, connection *con, void *p_d) { return connHook(srv, con, p_d, name); }

CONN_HOOK(testUriRaw, "uri_raw")
CONN_HOOK(testUriClean, "uri_clean")
CONN_HOOK(testDocroot, "docroot")
CONN_HOOK(testPhysical, "physical")
CONN_HOOK(testSubrequestStart, "subrequest_start")
CONN_HOOK(testSubrequest, "subrequest")
CONN_HOOK(testRequestDone, "request_done")
CONN_HOOK(testConnectionClose, "connection_close")
CONN_HOOK(testJoblist, "joblist")

handler_t testConnectionReset(server *srv, connection *con, void *p_d)
{
    (void)srv;
    (void)con;
    record(static_cast<TestData *>(p_d), "connection_reset", nullptr);
    return HANDLER_GO_ON;
}

}  // namespace

#if ZKTEST_KIND != KIND_NOSYMBOL
// The exported symbol is the name followed by _plugin_init, e.g. "foo" gives foo_plugin_init.
extern "C" int ZK_CAT(ZKTEST_NAME, _plugin_init)(plugin *p)
{
#if ZKTEST_KIND == KIND_LOADFAIL
    (void)p;
    return -1;
#else
#if ZKTEST_KIND == KIND_VERSION
    // One below the server's version, so this variant is built for another interface version.
    p->version = HTTPD_PLUGIN_VERSION - 1;
#else
    p->version = HTTPD_PLUGIN_VERSION;
#endif
    p->name = buffer_init_string(kName);
    p->init = testInit;
    p->cleanup = testCleanup;
    p->set_defaults = testSetDefaults;
#if ZKTEST_KIND == KIND_HOOKS
    p->handle_trigger = testTrigger;
    p->handle_sighup = testSighup;
    p->handle_uri_raw = testUriRaw;
    p->handle_uri_clean = testUriClean;
    p->handle_docroot = testDocroot;
    p->handle_physical = testPhysical;
    p->handle_request_done = testRequestDone;
    p->handle_connection_close = testConnectionClose;
    p->handle_joblist = testJoblist;
    p->handle_subrequest_start = testSubrequestStart;
    p->handle_subrequest = testSubrequest;
    p->connection_reset = testConnectionReset;
#endif
    return 0;
#endif
}
#else
// Gives the library an export that is not the init function, so the loader finds no init symbol.
extern "C" int zktest_something_else(void)
{
    return 0;
}
#endif
