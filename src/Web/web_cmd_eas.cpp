// The EAS page: whether an alert source is present, the services of each
// port with their alert switch and state, the source's address and ports.
#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "Web/web_adapter_params.h"
#include "Web/web_convert.h"
#include "Web/web_internal.h"

namespace {

// The EAS source's control and data ports.
constexpr u32 EAS_PORT_LO = 1, EAS_PORT_HI = 0xFFFF;

// The services of one port, each as four members of the port's object (the
// page reads them in this shape).
void addServices(cJSON *object, u32 port, u32 enableBits)
{
    // A channel whose service lookup fails is skipped whole, without even its "channel" member.
    for (u32 channel = 0; channel < _web_GetInChannelNumByPort(); ++channel) {
        WebService services[WEB_SERVICES_MAX];
        u32 count = 0;
        if (web_GetChannelServices(_web_GetInRealChannel(port, channel), services, WEB_SERVICES_MAX, &count) !=
            ZK_SUCCESS)
            continue;
        // All members go into the one port object, so a port with several channels or services
        // carries repeated "channel", "serviceid", "servicename", "easenable" and "eas_status"
        // keys, in order.
        cJSON_AddNumberToObject(object, "channel", channel);
        for (u32 i = 0; i < count; ++i) {
            char name[WEB_NAME_UTF8_SIZE];
            // The service name is converted into a fixed buffer of WEB_NAME_UTF8_SIZE bytes.
            web_StringConvertToUTF8(services[i].aru8ServiceName, services[i].u8ServiceNameLen, name, sizeof name);
            cJSON_AddItemToObject(object, "serviceid", cJSON_CreateNumber(services[i].u16ServiceID));
            cJSON_AddItemToObject(object, "servicename", cJSON_CreateString(name));
            // The switch and the state belong to the port, so every service of a port gets the
            // same values. For example, enableBits 0b101 gives 1 on ports 0 and 2 and 0 on port 1.
            cJSON_AddItemToObject(object, "easenable", cJSON_CreateNumber((enableBits >> port) & 1));
            cJSON_AddItemToObject(object, "eas_status", cJSON_CreateNumber(EAS_IsChannelPave((u8)port) ? 1 : 0));
        }
    }
}

}  // namespace

zkErrCode web_processGetEASBoardExistStatus(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    cJSON *data = cJSON_CreateObject();
    // The board's presence is sent as 1 or 0.
    cJSON_AddNumberToObject(data, "existstatus", EAS_IsBoardExist() ? 1 : 0);
    return web_ReplyData(b, data);
}

zkErrCode web_processGetServiceList(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    EAS_Params eas;
    // A failed read of the EAS parameters returns its code with no reply built.
    rc = web_GetEASParams(&eas);
    if (rc != ZK_SUCCESS) return rc;
    cJSON *data = cJSON_CreateObject();
    cJSON *list = cJSON_AddArrayToObject(data, "servicelist");
    // The reply has one object per input port, numbered from 0.
    for (u32 port = 0; port < _web_GetInPortNum(); ++port) {
        cJSON *object = cJSON_CreateObject();
        cJSON_AddNumberToObject(object, "port", port);
        addServices(object, port, eas.EASEnable.value);
        cJSON_AddItemToArray(list, object);
    }
    return web_ReplyData(b, data);
}

zkErrCode web_processGetEASSourceInfo(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    EAS_Params eas;
    rc = web_GetEASParams(&eas);
    if (rc != ZK_SUCCESS) return rc;
    cJSON *data = cJSON_CreateObject();
    // The address goes out as its raw u32 value, not as dotted text.
    cJSON_AddNumberToObject(data, "ipaddress", eas.EASSourceIp.value);
    cJSON_AddNumberToObject(data, "command_port", eas.EasCommandPort.value);
    cJSON_AddNumberToObject(data, "data_port", eas.EasDataPort.value);
    return web_ReplyData(b, data);
}

zkErrCode web_processSetServiceEAS(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, WEB_REQ_MODIFY);
    if (rc != ZK_SUCCESS) return rc;
    const cJSON *root = req.Root();

    // The guard lives until the function returns, so the read, the edit and the store below all
    // run inside it.
    ParameterWebGuard guard;
    EAS_Params scratch;
    web_GetEASParams(&scratch);
    const cJSON *list = nullptr;
    bool hasList = false;
    // This form reports presence through hasList. A missing or non-array "servicelist" refuses the
    // request with ZK_ERR_PARAMS before anything is stored.
    web_ReadArray(root, "servicelist", &list, &hasList);
    if (!hasList) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] get port list error !\n", __FUNCTION__, __LINE__);
        return ZK_ERR_PARAMS;
    }
    const cJSON *element = nullptr;
    cJSON_ArrayForEach(element, list)
    {
        // Each element switches the port it names.
        u32 port = 0, enable = 0;
        bool hasPort = false, hasEnable = false;
        // The port is bounded to the input ports. An element without "port" never has "easenable"
        // read, so it is skipped. An out-of-range value ends the request with nothing stored.
        rc = web_ReadU32(element, "port", 0, _web_GetInPortNum() - 1, &port, &hasPort);
        if (rc == ZK_SUCCESS && hasPort) rc = web_ReadU32(element, "easenable", 0, 1, &enable, &hasEnable);
        if (rc != ZK_SUCCESS) return rc;
        if (!hasEnable) continue;
        // Only the named port's bit changes. For example, value 0b0110 with port 1 and enable 0
        // gives 0b0100.
        scratch.EASEnable.value = (scratch.EASEnable.value & ~(1u << port)) | (enable << port);
    }
    bool present = false;
    // The three root members are optional. The two ports must lie in 1..65535, and a value out of
    // range refuses the whole request, the port switches included, since nothing has been stored
    // yet.
    rc = web_ReadU32(root, "ipaddress", 0, 0xFFFFFFFFu, &scratch.EASSourceIp.value, &present);
    if (rc == ZK_SUCCESS)
        rc = web_ReadU32(root, "command_port", EAS_PORT_LO, EAS_PORT_HI, &scratch.EasCommandPort.value, &present);
    if (rc == ZK_SUCCESS)
        rc = web_ReadU32(root, "data_port", EAS_PORT_LO, EAS_PORT_HI, &scratch.EasDataPort.value, &present);
    if (rc != ZK_SUCCESS) return rc;

    // Only here is the edit stored; if this store fails, no success reply is sent.
    rc = web_SetEASParams(&scratch);
    if (rc != ZK_SUCCESS) return rc;
    return web_processSuccess(b);
}
