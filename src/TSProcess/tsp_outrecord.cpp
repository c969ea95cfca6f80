// Records sent to the output boards of other slots: their byte images on
// the chassis link, and the senders that turn added or removed
// destinations into messages in the order the boards expect.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp_dest_internal.h"

using namespace tspdest;

// ---- byte images ----

void MonitorPID_ToWire(const MonitorPID_t &r, u8 out[MONITOR_PID_BYTES])
{
    // The fields go out in this fixed order, one after another. The single zero byte after the
    // source slot puts both channel fields at offset 8 and beyond. A receiver has to read the
    // fields in exactly this order.
    zk::ByteWriter w(out, MONITOR_PID_BYTES);
    w.u8v(r.u8PIDType);
    w.u8v(r.u8StreamType);
    w.le16(r.u16OldPID);
    w.le16(r.u16NewPID);
    w.u8v(r.u8SrcSlot);
    w.u8v(0);
    w.le16(r.u16SrcChannel);
    w.le16(r.u16DestChannel);
    w.le16(r.u16PIDID);
    w.le16(r.u16CASID);
    w.bytes(r.aru8DescriptorInfo, sizeof r.aru8DescriptorInfo);
    w.le16(r.u16DescriptorInfoLength);
    w.le16(r.u16DescriptorIndex);
}

void OutputTS_ToWire(const Output_TSStream &r, u8 out[OUTPUT_TS_BYTES])
{
    // Each field is written through the ByteWriter at the next position, so the image's layout
    // comes from this call order and not from the host's struct layout.
    zk::ByteWriter w(out, OUTPUT_TS_BYTES);
    w.le32(r.u32StructVersion);
    w.le32(r.u32Length);
    w.le16(r.u16NetworkID);
    w.le16(r.u16TransportStreamID);
    w.le16(r.u16OriginalNetworkID);
    w.u8v(r.u8ValidFlag);
    w.u8v(r.u8SlotID);
    w.le16(r.u16ChannelID);
    w.le16(r.u16ProgramNum);
    w.le16(r.u16ProgramIndex);
    w.le16(r.u16OtherPIDNum);
    w.le16(r.u16OtherPIDIndex);
    w.le16(r.u16EMMPIDNumber);
    w.le16(r.u16EMMPIDIndex);
    w.u8v(r.u8VersionNumber);
    w.u8v(r.u8ChangeFlag);
    w.u8v(r.u8BypassFlag);
    w.u8v(r.u8SrcSlotID);
    w.le16(r.u16SrcChannelID);
    w.le16(r.u16NITIndex);
    w.le16(r.u16BATIndex);
    w.le16(r.u16TDTIndex);
    w.le16(r.u16TOTIndex);
    w.le16(r.u16OtherNITIndex);
    w.le16(r.u16OtherSDTIndex);
    w.u8v(r.u8SDTVersionNumber);
    w.u8v(r.u8SDTChangeFlag);
    w.u8v(r.u8CATVersionNumber);
    w.u8v(r.u8CATChangeFlag);
    w.le16(r.u16SrcStreamID);
    w.u8v(r.u8SrcPort);
    w.u8v(r.u8Res);
    // The reserved words close the image, written one 32-bit value at a time in array order.
    for (u32 v : r.aru32Res) w.le32(v);
}

