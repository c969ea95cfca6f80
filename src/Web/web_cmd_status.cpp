// Board and transport-stream status: the card's own description, its input
// streams with their programs and routing, the output boards of the
// chassis, the PID analysis of one channel and the reset of its
// continuity-error counters.
#include <string.h>

#include <memory>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "StatusProcess/status.h"
#include "Web/web_adapter.h"
#include "Web/web_adapter_ts.h"
#include "Web/web_dest.h"
#include "Web/web_internal.h"
#include "Web/web_ts_cmd.h"

namespace {

// Sent as the "version" member of the TS-info and output-board replies.
constexpr u32 kReplyVersion = 100;
constexpr u32 kMaxOutputChannels = 256;
// One bit per output channel: 256 channels fill 8 words of 32 bits.
constexpr u32 kChannelWords = kMaxOutputChannels / 32;

// Writes the channel bitmap as one JSON number per word, in word order, so bit b of element w
// stands for channel w * 32 + b.
cJSON *wordArray(const u32 (&words)[kChannelWords])
{
    cJSON *array = cJSON_CreateArray();
    for (u32 w : words) cJSON_AddItemToArray(array, cJSON_CreateNumber(w));
    return array;
}

// One channel of "GetSubboardTSInfo.w": its TS routing and its programs
// with theirs; null when the channel has no input TS to show.
cJSON *channelTSInfo(u32 channel, u32 realChannel, const TSInfo *ts)
{
    // The three lookups run in order (input TS index, its destination, its programs), and any
    // failure drops the whole channel, so it is missing from "portlist".
    u16 tsIndex = 0;
    zkErrCode rc = web_GetInTSIndex(realChannel, ts, &tsIndex);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSIndex return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return nullptr;
    }
    DEST dest;
    // The record is cleared before each lookup so that fields the lookup leaves alone read as zero
    // in the reply.
    memset(&dest, 0, sizeof dest);
    rc = web_GetTSDestInfo(tsIndex, ts, &dest);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetTSDestInfo return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return nullptr;
    }
    IndexInfoList programs;
    rc = web_GetInTSProgIndexList(tsIndex, ts, &programs);
    if (rc != ZK_SUCCESS) {
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetInTSProgIndexList return 0x%x!\n", __FUNCTION__, __LINE__, rc);
        return nullptr;
    }
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddNumberToObject(obj, "channel", channel);
    _web_GetOutDestInfo(obj, &dest);
    // Program entries are numbered by their position in this list ("program" is i), not by their
    // index in the model's program pool.
    cJSON_AddNumberToObject(obj, "programnumber", programs.u16IndexListNum);
    cJSON *list = cJSON_AddArrayToObject(obj, "programlist");
    for (u32 i = 0; i < programs.u16IndexListNum; ++i) {
        const u16 progIndex = programs.aru16IndexList[i];
        // The index from the list goes straight into pInputProgram; the list and the pool are read
        // under the caller's lock and must agree.
        const Input_TSProgram &prog = ts->pInputProgram[progIndex];
        cJSON *p = cJSON_CreateObject();
        cJSON_AddNumberToObject(p, "program", i);
        web_AddServiceName(p, prog.aru8ServiceName, prog.u8ServiceNameLen);
        cJSON_AddNumberToObject(p, "serviceid", prog.u16ServiceID);
        cJSON_AddNumberToObject(p, "descramble", prog.u8CAMIndex);
        // The same record is reused for each program, so it is cleared again before the program's
        // own lookup.
        memset(&dest, 0, sizeof dest);
        rc = web_GetProgDestInfo(progIndex, ts, &dest);
        if (rc != ZK_SUCCESS) {
            log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetProgDestInfo return 0x%x!\n", __FUNCTION__, __LINE__, rc);
            // A failed program lookup still lists the program, with a cleared destination that
            // shows as "destboardnumber" 0 and an empty list.
            memset(&dest, 0, sizeof dest);
        }
        _web_GetOutDestInfo(p, &dest);
        cJSON_AddItemToArray(list, p);
    }
    return obj;
}

}  // namespace

