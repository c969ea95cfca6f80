// The card's input TS built from the encoder parameters: four streams (the
// two encoder channels and their two alert streams), each with its
// programs, a PCR record per program and the video and audio PIDs; built
// into free entries, or rewritten in place when a channel's TS settings
// change. Also the stream types of the encodings and their classes.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Encoder/encode/encode.h"
#include "SIprocess/sip.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_internal.h"

namespace {

// Stream-type values written into ES records by fillES and returned by the encode-type getters
// below. The two AC-3 values also pick the descriptor tag in TSP_ConstructAC3_Descriptor.
constexpr u8 kStreamTypeH264 = 27;
constexpr u8 kStreamTypeMPEG2Video = 2;
constexpr u8 kStreamTypeMPEG1Audio = 3;
constexpr u8 kStreamTypeADTS = 15;
constexpr u8 kStreamTypeLATM = 17;
constexpr u8 kStreamTypeAC3DVB = 6;
constexpr u8 kStreamTypeAC3ATSC = 129;

// TS 2 and 3 are built from the parameters of channels 0 and 1.
u32 channelOf(u16 ts) { return ts & 1u; }

// Any non-zero broadcast standard gives 129 and standard 0 gives 6. TSP_ConstructAC3_Descriptor
// keys on these same two values, so the descriptor tag follows the same choice.
u32 ac3StreamType() { return Resource_getBBTSStandard() != 0 ? kStreamTypeAC3ATSC : kStreamTypeAC3DVB; }

// Both TSP_InitInputProgram and fillProgram use this, so a change of standard reaches existing
// programs on their next rewrite. Standard 2 gives 2; any other standard gives 1.
u8 serviceType() { return Resource_getBBTSStandard() == 2 ? 2 : 1; }

// How many programs the parameters ask for. Beyond the longest chain that
// can still be listed the stream would become unusable, so the count is
// capped there.
u16 wantedPrograms(const Encoder_Parameter *p, u16 ts)
{
    // The count is read from the channel that owns the stream, so streams 0 and 2 share channel
    // 0's count. A count of zero passes through unchanged, and on a rewrite TSP_SetProgramInfo
    // then deletes every program of the stream.
    const u32 asked = p->TS_ProgramNumber[channelOf(ts)].value;
    if (asked > TSP_MAX_CHAIN_LEN) {
        ZK_LOG(LOG_ERROR, "TSP", "u16InTSIndex[%u] u32ProgramNum[%u] above %u, capped\r\n\n", ts, asked,
               TSP_MAX_CHAIN_LEN);
        // For example, if the cap were 8 and the parameters asked for 12, the error is logged and
        // 8 is returned. Callers therefore never request more unused entries than a chain can
        // list.
        return (u16)TSP_MAX_CHAIN_LEN;
    }
    return (u16)asked;
}

// Frees every record a stream owns, whatever its chains say, so that a
// build into a stream that is still in use leaves nothing behind.
void purgeStream(TSInfo *m, u16 ts)
{
    // The sweep covers the whole pools by owner index instead of following chains, so records that
    // no chain links any more are cleared too. Only entries with u8ValidFlag 1 and a matching
    // u16TSIndex are zeroed.
    for (u32 i = 0; i < m->u32InputProgramNumber; ++i)
        if (m->pInputProgram[i].u8ValidFlag == 1 && m->pInputProgram[i].u16TSIndex == ts)
            memset(&m->pInputProgram[i], 0, sizeof(Input_TSProgram));
    for (u32 i = 0; i < m->u32InputPIDNumber; ++i)
        if (m->pInputPID[i].u8ValidFlag == 1 && m->pInputPID[i].u16TSIndex == ts)
            memset(&m->pInputPID[i], 0, sizeof(Input_TSPID));
    for (u32 i = 0; i < m->u32InputTableNumber; ++i)
        if (m->pInputTable[i].u8ValidFlag == 1 && m->pInputTable[i].u16TSIndex == ts)
            memset(&m->pInputTable[i], 0, sizeof(TSTable));
    // The stream record is zeroed last, which leaves its u8ValidFlag at 0. A caller must run
    // TSP_InitInputTS before the stream can take programs again.
    memset(&m->pInputTS[ts], 0, sizeof(Input_TSStream));
}

// Links an initialised program at the end of its stream's chain.
zkErrCode appendProgram(TSInfo *m, u16 ts, u16 prog)
{
    // last starts as TSP_INDEX_NONE; if it comes back unchanged, the chain is treated as empty.
    u16 last = TSP_INDEX_NONE;
    zkErrCode r = TSP_GetInTSLastProgIndex(ts, m, &last);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSLastProgIndex Error,enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    // An empty chain takes the program as its head; otherwise the old tail points to it. The
    // program's own u16NextIndex is already TSP_INDEX_NONE from TSP_InitInputProgram, so the
    // program must be initialised before it is appended.
    if (last == TSP_INDEX_NONE)
        m->pInputTS[ts].u16ProgramIndex = prog;
    else
        m->pInputProgram[last].u16NextIndex = prog;
    // The count is raised before the service ID is read. The first program appended gets service
    // ID 1, the second 2, and so on.
    m->pInputTS[ts].u16ProgramNum += 1;
    // The service ID is the program's place in its stream.
    m->pInputProgram[prog].u16ServiceID = m->pInputTS[ts].u16ProgramNum;
    return ZK_SUCCESS;
}

// Links an initialised ES PID at the end of its program's chain.
zkErrCode appendES(TSInfo *m, u16 prog, u16 es)
{
    // Works the same way as appendProgram, but on the program's ES chain. A record that comes from
    // newPID already ends the chain, because TSP_InitInputPID sets its u16NextIndex to
    // TSP_INDEX_NONE.
    u16 last = TSP_INDEX_NONE;
    zkErrCode r = TSP_GetInProgLastESPIDIndex(prog, m, &last);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSPLastESPIDIndex Error,enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    if (last == TSP_INDEX_NONE)
        m->pInputProgram[prog].u16PIDIndex = es;
    else
        m->pInputPID[last].u16NextIndex = es;
    // Only the count is kept here; ES records carry no ordinal like the program's service ID.
    m->pInputProgram[prog].u16ESNumber += 1;
    return ZK_SUCCESS;
}

// One free PID entry, initialised as `kind` of program `prog`. The pool may
// grow: the caller holds indexes only.
zkErrCode newPID(TSInfo *m, u8 kind, u16 prog, u16 *out)
{
    IndexInfoList list;
    // Exactly one entry is requested, and the first index of the list is used.
    zkErrCode r = TSP_GetUnusedInputPIDIndexList(&list, m, 1);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetUnusedInputPIDIndexList Error,enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    // If initialisation fails, *out is left untouched and the error is returned. TSP_InitInputPID
    // zeroes the entry on that path.
    r = TSP_InitInputPID(kind, prog, list.aru16IndexList[0], m);
    if (r != ZK_SUCCESS) return r;
    *out = list.aru16IndexList[0];
    return ZK_SUCCESS;
}

// The parameters' values of one program: PIDs, names, service type.
void fillProgram(TSInfo *m, u16 ts, u16 prog, const Encoder_Parameter *p)
{
    const u32 c = channelOf(ts);
    Input_TSProgram &pr = m->pInputProgram[prog];
    // A PCR PID above TSP_MAX_PID is stored as TSP_PCR_PID_NONE. TSP_SetPIDInfo later reads
    // u16PCRPID to decide whether a PCR record should exist, so fillProgram must run on a program
    // before TSP_SetPIDInfo does.
    const u32 pcr = p->TS_PCR_PID[c].value;
    pr.u16PCRPID = pcr > TSP_MAX_PID ? TSP_PCR_PID_NONE : (u16)pcr;
    // Every program of a stream gets the same PMT and PCR PIDs, taken from its channel's
    // parameters.
    pr.u16PMTPID = (u16)p->TS_PMT_PID[c].value;
    // One buffer serves both the service name and the provider name, which are read one after the
    // other.
    u8 text[PARAM_NAME_BYTES];
    u8 length = 0;
    // Only the encoder channels have names; the alert streams keep theirs
    // (empty from their build).
    if (Parameter_GetProgramName(ts, text, &length) == ZK_SUCCESS) {
        memcpy(pr.aru8ServiceName, text, sizeof pr.aru8ServiceName);
        pr.u8ServiceNameLen = length;
    }
    if (Parameter_GetProviderName(ts, text, &length) == ZK_SUCCESS) {
        memcpy(pr.aru8ServiceProvider, text, sizeof pr.aru8ServiceProvider);
        pr.u8ServiceProviderLen = length;
    }
    // This is reapplied on every fill, so a rewrite picks up a changed broadcast standard.
    pr.u8ServiceType = serviceType();
}

// The parameters' values of the ES at position `i` (video, audio 1, audio 2).
void fillES(TSInfo *m, u16 ts, u16 es, u32 i, const Encoder_Parameter *p)
{
    const u32 c = channelOf(ts);
    Input_TSPID &e = m->pInputPID[es];
    // The ES's position in the program's chain decides its role. TSP_SetPIDInfo only trims and
    // appends at the tail, so positions 0, 1 and 2 keep their roles across rewrites.
    if (i == 0) {
        e.u16PID = (u16)p->TS_Video_PID[c].value;
        e.u8StreamType = (u8)TSP_GetVedioEncodeType(ts, p);
    } else if (i == 1) {
        e.u16PID = (u16)p->TS_HW_Audio_PID[c].value;
        e.u8StreamType = (u8)TSP_GetHWAudioEncodeType(ts, p);
        // The audio descriptor is rebuilt from the new stream type on every fill. An AC-3 type
        // gets the three-byte descriptor; any other type has its ES info cleared. The video branch
        // does not touch aru8ESInfo.
        TSP_ConstructAC3_Descriptor(&e, e.u8StreamType);
    } else {
        e.u16PID = (u16)p->TS_HW_Audio2_PID[c].value;
        e.u8StreamType = (u8)TSP_GetHWAudio2EncodeType(ts, p);
        TSP_ConstructAC3_Descriptor(&e, e.u8StreamType);
    }
}

// n is a byte count, which equals the element count because the sets hold u8 values.
bool inSet(u8 v, const u8 *set, size_t n) { return std::find(set, set + n, v) != set + n; }

// TSP_GetPIDType uses these sets: a stream type found in neither set is classed as private data.
const u8 kVideoTypes[] = {1, 2, 16, 27, 30, 36, 66, 128};
const u8 kAudioTypes[] = {3, 4, 6, 15, 17, 129, 131, 132, 161};

// Walks a descriptor loop for one of `tags`; stops at the end or at the
// fourth empty descriptor.
BOOL findDescriptor(const u8 *d, u16 length, const u8 *tags, size_t nTags)
{
    // Each descriptor is a tag byte, a length byte and then that many body bytes. The loop stops
    // once fewer than two bytes remain, and only tags are compared.
    u32 pos = 0;
    u32 empty = 0;
    while (pos + 2 <= length) {
        const u8 tag = d[pos];
        const u8 len = d[pos + 1];
        // Example with tags {0x6A}: for d = {0x0A,0x02,x,x,0x6A,0x01,0x00} and length 7, pos 0
        // does not match and moves to 4, then the tag at 4 matches and the walk returns 1.
        if (inSet(tag, tags, nTags)) return 1;
        // A zero-length descriptor still advances pos by 2. The fourth one ends the walk with 0,
        // even if a matching tag follows it.
        if (len == 0 && ++empty >= 4) break;
        pos += 2u + len;
    }
    return 0;
}

}  // namespace

