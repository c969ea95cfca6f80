// Stand-in of the card's static-file module: GET and HEAD of a regular file
// below the document root, with its type, entity tag and modification date,
// and conditional requests answered by the server's own check.
#include <stdlib.h>
#include <sys/stat.h>

#include "Web/httpd/http_chunk.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/response.h"
#include "Web/httpd/stat_cache.h"

namespace {

void *staticInit()
{
    return calloc(1, sizeof(plugin_data));
}

handler_t staticFree(server *srv, void *p_d)
{
    (void)srv;
    free(p_d);
    return HANDLER_GO_ON;
}

handler_t staticSubrequestStart(server *srv, connection *con, void *p_d)
{
    (void)p_d;
    if (con->http_status != 0 || con->mode != DIRECT) return HANDLER_GO_ON;
    if (con->physical.path->used <= 1) return HANDLER_GO_ON;
    bool serves = con->request.http_method == HTTP_METHOD_GET || con->request.http_method == HTTP_METHOD_HEAD;
    // Other methods are not served, but their preconditions on the file are
    // still answered (412 for a matching entity tag).
    if (!serves && con->request.http_if_none_match == nullptr) return HANDLER_GO_ON;

    stat_cache_entry *sce = nullptr;
    if (stat_cache_get_entry(srv, con, con->physical.path, &sce) != HANDLER_GO_ON) {
        con->http_status = 403;
        return HANDLER_FINISHED;
    }
    if (!S_ISREG(sce->st.st_mode)) return HANDLER_GO_ON;
    if (!serves) {
        if (sce->etag->used <= 1) return HANDLER_GO_ON;
        etag_mutate(con->physical.etag, sce->etag);
        if (http_response_handle_cachable(srv, con, nullptr) == HANDLER_FINISHED) return HANDLER_FINISHED;
        return HANDLER_GO_ON;
    }

    if (sce->content_type->used > 1)
        response_header_overwrite(srv, con, CONST_STR_LEN("Content-Type"), CONST_BUF_LEN(sce->content_type));
    else
        response_header_overwrite(srv, con, CONST_STR_LEN("Content-Type"), CONST_STR_LEN("application/octet-stream"));
    if (sce->etag->used > 1) {
        etag_mutate(con->physical.etag, sce->etag);
        response_header_overwrite(srv, con, CONST_STR_LEN("ETag"), CONST_BUF_LEN(con->physical.etag));
    }
    buffer *mtime = strftime_cache_get(srv, sce->st.st_mtime);
    response_header_overwrite(srv, con, CONST_STR_LEN("Last-Modified"), CONST_BUF_LEN(mtime));

    if (http_response_handle_cachable(srv, con, mtime) == HANDLER_FINISHED) return HANDLER_FINISHED;

    http_chunk_append_file(srv, con, con->physical.path, 0, sce->st.st_size);
    con->http_status = 200;
    con->file_finished = 1;
    return HANDLER_FINISHED;
}

}  // namespace

extern "C" int mod_staticfile_plugin_init(plugin *p)
{
    p->version = HTTPD_PLUGIN_VERSION;
    p->name = buffer_init_string("staticfile");
    p->init = staticInit;
    p->cleanup = staticFree;
    p->handle_subrequest_start = staticSubrequestStart;
    return 0;
}
