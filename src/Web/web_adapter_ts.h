// The service adapters of the transport-stream pages: the TS model and its
// look-ups, the routing with its pending-apply flag, the bit-rate reports,
// the PID and stream-type texts, and the slot records of the output boards.
// They forward to the TS processing and the slot records; none checks user
// rights. A caller walking or editing the TS model holds the TS mutex
// (web_TSPMutexLock) around the sequence.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_lut.h"

// ---- the TS model ----

zkErrCode web_TSPMutexLock();
zkErrCode web_TSPMutexUnlock();
// Holds the TS mutex for a scope.
class WebTSPLock {
public:
    WebTSPLock() { web_TSPMutexLock(); }
    ~WebTSPLock() { web_TSPMutexUnlock(); }
    WebTSPLock(const WebTSPLock &) = delete;
    WebTSPLock &operator=(const WebTSPLock &) = delete;
};
TSInfo *web_GetTSPramaHandle();
zkErrCode web_ClearTSConfiguration();
zkErrCode web_ClearAllTS();

zkErrCode web_GetInTSIndex(u32 channel, const TSInfo *ts, u16 *tsIndex);
zkErrCode web_GetInProgIndex(u32 tsIndex, u32 serviceId, const TSInfo *ts, u16 *progIndex);
zkErrCode web_GetInTSProgIndexList(u32 tsIndex, const TSInfo *ts, IndexInfoList *list);
zkErrCode web_GetInProgESPIDIndexList(u32 progIndex, const TSInfo *ts, IndexInfoList *list);
zkErrCode web_GetInProgPSECMPIDIndexList(u32 progIndex, const TSInfo *ts, IndexInfoList *list);
zkErrCode web_GetInPIDESECMPIDIndexList(u32 pidIndex, const TSInfo *ts, IndexInfoList *list);
// The class of a PID record by its stream type (VIDEO_PID, AUDIO_PID, ...).
u32 web_GetPIDType(u32 pidIndex, const TSInfo *ts);

// ---- routing ----

zkErrCode web_GetTSDestInfo(u32 tsIndex, const TSInfo *ts, DEST *dest);
zkErrCode web_GetProgDestInfo(u32 progIndex, const TSInfo *ts, DEST *dest);
// The checks of a new destination set; 0 or the TS processing's code.
zkErrCode web_CheckTSDest(u32 tsIndex, const DEST *dest, const TSInfo *ts);
zkErrCode web_CheckProgDest(u32 progIndex, const DEST *dest, const TSInfo *ts);
// Checks a new destination set, marks the routing as not yet applied and
// sends the differences to the output boards. The caller holds the TS mutex.
zkErrCode web_ProcessTSDest(u32 tsIndex, DEST *dest, TSInfo *ts);
zkErrCode web_ProcessProgDest(u32 progIndex, DEST *dest, TSInfo *ts);
// Sends the pending routing to the changed boards, rewrites the logic's
// tables and stores the TS configuration.
zkErrCode Web_InputApply();
// 1 while routing changed from the web is not yet applied. The TS
// processing owns the flag: its apply and its clear reset it.
u8 Web_GetApplyFlag();
// Puts the flag back after changes that were all taken back.
void Web_RestoreApplyFlag(u8 flag);

// ---- bit rates ----

// Holds the encoder control's mutex for a scope: it also keeps the PID
// meter on the channel selected under it. Taken before the TS mutex when
// both are needed.
class WebEncodeLock {
public:
    WebEncodeLock();
    ~WebEncodeLock();
    WebEncodeLock(const WebEncodeLock &) = delete;
    WebEncodeLock &operator=(const WebEncodeLock &) = delete;
};

zkErrCode web_GetTSBitrateInfo(u32 channel, TSBitrateInfo *info);
zkErrCode web_ClearPIDCc();
// Points the PID meter at the channel's stream; a change waits for the
// meter to settle.
void web_SetStreamIDBeforeGetPIDBitrate(u32 channel);
u32 web_GetPIDBitRate(u32 pid);

// ---- texts ----

constexpr u32 WEB_TYPE_DESC_SIZE = 32;
// The text of a PID class (VIDEO_PID ... PRIVATE_DATA_PID); video and
// audio are named by their stream type when it is not 0. Nothing is
// written for a null `out`.
void web_GetPIDTypeDesc(u32 type, u32 streamType, char out[WEB_TYPE_DESC_SIZE]);
// "StreamType:<n>-<name>", cut to 31 characters.
void web_GetStreamTypeDesc(u32 streamType, char out[WEB_TYPE_DESC_SIZE]);

// ---- slots and boards ----

u8 web_IsSubBoardPlugin(u32 slot);
u32 web_IsOutputBoard(u32 slot);
u8 web_GetBoardType(u32 slot);
u8 web_GetBoardPortNum(u32 slot);
u16 web_GetInputChannelNum(u32 slot);
u16 web_GetOutputChannelNum(u32 slot);
u8 web_GetOutputChannelStatus(u32 slot, u32 channel);
// The 20-byte board descriptor of a slot, or of this card.
constexpr u32 WEB_BOARD_NAME_SIZE = 20;
zkErrCode web_GetBoardDescriptor(u32 slot, u8 out[WEB_BOARD_NAME_SIZE]);
zkErrCode web_GetSelfBoardDescriptor(u8 out[WEB_BOARD_NAME_SIZE]);

// ---- card status ----

u32 Web_GetZynqTemperature();
u32 Web_GetZynqTemperatureFlag();