void OutputProgram_ToWire(const Output_TSProgram &r, u8 out[OUTPUT_PROGRAM_BYTES])
{
    // The program image follows the same pattern as the TS image: one writer call per field, in
    // the order the receiving board reads them.
    zk::ByteWriter w(out, OUTPUT_PROGRAM_BYTES);
    w.le32(r.u32StructVersion);
    w.le32(r.u32Length);
    w.u8v(r.u8ValidFlag);
    w.u8v(r.u8SourceSlotID);
    w.le16(r.u16SourceChannelID);
    w.le16(r.u16ChannelID);
    w.u8v(r.u8SlotID);
    w.u8v(r.u8VersionNumber);
    w.le16(r.u16TSIndex);
    w.le16(r.u16ProgramIndex);
    w.le16(r.u16ProgramID);
    w.le16(r.u16NextProgramIndex);
    w.le16(r.u16PSECMPIDNumber);
    w.le16(r.u16PSECMPIDIndex);
    w.le16(r.u16OldServiceID);
    w.le16(r.u16OldPCRPID);
    w.le16(r.u16OldPMTPID);
    w.le16(r.u16ServiceID);
    w.le16(r.u16PCRPID);
    w.le16(r.u16PMTPID);
    w.le16(r.u16ESNumber);
    w.le16(r.u16PCRIndex);
    w.le16(r.u16PIDIndex);
    w.u8v(r.u8ServiceNameLen);
    w.u8v(r.u8ServiceProviderLen);
    // The name and provider arrays go out in full whatever the length bytes before them say. Bytes
    // past the length are whatever the record held, which is zero for records that were memset
    // before filling.
    w.bytes(r.aru8ServiceName, sizeof r.aru8ServiceName);
    w.bytes(r.aru8ServiceProvider, sizeof r.aru8ServiceProvider);
    w.u8v(r.u8ServiceType);
    w.u8v(r.u8RunningStatus);
    w.u8v(r.u8FreeCAMode);
    w.u8v(r.u8EITScheduleFlag);
    w.u8v(r.u8EITPresentFollowingFlag);
    w.u8v(r.u8Res);
    w.le16(r.u16ProgramInfoLength);
    w.bytes(r.aru8ProgramInfo, sizeof r.aru8ProgramInfo);
    w.le16(r.u16SDTInfoLength);
    w.le16(r.u16Res);
    w.bytes(r.aru8SDTInfo, sizeof r.aru8SDTInfo);
    w.le16(r.u16ProgramInfoDescriptorIndex);
    w.le16(r.u16SDTInfoDescriptorIndex);
    w.le16(r.u16MajorChannelNum);
    w.le16(r.u16MinorChannelNum);
    w.le32(r.u32CarrierFrequency);
    w.le16(r.u16ChannelTSID);
    w.le16(r.u16SourceId);
    w.u8v(r.u8ModulationMode);
    w.u8v(r.u8VCTType);
    w.u8v(r.u8SrcPort);
    w.u8v(r.u8Res2);
    w.le16(r.u16WebChannel);
    w.le16(r.u16Res1);
    // The trailing reserved words are written element by element, like the TS image's.
    for (u32 v : r.u32Res) w.le32(v);
}

void OutputPID_ToWire(const Output_TSPID &r, u8 out[OUTPUT_PID_BYTES])
{
    // The TS, program and PID indexes travel here as 32-bit values, although the input model
    // carries them as 16-bit indexes.
    zk::ByteWriter w(out, OUTPUT_PID_BYTES);
    w.le32(r.u32StructVersion);
    w.le32(r.u32Length);
    w.u8v(r.u8ValidFlag);
    w.u8v(r.u8SourceSlotID);
    w.le16(r.u16SourceChannelID);
    w.u8v(r.u8SlotID);
    w.u8v(r.u8Res);
    w.le16(r.u16ChannelID);
    w.le32(r.u32TSIndex);
    w.le32(r.u32ProgramIndex);
    w.le32(r.u32PIDIndex);
    w.le16(r.u16ProgramID);
    w.le16(r.u16PIDID);
    w.le32(r.u32NextPIDIndex);
    w.le16(r.u16ESECMPIDNumber);
    w.le16(r.u16ESECMPIDIndex);
    w.u8v(r.u8PIDType);
    w.u8v(r.u8StreamType);
    w.le16(r.u16OldPID);
    w.le16(r.u16PID);
    w.le16(r.u16CASID);
    w.le16(r.u16ESInfoLength);
    w.le16(r.u16SrcStreamID);
    w.bytes(r.aru8ESInfo, sizeof r.aru8ESInfo);
    w.le16(r.u16ESInfoDescriptorIndex);
    w.le16(r.u16CISrcPID);
    w.le16(r.u16SrcCIStreamID);
    w.le16(r.U16Res);
    for (u32 v : r.u32Res) w.le32(v);
}

void DeleteTS_ToWire(const Delete_TSStream &r, u8 out[DELETE_RECORD_BYTES])
{
    // All three delete kinds share DELETE_RECORD_BYTES. The TS delete puts a reserved byte and a
    // reserved u16 after the source slot, so its channel fields sit two bytes later than in the
    // program and PID deletes.
    zk::ByteWriter w(out, DELETE_RECORD_BYTES);
    w.u8v(r.u8SourceSlotID);
    w.u8v(r.u8Res);
    w.le16(r.u16Res);
    w.le16(r.u16SourceChannelID);
    w.le16(r.u16ChannelID);
}

void DeleteProgram_ToWire(const Delete_TSProgram &r, u8 out[DELETE_RECORD_BYTES])
{
    zk::ByteWriter w(out, DELETE_RECORD_BYTES);
    w.u8v(r.u8SourceSlotID);
    w.u8v(r.u8Res);
    w.le16(r.u16SourceChannelID);
    w.le16(r.u16ChannelID);
    w.le16(r.u16ProgramID);
}

void DeletePID_ToWire(const Delete_TSPID &r, u8 out[DELETE_RECORD_BYTES])
{
    zk::ByteWriter w(out, DELETE_RECORD_BYTES);
    w.u8v(r.u8SourceSlotID);
    // The PID delete carries the filter flag in the byte that the other two delete kinds leave
    // reserved.
    w.u8v(r.u8PIDFilterFlag);
    w.le16(r.u16SourceChannelID);
    w.le16(r.u16ChannelID);
    w.le16(r.u16PIDID);
}

