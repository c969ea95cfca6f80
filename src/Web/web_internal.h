// The web application inside: the command table, the handlers, the request
// and reply conventions every handler shares.
//
// A handler takes the server's write buffer and returns a zkErrCode: 0 when
// it wrote its own reply, any other code becomes the reply
// {"code": n, "description": text or null}.
#pragma once

#include <cjson/cJSON.h>

#include "Common/err.h"
#include "Common/zk_types.h"
#include "Web/httpd/base.h"
#include "Web/httpd/buffer.h"

// The hooks the HTTP server calls for every POST: the command's reply into
// `b` (770: no command, HTTP 404), and whether a request's body is spooled
// to a file.
u32 web_ProcessData(buffer *b, server *srv, connection *con);
int web_ProcessIsLargeData(connection *con);

typedef zkErrCode (*WEBProcess)(buffer *b);

struct WEBInterface {
    const char *pcStr;     // the key looked for in the request line
    WEBProcess pfProcess;  // null: the command is not served (HTTP 404)
};

// The command table, in match order; it ends with a row whose key is empty.
extern const WEBInterface arstWEBComm[];

// Gathers the memory chunks of a request's body into one NUL-terminated
// buffer (growing in steps of 2048 bytes); false when memory runs out.
bool web_GatherRevData(connection *con);
// The body of the request being served, NUL-terminated (empty when none).
const char *web_GetRevData();
void freeRevData();

// ---- handlers ----

// Registers.
zkErrCode web_processReadReg(buffer *b);
zkErrCode web_processWriteReg(buffer *b);
// Board and transport-stream status.
zkErrCode web_processGetSubboardDetail(buffer *b);
zkErrCode web_processGetTSDetailStatus(buffer *b);
zkErrCode web_processClearAllErr(buffer *b);
zkErrCode web_processGetSubboardTSInfo(buffer *b);
zkErrCode web_processGetOutputBoardInfo(buffer *b);
// Transport-stream routing.
zkErrCode web_processClearAllTS(buffer *b);
zkErrCode web_processSetTsOutput(buffer *b);
zkErrCode web_processSetProgramOutput(buffer *b);
// Encoder parameters.
zkErrCode web_processGetSubboardParam(buffer *b);
zkErrCode web_processSetSubboardParam(buffer *b);
zkErrCode web_processGetVideoResParams(buffer *b);
// IP outputs.
zkErrCode web_processGetIPOutputSettings(buffer *b);
zkErrCode web_processSetIPOutputSetting(buffer *b);
// RTMP.
zkErrCode web_processGetRtmpParameters(buffer *b);
zkErrCode web_processSetRtmpParameters(buffer *b);
zkErrCode web_processGetRtmpStatus(buffer *b);
// System.
zkErrCode web_processBeat(buffer *b);
zkErrCode web_processDebug(buffer *b);
zkErrCode web_processDefault(buffer *b);
zkErrCode web_processReboot(buffer *b);
zkErrCode web_processApplyOutputSetting(buffer *b);
// Input TS and programs.
zkErrCode web_processGetInputTSStatus(buffer *b);
zkErrCode web_processGetInputProgramStatus(buffer *b);
// AC-3 passthrough priority.
zkErrCode web_processGetAC3PassthroughPriority(buffer *b);
zkErrCode web_processSetAC3PassthroughPriority(buffer *b);
// EDID.
zkErrCode web_processImportEDID(buffer *b);
zkErrCode web_processExportEDID(buffer *b);
// EAS.
zkErrCode web_processGetEASBoardExistStatus(buffer *b);
zkErrCode web_processGetServiceList(buffer *b);
zkErrCode web_processGetEASSourceInfo(buffer *b);
zkErrCode web_processSetServiceEAS(buffer *b);
// Logs and MIBs.
zkErrCode web_processExportLogs(buffer *b);
zkErrCode web_processClearLogs(buffer *b);
zkErrCode web_saveLog(buffer *b);
zkErrCode web_processGetLog(buffer *b);
zkErrCode web_processSetModulesAndLevel(buffer *b);
zkErrCode web_processGetModules(buffer *b);
zkErrCode web_processExportMibs(buffer *b);

// ---- replies ----

// Prints `root` into the write buffer (replacing what it held) and frees it;
// nothing when either is missing.
void _web_addToWriteBuff(cJSON *root, buffer *b);
// {"code": 0, "description": null}; 775 without a write buffer.
zkErrCode web_processSuccess(buffer *b);
// {"code": code, "description": the code's text or null}; 775 without a
// write buffer. `request` is not used.
zkErrCode web_processErr(buffer *b, u32 code, const char *request);
// {"code": code, "description": null, "data": data}; takes `data` over.
// 775 without a write buffer.
zkErrCode web_ReplyData(buffer *b, cJSON *data, u32 code = 0);

// ---- requests ----

enum : u32 {
    WEB_REQ_MODIFY = 1u << 0,    // the command changes the card: the board-level modify right first
    WEB_REQ_NO_TOKEN = 1u << 1,  // the command takes no token
    WEB_REQ_NO_BODY = 1u << 2,   // the command reads no body at all (after the right and buffer checks)
};

// The parsed body of one request; freed with the object on every path.
class WebRequest {
public:
    WebRequest() = default;
    ~WebRequest() { cJSON_Delete(m_root); }
    WebRequest(const WebRequest &) = delete;
    WebRequest &operator=(const WebRequest &) = delete;

    // The checks every handler makes first, in order: the modify right
    // (1035), the write buffer (775), the body as JSON (774), the token
    // (774; "chassistype" 0 or 1 is stored as the chassis type).
    zkErrCode Begin(buffer *b, u32 flags);
    const cJSON *Root() const { return m_root; }

private:
    cJSON *m_root = nullptr;
};

// Readers of one member of an object. A member of another JSON type counts
// as absent. With `present` null the member is required: absent -> 774.
// With `present` given, absent -> 0 and *present = false. A number that is
// not integral or lies outside [lo, hi] -> 774; `*out` is written only on
// success.
zkErrCode web_ReadU32(const cJSON *obj, const char *name, u32 lo, u32 hi, u32 *out, bool *present = nullptr);
zkErrCode web_ReadS32(const cJSON *obj, const char *name, s32 lo, s32 hi, s32 *out, bool *present = nullptr);
zkErrCode web_ReadString(const cJSON *obj, const char *name, const char **out, bool *present = nullptr);
zkErrCode web_ReadArray(const cJSON *obj, const char *name, const cJSON **out, bool *present = nullptr);
zkErrCode web_ReadObject(const cJSON *obj, const char *name, const cJSON **out, bool *present = nullptr);
// Whether a JSON number is integral and within [lo, hi].
bool web_NumberInRange(const cJSON *item, double lo, double hi);

// ---- ports and channels as the pages see them ----

u32 _web_GetInPortNum();
u32 _web_GetInChannelNum();
u32 _web_GetInChannelNumByPort();
// port * channels-per-port + channel (no check).
u32 _web_GetInRealChannel(u32 port, u32 channel);
// 1 and the pair for a real channel below 2, else 0.
int _web_GetInPortAndChannelByRealChannel(u32 real, u32 *port, u32 *channel);
// The real channel of an element's required "port" and "channel" members:
// 774 unless it is channel 0 or 1.
zkErrCode web_ReadRealChannel(const cJSON *element, u32 *real);
