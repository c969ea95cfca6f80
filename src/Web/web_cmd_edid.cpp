// The EDID commands: an uploaded EDID file replaces the receiver's, and the
// stored one is offered for download.
#include "CommonModules/Log/log.h"
#include "Web/web_adapter.h"
#include "Web/web_internal.h"

zkErrCode web_processImportEDID(buffer *b)
{
    // The body is the raw upload the server spooled to a file: no JSON.
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY | WEB_REQ_NO_BODY);
    if (rc != ZK_SUCCESS) return rc;
    rc = Web_ImportEDIDFile();
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Web_ImportEDIDFile return 0x%x!\n", __FUNCTION__, __LINE__,
                   (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "delay", 5);
    return web_ReplyData(b, data);
}

zkErrCode web_processExportEDID(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    char uri[WEB_URI_SIZE] = {0};
    rc = Web_ExoportEDID(uri);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] Web_ExportEDID return 0x%x!\n", __FUNCTION__, __LINE__, (unsigned)rc);
        return rc;
    }
    cJSON *data = cJSON_CreateObject();
    cJSON_AddStringToObject(data, "uri", uri);
    return web_ReplyData(b, data);
}