// ---- record fillers ----

namespace {

// The web's port of an encoder channel: one port per channel.
u8 portOf(u16 channel) { return channel <= 1 ? (u8)channel : 0; }

// Records of one kind waiting to go out as list payloads.
class RecordList {
public:
    // The size is the byte length of one record and must be non-zero, because Count divides by it.
    explicit RecordList(u32 size) : m_size(size) {}
    u8 *Add()
    {
        // Each Add appends one zero-filled record. Resizing may move the storage, so the returned
        // pointer is only good until the next Add, and callers fill it at once.
        m_bytes.resize(m_bytes.size() + m_size, 0);
        return m_bytes.data() + m_bytes.size() - m_size;
    }
    u32 Count() const { return (u32)(m_bytes.size() / m_size); }
    // Records are stored back to back, so At(first) followed by n times Size() bytes covers n
    // whole records in one block.
    const u8 *At(u32 i) const { return m_bytes.data() + (size_t)i * m_size; }
    u32 Size() const { return m_size; }

private:
    u32 m_size;
    std::vector<u8> m_bytes;
};

// A card never talks to its own server: what goes to its own slot is
// taken as delivered.
bool isOwnSlot(u8 slot) { return slot == Status_GetSlotID(); }

// Sends the records as count-prefixed lists of at most 255 records, so
// that no count byte wraps.
zkErrCode sendList(const char *fn, u8 slot, u32 cmd, const RecordList &list)
{
    // An empty list, or one meant for this card's own slot, sends nothing and counts as success.
    if (list.Count() == 0 || isOwnSlot(slot)) return ZK_SUCCESS;
    // The list is cut into chunks of at most TSP_MAX_RECORDS_PER_LIST records. With a limit of
    // 255, 600 records go out as 255, 255 and 90.
    for (u32 first = 0; first < list.Count(); first += TSP_MAX_RECORDS_PER_LIST) {
        const u32 n = std::min(list.Count() - first, TSP_MAX_RECORDS_PER_LIST);
        // The buffer holds one count byte followed by the records. Three records of 40 bytes each
        // give 1 + 3*40 = 121 bytes.
        const u32 length = 1 + n * list.Size();
        // The unique_ptr with free releases the buffer on every path out of the loop body,
        // including the error returns.
        std::unique_ptr<u8, decltype(&free)> buffer(static_cast<u8 *>(calloc(length, 1)), &free);
        if (!buffer) {
            TSP_LOG_AT(LOG_ERROR, fn, "calloc Error,u32BufLen[%u]\n", length);
            return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
        }
        // The count fits in one byte only while the per-list limit is 255 or less.
        buffer.get()[0] = (u8)n;
        memcpy(buffer.get() + 1, list.At(first), (size_t)n * list.Size());
        // A failing chunk stops the send. Chunks sent before it have already reached the board and
        // stay there.
        zkErrCode r = IPComm_SendData2Slot(slot, cmd, buffer.get(), length);
        if (r != ZK_SUCCESS) {
            TSP_LOG_AT(LOG_ERROR, fn, "IPComm_SendData2Slot error,enErrCode[%u]\n", (unsigned)r);
            return r;
        }
    }
    return ZK_SUCCESS;
}

zkErrCode sendCmd(const char *fn, u8 slot, u32 cmd)
{
    // Sending to the own slot is skipped and reported as success, just as sendList does.
    if (isOwnSlot(slot)) return ZK_SUCCESS;
    zkErrCode r = IPComm_SendCmd2Slot(slot, cmd);
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "IPComm_SendCmd2Slot error,enErrCode[%u]\n", (unsigned)r);
    return r;
}

// A slot is marked for the apply only once its records went through: a
// slot whose send failed (no board, or one that stopped answering) is not
// asked to re-run its multiplex for records it never took.
zkErrCode markWhenSent(u8 slot, zkErrCode r)
{
    // For the own slot the send counts as success, so the own slot is also marked changed.
    if (r == ZK_SUCCESS) MarkSlotChanged(slot);
    return r;
}

void addPID(RecordList &list, const TSInfo *m, u16 pid, u8 slot, u16 channel, u16 pidId)
{
    Output_TSPID rec;
    // The record is zeroed first, so every field that neither TSP_InitOutputPID nor this function
    // sets goes out as zero.
    memset(&rec, 0, sizeof rec);
    TSP_InitOutputPID(&rec, &m->pInputPID[pid]);
    rec.u8SlotID = slot;
    rec.u16ChannelID = channel;
    rec.u16PIDID = pidId;
    OutputPID_ToWire(rec, list.Add());
}