// ---- record initialisers ----

zkErrCode TSP_InitInputTS(u16 u16InTSIndex, u16 u16Channel, TSInfo *pstParamTS)
{
    // The index is checked only against the model's stream count; the stream's previous contents
    // are discarded whether it was valid or not.
    if (pstParamTS == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    Input_TSStream &t = pstParamTS->pInputTS[u16InTSIndex];
    memset(&t, 0, sizeof t);
    t.u8ValidFlag = 1;
    // Programs, PIDs and tables copy this slot and the channel ID from the stream record, so the
    // stream is initialised first.
    t.u8SlotID = Status_GetSlotID();
    t.u16ChannelID = u16Channel;
    t.u16Index = u16InTSIndex;
    // Every link starts at TSP_INDEX_NONE, so chain walks see empty lists rather than following
    // index 0.
    t.u16ProgramIndex = TSP_INDEX_NONE;
    t.u16OtherPIDIndex = TSP_INDEX_NONE;
    t.u16EMMPIDIndex = TSP_INDEX_NONE;
    t.u16NITIndex = TSP_INDEX_NONE;
    t.u16BATIndex = TSP_INDEX_NONE;
    t.u16TDTIndex = TSP_INDEX_NONE;
    t.u16TOTIndex = TSP_INDEX_NONE;
    t.u16OtherNITIndex = TSP_INDEX_NONE;
    t.u16OtherSDTIndex = TSP_INDEX_NONE;
    t.u16BackupTSIndex = TSP_INDEX_NONE;
    // All four destination positions start free, so a new stream routes nowhere until a
    // destination is added.
    memset(t.aru8DestSlot, TSP_DEST_SLOT_FREE, sizeof t.aru8DestSlot);
    return ZK_SUCCESS;
}

zkErrCode TSP_InitInputProgram(u16 u16InTSIndex, u16 u16InProgIndex, TSInfo *pstParamTS)
{
    // Only the index ranges are checked. A stream that is not valid still lends its slot and
    // channel fields.
    if (pstParamTS == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber ||
        u16InProgIndex >= pstParamTS->u32InputProgramNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u],u16InProgIndex[%u]\r\n\n",
               (void *)pstParamTS, u16InTSIndex, u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &t = pstParamTS->pInputTS[u16InTSIndex];
    Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    memset(&p, 0, sizeof p);
    p.u8ValidFlag = 1;
    p.u8SlotID = t.u8SlotID;
    p.u16ChannelID = t.u16ChannelID;
    p.u16Index = u16InProgIndex;
    p.u16TSIndex = u16InTSIndex;
    // With its link set to TSP_INDEX_NONE, the record is a valid tail for appendProgram.
    p.u16NextIndex = TSP_INDEX_NONE;
    p.u16PSECMPIDIndex = TSP_INDEX_NONE;
    p.u16PCRIndex = TSP_INDEX_NONE;
    p.u16PIDIndex = TSP_INDEX_NONE;
    p.u16ProgramInfoDescriptorIndex = TSP_INDEX_NONE;
    p.u16SDTInfoDescriptorIndex = TSP_INDEX_NONE;
    p.u16BackupProgramIndex = TSP_INDEX_NONE;
    p.u8CAMIndex = 0xFF;
    p.u8RunningStatus = 4;
    p.u8ServiceType = serviceType();
    memset(p.aru8DestSlot, TSP_DEST_SLOT_FREE, sizeof p.aru8DestSlot);
    return ZK_SUCCESS;
}

// The meaning of u16SrcIndex depends on the PID type. It is a stream index for EMM and other PIDs,
// and a program index for PCR, ES and per-program ECM PIDs. For an ES ECM PID it is a PID index,
// and the owner fields are copied from that PID.
zkErrCode TSP_InitInputPID(u8 u8PIDType, u16 u16SrcIndex, u16 u16InPIDIndex, TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr || u16InPIDIndex >= pstParamTS->u32InputPIDNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InPIDIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InPIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    Input_TSPID &pid = pstParamTS->pInputPID[u16InPIDIndex];
    memset(&pid, 0, sizeof pid);
    switch (u8PIDType) {
    case PID_TYPE_EMMPID:
    case PID_TYPE_OTHERPID:
        // A source index out of range breaks out with u8ValidFlag still 0, which the check after
        // the switch catches.
        if (u16SrcIndex >= pstParamTS->u32InputTSNumber) break;
        pid.u8SlotID = pstParamTS->pInputTS[u16SrcIndex].u8SlotID;
        pid.u16ChannelID = pstParamTS->pInputTS[u16SrcIndex].u16ChannelID;
        pid.u16TSIndex = u16SrcIndex;
        pid.u16ProgramIndex = TSP_INDEX_NONE;
        pid.u16PIDIndex = TSP_INDEX_NONE;
        pid.u8ValidFlag = 1;
        break;
    case PID_TYPE_PCRPID:
    case PID_TYPE_ESPID:
    case PID_TYPE_PS_ECMPID:
        if (u16SrcIndex >= pstParamTS->u32InputProgramNumber) break;
        pid.u8SlotID = pstParamTS->pInputProgram[u16SrcIndex].u8SlotID;
        pid.u16ChannelID = pstParamTS->pInputProgram[u16SrcIndex].u16ChannelID;
        pid.u16TSIndex = pstParamTS->pInputProgram[u16SrcIndex].u16TSIndex;
        pid.u16ProgramIndex = u16SrcIndex;
        pid.u16PIDIndex = TSP_INDEX_NONE;
        pid.u8ValidFlag = 1;
        break;
    case PID_TYPE_ES_ECMPID:
        // An ES ECM PID may not name its own entry as its source.
        if (u16SrcIndex >= pstParamTS->u32InputPIDNumber || u16SrcIndex == u16InPIDIndex) break;
        pid.u8SlotID = pstParamTS->pInputPID[u16SrcIndex].u8SlotID;
        pid.u16ChannelID = pstParamTS->pInputPID[u16SrcIndex].u16ChannelID;
        pid.u16TSIndex = pstParamTS->pInputPID[u16SrcIndex].u16TSIndex;
        pid.u16ProgramIndex = pstParamTS->pInputPID[u16SrcIndex].u16ProgramIndex;
        pid.u16PIDIndex = pstParamTS->pInputPID[u16SrcIndex].u16Index;
        pid.u8ValidFlag = 1;
        break;
    default:
        break;
    }
    // Every failure, including an unknown PID type, leaves the entry fully zeroed and returns
    // ZK_ERR_TSP_INPUT_PARAM, so no half-set record is handed out.
    if (pid.u8ValidFlag != 1) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u8PIDType[%u],u16SrcIndex[%u]\r\n\n", u8PIDType, u16SrcIndex);
        memset(&pid, 0, sizeof pid);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The common fields are written only after the source check has passed.
    pid.u16Index = u16InPIDIndex;
    pid.u16NextIndex = TSP_INDEX_NONE;
    pid.u8PIDType = u8PIDType;
    pid.u16ESECMPIDIndex = TSP_INDEX_NONE;
    pid.u16ESInfoDescriptorIndex = TSP_INDEX_NONE;
    pid.u16BackupPIDIndex = TSP_INDEX_NONE;
    memset(pid.aru8DestSlot, TSP_DEST_SLOT_FREE, sizeof pid.aru8DestSlot);
    return ZK_SUCCESS;
}

zkErrCode TSP_InitInputTable(u16 u16InTSIndex, u16 u16TableIndex, TSInfo *pstParamTS)
{
    // A table gets only its ownership and an unlinked next index here; linking it into a stream is
    // done elsewhere.
    if (pstParamTS == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber ||
        u16TableIndex >= pstParamTS->u32InputTableNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u],u16TableIndex[%u]\r\n\n",
               (void *)pstParamTS, u16InTSIndex, u16TableIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    TSTable &t = pstParamTS->pInputTable[u16TableIndex];
    memset(&t, 0, sizeof t);
    t.u8ValidFlag = 1;
    t.u8SlotID = pstParamTS->pInputTS[u16InTSIndex].u8SlotID;
    t.u16ChannelID = pstParamTS->pInputTS[u16InTSIndex].u16ChannelID;
    t.u16Index = u16TableIndex;
    t.u16NextIndex = TSP_INDEX_NONE;
    t.u16TSIndex = u16InTSIndex;
    return ZK_SUCCESS;
}

// ---- stream types ----

u32 TSP_GetVedioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam)
{
    // The stream type or the error code comes back in the same u32. fillES casts the result to u8,
    // so callers must pass a valid pointer and an index below TSP_INPUT_TS_NUM.
    if (pstEncodTParam == nullptr || u16InTSIndex >= TSP_INPUT_TS_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n",
               (const void *)pstEncodTParam, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // Encoder type 0 gives 27; any other value gives 2.
    return pstEncodTParam->VID_EncoderType[channelOf(u16InTSIndex)].value == 0 ? kStreamTypeH264
                                                                               : kStreamTypeMPEG2Video;
}

u32 TSP_GetHWAudioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam)
{
    if (pstEncodTParam == nullptr || u16InTSIndex >= TSP_INPUT_TS_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n",
               (const void *)pstEncodTParam, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const u32 c = channelOf(u16InTSIndex);
    // AC-3 passthrough priority overrides the configured encoder for audio 1 only. The audio 2
    // getter has no such check.
    if (Encode_IsSetAC3PassthroughPriority(c) == 1) return ac3StreamType();
    switch (pstEncodTParam->HW_AudioEncoderType[c].value) {
    case 3:
        return kStreamTypeMPEG1Audio;
    case 4:
    case 6:
        return kStreamTypeADTS;
    case 5:
    case 7:
        // Encoder values 5 and 7 choose by the channel's first AAC format flag: non-zero gives
        // LATM (17), zero gives ADTS (15).
        if (pstEncodTParam->HW_AUD_AAC_FORMAT_1[c].value != 0) {
            ZK_LOG(LOG_INFO, "TSP", "Output format is lLATM\n");
            return kStreamTypeLATM;
        }
        ZK_LOG(LOG_INFO, "TSP", "Output format is ADTS\n");
        return kStreamTypeADTS;
    case 1:
    case 2:
        return ac3StreamType();
    // Any unlisted encoder value, 0 included, falls back to 3.
    default:
        return kStreamTypeMPEG1Audio;
    }
}

// Uses the same mapping as audio 1, but without the passthrough override or the logging, and it
// reads the second AAC format flag.
u32 TSP_GetHWAudio2EncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam)
{
    if (pstEncodTParam == nullptr || u16InTSIndex >= TSP_INPUT_TS_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n",
               (const void *)pstEncodTParam, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const u32 c = channelOf(u16InTSIndex);
    switch (pstEncodTParam->HW_Audio2EncoderType[c].value) {
    case 3:
        return kStreamTypeMPEG1Audio;
    case 4:
    case 6:
        return kStreamTypeADTS;
    case 5:
    case 7:
        return pstEncodTParam->HW_AUD_AAC_FORMAT_2[c].value != 0 ? kStreamTypeLATM : kStreamTypeADTS;
    case 1:
    case 2:
        return ac3StreamType();
    default:
        return kStreamTypeMPEG1Audio;
    }
}

u32 TSP_GetSWAudioEncodeType(u16 u16InTSIndex, const Encoder_Parameter *pstEncodTParam)
{
    // Unlike the other getters, this one indexes SW_AudioEncoderType by the stream index directly,
    // with no channelOf mapping, so only 0 and 1 are accepted.
    if (pstEncodTParam == nullptr || u16InTSIndex >= 2) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n",
               (const void *)pstEncodTParam, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    switch (pstEncodTParam->SW_AudioEncoderType[u16InTSIndex].value) {
    case 3:
        return kStreamTypeMPEG1Audio;
    case 4:
    case 6:
        return kStreamTypeADTS;
    case 5:
    // Values 5 and 7 always give LATM here; no format flag is consulted.
    case 7:
        return kStreamTypeLATM;
    // Only value 1 maps to AC-3 here; value 2 falls through to the default.
    case 1:
        return ac3StreamType();
    default:
        return kStreamTypeMPEG1Audio;
    }
}

zkErrCode TSP_ConstructAC3_Descriptor(Input_TSPID *pstPID, u8 u8StreamType)
{
    if (pstPID == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Para is NULL\r\n\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The ES info is cleared on every call, so a PID whose type leaves AC-3 loses its old
    // descriptor.
    memset(pstPID->aru8ESInfo, 0, sizeof pstPID->aru8ESInfo);
    pstPID->u16ESInfoLength = 0;
    if (u8StreamType == kStreamTypeAC3DVB || u8StreamType == kStreamTypeAC3ATSC) {
        // DVB AC-3 descriptor, or the ATSC AC-3 audio descriptor tag, each
        // with one body byte 0.
        pstPID->aru8ESInfo[0] = u8StreamType == kStreamTypeAC3DVB ? 0x6A : 0x81;
        pstPID->aru8ESInfo[1] = 0x01;
        pstPID->aru8ESInfo[2] = 0x00;
        // The length byte 1 covers the single body byte, and 3 counts the tag, length and body
        // bytes.
        pstPID->u16ESInfoLength = 3;
    }
    return ZK_SUCCESS;
}

BOOL TSP_IsVideoStreamType(u8 u8StreamType) { return inSet(u8StreamType, kVideoTypes, sizeof kVideoTypes); }
BOOL TSP_IsAudioStreamType(u8 u8StreamType) { return inSet(u8StreamType, kAudioTypes, sizeof kAudioTypes); }

u32 TSP_GetPIDType(u16 u16PIDIndex, const TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr || u16PIDIndex >= pstParamTS->u32InputPIDNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16PIDIndex[%u]\r\n\n", (const void *)pstParamTS,
               u16PIDIndex);
        // A bad index is reported as PRIVATE_DATA_PID, the same as a real private-data PID, so
        // callers cannot tell the two apart from the result.
        return PRIVATE_DATA_PID;
    }
    const u8 type = pstParamTS->pInputPID[u16PIDIndex].u8StreamType;
    // Video is tested first; the two sets share no value, so the order does not change any result.
    if (TSP_IsVideoStreamType(type)) return VIDEO_PID;
    if (TSP_IsAudioStreamType(type)) return AUDIO_PID;
    return PRIVATE_DATA_PID;
}

