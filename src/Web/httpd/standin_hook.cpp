#include <string.h>

#include <atomic>

#include "Common/err.h"
#include "Web/httpd/httpd.h"

namespace {

std::atomic<httpd_ProcessDataHook> s_process{httpd_StandInProcessData};
std::atomic<httpd_ProcessIsLargeDataHook> s_isLargeData{httpd_StandInProcessIsLargeData};

}  // namespace

extern "C" {

void httpd_SetRequestHooks(httpd_ProcessDataHook process, httpd_ProcessIsLargeDataHook isLargeData)
{
    s_process = process ? process : httpd_StandInProcessData;
    s_isLargeData = isLargeData ? isLargeData : httpd_StandInProcessIsLargeData;
}

u32 httpd_StandInProcessData(buffer *b, server *srv, connection *con)
{
    (void)srv;
    if (b == nullptr || con == nullptr) return ZK_ERR_WEB_NOTEXIST;
    // The body is walked as the web application will walk it; the stand-in
    // has no command to hand it to.
    size_t bodyLength = 0;
    for (chunk *c = con->request_content_queue->first; c != nullptr; c = c->next) {
        // The walk stops at the first chunk that is not in memory or holds no text; used counts
        // the closing NUL, hence the minus one.
        if (c->type != chunk::MEM_CHUNK || c->mem->used <= 1) break;
        bodyLength += c->mem->used - 1;
    }
    (void)bodyLength;
    static const char kReply[] = "{\"code\":0,\"description\":null}";
    buffer_copy_string_len(b, kReply, sizeof kReply - 1);
    return ZK_SUCCESS;
}

int httpd_StandInProcessIsLargeData(connection *con)
{
    if (con == nullptr) return 0;
    return buffer_search_string_len(con->request.request, CONST_STR_LEN("ImportEDID.w")) != nullptr;
}

}  // extern "C"

void httpd_GetRequestLine(connection *con, const char **text, size_t *length)
{
    *text = "";
    *length = 0;
    // A missing or empty line leaves the empty string with length 0, so callers need no null
    // check.
    if (con == nullptr || con->request.request_line == nullptr || con->request.request_line->used <= 1) return;
    *text = con->request.request_line->ptr;
    *length = con->request.request_line->used - 1;
}

u32 httpd_CallProcessData(buffer *b, server *srv, connection *con)
{
    return s_process.load()(b, srv, con);
}

int httpd_CallProcessIsLargeData(connection *con)
{
    return s_isLargeData.load()(con);
}