// The channels set in 256 channel bits, ascending.
std::vector<u16> channelsOf(const u32 words[8])
{
    // The 8 words give 256 channel bits. The channels come out in ascending order, so the records
    // built from them also go out in channel order.
    std::vector<u16> out;
    for (u16 c = 0; c < 256; ++c)
        if (HasBit(words, c)) out.push_back(c);
    return out;
}

}  // namespace

void TSP_InitOutputPID(Output_TSPID *pstOutPID, const Input_TSPID *pstInPID)
{
    // On a null argument the error is logged and the output record is left as it was.
    if (pstOutPID == nullptr || pstInPID == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstOutPID[%p],pstInPID[%p]\r\n\n", (void *)pstOutPID,
               (const void *)pstInPID);
        return;
    }
    pstOutPID->u8SourceSlotID = Status_GetSlotID();
    pstOutPID->u16SourceChannelID = pstInPID->u16ChannelID;
    // The program ID sent is the input PID's program index, not a service number.
    pstOutPID->u16ProgramID = pstInPID->u16ProgramIndex;
    pstOutPID->u8PIDType = pstInPID->u8PIDType;
    pstOutPID->u8StreamType = pstInPID->u8StreamType;
    pstOutPID->u16CASID = pstInPID->u16CASID;
    pstOutPID->u16ESInfoLength = pstInPID->u16ESInfoLength;
    memcpy(pstOutPID->aru8ESInfo, pstInPID->aru8ESInfo, sizeof pstOutPID->aru8ESInfo);
    // Old PID and new PID both start as the input PID, so the record leaves the board with no
    // remapping.
    pstOutPID->u16OldPID = pstInPID->u16PID;
    pstOutPID->u16PID = pstInPID->u16PID;
    // The source stream ID is the input channel plus 254 in 16 bits. Channel 3 gives 257.
    pstOutPID->u16SrcStreamID = (u16)(pstInPID->u16ChannelID + 254);
}

void TSP_InitOutputProg(Output_TSProgram *pstOutProg, const Input_TSProgram *pstInProg)
{
    if (pstOutProg == nullptr || pstInProg == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstOutProg[%p],pstInProg[%p]\r\n\n", (void *)pstOutProg,
               (const void *)pstInProg);
        return;
    }
    pstOutProg->u8SourceSlotID = Status_GetSlotID();
    pstOutProg->u16SourceChannelID = pstInProg->u16ChannelID;
    // portOf keeps channels 0 and 1 as their own port and maps every other channel to port 0.
    // Channel 5 gives port 0.
    pstOutProg->u8SrcPort = portOf(pstInProg->u16ChannelID);
    pstOutProg->u16WebChannel = 0;
    pstOutProg->u16ProgramID = pstInProg->u16Index;
    pstOutProg->u16OldServiceID = pstInProg->u16ServiceID;
    pstOutProg->u16OldPCRPID = pstInProg->u16PCRPID;
    pstOutProg->u16OldPMTPID = pstInProg->u16PMTPID;
    pstOutProg->u8ServiceNameLen = pstInProg->u8ServiceNameLen;
    // The name and provider copies are a fixed 32 bytes, and the info copies below a fixed 188
    // bytes, whatever the length fields hold.
    memcpy(pstOutProg->aru8ServiceName, pstInProg->aru8ServiceName, 32);
    pstOutProg->u8ServiceProviderLen = pstInProg->u8ServiceProviderLen;
    memcpy(pstOutProg->aru8ServiceProvider, pstInProg->aru8ServiceProvider, 32);
    pstOutProg->u8ServiceType = pstInProg->u8ServiceType;
    pstOutProg->u8RunningStatus = pstInProg->u8RunningStatus;
    pstOutProg->u8FreeCAMode = pstInProg->u8FreeCAMode;
    pstOutProg->u8EITScheduleFlag = pstInProg->u8EITScheduleFlag;
    pstOutProg->u8EITPresentFollowingFlag = pstInProg->u8EITPresentFollowingFlag;
    pstOutProg->u16ProgramInfoLength = pstInProg->u16ProgramInfoLength;
    memcpy(pstOutProg->aru8ProgramInfo, pstInProg->aru8ProgramInfo, 188);
    pstOutProg->u16SDTInfoLength = pstInProg->u16SDTInfoLength;
    memcpy(pstOutProg->aru8SDTInfo, pstInProg->aru8SDTInfo, 188);
}

// ---- adding ----