BOOL TSP_CheckAC3Desc(const u8 *pu8Desc, u16 u16Length)
{
    // A null or empty loop prints a message and reports that the descriptor is absent.
    if (pu8Desc == nullptr || u16Length == 0) {
        printf("[CheckAC3Desc]WRONG ARGUMENT!\r");
        return 0;
    }
    // The walk matches the first descriptor carrying either of these two tags.
    static const u8 tags[] = {0x6A, 0x7A};
    return findDescriptor(pu8Desc, u16Length, tags, sizeof tags);
}

BOOL TSP_CheckDRADesc(const u8 *pu8Desc, u16 u16Length)
{
    if (pu8Desc == nullptr || u16Length == 0) {
        printf("[TSP_CheckDRADesc]WRONG ARGUMENT!\r");
        return 0;
    }
    // Only this one tag is looked for.
    static const u8 tags[] = {0xA0};
    return findDescriptor(pu8Desc, u16Length, tags, sizeof tags);
}

// ---- construction ----

zkErrCode TSP_SetProgramInfo(u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam, u8 u8Type)
{
    if (pstParamTS == nullptr || pstEncodTParam == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n",
               (void *)pstParamTS, (void *)pstEncodTParam, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // wantedPrograms has already capped the count, so the fresh-index request below is bounded.
    const u16 want = wantedPrograms(pstEncodTParam, u16InTSIndex);
    IndexInfoList list;
    // In add mode the existing chain is not read. The list starts empty and every wanted program
    // is taken fresh, which relies on the caller having purged and reinitialised the stream.
    list.u16IndexListNum = 0;
    zkErrCode r;
    if (u8Type != CONSTRUCT_TS_ADD) {
        r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error,enErrCode[%08X]\r\n\n", (unsigned)r);
            return r;
        }
        // Programs beyond what the parameters ask for go, from the end.
        while (list.u16IndexListNum > want) {
            // The last-listed program is deleted first, so the programs at the front of the chain
            // and their service IDs remain.
            const u16 prog = list.aru16IndexList[list.u16IndexListNum - 1];
            r = TSP_DelInputProg(prog, pstParamTS);
            if (r != ZK_SUCCESS) return r;
            --list.u16IndexListNum;
        }
    }
    // Example: one program kept and three wanted, so two unused entries are requested and appended
    // after it.
    if (list.u16IndexListNum < want) {
        IndexInfoList fresh;
        fresh.u16IndexListNum = 0;
        r = TSP_GetUnusedInputProgIndexList(&fresh, pstParamTS, want - list.u16IndexListNum);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetUnusedInputProgIndexList Error,enErrCode[%08X]\r\n\n", (unsigned)r);
            return r;
        }
        for (u32 i = 0; i < fresh.u16IndexListNum; ++i) {
            const u16 prog = fresh.aru16IndexList[i];
            // Initialisation must come before appending, because appendProgram relies on the new
            // record's link being TSP_INDEX_NONE.
            r = TSP_InitInputProgram(u16InTSIndex, prog, pstParamTS);
            if (r == ZK_SUCCESS) r = appendProgram(pstParamTS, u16InTSIndex, prog);
            if (r != ZK_SUCCESS) {
                memset(&pstParamTS->pInputProgram[prog], 0, sizeof(Input_TSProgram));
                return r;
            }
            // The list keeps chain order, with kept programs first and new ones after.
            list.aru16IndexList[list.u16IndexListNum++] = prog;
        }
    }
    ZK_LOG(LOG_DEBUG, "TSP", "u16InTSIndex = %d u16ProgramNum = %d\r\n\n", u16InTSIndex, want);
    // Every program, kept or new, is refilled, so a rewrite applies changed PIDs and names to all
    // of them.
    for (u32 i = 0; i < list.u16IndexListNum; ++i)
        fillProgram(pstParamTS, u16InTSIndex, list.aru16IndexList[i], pstEncodTParam);
    return ZK_SUCCESS;
}

