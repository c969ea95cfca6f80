// What the commands of the transport-stream pages share: names as UTF-8,
// the TS model with its refusal, the ports-and-channels list of a reply,
// and the commands that only act.
#pragma once

#include <cjson/cJSON.h>

#include <functional>

#include "Common/err.h"
#include "Common/zk_types.h"
#include "TSProcess/tsp.h"
#include "Web/httpd/buffer.h"

// `count` bytes of a stored name as the UTF-8 member `key`.
void web_AddName(cJSON *obj, const char *key, const u8 *bytes, u32 count);
// A service name with its stored length, never read past its field.
void web_AddServiceName(cJSON *obj, const u8 (&name)[32], u8 length);

// The TS model; null (logged) when there is none, which the commands
// answer with 775.
TSInfo *web_GetPageTSModel();

// "portlist": every port with its "channellist" of the objects `channel`
// builds from the page channel and the real channel; a null object leaves
// that channel out.
cJSON *web_PortList(const std::function<cJSON *(u32 channel, u32 realChannel)> &channel);

// A command that only acts: the checks of a command that changes the card,
// the page's log line, the action, and the plain reply. A failure is
// logged with `failureFormat` ("[%s:%d] ... 0x%x ...") and answered with
// its code.
zkErrCode web_RunPageAction(buffer *b, const char *pageLog, zkErrCode (*action)(), const char *failureFormat);
