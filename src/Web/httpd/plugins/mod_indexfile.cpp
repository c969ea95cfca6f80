// Stand-in of the card's index-file module: a request for a directory is
// served by the first of "index-file.names" that exists in it.
#include <stdlib.h>
#include <sys/stat.h>

#include "Web/httpd/configfile.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/stat_cache.h"

namespace {

// Module data; it starts with PLUGIN_DATA so plugins_call_init can set its id. names holds the
// index-file names in configured order.
struct plugin_data_index {
    PLUGIN_DATA;
    array *names;
};

// Returns null if calloc fails, which plugins_call_init treats as a failed module.
void *indexInit()
{
    plugin_data_index *p = static_cast<plugin_data_index *>(calloc(1, sizeof(plugin_data_index)));
    if (p) p->names = array_init();
    return p;
}

handler_t indexFree(server *srv, void *p_d)
{
    (void)srv;
    plugin_data_index *p = static_cast<plugin_data_index *>(p_d);
    if (p == nullptr) return HANDLER_GO_ON;
    array_free(p->names);
    free(p);
    return HANDLER_GO_ON;
}

// Reads index-file.names from the global config context (entry 0) into p->names. When no names are
// configured, "index.html" becomes the only one.
handler_t indexSetDefaults(server *srv, void *p_d)
{
    plugin_data_index *p = static_cast<plugin_data_index *>(p_d);
    data_config *global = reinterpret_cast<data_config *>(srv->config_context->data[0]);
    config_values_t cv[] = {
        {"index-file.names", p->names, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, T_CONFIG_UNSET, T_CONFIG_SCOPE_UNSET},
    };
    if (config_insert_values_global(srv, global->value, cv) != 0) return HANDLER_ERROR;
    if (p->names->used == 0) array_set_key_value(p->names, CONST_STR_LEN("0"), CONST_STR_LEN("index.html"));
    return HANDLER_GO_ON;
}

// For a DIRECT request whose URI path ends in '/', tries each name in order and rewrites the
// request to the first one that is a regular file. For example, "/docs/" with index.html present
// becomes "/docs/index.html". Every path returns HANDLER_GO_ON, so later subrequest-start hooks
// handle the rewritten paths.
handler_t indexSubrequestStart(server *srv, connection *con, void *p_d)
{
    plugin_data_index *p = static_cast<plugin_data_index *>(p_d);
    if (con->mode != DIRECT || con->uri.path->used < 2 || con->physical.path->used < 2) return HANDLER_GO_ON;
    // used counts the NUL, so ptr[used - 2] is the last character; "/docs/" has used 7 and ptr[5]
    // is '/'.
    if (con->uri.path->ptr[con->uri.path->used - 2] != '/') return HANDLER_GO_ON;
    for (size_t i = 0; i < p->names->used; ++i) {
        data_string *ds = reinterpret_cast<data_string *>(p->names->data[i]);
        // Empty names are skipped.
        if (ds->value->used <= 1) continue;
        buffer *candidate = buffer_init_buffer(con->physical.path);
        // The separator is added only when the physical path lacks one, so "/www/docs/" and
        // "/www/docs" both give "/www/docs/index.html".
        if (candidate->ptr[candidate->used - 2] != '/') buffer_append_string_len(candidate, CONST_STR_LEN("/"));
        buffer_append_string_buffer(candidate, ds->value);
        stat_cache_entry *sce = nullptr;
        // Directories and other non-regular entries with the name are passed over. The first
        // regular file wins and ends the search.
        if (stat_cache_get_entry(srv, con, candidate, &sce) == HANDLER_GO_ON && S_ISREG(sce->st.st_mode)) {
            buffer_copy_string_buffer(con->physical.path, candidate);
            buffer_append_string_buffer(con->uri.path, ds->value);
            buffer_append_string_buffer(con->physical.rel_path, ds->value);
            buffer_free(candidate);
            return HANDLER_GO_ON;
        }
        buffer_free(candidate);
    }
    return HANDLER_GO_ON;
}

}  // namespace

extern "C" int mod_indexfile_plugin_init(plugin *p)
{
    p->version = HTTPD_PLUGIN_VERSION;
    p->name = buffer_init_string("indexfile");
    p->init = indexInit;
    p->set_defaults = indexSetDefaults;
    p->cleanup = indexFree;
    p->handle_subrequest_start = indexSubrequestStart;
    return 0;
}
