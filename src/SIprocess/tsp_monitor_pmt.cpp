/*
 * Tells the output boards how to rewrite the PCR and stream entries of the programs one input
 * channel carries, when an alert is switched in or out on that channel. The alert's PCR PID and
 * its video and audio stream types come from the EAS_ functions. For each program of the channel's
 * input TS, each legal destination slot and each of its 256 output channels that the TS or the
 * program reaches, MonitorPID_t records go to that slot over IPComm. The paved flag picks the
 * alert's values or the program's own, and a PCR change also brings a multiplex command.
 */
#include "SIprocess/tsp_monitor_pmt.h"

#include <stdio.h>
#include <string.h>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

namespace {

constexpr u8 kPidTypePcr = 2;
constexpr u8 kPidTypeEs = 3;
constexpr u16 kOutputChannels = 256;
constexpr int kDestPlaces = 4;

// Serialises the record with MonitorPID_ToWire and sends it as an IPCOMM_MONITOR_PID message to
// one slot, returning the IPComm code unchanged.
u32 send(u8 slot, const MonitorPID_t &record)
{
    u8 wire[MONITOR_PID_BYTES];
    MonitorPID_ToWire(record, wire);
    zkErrCode rc = IPComm_SendData2Slot(slot, IPCOMM_MONITOR_PID, wire, sizeof wire);
    if (rc != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendData2Slot error,enErrCode[%u]\r\n", (unsigned)rc);
    return rc;
}

}  // namespace

u32 TSP_Process_monitorPMT(u16 u16Channel, const ST_ZK_EAS_CTRL_MSG *msg, const BOOL *cIsPaved)
{
    ZK_LOG(LOG_INFO, "TSP", "debug_Process_monitorPMT\n");
    // Only channels 0 and 1 pass; cIsPaved needs an entry for the channel given.
    if (msg == nullptr || cIsPaved == nullptr || u16Channel > 1) return ZK_ERR_TSP_INPUT_PARAM;
    const u16 alertPcr = EAS_GetPCRPID(u16Channel, msg);
    const u8 alertVideo = EAS_GetViedeoSteamType(msg->VideoEncodeType);
    const u8 alertAudio = EAS_GetAudioSteamType(msg->AudioStreamType);
    const bool paved = cIsPaved[u16Channel] != 0;

    TSInfo *model = TSP_GetTSParamHandle();
    u16 ts = TSP_INDEX_NONE;
    zkErrCode rc = TSP_GetInputTSIndex(u16Channel, model, &ts);
    if (rc != ZK_SUCCESS) return rc;
    IndexInfoList programs;
    rc = TSP_GetInTSProgIndexList(ts, model, &programs);
    if (rc != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n", ts,
               (unsigned)rc);
        return rc;
    }
    u8 slots[kDestPlaces];
    TSP_GetDestSlotRecord(slots);
    const u8 ownSlot = Status_GetSlotID();