zkErrCode TSP_SetPIDInfo(u16 u16InProgIndex, u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam,
                         u8 u8Type)
{
    if (pstParamTS == nullptr || pstEncodTParam == nullptr || u16InTSIndex >= pstParamTS->u32InputTSNumber ||
        u16InProgIndex >= pstParamTS->u32InputProgramNumber) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u],u16InProgIndex[%u]\r\n\n",
               (void *)pstParamTS, u16InTSIndex, u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    TSInfo *m = pstParamTS;
    const u32 c = channelOf(u16InTSIndex);
    // The channel wants three ES records when audio 2 is enabled, otherwise two.
    const u32 esWanted = Parameter_GetAudio2Enable(c) ? 3 : 2;
    // Whether a PCR record is wanted is read from the program's u16PCRPID, which fillProgram has
    // already bounded. The record itself takes the raw parameter value.
    const bool pcrWanted = m->pInputProgram[u16InProgIndex].u16PCRPID <= TSP_MAX_PID;
    const u16 pcrPID = (u16)pstEncodTParam->TS_PCR_PID[c].value;
    zkErrCode r;

    // The PCR record: made, kept or freed as the PCR PID is a real PID or none.
    const u16 pcr = m->pInputProgram[u16InProgIndex].u16PCRIndex;
    if (pcrWanted) {
        // In modify mode, a PCR record with an index in range is rewritten in place. In add mode,
        // or when the index is TSP_INDEX_NONE, a new record is made and linked from the program.
        if (pcr < m->u32InputPIDNumber && u8Type != CONSTRUCT_TS_ADD) {
            m->pInputPID[pcr].u16PID = pcrPID;
        } else {
            u16 fresh = TSP_INDEX_NONE;
            r = newPID(m, PID_TYPE_PCRPID, u16InProgIndex, &fresh);
            if (r != ZK_SUCCESS) return r;
            m->pInputPID[fresh].u16PID = pcrPID;
            m->pInputProgram[u16InProgIndex].u16PCRIndex = fresh;
        }
    } else {
        // An existing PCR record is deleted only in modify mode. In both modes the program is left
        // with no PCR index and no PCR PID.
        if (pcr < m->u32InputPIDNumber && u8Type != CONSTRUCT_TS_ADD) {
            r = TSP_DelInputPID(pcr, m);
            if (r != ZK_SUCCESS) return r;
        }
        m->pInputProgram[u16InProgIndex].u16PCRIndex = TSP_INDEX_NONE;
        m->pInputProgram[u16InProgIndex].u16PCRPID = TSP_PCR_PID_NONE;
    }

    // The ES chain, brought to exactly video, audio 1 and, when on, audio 2.
    IndexInfoList es;
    r = TSP_GetInProgESPIDIndexList(u16InProgIndex, m, &es);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList Error,enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    // Trimming from the tail drops audio 2 first when it is switched off, so video and audio 1
    // stay at positions 0 and 1. Example: a chain of three with audio 2 disabled loses its third
    // record.
    while (es.u16IndexListNum > esWanted) {
        r = TSP_DelInputPID(es.aru16IndexList[es.u16IndexListNum - 1], m);
        if (r != ZK_SUCCESS) return r;
        --es.u16IndexListNum;
    }
    // After an add-mode build the chain is empty, so this appends video, audio 1 and, when
    // enabled, audio 2 in that order.
    while (es.u16IndexListNum < esWanted) {
        u16 fresh = TSP_INDEX_NONE;
        r = newPID(m, PID_TYPE_ESPID, u16InProgIndex, &fresh);
        if (r != ZK_SUCCESS) return r;
        r = appendES(m, u16InProgIndex, fresh);
        // On a link failure the fresh record is zeroed, so it does not stay valid outside any
        // chain.
        if (r != ZK_SUCCESS) {
            memset(&m->pInputPID[fresh], 0, sizeof(Input_TSPID));
            return r;
        }
        es.aru16IndexList[es.u16IndexListNum++] = fresh;
    }
    // Every ES is refilled by its position, which is why the chain order must be kept.
    for (u32 i = 0; i < es.u16IndexListNum; ++i) fillES(m, u16InTSIndex, es.aru16IndexList[i], i, pstEncodTParam);
    return ZK_SUCCESS;
}

