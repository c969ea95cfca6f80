// The engineers' register commands: one register by number, read or
// written through the register test access.
#include "CommonModules/Log/log.h"
#include "Web/web_adapter.h"
#include "Web/web_internal.h"

namespace {

// The reply of a register command: the access's own code with no text.
cJSON *registerReply(zkErrCode code)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "code", code);
    cJSON_AddNullToObject(root, "description");
    return root;
}

}  // namespace

zkErrCode web_processReadReg(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    u32 address = 0;
    rc = web_ReadU32(req.Root(), "address", 0, 0xFFFFFFFFu, &address);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Address = %f\n", __FUNCTION__, __LINE__, (double)address);
    u32 value = 0;
    zkErrCode access = web_REG_Read_fortest(address, &value);
    // The reply carries the access's code with the value, whatever it was.
    cJSON *root = registerReply(access);
    cJSON *data = cJSON_AddObjectToObject(root, "data");
    cJSON_AddNumberToObject(data, "value", value);
    _web_addToWriteBuff(root, b);
    return ZK_SUCCESS;
}

zkErrCode web_processWriteReg(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    u32 address = 0, value = 0;
    rc = web_ReadU32(req.Root(), "address", 0, 0xFFFFFFFFu, &address);
    if (rc == ZK_SUCCESS) rc = web_ReadU32(req.Root(), "value", 0, 0xFFFFFFFFu, &value);
    if (rc != ZK_SUCCESS) return rc;
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] Address = %f\n", __FUNCTION__, __LINE__, (double)address);
    log_printf(LOG_DEBUG, "WEB", "[%s:%d] valuedouble = %f,u32Value = %u\n", __FUNCTION__, __LINE__, (double)value,
               value);
    _web_addToWriteBuff(registerReply(web_REG_Write_fortest(address, value)), b);
    return ZK_SUCCESS;
}