zkErrCode TSP_SendInputProgPIDToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot,
                                            u16 u16DestChannel)
{
    // The PID array is checked here as well, because addPID indexes pInputPID directly.
    if (!ProgOk(pstParamTS, u16InProgIndex) || pstParamTS->pInputPID == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u]\n", u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    RecordList list(OUTPUT_PID_BYTES);
    // The PCR record is added only when the program's PCR index lies inside the PID table. An
    // index at or past u32InputPIDNumber adds nothing.
    if (p.u16PCRIndex < pstParamTS->u32InputPIDNumber)
        addPID(list, pstParamTS, p.u16PCRIndex, u8DestSlot, u16DestChannel, p.u16PCRIndex);
    IndexInfoList es;
    // Any failure from the index lookups returns before anything is sent, so the board gets none
    // of this program's PIDs.
    zkErrCode r = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &es);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < es.u16IndexListNum; ++i)
        addPID(list, pstParamTS, es.aru16IndexList[i], u8DestSlot, u16DestChannel, es.aru16IndexList[i]);
    IndexInfoList ecm;
    r = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, pstParamTS, &ecm);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < ecm.u16IndexListNum; ++i)
        addPID(list, pstParamTS, ecm.aru16IndexList[i], u8DestSlot, u16DestChannel, ecm.aru16IndexList[i]);
    // The ecm list is reused: each ES overwrites it with that ES's own ECM PIDs.
    for (u32 i = 0; i < es.u16IndexListNum; ++i) {
        r = TSP_GetInPIDESECMPIDIndexList(es.aru16IndexList[i], pstParamTS, &ecm);
        if (r != ZK_SUCCESS) return r;
        // An ES-level ECM PID is known to the board by the ES it belongs to.
        for (u32 j = 0; j < ecm.u16IndexListNum; ++j)
            addPID(list, pstParamTS, ecm.aru16IndexList[j], u8DestSlot, u16DestChannel, es.aru16IndexList[i]);
    }
    // All of the program's PIDs go out as one ADD_PID list. No done flag is sent here; the callers
    // send it after the last list.
    return sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_PID, list);
}

zkErrCode TSP_SendInputTSPIDToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, u16 u16DestChannel)
{
    if (!TsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u]\n", u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    RecordList list(OUTPUT_PID_BYTES);
    IndexInfoList pids;
    // EMM PIDs and the other TS-level PIDs are sent with PID ID 0, since they belong to no
    // program.
    zkErrCode r = TSP_GetInTSEMMPIDIndexList(u16InTSIndex, pstParamTS, &pids);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < pids.u16IndexListNum; ++i)
        addPID(list, pstParamTS, pids.aru16IndexList[i], u8DestSlot, u16DestChannel, 0);
    // The pids list is reused for the second lookup once the EMM records have been copied into the
    // record list.
    r = TSP_GetInTSOtherPIDIndexList(u16InTSIndex, pstParamTS, &pids);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < pids.u16IndexListNum; ++i)
        addPID(list, pstParamTS, pids.aru16IndexList[i], u8DestSlot, u16DestChannel, 0);
    return sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_PID, list);
}

