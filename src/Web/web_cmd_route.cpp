// Transport-stream routing: where each input stream and program goes on
// the output boards of the chassis, the wipe of the whole routing, and the
// apply that makes the boards take what changed.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "CommonModules/Log/log.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_dest.h"
#include "Web/web_internal.h"
#include "Web/web_ts_cmd.h"

namespace {

// The page's version numbers of its TS and destination views: required,
// only logged.
zkErrCode readVersions(const cJSON *root)
{
    s32 tsVersion = 0, destVersion = 0;
    zkErrCode rc = web_ReadS32(root, "tsversion", INT32_MIN, INT32_MAX, &tsVersion);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] TSVersion = %d.\n", __FUNCTION__, __LINE__, tsVersion);
    rc = web_ReadS32(root, "destversion", INT32_MIN, INT32_MAX, &destVersion);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] DestVersion = %d.\n", __FUNCTION__, __LINE__, destVersion);
    return ZK_SUCCESS;
}

// The checks both setters make before they read their destinations.
zkErrCode beginRouting(WebRequest &req, buffer *b, TSInfo **ts)
{
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    if ((*ts = web_GetPageTSModel()) == nullptr) return ZK_ERR_WEB_BAD_PARAM;
    return readVersions(req.Root());
}

// One program of "SetProgramOutput.w", found and checked.
struct ProgramDest {
    u16 progIndex;
    DEST dest;
};

bool hasMember(const cJSON *obj, const char *name, cJSON_bool (*isType)(const cJSON *))
{
    return isType(cJSON_GetObjectItemCaseSensitive(obj, name)) != 0;
}

// Reads one element of "programlist" and finds its program. An element
// without the members a program needs is skipped (*skip); a member out of
// its range, an unknown channel or service, or a destination set the
// routing refuses stops the request with its code.
zkErrCode readProgram(const cJSON *element, const TSInfo *ts, ProgramDest *out, bool *skip)
{
    *skip = !cJSON_IsObject(element) || !hasMember(element, "port", cJSON_IsNumber) ||
            !hasMember(element, "channel", cJSON_IsNumber) || !hasMember(element, "serviceid", cJSON_IsNumber) ||
            !hasMember(element, "destboardlist", cJSON_IsArray);
    if (*skip) return ZK_SUCCESS;
    u32 real = 0, serviceId = 0;
    zkErrCode rc = web_ReadRealChannel(element, &real);
    if (rc == ZK_SUCCESS) rc = web_ReadU32(element, "serviceid", 0, 0xFFFF, &serviceId);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *descramble = cJSON_GetObjectItemCaseSensitive(element, "descramble");
    if (cJSON_IsNumber(descramble))
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] descramble = %f.\n", __FUNCTION__, __LINE__, descramble->valuedouble);
    rc = web_ReadDestBoardList(cJSON_GetObjectItemCaseSensitive(element, "destboardlist"), false, &out->dest);
    if (rc != ZK_SUCCESS) return rc;
    u16 tsIndex = 0;
    rc = web_GetInTSIndex(real, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    rc = web_GetInProgIndex(tsIndex, serviceId, ts, &out->progIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInProgIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    return web_CheckProgDest(out->progIndex, &out->dest, ts);
}

}  // namespace

zkErrCode web_processSetTsOutput(buffer *b)
{
    WebRequest req;
    TSInfo *ts = nullptr;
    zkErrCode rc = beginRouting(req, b, &ts);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();
    u32 real = 0;
    if ((rc = web_ReadRealChannel(root, &real)) != ZK_SUCCESS) return rc;
    // Without a list the stream goes nowhere.
    const cJSON *list = nullptr;
    bool present = false;
    web_ReadArray(root, "destboardlist", &list, &present);
    DEST dest;
    if ((rc = web_ReadDestBoardList(present ? list : nullptr, true, &dest)) != ZK_SUCCESS) return rc;

    WebTSPLock lock;
    u16 tsIndex = 0;
    rc = web_GetInTSIndex(real, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    log_printf(LOG_INFO, "WEB",
               "[%s:%d] WEB: Service Congfiguration > Destination Settings(TS) > click OK button!(web_ProcessTSDest)\r\n",
               __FUNCTION__, __LINE__);
    rc = web_ProcessTSDest(tsIndex, &dest, ts);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_ProcessTSDest return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return rc;
    }
    return web_processSuccess(b);
}

zkErrCode web_processSetProgramOutput(buffer *b)
{
    WebRequest req;
    TSInfo *ts = nullptr;
    zkErrCode rc = beginRouting(req, b, &ts);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();

    WebTSPLock lock;
    const cJSON *programs = nullptr;
    if ((rc = web_ReadArray(root, "programlist", &programs)) != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB",
               "[%s:%d] WEB: Service Congfiguration >Destination Settings(Program) > click OK button!(web_ProcessProgDest)\r\n",
               __FUNCTION__, __LINE__);
    // The whole list is read and checked before the first program changes,
    // so a refused element leaves every program as it was.
    std::vector<ProgramDest> planned;
    for (const cJSON *element = programs->child; element != nullptr; element = element->next) {
        ProgramDest p;
        memset(&p, 0, sizeof p);
        bool skip = false;
        if ((rc = readProgram(element, ts, &p, &skip)) != ZK_SUCCESS) return rc;
        if (!skip) planned.push_back(p);
    }
    // A program whose boards refuse its change takes back the programs of
    // the list changed before it, so a refused list leaves the routing, and
    // whether it waits for the apply, as they were.
    std::vector<DEST> before(planned.size());
    for (size_t i = 0; i < planned.size(); ++i)
        if ((rc = web_GetProgDestInfo(planned[i].progIndex, ts, &before[i])) != ZK_SUCCESS) return rc;
    const u8 applyFlag = Web_GetApplyFlag();
    for (size_t i = 0; i < planned.size(); ++i) {
        rc = web_ProcessProgDest(planned[i].progIndex, &planned[i].dest, ts);
        if (rc == ZK_SUCCESS) continue;
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_ProcessProgDest return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        while (i-- > 0) {
            const zkErrCode back = web_ProcessProgDest(planned[i].progIndex, &before[i], ts);
            if (back != ZK_SUCCESS)
                log_printf(LOG_ERROR, "WEB", "[%s:%d] taking back program %u: 0x%x\n", __FUNCTION__, __LINE__,
                           (unsigned)planned[i].progIndex, back);
        }
        Web_RestoreApplyFlag(applyFlag);
        return rc;
    }
    return web_processSuccess(b);
}

zkErrCode web_processClearAllTS(buffer *b)
{
    return web_RunPageAction(b, "[%s:%d] WEB: Service Congfiguration > click Clear Config button!(web_ClearAllTS)\r\n",
                             web_ClearAllTS, "[%s:%d] web_ClearAllTS return 0x%x!\n");
}

zkErrCode web_processApplyOutputSetting(buffer *b)
{
    return web_RunPageAction(b, "[%s:%d] WEB: Service Congfiguration > click Apply button!(Web_InputApply)\r\n",
                             Web_InputApply, "[%s:%d] Web_InputApply return 0x%x\n");
}
