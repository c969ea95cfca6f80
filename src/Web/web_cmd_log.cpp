// The log page's commands and the MIB download: the newest lines of the
// live-log cache, the log's level and module switches, clearing the log,
// and the log and MIB archives.
#include <memory>

#include "CommonModules/Log/log.h"
#include "Web/web.h"
#include "Web/web_adapter.h"
#include "Web/web_internal.h"

namespace {

// The log page's replies name their success.
zkErrCode replySuccessData(buffer *b, cJSON *data)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "code", ZK_SUCCESS);
    cJSON_AddStringToObject(root, "description", "SUCCESS");
    cJSON_AddItemToObject(root, "data", data);
    _web_addToWriteBuff(root, b);
    return ZK_SUCCESS;
}

// The level switches as the page names them, in the page's order.
struct LevelKey {
    const char *key;
    const char *level;
};
constexpr LevelKey kLevelKeys[] = {
    {"error", LOG_ERROR},
    {"warning", LOG_WARNING},
    {"info", LOG_INFO},
    {"debug", LOG_DEBUG},
};

// The largest time a JSON number carries exactly.
constexpr double kMaxExactTime = 9007199254740992.0;

}  // namespace

zkErrCode web_processGetLog(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *prelasttime = cJSON_GetObjectItemCaseSensitive(req.Root(), "prelasttime");
    if (!web_NumberInRange(prelasttime, 0, kMaxExactTime)) return ZK_ERR_WEB_POST_PARAM;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] prelasttime %lf.\n", __FUNCTION__, __LINE__, prelasttime->valuedouble);

    std::unique_ptr<RealTimeLog_st[]> lines(new RealTimeLog_st[WEB_REALTIME_LOG_NUM]);
    u32 count = Web_RealTimeLogRead((u64)prelasttime->valuedouble, lines.get());

    cJSON *data = cJSON_CreateObject();
    cJSON *setting = cJSON_AddObjectToObject(data, "log_setting");
    for (const LevelKey &k : kLevelKeys) cJSON_AddNumberToObject(setting, k.key, Web_IsLogLevelEnable(k.level) ? 1 : 0);
    cJSON *content = cJSON_AddArrayToObject(data, "log_content");
    for (u32 i = 0; i < count; ++i) {
        cJSON *entry = cJSON_CreateObject();
        cJSON_AddNumberToObject(entry, "time", (double)lines[i].s64Time);
        cJSON_AddNumberToObject(entry, "level", lines[i].s8LogLevel);
        cJSON_AddStringToObject(entry, "log", reinterpret_cast<const char *>(lines[i].aru8Str));
        cJSON_AddItemToArray(content, entry);
    }
    return replySuccessData(b, data);
}

zkErrCode web_processGetModules(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_NO_TOKEN | WEB_REQ_NO_BODY);
    if (rc != ZK_SUCCESS) return rc;
    cJSON *data = cJSON_CreateObject();
    cJSON *list = cJSON_AddArrayToObject(data, "modulelist");
    for (u32 i = 0; i < ZKLog_GetModuleNumber(); ++i) {
        const char *name = ZKLog_GetModuleName(i);
        cJSON *entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "name", name);
        cJSON_AddNumberToObject(entry, "id", i);
        cJSON_AddNumberToObject(entry, "value", Web_IsLogModuleEnable(name) ? 1 : 0);
        cJSON_AddItemToArray(list, entry);
    }
    return replySuccessData(b, data);
}

namespace {

// Walks the first (count mod 256) elements of "modulelist" that carry
// "id", "name" and "value"; with `apply` false only checks that every
// value is a switch value (0..255).
zkErrCode walkModuleList(const cJSON *list, bool apply)
{
    u32 limit = (u32)cJSON_GetArraySize(list) % 256;
    u32 i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, list)
    {
        if (i++ == limit) break;
        const char *name = nullptr;
        bool hasName = false, hasValue = false;
        u32 value = 0;
        if (!cJSON_HasObjectItem(item, "id")) continue;
        if (web_ReadString(item, "name", &name, &hasName) != ZK_SUCCESS || !hasName) continue;
        if (web_ReadU32(item, "value", 0, 0xFF, &value, &hasValue) != ZK_SUCCESS) return ZK_ERR_WEB_POST_PARAM;
        if (!hasValue) continue;
        if (apply) Web_SetLogModule(name, (u8)value);
    }
    return ZK_SUCCESS;
}

}  // namespace

zkErrCode web_processSetModulesAndLevel(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *list = nullptr;
    bool hasList = false;
    web_ReadArray(req.Root(), "modulelist", &list, &hasList);
    if (hasList) {
        // A module list with a bad value changes no module.
        rc = walkModuleList(list, false);
        if (rc != ZK_SUCCESS) return rc;
        walkModuleList(list, true);
    }
    // The levels in the page's order; the first that is missing stops the
    // command, and those set before it stay set.
    for (const LevelKey &k : kLevelKeys) {
        u32 value = 0;
        if (web_ReadU32(req.Root(), k.key, 0, 0xFF, &value) != ZK_SUCCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] %s get fail.\n", __FUNCTION__, __LINE__, k.key);
            rc = ZK_ERR_WEB_POST_PARAM;
            break;
        }
        Web_SetLogLevel(k.level, (u8)value);
    }
    // What was set is kept over a restart, also when a missing level
    // stopped the command part-way.
    Web_StoreLogParams();
    if (rc != ZK_SUCCESS) return rc;
    return web_processSuccess(b);
}

zkErrCode web_processClearLogs(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: System Operation > click Log Clear button!(Web_ClearLog)\r\n",
               __FUNCTION__, __LINE__);
    Web_ClearLog();
    return web_processSuccess(b);
}

namespace {

// The log archive under the reply key the page of the command reads.
zkErrCode exportLogs(buffer *b, const char *message, const char *replyKey)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", message, __FUNCTION__, __LINE__);
    char uri[WEB_URI_SIZE] = {0};
    rc = Web_ExportLogs(uri);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_ExportLogs return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddStringToObject(data, replyKey, uri);
    return web_ReplyData(b, data);
}

}  // namespace

zkErrCode web_processExportLogs(buffer *b)
{
    return exportLogs(b, "[%s:%d] WEB: System Operation > click Log Export button!(Web_ExportLogs)\r\n", "uri");
}

zkErrCode web_saveLog(buffer *b)
{
    return exportLogs(b, "[%s:%d] WEB: System Settings > System > click Log Export button!(Log_Download)\r\n", "url");
}

zkErrCode web_processExportMibs(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_INFO, "WEB", "[%s:%d] WEB: System Settings > System > click Mibs Export button!(Mibs_Download)\r\n",
               __FUNCTION__, __LINE__);
    char uri[WEB_URI_SIZE] = {0};
    rc = Web_ExportMIBs(uri);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Web_ExportMibs return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddStringToObject(data, "uri", uri);
    return web_ReplyData(b, data);
}
