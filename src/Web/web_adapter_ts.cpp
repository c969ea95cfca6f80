/*
 * Forwards web requests to the TS processing model, the encoder lock, the bit-rate counters and
 * the slot resource records, mostly by narrowing indexes to the 16- or 8-bit types the lower layer
 * takes. Routing changes take two steps: a destination is checked, then processed, and only an
 * accepted process raises the apply flag. Callers can read that flag and write a saved value back.
 * The text helpers turn stream types and PID classes into fixed-size descriptions that are always
 * terminated.
 */
#include "Web/web_adapter_ts.h"

#include <string.h>

#include <string>

#include "Comm/daemon/daemon.h"
#include "CommonModules/Log/log.h"
#include "Encoder/encode/encode.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_dest.h"

// ---- the TS model ----

zkErrCode web_TSPMutexLock() { return (zkErrCode)TSP_MutexLock(); }
zkErrCode web_TSPMutexUnlock() { return (zkErrCode)TSP_MutexUnlock(); }
TSInfo *web_GetTSPramaHandle() { return TSP_GetTSParamHandle(); }
zkErrCode web_ClearTSConfiguration() { return TSP_ClearTSConfiguration(TSP_GetTSParamHandle()); }
// Does exactly what web_ClearTSConfiguration does, on the current TS model.
zkErrCode web_ClearAllTS() { return TSP_ClearTSConfiguration(TSP_GetTSParamHandle()); }

zkErrCode web_GetInTSIndex(u32 channel, const TSInfo *ts, u16 *tsIndex)
{
    // The channel is cut to 16 bits, so channel 65537 looks up channel 1; the other index wrappers
    // narrow the same way.
    return TSP_GetInputTSIndex((u16)channel, ts, tsIndex);
}

zkErrCode web_GetInProgIndex(u32 tsIndex, u32 serviceId, const TSInfo *ts, u16 *progIndex)
{
    return TSP_GetInputProgIndex((u16)tsIndex, (u16)serviceId, ts, progIndex);
}

zkErrCode web_GetInTSProgIndexList(u32 tsIndex, const TSInfo *ts, IndexInfoList *list)
{
    return TSP_GetInTSProgIndexList((u16)tsIndex, ts, list);
}

zkErrCode web_GetInProgESPIDIndexList(u32 progIndex, const TSInfo *ts, IndexInfoList *list)
{
    return TSP_GetInProgESPIDIndexList((u16)progIndex, ts, list);
}

zkErrCode web_GetInProgPSECMPIDIndexList(u32 progIndex, const TSInfo *ts, IndexInfoList *list)
{
    return TSP_GetInProgPSECMPIDIndexList((u16)progIndex, ts, list);
}

zkErrCode web_GetInPIDESECMPIDIndexList(u32 pidIndex, const TSInfo *ts, IndexInfoList *list)
{
    return TSP_GetInPIDESECMPIDIndexList((u16)pidIndex, ts, list);
}

u32 web_GetPIDType(u32 pidIndex, const TSInfo *ts) { return TSP_GetPIDType((u16)pidIndex, ts); }

// ---- routing ----

zkErrCode web_GetTSDestInfo(u32 tsIndex, const TSInfo *ts, DEST *dest)
{
    return TSP_GetTSDestInfo((u16)tsIndex, ts, dest);
}

zkErrCode web_GetProgDestInfo(u32 progIndex, const TSInfo *ts, DEST *dest)
{
    return TSP_GetProgDestInfo((u16)progIndex, ts, dest);
}

namespace {

// A routing step; a refusal is logged with the step's name.
zkErrCode logged(zkErrCode rc, const char *step)
{
    // Codes print as 8 hex digits, so 0x1A shows as 0000001A.
    if (rc != ZK_SUCCESS)
        log_printf(LOG_ERROR, "TSP", "[%s:%d] %s Error:enErrCode[%08X]\r\n\n", __FUNCTION__, __LINE__, step,
                   (unsigned)rc);
    return rc;
}

// A routing change the card took waits for the apply; a refused one left
// the routing as it was and leaves the saved state alone.
zkErrCode accepted(zkErrCode rc)
{
    // Only success sets the flag. A refusal leaves the flag as it was, including one already set.
    if (rc == ZK_SUCCESS) TSP_SetApplyFlag(1);
    return rc;
}

}  // namespace

zkErrCode web_CheckTSDest(u32 tsIndex, const DEST *dest, const TSInfo *ts)
{
    return logged(TSP_CheckTSDestParam((u16)tsIndex, dest, ts), "TSP_CheckTSDestParam");
}

zkErrCode web_CheckProgDest(u32 progIndex, const DEST *dest, const TSInfo *ts)
{
    return logged(TSP_CheckProgDestParam((u16)progIndex, dest, ts), "TSP_CheckProgDestParam");
}

zkErrCode web_ProcessTSDest(u32 tsIndex, DEST *dest, TSInfo *ts)
{
    // The check runs first, and a refused destination returns the checker's code without
    // processing.
    zkErrCode rc = web_CheckTSDest(tsIndex, dest, ts);
    if (rc != ZK_SUCCESS) return rc;
    return accepted(logged(TSP_ProcessTSDest((u16)tsIndex, dest, ts), "TSP_ProcessTSDest"));
}

zkErrCode web_ProcessProgDest(u32 progIndex, DEST *dest, TSInfo *ts)
{
    zkErrCode rc = web_CheckProgDest(progIndex, dest, ts);
    if (rc != ZK_SUCCESS) return rc;
    return accepted(logged(TSP_ProcessProgDest((u16)progIndex, dest, ts), "TSP_ProcessProgDest"));
}