zkErrCode web_processGetSubboardDetail(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    u8 name[WEB_BOARD_NAME_SIZE] = {0};
    web_GetSelfBoardDescriptor(name);
    cJSON *data = cJSON_CreateObject();
    // Always reports board number 0 for the card itself.
    cJSON_AddNumberToObject(data, "boardnumber", 0);
    web_AddName(data, "boardname", name, sizeof name);
    const u32 boardType = FPGA_GetBoardType();
    // Board type 1 reports only the parameter's hardware type. Type 0 reports the pin-read
    // hardware version and exactly one of TS-over-IP or RTMP support, from the RTMP output flag.
    // Any other type gets neither member.
    if (boardType == 1) {
        cJSON_AddNumberToObject(data, "hardwareinfo", Parameter_GetHWType());
    } else if (boardType == 0) {
        const bool rtmp = Parameter_GetRtmpOutputFlag();
        cJSON_AddBoolToObject(data, "tsipsupport", !rtmp);
        cJSON_AddBoolToObject(data, "rtmpsupport", rtmp);
        cJSON_AddNumberToObject(data, "hardwareinfo", PIN_GetHWVerSion());
    }
    return web_ReplyData(b, data);
}

zkErrCode web_processGetSubboardTSInfo(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    const TSInfo *ts = web_GetPageTSModel();
    // Without a page TS model there is nothing to walk, so the generic error reply goes out.
    if (ts == nullptr) return ZK_ERR_WEB_BAD_PARAM;
    cJSON *data = cJSON_CreateObject();
    {
        // The model's pools move when they grow: read them under its lock.
        WebTSPLock lock;
        // Each channel's entry is built by channelTSInfo with the shared model. The lock lives
        // until the closing brace, so the whole port list is built while it is held.
        cJSON_AddItemToObject(data, "portlist", web_PortList([ts](u32 channel, u32 real) {
                                  return channelTSInfo(channel, real, ts);
                              }));
    }
    cJSON_AddNumberToObject(data, "version", kReplyVersion);
    // True only when the apply flag reads 0.
    cJSON_AddBoolToObject(data, "isconfigsaved", Web_GetApplyFlag() == 0);
    return web_ReplyData(b, data);
}

zkErrCode web_processGetOutputBoardInfo(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    const u8 chassis = Web_GetHXPType();
    const u8 ownSlot = Status_GetSlotID();
    cJSON *data = cJSON_CreateObject();
    cJSON *boards = cJSON_AddArrayToObject(data, "boardlist");
    // Page slots 0 to 16 inclusive are tried. A slot that maps to no hardware slot (0xFF) or holds
    // no output board is left out, as is a board with no ports or no channels.
    for (u32 webSlot = 0; webSlot <= 16; ++webSlot) {
        const u8 slot = Web_GetRealSlot(chassis, webSlot);
        if (slot == 0xFF || !web_IsOutputBoard(slot)) continue;
        // The card's own slot always counts as one port.
        const u32 ports = slot == ownSlot ? 1 : web_GetBoardPortNum(slot);
        const u32 channels = web_GetOutputChannelNum(slot);
        if (ports == 0 || channels == 0) continue;
        u32 channelMap[kChannelWords] = {0};
        u32 typeMap[kChannelWords] = {0};
        // Status 0 and 2 set both bits, status 1 sets only the type bit, and status 3 or more sets
        // neither. For example, channel 37 with status 2 sets bit 5 of word 1 in both maps.
        // Channels past 256 are not mapped.
        for (u32 j = 0; j < channels && j < kMaxOutputChannels; ++j) {
            const u8 status = web_GetOutputChannelStatus(slot, j);
            if (status >= 3) continue;
            typeMap[j / 32] |= 1u << (j % 32);
            if (status != 1) channelMap[j / 32] |= 1u << (j % 32);
        }
        u8 name[WEB_BOARD_NAME_SIZE] = {0};
        web_GetBoardDescriptor(slot, name);
        cJSON *board = cJSON_CreateObject();
        cJSON_AddNumberToObject(board, "board", webSlot);
        web_AddName(board, "boardname", name, sizeof name);
        cJSON_AddNumberToObject(board, "portnumber", ports);
        cJSON_AddNumberToObject(board, "channelnumber", channels);
        cJSON *portList = cJSON_AddArrayToObject(board, "portlist");
        // Each port is given channels / ports, rounded down: 10 channels on 3 ports list 3, 3, 3.
        for (u32 p = 0; p < ports; ++p) cJSON_AddItemToArray(portList, cJSON_CreateNumber(channels / ports));
        cJSON_AddItemToObject(board, "channellist", wordArray(channelMap));
        cJSON_AddItemToObject(board, "channeltypelist", wordArray(typeMap));
        cJSON_AddItemToArray(boards, board);
    }
    cJSON_AddNumberToObject(data, "version", kReplyVersion);
    return web_ReplyData(b, data);
}

