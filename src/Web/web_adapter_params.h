// The service adapters of the settings commands, shared with the SNMP
// agent's device MIB: the commit of encoder-parameter edits, the status and
// resolution reads, the service names, the TS-over-IP, RTMP and EAS
// settings.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "Common/zk_types.h"
#include "Encoder/encode/encode.h"
#include "Tsip/tsip.h"

// Commits the web copy of the encoder parameters (a record other than the
// store's web copy becomes the web copy): the RTMP check, whose refusal
// (1794) puts the running copy back over the web copy; then a channel that
// leaves the component input for HDMI takes the HDMI audio, in the web copy
// only; then the refresh event, after which the refresh thread applies the
// change. The caller holds the web-copy lock and has finished its edit.
zkErrCode web_SetSubboardParams(Encoder_Parameter *web);
// What the commit's RTMP check would answer for `candidate` as the web
// copy: 0, or 1794 while the RTMP output is on and a streaming channel's
// codecs are not H.264 and AAC. Nothing changes.
zkErrCode web_CheckSubboardParams(const Encoder_Parameter *candidate);
// A copy of the whole web copy.
zkErrCode web_GetSubboardParams(Encoder_Parameter *out);
zkErrCode web_GetSubboardReadyStatus(u32 *out);
zkErrCode web_GetEncodeStatus(u32 channel, EncodeStatus *out);
zkErrCode Web_GetResolutionInfo(u32 port, VideoResolutionInfo *out);

zkErrCode web_SetProgramName(u32 channel, const u8 *name);

zkErrCode web_GetTsipOutputParams(TsipOutput_Params *out);
// The one judgement of an IP output record for the web page and the device
// MIB (TSIP_CheckOutputParameter): 0, or 774 with the refused field logged
// and, when `fault` is given, named there. Nothing changes.
zkErrCode web_CheckTsipOutputParams(const TsipOutput_Params *params, TsipFault *fault = nullptr);
// Judges the record as above and applies it when it is usable.
zkErrCode web_SetTsipOutputParams(const TsipOutput_Params *params);

zkErrCode web_GetRtmpStatus(Rtmp_Status *out);
zkErrCode web_GetRtmpParams(Rtmp_Params *out);
zkErrCode web_SetRtmpParams(const Rtmp_Params *params);

zkErrCode web_SetEASParams(const EAS_Params *params);

zkErrCode web_SetProviderName(u32 channel, const u8 *name);
// 1 when the card's own resource record carries a hardware version, else 0;
// 4 without a record.
u32 Web_GetHardVersion();

// A copy of the web copy of the EAS settings.
zkErrCode web_GetEASParams(EAS_Params *out);

// One service of a channel's input TS as the TS model holds it.
struct WebService {
    u16 u16ServiceID;
    u8 aru8ServiceName[32];
    u8 u8ServiceNameLen;
};
constexpr u32 WEB_SERVICES_MAX = 32;
// The services of the input TS of a channel, in the TS's program order (at
// most `capacity`): 0, or the TS model's code when the channel has no input
// TS or its lists cannot be read.
zkErrCode web_GetChannelServices(u32 channel, WebService *out, u32 capacity, u32 *count);