zkErrCode Web_InputApply() { return TSP_InputApply(); }
u8 Web_GetApplyFlag() { return TSP_GetApplyFlag(); }
// Writes back any value, such as one read earlier with Web_GetApplyFlag.
void Web_RestoreApplyFlag(u8 flag) { TSP_SetApplyFlag(flag); }

// ---- bit rates ----

WebEncodeLock::WebEncodeLock() { Encode_MutexLock(); }
WebEncodeLock::~WebEncodeLock() { Encode_MutexUnlock(); }

zkErrCode web_GetTSBitrateInfo(u32 channel, TSBitrateInfo *info) { return TSP_GetTSBitrateInfo((u16)channel, info); }

zkErrCode web_ClearPIDCc()
{
    TSP_ClearPIDCC();
    return ZK_SUCCESS;
}

void web_SetStreamIDBeforeGetPIDBitrate(u32 channel) { TSP_SetStreamIDBeforeGetPIDBitrate((u16)channel); }
u32 web_GetPIDBitRate(u32 pid) { return TSP_GetPIDBitRate((u16)pid); }

// ---- texts ----

namespace {

struct StreamTypeName {
    u32 streamType;
    const char *name;
};

// Unlisted stream types fall back to "User Private". 0x01 and 0x02 share a text, as do 0x03 and
// 0x04.
const StreamTypeName kStreamTypeNames[] = {
    {0x01, "Video(MPEG2)"},     {0x02, "Video(MPEG2)"},       {0x03, "Audio"},
    {0x04, "Audio"},            {0x05, "Private Data"},       {0x06, "Private Data/AC3"},
    {0x09, "ECM"},              {0x0F, "Audio(MPEG2_AAC)"},   {0x10, "Video(MPEG4)"},
    {0x11, "Audio(MPEG4_AAC)"}, {0x1B, "Video(H264)"},        {0x24, "Video(H265)"},
    {0x42, "Video(AVS)"},       {0x81, "Audio(AC3)"},
};

// Texts of the PID classes from PCR_PID on; video and audio are named by
// their stream type.
const char *const kPIDClassNames[] = {
    "Video", "Audio", "PCR", "EMM", "ECM", "ECM", "Other", "PAT", "PMT", "SDT", "CAT", "PrivateData",
};

// The text cut to the buffer, always terminated.
void copyText(const std::string &text, char out[WEB_TYPE_DESC_SIZE])
{
    // At most WEB_TYPE_DESC_SIZE-1 bytes are copied and a NUL is added, so longer text is cut.
    const size_t n = text.size() < WEB_TYPE_DESC_SIZE - 1 ? text.size() : WEB_TYPE_DESC_SIZE - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

const char *streamTypeName(u32 streamType)
{
    for (const StreamTypeName &n : kStreamTypeNames)
        if (n.streamType == streamType) return n.name;
    return "User Private";
}

}  // namespace

void web_GetStreamTypeDesc(u32 streamType, char out[WEB_TYPE_DESC_SIZE])
{
    if (out == nullptr) return;
    // The number prints in decimal, so type 0x1B gives "StreamType:27-Video(H264)".
    copyText("StreamType:" + std::to_string(streamType) + "-" + streamTypeName(streamType), out);
}

void web_GetPIDTypeDesc(u32 type, u32 streamType, char out[WEB_TYPE_DESC_SIZE])
{
    if (out == nullptr) return;
    // Video and audio with a nonzero stream type use the stream-type text; with type 0 they fall
    // to the class table.
    if ((type == VIDEO_PID || type == AUDIO_PID) && streamType != 0) {
        web_GetStreamTypeDesc(streamType, out);
        return;
    }
    // type indexes the 12-entry table directly: 11 gives "PrivateData", and 12 or more gives
    // "Unknown".
    const char *text = type < sizeof kPIDClassNames / sizeof kPIDClassNames[0] ? kPIDClassNames[type] : "Unknown";
    copyText(text, out);
}

// ---- slots and boards ----

u8 web_IsSubBoardPlugin(u32 slot) { return Status_CheckSubBoardPlugExist((u8)slot); }
u32 web_IsOutputBoard(u32 slot) { return Resource_IsOutputBoard((u8)slot); }
// Results are narrowed: board type and port count to 8 bits, channel counts to 16 bits.
u8 web_GetBoardType(u32 slot) { return (u8)Resource_getBoardType((u8)slot); }
u8 web_GetBoardPortNum(u32 slot) { return (u8)Resource_getBoardPortNum((u8)slot); }
u16 web_GetInputChannelNum(u32 slot) { return (u16)Resource_getInputChannelNum((u8)slot); }
u16 web_GetOutputChannelNum(u32 slot) { return (u16)Resource_getOutputChannelNum((u8)slot); }

u8 web_GetOutputChannelStatus(u32 slot, u32 channel)
{
    return (u8)Resource_getOutputChannelStatus((u8)slot, (u8)channel);
}

zkErrCode web_GetBoardDescriptor(u32 slot, u8 out[WEB_BOARD_NAME_SIZE])
{
    return (zkErrCode)Resource_getBoardDescriptor((u8)slot, out);
}

zkErrCode web_GetSelfBoardDescriptor(u8 out[WEB_BOARD_NAME_SIZE])
{
    // Uses this card's own slot ID.
    return (zkErrCode)Resource_getBoardDescriptor(Status_GetSlotID(), out);
}

// ---- card status ----

u32 Web_GetZynqTemperature() { return Encode_GetZynqTemperature(); }
u32 Web_GetZynqTemperatureFlag() { return Encode_GetZynqTemperatureFlag(); }