    // Once a PCR record went out, every slot scanned afterwards in this run
    // is told to re-run its multiplex.
    bool pcrSent = false;
    IndexInfoList esList;
    for (u16 i = 0; i < programs.u16IndexListNum; ++i) {
        const u16 prog = programs.aru16IndexList[i];
        for (int place = 0; place < kDestPlaces; ++place) {
            const u8 slot = slots[place];
            if (!TSP_IsLegalSlot(slot)) continue;
            for (u16 channel = 0; channel < kOutputChannels; ++channel) {
                if (!TSP_IfInputTSOutputs2DestChannel(ts, slot, channel, model) &&
                    !TSP_IfInputProgOutputs2DestChannel(prog, slot, channel, model))
                    continue;
                const Input_TSProgram &p = model->pInputProgram[prog];
                // A program already on the alert's PCR PID gets no PCR record and does not set
                // pcrSent.
                if (p.u16PCRPID != alertPcr) {
                    MonitorPID_t record;
                    memset(&record, 0, sizeof record);
                    record.u8PIDType = kPidTypePcr;
                    record.u16OldPID = p.u16PCRPID;
                    record.u16NewPID = paved ? alertPcr : p.u16PCRPID;
                    record.u8SrcSlot = ownSlot;
                    record.u16SrcChannel = p.u16ChannelID;
                    record.u16DestChannel = channel;
                    // u16PIDID is the program's PCR index here and the PID's index in
                    // model->pInputPID in ES records.
                    record.u16PIDID = p.u16PCRIndex;
                    const u32 sent = send(slot, record);
                    if (sent != 0) return sent;
                    pcrSent = true;
                }
                // Any failure from here on ends the run, leaving the records already sent to
                // earlier slots in place.
                rc = TSP_GetInProgESPIDIndexList(prog, model, &esList);
                if (rc != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList Error:enErrCode[%08X],u16InProIndex[%u]\r\n",
                           (unsigned)rc, prog);
                    return rc;
                }
                for (u16 e = 0; e < esList.u16IndexListNum; ++e) {
                    const u16 pidIndex = esList.aru16IndexList[e];
                    const Input_TSPID &es = model->pInputPID[pidIndex];
                    const u8 type = es.u8StreamType;
                    u8 alertType;
                    // Only video and audio streams whose type differs from the alert's get a
                    // record, with the PID unchanged; an H.265 alert (36) over an H.264 stream
                    // (27) sends 36 when paved and 27 otherwise.
                    if (TSP_IsVideoStreamType(type) && type != alertVideo)
                        alertType = alertVideo;
                    else if (TSP_IsAudioStreamType(type) && type != alertAudio)
                        alertType = alertAudio;
                    else
                        continue;
                    MonitorPID_t record;
                    memset(&record, 0, sizeof record);
                    record.u8PIDType = kPidTypeEs;
                    record.u8StreamType = paved ? alertType : type;
                    record.u16OldPID = es.u16PID;
                    record.u16NewPID = es.u16PID;
                    record.u8SrcSlot = ownSlot;
                    record.u16SrcChannel = es.u16ChannelID;
                    record.u16DestChannel = channel;
                    record.u16PIDID = pidIndex;
                    const u32 sent = send(slot, record);
                    if (sent != 0) return sent;
                }
            }
            // Sent once per slot place after all its channels, not per record.
            if (pcrSent) {
                zkErrCode cmd = IPComm_SendCmd2Slot(slot, IPCOMM_SEND_TSP_MUX_PROCESS);
                if (cmd != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendCmd2Slot error,enErrCode[%u]\r\n", (unsigned)cmd);
                    return cmd;
                }
            }
        }
    }
    return 0;
}

// Prints each field of a record to stdout; a null pointer prints nothing.
void debug_print_monitorPMT(const MonitorPID_t *r)
{
    if (r == nullptr) return;
    printf("stMonitorPID.u8PIDType:%d\n", r->u8PIDType);
    printf("stMonitorPID.u8StreamType:%d\n", r->u8StreamType);
    printf("stMonitorPID.u16OldPID:%d\n", r->u16OldPID);
    printf("stMonitorPID.u16NewPID:%d\n", r->u16NewPID);
    printf("stMonitorPID.u8SrcSlot:%d\n", r->u8SrcSlot);
    printf("stMonitorPID.u16SrcChannel:%d\n", r->u16SrcChannel);
    printf("stMonitorPID.u16DestChannel:%d\n", r->u16DestChannel);
    printf("stMonitorPID.u16PIDID:%d\n", r->u16PIDID);
    printf("stMonitorPID.u16CASID:%d\n", r->u16CASID);
    printf("stMonitorPID.u16DescriptorInfoLength:%d\n", r->u16DescriptorInfoLength);
    printf("stMonitorPID.u16DescriptorIndex:%d\n", r->u16DescriptorIndex);
}