zkErrCode TSP_ConstructInputTSByEncode(u16 u16InTSIndex, TSInfo *pstParamTS, Encoder_Parameter *pstEncodTParam,
                                       u8 u8Type)
{
    if (pstParamTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "pstTS is NULL\r\n\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (pstEncodTParam == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "pstEncodTParam is NULL\r\n\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // Only the four streams of the card have parameters to build from.
    if (u16InTSIndex >= pstParamTS->u32InputTSNumber || u16InTSIndex >= TSP_INPUT_TS_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "u16TSIndex[%d] out of range\r\n\n", u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    TSInfo *m = pstParamTS;
    // Any type other than CONSTRUCT_TS_ADD is treated as a rewrite.
    u8 mode = u8Type == CONSTRUCT_TS_ADD ? CONSTRUCT_TS_ADD : CONSTRUCT_TS_MODIFY;
    // Adding into a live stream purges it first, so the records it owned do not linger once its
    // chains are reset.
    if (mode == CONSTRUCT_TS_ADD && m->pInputTS[u16InTSIndex].u8ValidFlag == 1) purgeStream(m, u16InTSIndex);
    // A stream to rewrite that does not exist is built afresh.
    if (mode == CONSTRUCT_TS_MODIFY && m->pInputTS[u16InTSIndex].u8ValidFlag != 1) {
        ZK_LOG(LOG_DEBUG, "TSP", "u16InTSIndex[%u] not in use, built anew\r\n\n", u16InTSIndex);
        // The purge still runs on a stream that is not valid, clearing any records that name it.
        purgeStream(m, u16InTSIndex);
        mode = CONSTRUCT_TS_ADD;
    }
    // The stream index also serves as the stream's channel ID.
    if (mode == CONSTRUCT_TS_ADD) TSP_InitInputTS(u16InTSIndex, u16InTSIndex, m);
    // The transport stream ID comes from the owning channel, so streams 0 and 2 get channel 0's
    // ID.
    m->pInputTS[u16InTSIndex].u16TransportStreamID =
        (u16)pstEncodTParam->TransportStreamID[channelOf(u16InTSIndex)].value;

    // The mode tells the program step whether to keep and trim the existing chain or to build from
    // empty.
    TSP_SetProgramInfo(u16InTSIndex, m, pstEncodTParam, mode);

    IndexInfoList list;
    // The program list is re-read from the model after the program step, rather than reusing that
    // step's list.
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, m, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList return error ,enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        ZK_LOG(LOG_DEBUG, "TSP", "u16ProgramNum = %d u16ProgIndex = %d\r\n", list.u16IndexListNum,
               list.aru16IndexList[i]);
        // Each program gets its PCR and ES records in the same mode, after fillProgram has set its
        // PCR PID.
        TSP_SetPIDInfo(list.aru16IndexList[i], u16InTSIndex, m, pstEncodTParam, mode);
    }
    // The bypass SI mux runs once the stream is rebuilt, and its error becomes this call's result.
    r = TSP_MuxOutputBypassSI(m);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_MuxOutputAllSI Error:enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_ConstructInputTS()
{
    // Every stream is built from the parameters returned by Parameter_GetParamsHandle_Web.
    Encoder_Parameter *parameters = Parameter_GetParamsHandle_Web();
    if (parameters == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "pstEncodTParam Param Is NULL\n");
        return ZK_ERR_PARAMS;
    }
    TSInfo *m = TSP_GetTSParamHandle();
    // The lock is held for the whole loop over the streams.
    tsp::Lock lock;
    // The loop is bounded by both the model's stream count and TSP_INPUT_TS_NUM.
    const u32 n = std::min<u32>(m->u32InputTSNumber, TSP_INPUT_TS_NUM);
    for (u32 i = 0; i < n; ++i) {
        // Add mode purges each stream and rebuilds it from scratch.
        zkErrCode r = TSP_ConstructInputTSByEncode((u16)i, m, parameters, CONSTRUCT_TS_ADD);
        // The first failure ends the loop; streams built before it stay rebuilt.
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_ConstructInputTSByEncode Error:enErrCode[%08X]\n", (unsigned)r);
            return r;
        }
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_FleshEncodeToInputTS(u16 u16InTSIndex, Encoder_Parameter *pstEncodTParam)
{
    ZK_LOG(LOG_DEBUG, "TSP", "u16InTSIndex[%d] FleshEncodeToInputTS\n", u16InTSIndex);
    if (pstEncodTParam == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "pstEncodTParam is NULL\n");
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    TSInfo *m = TSP_GetTSParamHandle();
    {
        tsp::Lock lock;
        // Both temp-info calls run inside the lock, before the stream is touched.
        TSP_InitInputTempTSInfo();
        TSP_CopyInputTempTSInfo();
        // Modify mode rewrites kept records in place and trims or extends the chains to match the
        // parameters.
        zkErrCode r = TSP_ConstructInputTSByEncode(u16InTSIndex, m, pstEncodTParam, CONSTRUCT_TS_MODIFY);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_ConstructInputTSByEncode Error:enErrCode[%08X]\n", (unsigned)r);
            return r;
        }
        // The output board is updated only after a successful rebuild, and still within the lock.
        TSP_UpdateInputTSToOutputBoard(u16InTSIndex);
    }
    // Storing runs after the lock's scope has ended. A store failure is returned even though the
    // model and the board have already changed.
    zkErrCode r = TSP_StoreTSConfiguration();
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_StoreTSConfiguration Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_AddEncodeToInputTS(u16 u16InTSIndex, Encoder_Parameter *pstEncodTParam)
{
    TSInfo *m = TSP_GetTSParamHandle();
    // Both bounds are checked before the lock is taken.
    if (pstEncodTParam == nullptr || u16InTSIndex >= m->u32InputTSNumber || u16InTSIndex >= TSP_INPUT_TS_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstEncodTParam[%p],u16InTSIndex[%u]\r\n\n", (void *)pstEncodTParam,
               u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The lock is taken before the validity check, so the check and the build happen under one
    // lock.
    tsp::Lock lock;
    // Nothing to add for a stream that exists or a channel without video.
    if (m->pInputTS[u16InTSIndex].u8ValidFlag == 1 ||
        pstEncodTParam->VID_InputResolution[channelOf(u16InTSIndex)].value == 12)
        return ZK_SUCCESS;
    return TSP_ConstructInputTSByEncode(u16InTSIndex, m, pstEncodTParam, CONSTRUCT_TS_ADD);
}

zkErrCode TSP_Init()
{
    ZK_LOG(LOG_DEBUG, "TSP", "###### TSP_Init ######\n");
    // The broadcast SI is initialised before the stored TS configuration is restored.
    SSD_InitBroadcastSI();
    zkErrCode r = TSP_RestoreTSConfiguration();
    // The error is logged and returned; no fallback build is attempted here.
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_InitTSInfo Error:enErrCode[%08X]\n", (unsigned)r);
    return r;
}
