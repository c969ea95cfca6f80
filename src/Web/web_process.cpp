// The request hook: every POST the server reads arrives here with its body
// complete; the first command key found in the request line picks the
// handler.
#include <stdlib.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "Web/httpd/chunk.h"
#include "Web/httpd/httpd.h"
#include "Web/web.h"
#include "Web/web_internal.h"

// Searched in row order for the first key found anywhere in the request line; the row with an
// empty key ends the search, so it must stay last. Keys need not end in ".w", as "GetModules"
// shows.
const WEBInterface arstWEBComm[] = {
    {"Beat.w", web_processBeat},
    {"ReadReg.w", web_processReadReg},
    {"WriteReg.w", web_processWriteReg},
    {"GetSubboardDetail.w", web_processGetSubboardDetail},
    {"GetTSDetailStatus.w", web_processGetTSDetailStatus},
    {"ClearAllErr.w", web_processClearAllErr},
    {"ClearAllTS.w", web_processClearAllTS},
    {"GetSubboardTSInfo.w", web_processGetSubboardTSInfo},
    {"GetOutputBoardInfo.w", web_processGetOutputBoardInfo},
    {"SetTsOutput.w", web_processSetTsOutput},
    {"SetProgramOutput.w", web_processSetProgramOutput},
    {"GetSubboardParam.w", web_processGetSubboardParam},
    {"SetSubboardParam.w", web_processSetSubboardParam},
    {"GetIPOutputSettings.w", web_processGetIPOutputSettings},
    {"SetIPOutputSetting.w", web_processSetIPOutputSetting},
    {"GetVideoResolutionParams.w", web_processGetVideoResParams},
    {"getRTMPParameters.w", web_processGetRtmpParameters},
    {"setRtmpParameters.w", web_processSetRtmpParameters},
    {"getRtmpStatus.w", web_processGetRtmpStatus},
    {"Debug.w", web_processDebug},
    {"Default.w", web_processDefault},
    {"Reboot.w", web_processReboot},
    {"GetInputTSStatus.w", web_processGetInputTSStatus},
    {"GetInputProgramStatus.w", web_processGetInputProgramStatus},
    {"GetAC3PassthroughPriority.w", web_processGetAC3PassthroughPriority},
    {"SetAC3PassthroughPriority.w", web_processSetAC3PassthroughPriority},
    {"ApplyOutputSetting.w", web_processApplyOutputSetting},
    {"ImportEDID.w", web_processImportEDID},
    {"ExportEDID.w", web_processExportEDID},
    {"GetEasBoardExistStatus.w", web_processGetEASBoardExistStatus},
    {"GetServiceList.w", web_processGetServiceList},
    {"GetEasSourceInfo.w", web_processGetEASSourceInfo},
    {"SetServiceEas.w", web_processSetServiceEAS},
    {"ExportLogs.w", web_processExportLogs},
    {"ClearLogs.w", web_processClearLogs},
    {"SaveLog.w", web_saveLog},
    {"GetLog.w", web_processGetLog},
    {"SetModulesAndlevel.w", web_processSetModulesAndLevel},
    {"GetModules", web_processGetModules},
    {"ExportMibs.w", web_processExportMibs},
    {"", nullptr},
};

namespace {

// The body buffer starts at 2048 bytes and grows in steps of 2048.
constexpr size_t kRevDataStep = 2048;
// A buffer grown past this for a large body is given back once the request
// is served; smaller ones are kept for the next request.
constexpr size_t kRevDataKeep = 16 * kRevDataStep;

// The body of the request being served. Requests are served one at a time
// on the server thread, and nothing else touches it.
char *g_ps8RevData = nullptr;
// Capacity of g_ps8RevData in bytes; zero while no buffer is held.
size_t s_revDataSize = 0;
// True only between a successful gather and the next freeRevData; web_GetRevData hands out an
// empty string otherwise.
bool s_revDataHeld = false;

// The keys' lengths, counted once.
struct KeyLengths {
    // One slot per table row, the sentinel with its empty key included.
    size_t length[sizeof arstWEBComm / sizeof arstWEBComm[0]];
    KeyLengths()
    {
        for (size_t i = 0; i < sizeof arstWEBComm / sizeof arstWEBComm[0]; ++i) length[i] = strlen(arstWEBComm[i].pcStr);
    }
};

const WEBInterface *findCommand(connection *con)
{
    // Built on the first call only, as a function-local static.
    static const KeyLengths keys;
    const char *line = nullptr;
    size_t length = 0;
    httpd_GetRequestLine(con, &line, &length);
    const WEBInterface *row = arstWEBComm;
    for (size_t i = 0; row->pcStr[0] != '\0'; ++i, ++row)
        if (length > 0 && memmem(line, length, row->pcStr, keys.length[i]) != nullptr) return row;
    return nullptr;
}

}  // namespace

