// The plug-in interface of the server: the record a module fills in its
// "<name>_plugin_init" function, the hook slots and the hook callers.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

// Each module stores this value in plugin.version, and plugins_call_init refuses a module whose
// stored value differs.
#define HTTPD_PLUGIN_VERSION 0x10423
// This must be the first member of a module's data type, because plugins_call_init writes the id
// through the plugin_data view of the pointer init returned.
#define PLUGIN_DATA size_t id

typedef struct {
    PLUGIN_DATA;
} plugin_data;

// Hook shapes: p_d is the pointer the module's init returned.
#define SERVER_FUNC(x) handler_t x(server *srv, void *p_d)
#define CONNECTION_FUNC(x) handler_t x(server *srv, connection *con, void *p_d)
#define INIT_FUNC(x) void *x(void)
#define FREE_FUNC SERVER_FUNC
#define TRIGGER_FUNC SERVER_FUNC
#define SETDEFAULTS_FUNC SERVER_FUNC
#define SIGHUP_FUNC SERVER_FUNC
#define SUBREQUEST_FUNC CONNECTION_FUNC
#define JOBLIST_FUNC CONNECTION_FUNC
#define PHYSICALPATH_FUNC CONNECTION_FUNC
#define REQUESTDONE_FUNC CONNECTION_FUNC
#define URIHANDLER_FUNC CONNECTION_FUNC

// One loaded module. Its "<name>_plugin_init" fills version, name and the hooks it needs. Hooks
// left unset stay null from the zeroed allocation and keep the module out of that slot's list.
typedef struct plugin {
    size_t version;
    buffer *name;

    void *(*init)(void);
    handler_t (*set_defaults)(server *srv, void *p_d);
    handler_t (*cleanup)(server *srv, void *p_d);

    handler_t (*handle_trigger)(server *srv, void *p_d);
    handler_t (*handle_sighup)(server *srv, void *p_d);

    handler_t (*handle_uri_raw)(server *srv, connection *con, void *p_d);
    handler_t (*handle_uri_clean)(server *srv, connection *con, void *p_d);
    handler_t (*handle_docroot)(server *srv, connection *con, void *p_d);
    handler_t (*handle_physical)(server *srv, connection *con, void *p_d);
    handler_t (*handle_request_done)(server *srv, connection *con, void *p_d);
    handler_t (*handle_connection_close)(server *srv, connection *con, void *p_d);
    handler_t (*handle_joblist)(server *srv, connection *con, void *p_d);
    handler_t (*handle_subrequest_start)(server *srv, connection *con, void *p_d);
    handler_t (*handle_subrequest)(server *srv, connection *con, void *p_d);
    handler_t (*connection_reset)(server *srv, connection *con, void *p_d);

    // Set by plugins_call_init from init's result and passed as p_d to each of the module's hooks;
    // a null result fails start-up.
    void *data;
    // The dlopen handle, closed by pluginFree.
    void *lib;
} plugin;

// Looked up as "<name>_plugin_init" in the module's library; a nonzero return makes plugins_load
// fail.
typedef int (*plugin_init_function)(plugin *p);

// Call order: plugins_load, then plugins_call_init, then plugins_call_set_defaults, then the
// request-time callers, and plugins_free at the end.
int plugins_load(server *srv);
void plugins_free(server *srv);

handler_t plugins_call_handle_uri_raw(server *srv, connection *con);
handler_t plugins_call_handle_uri_clean(server *srv, connection *con);
handler_t plugins_call_handle_subrequest_start(server *srv, connection *con);
handler_t plugins_call_handle_subrequest(server *srv, connection *con);
handler_t plugins_call_handle_request_done(server *srv, connection *con);
handler_t plugins_call_handle_docroot(server *srv, connection *con);
handler_t plugins_call_handle_physical(server *srv, connection *con);
handler_t plugins_call_handle_connection_close(server *srv, connection *con);
handler_t plugins_call_handle_joblist(server *srv, connection *con);
handler_t plugins_call_connection_reset(server *srv, connection *con);

handler_t plugins_call_handle_trigger(server *srv);
handler_t plugins_call_handle_sighup(server *srv);

handler_t plugins_call_init(server *srv);
handler_t plugins_call_set_defaults(server *srv);
handler_t plugins_call_cleanup(server *srv);

}  // extern "C"