zkErrCode TSP_SendInputTSProgToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, u16 u16DestChannel)
{
    if (!TsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u]\n", u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    IndexInfoList progs;
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
    if (r != ZK_SUCCESS) return r;
    // A TS with no programs sends nothing here, not even PID lists.
    if (progs.u16IndexListNum == 0) return ZK_SUCCESS;
    RecordList list(OUTPUT_PROGRAM_BYTES);
    for (u32 i = 0; i < progs.u16IndexListNum; ++i) {
        Output_TSProgram rec;
        memset(&rec, 0, sizeof rec);
        TSP_InitOutputProg(&rec, &pstParamTS->pInputProgram[progs.aru16IndexList[i]]);
        rec.u8SlotID = u8DestSlot;
        rec.u16ChannelID = u16DestChannel;
        OutputProgram_ToWire(rec, list.Add());
    }
    // The program records go out before any of their PIDs, so the board already knows each program
    // when its PIDs arrive.
    r = sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_PROG, list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < progs.u16IndexListNum; ++i) {
        r = TSP_SendInputProgPIDToOutputBoard(progs.aru16IndexList[i], pstParamTS, u8DestSlot, u16DestChannel);
        if (r != ZK_SUCCESS) return r;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_SendTSToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, u8 u8DestSlot, const u16 *aru16DestChannel,
                                  const u8 *aru8BypassFlag, u16 u16DestChannelNum)
{
    // Slots above 16 are rejected. The channel and bypass arrays are only required when at least
    // one channel is given.
    if (!TsOk(pstParamTS, u16InTSIndex) || u8DestSlot > 16 ||
        (u16DestChannelNum != 0 && (aru16DestChannel == nullptr || aru8BypassFlag == nullptr))) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],u8DestSlot[%u]\n", u16InTSIndex, u8DestSlot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (u16DestChannelNum == 0) return ZK_SUCCESS;
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    RecordList list(OUTPUT_TS_BYTES);
    for (u32 i = 0; i < u16DestChannelNum; ++i) {
        Output_TSStream rec;
        memset(&rec, 0, sizeof rec);
        rec.u16NetworkID = ts.u16NetworkID;
        rec.u16TransportStreamID = ts.u16TransportStreamID;
        rec.u16OriginalNetworkID = ts.u16OriginalNetworkID;
        rec.u8ValidFlag = 1;
        rec.u8SlotID = u8DestSlot;
        rec.u16ChannelID = aru16DestChannel[i];
        // Any non-zero bypass entry is sent as 1.
        rec.u8BypassFlag = aru8BypassFlag[i] ? 1 : 0;
        rec.u8SrcSlotID = Status_GetSlotID();
        rec.u16SrcChannelID = ts.u16ChannelID;
        rec.u16SrcStreamID = (u16)(ts.u16ChannelID + 254);
        rec.u8SrcPort = portOf(ts.u16ChannelID);
        OutputTS_ToWire(rec, list.Add());
    }
    // The order is: one TS list covering every channel, then for each channel the program list,
    // the program PIDs and the TS-level PIDs, and finally the done flag. Two channels give one TS
    // list of two records followed by two rounds of program and PID lists.
    zkErrCode r = sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_TS, list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < u16DestChannelNum; ++i) {
        r = TSP_SendInputTSProgToOutputBoard(u16InTSIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
        if (r != ZK_SUCCESS) return r;
        r = TSP_SendInputTSPIDToOutputBoard(u16InTSIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
        if (r != ZK_SUCCESS) return r;
    }
    // The done flag closes the batch, and the slot is marked changed only if that flag was
    // accepted.
    return markWhenSent(u8DestSlot, sendCmd(__FUNCTION__, u8DestSlot, IPCOMM_SEND_DONE_FLAG));
}

zkErrCode TSP_SendProgToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, u8 u8DestSlot,
                                    const u16 *aru16DestChannel, u16 u16DestChannelNum)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || u8DestSlot > 16 ||
        (u16DestChannelNum != 0 && aru16DestChannel == nullptr)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],u8DestSlot[%u]\n", u16InProgIndex, u8DestSlot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // Zero channels returns success with nothing sent and no slot marked.
    if (u16DestChannelNum == 0) return ZK_SUCCESS;
    RecordList list(OUTPUT_PROGRAM_BYTES);
    for (u32 i = 0; i < u16DestChannelNum; ++i) {
        Output_TSProgram rec;
        memset(&rec, 0, sizeof rec);
        TSP_InitOutputProg(&rec, &pstParamTS->pInputProgram[u16InProgIndex]);
        rec.u8SlotID = u8DestSlot;
        rec.u16ChannelID = aru16DestChannel[i];
        OutputProgram_ToWire(rec, list.Add());
    }
    zkErrCode r = sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_PROG, list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < u16DestChannelNum; ++i) {
        r = TSP_SendInputProgPIDToOutputBoard(u16InProgIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
        if (r != ZK_SUCCESS) return r;
    }
    // The done flag is sent only after every channel's PID lists have gone through.
    return markWhenSent(u8DestSlot, sendCmd(__FUNCTION__, u8DestSlot, IPCOMM_SEND_DONE_FLAG));
}