bool web_GatherRevData(connection *con)
{
    // Releases the previous body first, which also frees an oversized buffer, so the check below
    // then allocates a fresh initial one.
    freeRevData();
    if (g_ps8RevData == nullptr) {
        g_ps8RevData = static_cast<char *>(malloc(kRevDataStep));
        if (g_ps8RevData == nullptr) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] Malloc error!\n", __FUNCTION__, __LINE__);
            return false;
        }
        s_revDataSize = kRevDataStep;
    }
    size_t held = 0;
    for (chunk *c = con->request_content_queue ? con->request_content_queue->first : nullptr; c != nullptr;
         c = c->next) {
        // Gathering stops at the first chunk that is not in memory or whose used count leaves no
        // byte before its terminator.
        if (c->type != chunk::MEM_CHUNK || c->mem == nullptr || c->mem->ptr == nullptr || c->mem->used <= 1) break;
        // strnlen stops at the first NUL inside the chunk, so a body is taken only up to an
        // embedded zero byte.
        size_t length = strnlen(c->mem->ptr, c->mem->used - 1);
        if (held + length + 1 > s_revDataSize) {
            // Grows to the next step past the need: at 2048 bytes, needing 6000, (6000 - 2048) /
            // 2048 is 1, giving 2048 + 2048 + 2048 = 6144.
            size_t grown = s_revDataSize + ((held + length + 1 - s_revDataSize) / kRevDataStep) * kRevDataStep +
                           kRevDataStep;
            char *bigger = static_cast<char *>(realloc(g_ps8RevData, grown));
            if (bigger == nullptr) {
                log_printf(LOG_DEBUG, "WEB", "[%s:%d] Realloc error!\n", __FUNCTION__, __LINE__);
                // A failed grow drops the body and fails the request.
                freeRevData();
                return false;
            }
            g_ps8RevData = bigger;
            s_revDataSize = grown;
        }
        memcpy(g_ps8RevData + held, c->mem->ptr, length);
        held += length;
    }
    // Each chunk was fitted with one byte to spare, so the terminator always has room, even for an
    // empty body.
    g_ps8RevData[held] = '\0';
    s_revDataHeld = true;
    return true;
}

const char *web_GetRevData() { return s_revDataHeld ? g_ps8RevData : ""; }

void freeRevData()
{
    s_revDataHeld = false;
    // Buffers of up to 16 steps are kept for the next request; larger ones are freed.
    if (s_revDataSize > kRevDataKeep) {
        free(g_ps8RevData);
        g_ps8RevData = nullptr;
        s_revDataSize = 0;
    }
}

u32 web_ProcessData(buffer *b, server *, connection *con)
{
    if (con == nullptr || !web_GatherRevData(con)) return ZK_ERR_WEB_NOTEXIST;
    // Only the request line selects a command: header lines (cookies,
    // referers) are the client's and never do.
    const WEBInterface *row = findCommand(con);
    // No matching command: nothing is written to `b`, and the caller gets ZK_ERR_WEB_NOTEXIST.
    if (row == nullptr || row->pfProcess == nullptr) {
        freeRevData();
        return ZK_ERR_WEB_NOTEXIST;
    }
    zkErrCode code = row->pfProcess(b);
    // The body is released before any error reply, so a handler must finish reading it inside
    // pfProcess.
    freeRevData();
    if (code == ZK_SUCCESS) return ZK_SUCCESS;
    // A handler's failure becomes an error reply for its code; the return value is then that of
    // writing the reply.
    return web_processErr(b, code, nullptr);
}

int web_ProcessIsLargeData(connection *con)
{
    if (con == nullptr) return 0;
    const char *line = nullptr;
    size_t length = 0;
    httpd_GetRequestLine(con, &line, &length);
    static const char kKey[] = "ImportEDID.w";
    // Only ImportEDID.w counts as a large body, found the same way as commands, anywhere in the
    // request line.
    return length > 0 && memmem(line, length, kKey, sizeof kKey - 1) != nullptr ? 1 : 0;
}
