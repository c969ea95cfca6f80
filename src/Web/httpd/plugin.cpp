/*
 * Loads each configured module from a shared library, builds per-hook lists of the modules that
 * fill each hook, and runs those lists for the server. plugins_load opens
 * "<modules_dir>/<name>.so", calls its "<name>_plugin_init" to fill a plugin record and appends
 * the record to srv->plugins. plugins_call_init then builds the slot table in srv->plugin_slots
 * and calls each module's init to create its data. The plugins_call_* functions walk one slot's
 * list in load order, passing each module its own data, until a hook returns something other than
 * HANDLER_GO_ON. plugins_free runs the cleanup hooks, unloads the libraries and releases both
 * tables.
 */
#include "Web/httpd/plugin.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Web/httpd/errorlog.h"

size_t httpd_exported_operation_count();

namespace {

// Hook slots; each value indexes kSlotNames and the slot table. Slot 0 is never filled, because
// plugins_call_init starts at 1, and PLUGIN_FUNC_SIZEOF is the slot count.
enum plugin_t {
    PLUGIN_FUNC_UNSET,
    PLUGIN_FUNC_HANDLE_URI_CLEAN,
    PLUGIN_FUNC_HANDLE_URI_RAW,
    PLUGIN_FUNC_HANDLE_REQUEST_DONE,
    PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE,
    PLUGIN_FUNC_HANDLE_TRIGGER,
    PLUGIN_FUNC_HANDLE_SIGHUP,
    PLUGIN_FUNC_HANDLE_SUBREQUEST,
    PLUGIN_FUNC_HANDLE_SUBREQUEST_START,
    PLUGIN_FUNC_HANDLE_JOBLIST,
    PLUGIN_FUNC_HANDLE_DOCROOT,
    PLUGIN_FUNC_HANDLE_PHYSICAL,
    PLUGIN_FUNC_CONNECTION_RESET,
    PLUGIN_FUNC_INIT,
    PLUGIN_FUNC_CLEANUP,
    PLUGIN_FUNC_SET_DEFAULTS,
    PLUGIN_FUNC_SIZEOF
};

// Slot names for error messages, indexed by slot; the empty first entry belongs to the unused slot
// 0.
const char *const kSlotNames[PLUGIN_FUNC_SIZEOF] = {
    "",
    "PLUGIN_FUNC_HANDLE_URI_CLEAN",
    "PLUGIN_FUNC_HANDLE_URI_RAW",
    "PLUGIN_FUNC_HANDLE_REQUEST_DONE",
    "PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE",
    "PLUGIN_FUNC_HANDLE_TRIGGER",
    "PLUGIN_FUNC_HANDLE_SIGHUP",
    "PLUGIN_FUNC_HANDLE_SUBREQUEST",
    "PLUGIN_FUNC_HANDLE_SUBREQUEST_START",
    "PLUGIN_FUNC_HANDLE_JOBLIST",
    "PLUGIN_FUNC_HANDLE_DOCROOT",
    "PLUGIN_FUNC_HANDLE_PHYSICAL",
    "PLUGIN_FUNC_CONNECTION_RESET",
    "PLUGIN_FUNC_INIT",
    "PLUGIN_FUNC_CLEANUP",
    "PLUGIN_FUNC_SET_DEFAULTS",
};

// Hook shapes of the connection-level and server-level slots, matching CONNECTION_FUNC and
// SERVER_FUNC in plugin.h.
typedef handler_t (*ConnHook)(server *, connection *, void *);
typedef handler_t (*SrvHook)(server *, void *);

// The slot lists: for each slot, the plug-ins that fill it, in load order,
// ended by a null entry.
plugin ***slots(server *srv)
{
    // The table is null until plugins_call_init has run, so every caller checks srv->plugin_slots
    // before indexing it.
    return static_cast<plugin ***>(srv->plugin_slots);
}

// Maps a connection-level slot to the module's hook for it. Any other slot, including the
// server-level ones and PLUGIN_FUNC_INIT, gives null, which plugins_call_init reads as "does not
// fill this slot".
ConnHook connHookOf(const plugin *p, int slot)
{
    switch (slot) {
    case PLUGIN_FUNC_HANDLE_URI_CLEAN: return p->handle_uri_clean;
    case PLUGIN_FUNC_HANDLE_URI_RAW: return p->handle_uri_raw;
    case PLUGIN_FUNC_HANDLE_REQUEST_DONE: return p->handle_request_done;
    case PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE: return p->handle_connection_close;
    case PLUGIN_FUNC_HANDLE_SUBREQUEST: return p->handle_subrequest;
    case PLUGIN_FUNC_HANDLE_SUBREQUEST_START: return p->handle_subrequest_start;
    case PLUGIN_FUNC_HANDLE_JOBLIST: return p->handle_joblist;
    case PLUGIN_FUNC_HANDLE_DOCROOT: return p->handle_docroot;
    case PLUGIN_FUNC_HANDLE_PHYSICAL: return p->handle_physical;
    case PLUGIN_FUNC_CONNECTION_RESET: return p->connection_reset;
    default: return nullptr;
    }
}

// Server-level counterpart of connHookOf. For any one slot at most one of the two can return
// non-null, so plugins_call_init tests both with "or".
SrvHook srvHookOf(const plugin *p, int slot)
{
    switch (slot) {
    case PLUGIN_FUNC_HANDLE_TRIGGER: return p->handle_trigger;
    case PLUGIN_FUNC_HANDLE_SIGHUP: return p->handle_sighup;
    case PLUGIN_FUNC_CLEANUP: return p->cleanup;
    case PLUGIN_FUNC_SET_DEFAULTS: return p->set_defaults;
    default: return nullptr;
    }
}

// These are the results that end a hook chain and are handed to the caller. HANDLER_GO_ON is
// tested before this, so any value outside the set is reported as an unknown state and becomes
// HANDLER_ERROR.
bool isKnownResult(handler_t r)
{
    return r == HANDLER_FINISHED || r == HANDLER_COMEBACK || r == HANDLER_WAIT_FOR_EVENT || r == HANDLER_ERROR ||
           r == HANDLER_WAIT_FOR_FD;
}

// Calls one connection slot's hooks in load order. For example, if the first module returns
// HANDLER_GO_ON and the second HANDLER_FINISHED, the third is never called and HANDLER_FINISHED is
// returned. With no slot table, or no module in the slot, the result is HANDLER_GO_ON.
handler_t callConnSlot(server *srv, connection *con, int slot)
{
    if (srv->plugin_slots == nullptr) return HANDLER_GO_ON;
    plugin **list = slots(srv)[slot];
    if (list == nullptr) return HANDLER_GO_ON;
    // The plugins.used bound is needed because a list that every module fills has plugins.used
    // entries and no null entry at its end.
    for (size_t j = 0; j < srv->plugins.used && list[j] != nullptr; ++j) {
        plugin *p = list[j];
        // The list holds only modules whose hook for this slot was non-null when plugins_call_init
        // built it, so the looked-up pointer is set.
        handler_t r = connHookOf(p, slot)(srv, con, p->data);
        if (r == HANDLER_GO_ON) continue;
        if (isKnownResult(r)) return r;
        log_error_write(srv, __FILE__, __LINE__, "sbs", kSlotNames[slot], p->name, "unknown state");
        return HANDLER_ERROR;
    }
    return HANDLER_GO_ON;
}

// Same walk as callConnSlot, for server-level slots; the unknown-state message also carries the
// result code.
handler_t callSrvSlot(server *srv, int slot)
{
    if (srv->plugin_slots == nullptr) return HANDLER_GO_ON;
    plugin **list = slots(srv)[slot];
    if (list == nullptr) return HANDLER_GO_ON;
    for (size_t j = 0; j < srv->plugins.used && list[j] != nullptr; ++j) {
        plugin *p = list[j];
        // A module whose init did not run (start-up stopped before it) has no data to work on.
        if (slot == PLUGIN_FUNC_CLEANUP && p->init != nullptr && p->data == nullptr) continue;
        handler_t r = srvHookOf(p, slot)(srv, p->data);
        if (r == HANDLER_GO_ON) continue;
        if (isKnownResult(r)) return r;
        log_error_write(srv, __FILE__, __LINE__, "sbsd", kSlotNames[slot], p->name, "unknown state:",
                        static_cast<int>(r));
        return HANDLER_ERROR;
    }
    return HANDLER_GO_ON;
}

// The record is zero-filled, so every hook a module's init function leaves unset is null and keeps
// the module out of that slot.
plugin *pluginInit()
{
    plugin *p = static_cast<plugin *>(calloc(1, sizeof(plugin)));
    if (p == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: p");
    return p;
}

// Releases the name, the library handle and the record. p->data is not freed here; plugins_free
// leaves it to the module's cleanup hook, which runs before this.
void pluginFree(plugin *p)
{
    if (p == nullptr) return;
    buffer_free(p->name);
    // Libraries stay mapped under the sanitizers so that their reports can
    // still name the module's code.
#if !defined(__SANITIZE_ADDRESS__)
    if (p->lib) dlclose(p->lib);
#endif
    free(p);
}

// Appends to srv->plugins, growing the array by four entries when it is full. The order of
// registration is the order hooks run later.
void pluginsRegister(server *srv, plugin *p)
{
    if (srv->plugins.size == srv->plugins.used) {
        srv->plugins.size += 4;
        srv->plugins.ptr = static_cast<plugin **>(realloc(srv->plugins.ptr, srv->plugins.size * sizeof(plugin *)));
        if (srv->plugins.ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: srv->plugins.ptr");
    }
    srv->plugins.ptr[srv->plugins.used++] = p;
}

}  // namespace

extern "C" {

// Loads the modules named in srv->srvconf.modules, in that order. The first failure of dlopen, the
// symbol lookup or the init function logs, frees that record and returns -1. Modules loaded before
// it stay in srv->plugins for plugins_free.
int plugins_load(server *srv)
{
    // Keeps every server operation in the program for the modules to find.
    static volatile size_t exported = httpd_exported_operation_count();
    (void)exported;
    array *modules = srv->srvconf.modules;
    for (size_t i = 0; i < modules->used; ++i) {
        data_string *d = reinterpret_cast<data_string *>(modules->data[i]);
        // A buffer's used count includes the terminating NUL, so used <= 1 means the string is
        // empty.
        const char *name = d->value->used > 1 ? d->value->ptr : "";
        for (size_t j = 0; j < i; ++j) {
            data_string *e = reinterpret_cast<data_string *>(modules->data[j]);
            if (buffer_is_equal(d->value, e->value)) {
                log_error_write(srv, __FILE__, __LINE__, "sbs", "Cannot load plugin", d->value,
                                "more than once, please fix your config (we may not accept such configs in future "
                                "releases");
                // The break only ends the duplicate search; the repeated name is still loaded
                // below.
                break;
            }
        }

        // Example: modules_dir "/lib/httpd" and name "mod_indexfile" give
        // "/lib/httpd/mod_indexfile.so". A null modules_dir gives "/mod_indexfile.so".
        std::string path = std::string(srv->srvconf.modules_dir->ptr ? srv->srvconf.modules_dir->ptr : "") + "/" +
                           name + ".so";
        plugin *p = pluginInit();
        // RTLD_NOW resolves all the library's undefined symbols here, so a missing server function
        // fails the load at this point. RTLD_GLOBAL makes the library's symbols available to
        // libraries loaded after it.
        p->lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (p->lib == nullptr) {
            const char *err = dlerror();
            log_error_write(srv, __FILE__, __LINE__, "sss", "dlopen() failed for:", path.c_str(), err ? err : "");
            pluginFree(p);
            return -1;
        }
        std::string symbol = std::string(name) + "_plugin_init";
        // Clears any earlier error, so the dlerror() after dlsym reports only this lookup.
        dlerror();
        void *sym = dlsym(p->lib, symbol.c_str());
        const char *err = dlerror();
        if (err != nullptr || sym == nullptr) {
            log_error_write(srv, __FILE__, __LINE__, "s", err ? err : "symbol not found");
            pluginFree(p);
            return -1;
        }
        plugin_init_function init;
        // The symbol's address is copied bit for bit into the function pointer rather than cast
        // from void *.
        memcpy(&init, &sym, sizeof init);
        if (init(p) != 0) {
            log_error_write(srv, __FILE__, __LINE__, "ss", name, "plugin init failed");
            pluginFree(p);
            return -1;
        }
        // A module that sets no name of its own is named by its configured module name.
        if (p->name == nullptr) p->name = buffer_init_string(name);
        pluginsRegister(srv, p);
    }
    return 0;
}

handler_t plugins_call_handle_uri_raw(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_URI_RAW); }
handler_t plugins_call_handle_uri_clean(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_URI_CLEAN); }
handler_t plugins_call_handle_subrequest_start(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_SUBREQUEST_START); }
handler_t plugins_call_handle_subrequest(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_SUBREQUEST); }
handler_t plugins_call_handle_request_done(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_REQUEST_DONE); }
handler_t plugins_call_handle_docroot(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_DOCROOT); }
handler_t plugins_call_handle_physical(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_PHYSICAL); }
handler_t plugins_call_handle_connection_close(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_CONNECTION_CLOSE); }
handler_t plugins_call_handle_joblist(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_HANDLE_JOBLIST); }
handler_t plugins_call_connection_reset(server *srv, connection *con) { return callConnSlot(srv, con, PLUGIN_FUNC_CONNECTION_RESET); }