zkErrCode TSP_SendPIDToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, u8 u8DestSlot, const u16 *aru16DestChannel,
                                   u16 u16DestChannelNum)
{
    if (!PidOk(pstParamTS, u16InPIDIndex) || u8DestSlot > 16 ||
        (u16DestChannelNum != 0 && aru16DestChannel == nullptr)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InPIDIndex[%u],u8DestSlot[%u]\n", u16InPIDIndex, u8DestSlot);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    if (u16DestChannelNum == 0) return ZK_SUCCESS;
    RecordList list(OUTPUT_PID_BYTES);
    for (u32 i = 0; i < u16DestChannelNum; ++i)
        addPID(list, pstParamTS, u16InPIDIndex, u8DestSlot, aru16DestChannel[i], u16InPIDIndex);
    zkErrCode r = sendList(__FUNCTION__, u8DestSlot, IPCOMM_SEND_ADD_PID, list);
    if (r != ZK_SUCCESS) return r;
    return markWhenSent(u8DestSlot, sendCmd(__FUNCTION__, u8DestSlot, IPCOMM_SEND_DONE_FLAG));
}

zkErrCode tspdest::SendAdditions(DestLevel level, u16 index, TSInfo *m, const Dest *add, u32 *sent)
{
    // The sent count starts at zero even when the arguments are rejected.
    if (sent != nullptr) *sent = 0;
    if (add == nullptr || m == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstAddDest[%p]\n", (const void *)add);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // At most the first 4 destination entries are used, whatever u8DestSlotNum says.
    const u32 n = add->u8DestSlotNum < 4 ? add->u8DestSlotNum : 4;
    for (u32 e = 0; e < n; ++e) {
        const DEST_INFO &d = add->arstDestSlotInfo[e];
        std::vector<u16> channels = channelsOf(d.aru32Channel);
        std::vector<u8> bypass;
        // The bypass vector runs parallel to the channel vector, so bypass[i] belongs to
        // channels[i].
        for (u16 c : channels) bypass.push_back(HasBit(d.aru32BypassFlag, c) ? 1 : 0);
        zkErrCode r = ZK_SUCCESS;
        // An entry with no channels reaches the sender with a count of 0. The sender returns
        // success, so the entry is still counted as sent.
        if (level == DestLevel::TS)
            r = TSP_SendTSToOutputBoard(index, m, d.u8Slot, channels.data(), bypass.data(), (u16)channels.size());
        else if (level == DestLevel::Program)
            r = TSP_SendProgToOutputBoard(index, m, d.u8Slot, channels.data(), (u16)channels.size());
        else
            r = TSP_SendPIDToOutputBoard(index, m, d.u8Slot, channels.data(), (u16)channels.size());
        // The loop stops at the first failing entry. The sent count then covers only the entries
        // before it, whose slots have already been marked changed.
        if (r != ZK_SUCCESS) return r;
        if (sent != nullptr) ++*sent;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_AddTSToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, const Dest *pstAddDest)
{
    // These wrappers are the add paths without a sent count.
    return SendAdditions(DestLevel::TS, u16InTSIndex, pstParamTS, pstAddDest, nullptr);
}

zkErrCode TSP_AddProgToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, const Dest *pstAddDest)
{
    return SendAdditions(DestLevel::Program, u16InProgIndex, pstParamTS, pstAddDest, nullptr);
}

zkErrCode TSP_AddPIDToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, const Dest *pstAddDest)
{
    return SendAdditions(DestLevel::PID, u16InPIDIndex, pstParamTS, pstAddDest, nullptr);
}

// ---- deleting ----

zkErrCode TSP_SendDelTSInfoToOutputBoard(u16 u16InTSIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                         BOOL bNoDone)
{
    // A null destination or a slot above 16 is rejected before any record is built.
    if (!TsOk(pstParamTS, u16InTSIndex) || pstDestInfo == nullptr || pstDestInfo->u8Slot > 16) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InTSIndex[%u],pstDestInfo[%p]\n", u16InTSIndex,
               (const void *)pstDestInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    RecordList list(DELETE_RECORD_BYTES);
    // Each channel set in the destination gives one delete record, in ascending channel order.
    for (u16 c : channelsOf(pstDestInfo->aru32Channel)) {
        Delete_TSStream rec;
        memset(&rec, 0, sizeof rec);
        rec.u8SourceSlotID = Status_GetSlotID();
        rec.u16SourceChannelID = ts.u16ChannelID;
        rec.u16ChannelID = c;
        DeleteTS_ToWire(rec, list.Add());
    }
    // With no channels set, nothing is sent, no done flag goes out and the slot is not marked.
    if (list.Count() == 0) return ZK_SUCCESS;
    const u8 slot = pstDestInfo->u8Slot;
    zkErrCode r = sendList(__FUNCTION__, slot, IPCOMM_SEND_DEL_TS, list);
    if (r != ZK_SUCCESS) return r;
    // Here a failed list returns before any done flag. With bNoDone the done flag is skipped, but
    // the slot is still marked once the list went through.
    return markWhenSent(slot, bNoDone ? ZK_SUCCESS : sendCmd(__FUNCTION__, slot, IPCOMM_SEND_DONE_FLAG));
}

zkErrCode TSP_SendDelProgInfoToOutputBoard(u16 u16InProgIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                           BOOL bNoDone)
{
    if (!ProgOk(pstParamTS, u16InProgIndex) || pstDestInfo == nullptr || pstDestInfo->u8Slot > 16) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InProgIndex[%u],pstDestInfo[%p]\n", u16InProgIndex,
               (const void *)pstDestInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    RecordList list(DELETE_RECORD_BYTES);
    for (u16 c : channelsOf(pstDestInfo->aru32Channel)) {
        Delete_TSProgram rec;
        memset(&rec, 0, sizeof rec);
        rec.u8SourceSlotID = Status_GetSlotID();
        rec.u16SourceChannelID = p.u16ChannelID;
        rec.u16ChannelID = c;
        // The program is named by its input index, matching the program ID used by
        // TSP_InitOutputProg.
        rec.u16ProgramID = u16InProgIndex;
        DeleteProgram_ToWire(rec, list.Add());
    }
    if (list.Count() == 0) return ZK_SUCCESS;
    const u8 slot = pstDestInfo->u8Slot;
    // The list's failure is reported, but the batch is still closed.
    zkErrCode r = sendList(__FUNCTION__, slot, IPCOMM_SEND_DEL_PROG, list);
    if (!bNoDone) {
        zkErrCode done = sendCmd(__FUNCTION__, slot, IPCOMM_SEND_DONE_FLAG);
        // When both the list and the done flag fail, the list's error is the one returned.
        if (r == ZK_SUCCESS) r = done;
    }
    // The slot is marked only when the list and, unless it was skipped, the done flag both
    // succeeded.
    return markWhenSent(slot, r);
}

zkErrCode TSP_SendDelPIDInfoToOutputBoard(u16 u16InPIDIndex, TSInfo *pstParamTS, const DestInfo *pstDestInfo,
                                          BOOL bNoDone)
{
    if (!PidOk(pstParamTS, u16InPIDIndex) || pstDestInfo == nullptr || pstDestInfo->u8Slot > 16) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:u16InPIDIndex[%u],pstDestInfo[%p]\n", u16InPIDIndex,
               (const void *)pstDestInfo);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSPID &p = pstParamTS->pInputPID[u16InPIDIndex];
    RecordList list(DELETE_RECORD_BYTES);
    for (u16 c : channelsOf(pstDestInfo->aru32Channel)) {
        Delete_TSPID rec;
        memset(&rec, 0, sizeof rec);
        // The source slot comes from the input PID's own slot field, not from Status_GetSlotID as
        // in the TS and program deletes.
        rec.u8SourceSlotID = p.u8SlotID;
        rec.u16SourceChannelID = p.u16ChannelID;
        rec.u16ChannelID = c;
        rec.u16PIDID = u16InPIDIndex;
        DeletePID_ToWire(rec, list.Add());
    }
    if (list.Count() == 0) return ZK_SUCCESS;
    const u8 slot = pstDestInfo->u8Slot;
    // PID deletes are sent with the IPCOMM_DEL_PID command.
    zkErrCode r = sendList(__FUNCTION__, slot, IPCOMM_DEL_PID, list);
    if (!bNoDone) {
        zkErrCode done = sendCmd(__FUNCTION__, slot, IPCOMM_SEND_DONE_FLAG);
        if (r == ZK_SUCCESS) r = done;
    }
    return markWhenSent(slot, r);
}