zkErrCode web_processGetTSDetailStatus(buffer *b)
{
    WebRequest req;
    zkErrCode rc = req.Begin(b, 0);
    if (rc != ZK_SUCCESS) return rc;
    u32 port = 0, channel = 0, real = 0;
    // Only the real channel picks the stream.
    if ((rc = web_ReadRealChannel(req.Root(), &real)) != ZK_SUCCESS) return rc;
    // Port and channel are only echoed back. Their return codes are ignored, so an absent or
    // out-of-range member reads as 0.
    web_ReadU32(req.Root(), "port", 0, 0xFF, &port);
    web_ReadU32(req.Root(), "channel", 0, 0xFF, &channel);

    // About 24 KiB: kept off the server thread's stack.
    std::unique_ptr<TSBitrateInfo> info(new TSBitrateInfo());
    {
        // The encode lock is held only for the fetch, not while the reply is built.
        WebEncodeLock lock;
        rc = web_GetTSBitrateInfo(real, info.get());
    }
    if (rc != ZK_SUCCESS)
        log_printf(LOG_DEBUG, "WEB", "[%s:%d] web_GetTSBitrateInfo return 0x%x\n", __FUNCTION__, __LINE__, rc);

    cJSON *data = cJSON_CreateObject();
    cJSON_AddNumberToObject(data, "port", port);
    cJSON_AddNumberToObject(data, "channel", channel);
    // A failed fetch, or an analysis not marked valid, still replies with success, a PID count of
    // 0 and an empty list.
    if (rc != ZK_SUCCESS || info->u8ValidFlag == 0) {
        cJSON_AddNumberToObject(data, "pidnumber", 0);
        cJSON_AddArrayToObject(data, "pidlist");
        return web_ReplyData(b, data);
    }
    // The count is capped at the table's capacity, so a larger u16PIDNum never reads past
    // arstPIDBitrateInfo.
    const u32 count = info->u16PIDNum < TSP_BITRATE_MAX_PID ? info->u16PIDNum : TSP_BITRATE_MAX_PID;
    cJSON_AddNumberToObject(data, "pidnumber", count);
    // Bitrates are divided by 1000 with integer truncation, here and per PID.
    cJSON_AddNumberToObject(data, "totalbitrate", info->u32TotalBitrate / 1000);
    cJSON *list = cJSON_AddArrayToObject(data, "pidlist");
    for (u32 i = 0; i < count; ++i) {
        const PIDBitrateInfo &e = info->arstPIDBitrateInfo[i];
        char type[WEB_TYPE_DESC_SIZE];
        web_GetPIDTypeDesc(e.u8PIDType, 0, type);
        cJSON *pid = cJSON_CreateObject();
        cJSON_AddNumberToObject(pid, "pid", e.u16PID);
        cJSON_AddStringToObject(pid, "type", type);
        cJSON_AddNumberToObject(pid, "bitrate", e.u32Bitrate / 1000);
        cJSON_AddNumberToObject(pid, "ccerr", e.u8CcNum);
        cJSON_AddNumberToObject(pid, "samepidnum", e.u16SamePIDNum);
        web_AddServiceName(pid, e.aru8ServiceName, e.u8ServiceNameLen);
        cJSON_AddItemToArray(list, pid);
    }
    return web_ReplyData(b, data);
}

zkErrCode web_processClearAllErr(buffer *b)
{
    // Passes the click log line, the counter reset and the format for logging its failure code to
    // the shared page-action helper.
    return web_RunPageAction(b, "[%s:%d] WEB: Status > TS Analysis > click Reset Counter button!(web_ClearPIDCc)\r\n",
                             web_ClearPIDCc, "[%s:%d] web_ClearPIDCc return 0x%x\n");
}
