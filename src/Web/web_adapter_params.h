// The service adapters of the settings commands, shared with the SNMP
// agent's device MIB: the commit of encoder-parameter edits, the status and
// resolution reads, the service names, the TS-over-IP, RTMP and EAS
// settings.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/err.h"
#include "Common/zk_types.h"
#include "Encoder/encode/encode.h"

// Commits the web copy of the encoder parameters: the RTMP check, then the
// refresh event. The caller holds the web-copy lock and has finished its edit.
zkErrCode web_SetSubboardParams(Encoder_Parameter *web);
// A copy of the whole web copy.
zkErrCode web_GetSubboardParams(Encoder_Parameter *out);
zkErrCode web_GetSubboardReadyStatus(u32 *out);
zkErrCode web_GetEncodeStatus(u32 channel, EncodeStatus *out);
zkErrCode Web_GetResolutionInfo(u32 port, VideoResolutionInfo *out);

zkErrCode web_SetProgramName(u32 channel, const u8 *name);

zkErrCode web_GetTsipOutputParams(TsipOutput_Params *out);
zkErrCode web_SetTsipOutputParams(const TsipOutput_Params *params);

zkErrCode web_GetRtmpStatus(Rtmp_Status *out);
zkErrCode web_GetRtmpParams(Rtmp_Params *out);
zkErrCode web_SetRtmpParams(const Rtmp_Params *params);

zkErrCode web_SetEASParams(const EAS_Params *params);