zkErrCode tspdest::SendRemovals(DestLevel level, u16 index, TSInfo *m, const Dest *del, BOOL noDone, u32 *sent)
{
    if (sent != nullptr) *sent = 0;
    if (del == nullptr || m == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstDelDest[%p]\n", (const void *)del);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // As in SendAdditions, at most the first 4 entries are processed.
    const u32 n = del->u8DestSlotNum < 4 ? del->u8DestSlotNum : 4;
    for (u32 e = 0; e < n; ++e) {
        const DestInfo *d = &del->arstDestSlotInfo[e];
        zkErrCode r = level == DestLevel::TS        ? TSP_SendDelTSInfoToOutputBoard(index, m, d, noDone)
                      : level == DestLevel::Program ? TSP_SendDelProgInfoToOutputBoard(index, m, d, noDone)
                                                    : TSP_SendDelPIDInfoToOutputBoard(index, m, d, noDone);
        // The first failure ends the loop. Deletes already sent to earlier slots stay in effect.
        if (r != ZK_SUCCESS) return r;
        if (sent != nullptr) ++*sent;
    }
    return ZK_SUCCESS;
}

zkErrCode TSP_DelOutputBoardTS(u16 u16InTSIndex, TSInfo *pstParamTS, const Dest *pstDelDest, BOOL bNoDone)
{
    // These wrappers are the removal paths without a sent count; bNoDone is passed through to
    // every entry.
    return SendRemovals(DestLevel::TS, u16InTSIndex, pstParamTS, pstDelDest, bNoDone, nullptr);
}

zkErrCode TSP_DelOutputBoardProg(u16 u16InProgIndex, TSInfo *pstParamTS, const Dest *pstDelDest, BOOL bNoDone)
{
    return SendRemovals(DestLevel::Program, u16InProgIndex, pstParamTS, pstDelDest, bNoDone, nullptr);
}

zkErrCode TSP_DelOutputBoardPID(u16 u16InPIDIndex, TSInfo *pstParamTS, const Dest *pstDelDest, BOOL bNoDone)
{
    return SendRemovals(DestLevel::PID, u16InPIDIndex, pstParamTS, pstDelDest, bNoDone, nullptr);
}