handler_t plugins_call_handle_trigger(server *srv) { return callSrvSlot(srv, PLUGIN_FUNC_HANDLE_TRIGGER); }
handler_t plugins_call_handle_sighup(server *srv) { return callSrvSlot(srv, PLUGIN_FUNC_HANDLE_SIGHUP); }
handler_t plugins_call_cleanup(server *srv) { return callSrvSlot(srv, PLUGIN_FUNC_CLEANUP); }
handler_t plugins_call_set_defaults(server *srv) { return callSrvSlot(srv, PLUGIN_FUNC_SET_DEFAULTS); }

// Builds the slot table, then creates each module's data. It must run after plugins_load and
// before any hook caller, and before set_defaults, whose hooks receive the data made here. The
// first null init result, or a version mismatch, ends it with HANDLER_ERROR, and later modules'
// data stays null.
handler_t plugins_call_init(server *srv)
{
    plugin ***table = static_cast<plugin ***>(calloc(PLUGIN_FUNC_SIZEOF, sizeof(plugin **)));
    if (table == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: srv->plugin_slots");
    srv->plugin_slots = table;

    for (size_t i = 0; i < srv->plugins.used; ++i) {
        plugin *p = srv->plugins.ptr[i];
        for (int slot = 1; slot < PLUGIN_FUNC_SIZEOF; ++slot) {
            // PLUGIN_FUNC_INIT is never a list slot; init takes no server argument and is called
            // directly below.
            bool fills = slot == PLUGIN_FUNC_INIT ? false
                         : (connHookOf(p, slot) != nullptr || srvHookOf(p, slot) != nullptr);
            if (!fills) continue;
            if (table[slot] == nullptr) {
                // Each list is sized for every module, the most one slot can hold. calloc makes
                // the unused tail null, which serves as the end mark.
                table[slot] = static_cast<plugin **>(calloc(srv->plugins.used, sizeof(plugin *)));
                if (table[slot] == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: slot");
            }
            size_t j = 0;
            while (j < srv->plugins.used && table[slot][j] != nullptr) ++j;
            table[slot][j] = p;
        }
    }

    for (size_t i = 0; i < srv->plugins.used; ++i) {
        plugin *p = srv->plugins.ptr[i];
        if (p->init == nullptr) continue;
        p->data = p->init();
        if (p->data == nullptr) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "plugin-init failed for module", p->name);
            return HANDLER_ERROR;
        }
        // This write treats the data as starting with PLUGIN_DATA, as the shown modules' data
        // types do. Ids are the load index plus 1.
        static_cast<plugin_data *>(p->data)->id = i + 1;
        // The version is checked only after init has run, so a mismatched module already has data
        // and plugins_free still runs its cleanup hook.
        if (p->version != HTTPD_PLUGIN_VERSION) {
            log_error_write(srv, __FILE__, __LINE__, "sb", "plugin-version doesn't match server-version for",
                            p->name);
            return HANDLER_ERROR;
        }
    }
    return HANDLER_GO_ON;
}

// Order matters here. Cleanup hooks run first, while their libraries are still mapped and the slot
// table still exists. Then the libraries and records go, and the slot lists last. Afterwards the
// hook callers see no table and return HANDLER_GO_ON.
void plugins_free(server *srv)
{
    plugins_call_cleanup(srv);
    for (size_t i = 0; i < srv->plugins.used; ++i) pluginFree(srv->plugins.ptr[i]);
    free(srv->plugins.ptr);
    srv->plugins.ptr = nullptr;
    srv->plugins.used = srv->plugins.size = 0;
    if (srv->plugin_slots != nullptr) {
        plugin ***table = slots(srv);
        for (int slot = 0; slot < PLUGIN_FUNC_SIZEOF; ++slot) free(table[slot]);
        free(table);
        srv->plugin_slots = nullptr;
    }
}

}  // extern "C"
