/*
 * Derives PAT, PMT and SDT descriptions from the TS model, builds them into one shared construct
 * buffer and queues each in the SI store under its TS index and PID. Every construct step takes
 * the SI store lock, clears the buffer, fills a description, lets the section builder encode it
 * and queues the bytes before the next build reuses the buffer. Filling a description first steps
 * the version when the change flag is set. buildVersioned compares each build with what last went
 * out on the same channel, PID and program number (kept in s_onWire) and forces a version step
 * when the bytes changed under an unchanged version. TSP_MuxOutputBypassSI empties the store and
 * rebuilds it: full tables for the alert streams, only the SDT for the others.
 */
#include "SIprocess/tsp_si_output.h"

#include <string.h>

#include <map>

#include "CommonModules/Log/log.h"
#include "SIprocess/si_section.h"
#include "SIprocess/sip.h"
#include "Encoder/encode/encode.h"
#include "TSProcess/tsp.h"

// The ## before __VA_ARGS__ drops the trailing comma, so calls with only a format string compile.
#define TSP_ERR(fmt, ...) ZK_LOG(LOG_ERROR, "TSP", fmt, ##__VA_ARGS__)
#define TSP_DBG(fmt, ...) ZK_LOG(LOG_DEBUG, "TSP", fmt, ##__VA_ARGS__)

namespace {

// Input TS 2 and 3 are the alert streams of channels 0 and 1.
constexpr u16 kFirstAlertTS = 2;
constexpr u16 kLastAlertTS = 3;
// Descriptor bytes kept in a record itself; longer ones live in the
// descriptor pool.
constexpr u16 kInlineDescriptorBytes = 188;

// The working storage of one rebuild. It is only touched with SIMutex held
// (every construct step takes it), so rebuilds from different threads (the
// parameter refresh, the alert threads) take turns instead of sharing it.
u8 s_aru8ConstructBuffer[TSP_CONSTRUCT_BUFFER_BYTES];
// Filled by TSP_GetOutput*Table and read by the section builder; each fill clears its description
// first, so nothing carries over from an earlier table.
PATTable_t s_stPATInfo;
PMTTable_t s_stPMTInfo;
SDTTable_t s_stSDTInfo;

// What went out last on each table's place in the output (logic channel,
// PID and, for PMTs, program number): its content without the version,
// and its version. A table whose bytes differ from the last ones on its
// place must not go out under the same version, or receivers holding that
// version keep the old content. That covers a changed table and also the
// alert stream taking its channel's place and giving it back.
struct OnWire {
    // contentPrint of the built sections, so the same table with a stepped version still gives the
    // same print.
    u64 print;
    // The model version read right after the build that produced print.
    u8 version;
};
// Keyed by wireKey. Entries are never removed, not even by TSP_ClearAllSIInfo, so each rebuild
// compares with what the previous one queued on the same place.
std::map<u64, OnWire> s_onWire;

// Bit 0 of the channel goes in bit 32, the PID in bits 16–31 and the extension (program number for
// PMTs, 0 otherwise) in bits 0–15; e.g. channel 1 with SDT PID 0x11 gives 0x100110000.
u64 wireKey(u16 channel, u16 pid, u16 extension) { return (u64)(channel & 1) << 32 | (u64)pid << 16 | extension; }

// FNV-1a over the sections, without their version bytes and CRCs.
u64 contentPrint(const u8 *buffer, u16 length)
{
    u64 h = 1469598103934665603ull;
    auto mix = [&h](u8 b) { h = (h ^ b) * 1099511628211ull; };
    zk::si::SectionReader in(buffer, length);
    zk::si::SectionView s;
    while (in.next(&s)) {
        // Only bytes before the CRC count. Index 5 is the section-header byte holding the version
        // number and current/next indicator, so two builds that differ only in version give the
        // same print.
        for (u16 i = 0; i + zk::si::kCrcBytes < s.totalLength; ++i)
            if (i != 5) mix(s.data[i]);
        mix(0xA5);  // section boundary
    }
    return h;
}

// Builds a table with `build` (which fills the description, stepping the
// version when the change flag is set, and builds into the construct
// buffer), and builds it once more with the next version when it would
// otherwise repeat the last version on its place with other bytes.
// `version` reads the table's version from the model, `requestStep` sets
// its change flag.
template <typename Build, typename Version, typename RequestStep>
u32 buildVersioned(u64 wire, Build build, Version version, RequestStep requestStep, u16 *length)
{
    // At most two builds: only pass 0 may ask for another, so a second build is recorded whatever
    // it yields.
    for (int pass = 0;; ++pass) {
        u32 rc = build(length);
        if (rc != 0) return rc;
        const u64 print = contentPrint(s_aru8ConstructBuffer, *length);
        auto it = s_onWire.find(wire);
        // Example: the place last carried version 7 with print A. The model is still at 7 (no
        // change flag) but the build prints B, so the change flag is set and pass 1's build steps
        // the version to 8 inside TSP_GetOutput*Table. A first build on a place, or one whose
        // model version already moved, goes straight through.
        if (pass == 0 && it != s_onWire.end() && it->second.print != print && it->second.version == version()) {
            requestStep();
            continue;
        }
        // Recorded before the caller queues the bytes; a failing build returns above and leaves
        // the record as it was.
        s_onWire[wire] = {print, version()};
        return 0;
    }
}

bool validTS(const TSInfo *m, u32 index)
{
    // Bounds the index against the model's count only; the record's own validity flag is not
    // looked at here.
    return m != nullptr && m->pInputTS != nullptr && index < m->u32InputTSNumber;
}

bool validProgram(const TSInfo *m, u32 index)
{
    return m != nullptr && m->pInputProgram != nullptr && index < m->u32InputProgramNumber;
}

// Descriptor bytes of a record: inline up to 188, else from the pool. An
// entry beyond the pool leaves the bytes zero (the caller logs it).
bool copyDescriptors(const TSInfo *m, const u8 *inline_, u16 length, u16 poolIndex, u8 *out)
{
    // Length 0 copies nothing and succeeds.
    if (length <= kInlineDescriptorBytes) {
        memcpy(out, inline_, length);
        return true;
    }
    // Callers have already capped the length at SIP_DESCRIPTOR_BYTES. On failure out is left
    // untouched, so it keeps the zeroes its description was cleared to.
    if (m->pInputDescriptor == nullptr || poolIndex >= m->u32InputDescriptorNumber) return false;
    memcpy(out, m->pInputDescriptor[poolIndex].aru8DescriptorInfo, length);
    return true;
}

// Versions are 5 bits: 30 becomes 31, 31 becomes 0.
u8 stepVersion(u8 version) { return (u8)((version + 1) & 0x1F); }

u32 constructPMTForProg(u16 prog, TSInfo *m, u16 *length)
{
    *length = 0;
    // Both are cleared before filling, so nothing from an earlier build remains in them.
    memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
    memset(&s_stPMTInfo, 0, sizeof s_stPMTInfo);
    // The version step happens in here even if a later check fails, so a failed build still
    // consumes the change flag.
    u32 rc = TSP_GetOutputPMTTable(prog, m, &s_stPMTInfo);
    if (rc != 0) return rc;
    rc = SIP_ConstructPMT(&s_stPMTInfo, sizeof s_aru8ConstructBuffer, s_aru8ConstructBuffer, length);
    if (rc != 0) TSP_ERR("SIP_ConstructPMT return error\r\n\n");
    return rc;
}

}  // namespace

// ---- versions ----

u32 TSP_IncreasePATVersionNum(u16 u16InTSIndex, TSInfo *pstParamTS)
{
    if (!validTS(pstParamTS, u16InTSIndex)) return TSP_SI_ERR_BAD_INPUT;
    Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    // A record that is not valid keeps its flag and version, and the call still returns 0.
    if (ts.u8ValidFlag == 1 && ts.u8PATChangeFlag == 1) {
        ts.u8PATVersionNumber = stepVersion(ts.u8PATVersionNumber);
        ts.u8PATChangeFlag = 0;
    }
    return 0;
}

u32 TSP_IncreaseSDTVersionNum(u16 u16InTSIndex, TSInfo *pstParamTS)
{
    if (!validTS(pstParamTS, u16InTSIndex)) return TSP_SI_ERR_BAD_INPUT;
    Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    if (ts.u8ValidFlag == 1 && ts.u8SDTChangeFlag == 1) {
        ts.u8SDTVersionNumber = stepVersion(ts.u8SDTVersionNumber);
        ts.u8SDTChangeFlag = 0;
    }
    return 0;
}

u32 TSP_IncreasePMTVersionNum(u16 u16InProIndex, TSInfo *pstParamTS)
{
    if (!validProgram(pstParamTS, u16InProIndex)) return TSP_SI_ERR_BAD_INPUT;
    Input_TSProgram &p = pstParamTS->pInputProgram[u16InProIndex];
    if (p.u8ValidFlag == 1 && p.u8PMTChangeFlag == 1) {
        p.u8PMTVersionNumber = stepVersion(p.u8PMTVersionNumber);
        p.u8PMTChangeFlag = 0;
    }
    return 0;
}

// ---- descriptions ----

u32 TSP_GetOutputPATTable(u16 u16InTSIndex, TSInfo *pstParamTS, PATTable_t *pstPAT)
{
    if (pstPAT == nullptr || !validTS(pstParamTS, u16InTSIndex)) return TSP_SI_ERR_BAD_INPUT;
    memset(pstPAT, 0, sizeof *pstPAT);
    // The step comes first, so the description carries the version after any pending change.
    u32 rc = TSP_IncreasePATVersionNum(u16InTSIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_IncreasePATVersionNum InTSIndex:%d return error\n", u16InTSIndex);
        return rc;
    }
    IndexInfoList list;
    // Program indexes into pInputProgram; the PAT lists the programs in this same order.
    rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != 0) {
        TSP_ERR("TSP_GetInputPATTable InTSIndex:%d TSP_GetOutTSProgIndexList fail\n", u16InTSIndex);
        return rc;
    }
    // Checked before any entry is written, so the fixed program array is never overrun.
    if (list.u16IndexListNum > SIP_PAT_MAX_PROGRAMS) {
        TSP_ERR("TSP_GetOutputPATTable InTSIndex:%d ProgramNum:%u out of rang\n", u16InTSIndex, list.u16IndexListNum);
        return TSP_SI_ERR_OUT_OF_RANGE;
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    pstPAT->u16TransportStreamID = ts.u16TransportStreamID;
    pstPAT->u8VersionNum = ts.u8PATVersionNumber;
    pstPAT->u16ProgramCount = list.u16IndexListNum;
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        const Input_TSProgram &p = pstParamTS->pInputProgram[list.aru16IndexList[i]];
        pstPAT->arstProgramInfo[i].u16ServiceId = p.u16ServiceID;
        pstPAT->arstProgramInfo[i].u16PMTPid = p.u16PMTPID;
    }
    return 0;
}

u32 TSP_GetOutputPMTTable(u16 u16InProgIndex, TSInfo *pstParamTS, PMTTable_t *pstPMT)
{
    if (pstPMT == nullptr || !validProgram(pstParamTS, u16InProgIndex)) return TSP_SI_ERR_BAD_INPUT;
    memset(pstPMT, 0, sizeof *pstPMT);
    u32 rc = TSP_IncreasePMTVersionNum(u16InProgIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_IncreasePMTVersionNum OutProgIndex:%d return error\n", u16InProgIndex);
        return rc;
    }
    IndexInfoList esList;
    // Indexes into pInputPID of the program's elementary streams; entry i becomes
    // arstPMTESInfo[i].
    rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &esList);
    if (rc != 0) {
        TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d TSP_GetOutTSProgIndexList fail\n", u16InProgIndex);
        return rc;
    }
    if (esList.u16IndexListNum > SIP_PMT_MAX_ES) {
        TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d ESPid num:%d fail\n", u16InProgIndex, esList.u16IndexListNum);
        return TSP_SI_ERR_OUT_OF_RANGE;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    if (p.u16ProgramInfoLength > SIP_DESCRIPTOR_BYTES) {
        TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d ProInfoLength:%d out of range\n", u16InProgIndex,
                p.u16ProgramInfoLength);
        return TSP_SI_ERR_OUT_OF_RANGE;
    }
    // Reused: first for each elementary stream, then for the program-level ECMs after the loop.
    IndexInfoList ecmList;
    for (u16 i = 0; i < esList.u16IndexListNum; ++i) {
        const u16 pidIndex = esList.aru16IndexList[i];
        const Input_TSPID &pid = pstParamTS->pInputPID[pidIndex];
        if (pid.u16ESInfoLength > SIP_DESCRIPTOR_BYTES) {
            TSP_ERR("TSP_GetOutPMTTable OutProgIndex:%d ESInfoLength:%d out of range\n", u16InProgIndex,
                    pid.u16ESInfoLength);
            return TSP_SI_ERR_OUT_OF_RANGE;
        }
        // The ECMs attached to this elementary stream become its CA entries (CA system ID and ECM
        // PID).
        rc = TSP_GetInPIDESECMPIDIndexList(pidIndex, pstParamTS, &ecmList);
        if (rc != 0) {
            TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d PIDListOffset:%d TSP_GetOutESECMPIDIndexList fail\n",
                    u16InProgIndex, i);
            return rc;
        }
        if (ecmList.u16IndexListNum > SIP_MAX_CA) {
            TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d ESOffset:%d ECM:%d out of range\n", u16InProgIndex, i,
                    ecmList.u16IndexListNum);
            return TSP_SI_ERR_OUT_OF_RANGE;
        }
        PMTESInfo_t &es = pstPMT->arstPMTESInfo[i];
        es.u8Type = pid.u8StreamType;
        es.u16Pid = pid.u16PID;
        es.u8CaSysNum = (u8)ecmList.u16IndexListNum;
        for (u16 e = 0; e < ecmList.u16IndexListNum; ++e) {
            const Input_TSPID &ecm = pstParamTS->pInputPID[ecmList.aru16IndexList[e]];
            es.arstCaInfo[e] = {ecm.u16CASID, ecm.u16PID};
        }
        es.u16ESInfoLen = pid.u16ESInfoLength;
        // A pool miss is only logged: the entry keeps its length with zeroed bytes, and the table
        // is still built.
        if (!copyDescriptors(pstParamTS, pid.aru8ESInfo, pid.u16ESInfoLength, pid.u16ESInfoDescriptorIndex,
                             es.aru8ESInfo))
            TSP_ERR("TSP_GetInputPMTTable InProgIndex:%d u16ESInfoDescriptorIndex:%d out of range\n", u16InProgIndex,
                    pid.u16ESInfoDescriptorIndex);
    }
    // Program-level ECMs go into the PMT's own CA list.
    rc = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, pstParamTS, &ecmList);
    if (rc != 0) {
        TSP_ERR("TSP_GetOutputPMTTable InProgIndex:%d TSP_GetOutProgPSECMPIDIndexList fail\n", u16InProgIndex);
        return rc;
    }
    if (ecmList.u16IndexListNum > SIP_MAX_CA) {
        TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d ECM:%d out of range\n", u16InProgIndex, ecmList.u16IndexListNum);
        return TSP_SI_ERR_OUT_OF_RANGE;
    }
    pstPMT->u8CaSysNum = (u8)ecmList.u16IndexListNum;
    for (u16 e = 0; e < ecmList.u16IndexListNum; ++e) {
        const Input_TSPID &ecm = pstParamTS->pInputPID[ecmList.aru16IndexList[e]];
        pstPMT->arstCaInfo[e] = {ecm.u16CASID, ecm.u16PID};
    }
    pstPMT->u16ServiceId = p.u16ServiceID;
    pstPMT->u16PCRPID = p.u16PCRPID;
    // Read after the step at the top, so it is the version this build carries.
    pstPMT->u8VersionNum = p.u8PMTVersionNumber;
    pstPMT->u8EsNum = (u8)esList.u16IndexListNum;
    pstPMT->u16ProgInfoLen = p.u16ProgramInfoLength;
    if (!copyDescriptors(pstParamTS, p.aru8ProgramInfo, p.u16ProgramInfoLength, p.u16ProgramInfoDescriptorIndex,
                         pstPMT->aru8ProgInfo))
        TSP_ERR("TSP_GetOutputPMTTable OutProgIndex:%d u16ProInfoDescriptorIndex:%d out of range\n", u16InProgIndex,
                p.u16ProgramInfoDescriptorIndex);
    return 0;
}

u32 TSP_GetOutputSDTTable(u16 u16InTSIndex, TSInfo *pstParamTS, SDTTable_t *pstSDT)
{
    if (pstSDT == nullptr || !validTS(pstParamTS, u16InTSIndex)) return TSP_SI_ERR_BAD_INPUT;
    memset(pstSDT, 0, sizeof *pstSDT);
    u32 rc = TSP_IncreaseSDTVersionNum(u16InTSIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_IncreaseSDTVersionNum u16InTSIndex:%d return error\n", u16InTSIndex);
        return rc;
    }
    IndexInfoList list;
    // Same program list as the PAT, so SDT services and PAT programs come in the same order.
    rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (rc != 0) {
        TSP_ERR("TSP_GetOutputSDTTable OutTSIndex:%d TSP_GetOutTSProgIndexList fail\n", u16InTSIndex);
        return rc;
    }
    if (list.u16IndexListNum > SIP_SDT_MAX_SERVICES) {
        TSP_ERR("TSP_GetOutputSDTTable OutTSIndex:%d ProgramNum:%u out of rang\n", u16InTSIndex, list.u16IndexListNum);
        return TSP_SI_ERR_OUT_OF_RANGE;
    }
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        const u16 progIndex = list.aru16IndexList[i];
        const Input_TSProgram &p = pstParamTS->pInputProgram[progIndex];
        if (p.u16SDTInfoLength > SIP_DESCRIPTOR_BYTES) {
            TSP_ERR("TSP_GetOutputSDTTable InTSIndex:%d ProgramOffset:%u SDTInfoLength:%d out of rang\n", u16InTSIndex,
                    i, p.u16SDTInfoLength);
            return TSP_SI_ERR_OUT_OF_RANGE;
        }
        SDTProgramInfo_t &s = pstSDT->arstProgInfo[i];
        s.u16ServiceID = p.u16ServiceID;
        s.u8ServiceType = p.u8ServiceType;
        s.u8FreeCAMode = p.u8FreeCAMode;
        s.u8RunningStatus = p.u8RunningStatus;
        s.u8EITScheduleFlag = p.u8EITScheduleFlag;
        s.u8EITPresentFollowingFlag = p.u8EITPresentFollowingFlag;
        s.u8ProviderNameLen = p.u8ServiceProviderLen;
        // Whole arrays are copied; the length fields tell the builder how many bytes count.
        memcpy(s.aru8ProviderName, p.aru8ServiceProvider, sizeof s.aru8ProviderName);
        s.u8ServiceNameLen = p.u8ServiceNameLen;
        memcpy(s.aru8ServiceName, p.aru8ServiceName, sizeof s.aru8ServiceName);
        s.u16OtherInfoLen = p.u16SDTInfoLength;
        if (!copyDescriptors(pstParamTS, p.aru8SDTInfo, p.u16SDTInfoLength, p.u16SDTInfoDescriptorIndex,
                             s.aru8OtherInfo))
            TSP_ERR("TSP_GetOutputSDTTable InTSIndex:%d u16SDTInfoDescriptorIndex:%d out of range\n", u16InTSIndex,
                    p.u16SDTInfoDescriptorIndex);
    }
    const Input_TSStream &ts = pstParamTS->pInputTS[u16InTSIndex];
    pstSDT->u16OriginalNetworkId = ts.u16OriginalNetworkID;
    pstSDT->u16TransportStreamID = ts.u16TransportStreamID;
    pstSDT->u8VersionNum = ts.u8SDTVersionNumber;
    pstSDT->u16ServiceNum = list.u16IndexListNum;
    return 0;
}

// ---- build and queue ----

u32 TSP_ConstructPAT(u32 u32InputTsIndex, TSInfo *pstParamTS)
{
    TSP_DBG("##TSP_ConstructPAT\n");
    if (!validTS(pstParamTS, u32InputTsIndex)) return TSP_SI_ERR_BAD_INPUT;
    const u16 index = (u16)u32InputTsIndex;
    // A TS with no programs gets no table and no s_onWire entry, and the result is 0.
    if (pstParamTS->pInputTS[index].u16ProgramNum == 0) return 0;
    // Held until return, across build, record and queue, so no other rebuild reuses the construct
    // buffer before SSD_AddBroadcastSI has its bytes.
    SIStoreLock lock;
    u16 length = 0;
    const u16 channel = pstParamTS->pInputTS[index].u16ChannelID;
    // The place key is the channel, PAT PID 0 and extension 0.
    u32 rc = buildVersioned(
        wireKey(channel, TSP_PAT_PID, 0),
        [&](u16 *out) {
            // Cleared on each pass, so the second build in buildVersioned also starts from zeroes.
            memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
            u32 r = TSP_GetOutputPATTable(index, pstParamTS, &s_stPATInfo);
            if (r != 0) return r;
            r = SIP_ConstructPAT(&s_stPATInfo, sizeof s_aru8ConstructBuffer, s_aru8ConstructBuffer, out);
            if (r != 0) TSP_ERR("SIP_ConstructPAT return error\r\n\n");
            return r;
        },
        [&] { return pstParamTS->pInputTS[index].u8PATVersionNumber; },
        [&] { pstParamTS->pInputTS[index].u8PATChangeFlag = 1; }, &length);
    if (rc != 0) return rc;
    // Queued straight from the construct buffer, while the lock is still held, under the TS index
    // and the PAT PID.
    SSD_AddBroadcastSI(s_aru8ConstructBuffer, length, index, TSP_PAT_PID);
    return 0;
}

u32 TSP_ConstructPMTForProg(u16 u16InputProgIndex, u32 u32InputTsIndex, u16 *pu16SectionLength)
{
    (void)u32InputTsIndex;
    if (pu16SectionLength == nullptr) return TSP_SI_ERR_BAD_INPUT;
    SIStoreLock lock;
    // Builds from the TS model handle rather than a passed model. The result is neither recorded
    // in s_onWire nor queued; the bytes are left in the construct buffer.
    return constructPMTForProg(u16InputProgIndex, TSP_GetTSParamHandle(), pu16SectionLength);
}

u32 TSP_ConstructPMTs(u32 u32InputTsIndex, TSInfo *pstParamTS)
{
    TSP_DBG("##TSP_ConstructPMT\n");
    if (!validTS(pstParamTS, u32InputTsIndex)) return TSP_SI_ERR_BAD_INPUT;
    const u16 index = (u16)u32InputTsIndex;
    if (pstParamTS->pInputTS[index].u16ProgramNum == 0) return 0;
    SIStoreLock lock;
    IndexInfoList list;
    u32 rc = TSP_GetInTSProgIndexList(index, pstParamTS, &list);
    if (rc != 0) {
        TSP_ERR("TSP_GetOutTSProgIndexList return error\r\n\n");
        return rc;
    }
    for (u16 i = 0; i < list.u16IndexListNum; ++i) {
        const u16 prog = list.aru16IndexList[i];
        const Input_TSProgram &p = pstParamTS->pInputProgram[prog];
        const u16 pmtPid = p.u16PMTPID;
        u16 length = 0;
        // The place key includes the service ID, so programs that share a PMT PID keep separate
        // records.
        rc = buildVersioned(
            wireKey(p.u16ChannelID, pmtPid, p.u16ServiceID),
            [&](u16 *out) { return constructPMTForProg(prog, pstParamTS, out); },
            [&] { return pstParamTS->pInputProgram[prog].u8PMTVersionNumber; },
            [&] { pstParamTS->pInputProgram[prog].u8PMTChangeFlag = 1; }, &length);
        // A program whose PMT could not be built gets none; the others go on.
        if (rc == 0) SSD_AddBroadcastSI(s_aru8ConstructBuffer, length, index, pmtPid);
    }
    // Returns 0 even if every program's PMT failed; only a failure to list the programs is
    // returned.
    return 0;
}

u32 TSP_ConstructSDT(u32 u32InputTsIndex, TSInfo *pstParamTS)
{
    TSP_DBG("##TSP_ConstructSDT, TS-index = %d \n", u32InputTsIndex);
    if (!validTS(pstParamTS, u32InputTsIndex)) return TSP_SI_ERR_BAD_INPUT;
    const u16 index = (u16)u32InputTsIndex;
    if (pstParamTS->pInputTS[index].u16ProgramNum == 0) return 0;
    SIStoreLock lock;
    u16 length = 0;
    const u16 channel = pstParamTS->pInputTS[index].u16ChannelID;
    // The place key is the channel, SDT PID 0x11 and extension 0.
    u32 rc = buildVersioned(
        wireKey(channel, TSP_SDT_PID, 0),
        [&](u16 *out) {
            memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
            u32 r = TSP_GetOutputSDTTable(index, pstParamTS, &s_stSDTInfo);
            if (r != 0) return r;
            r = SIP_ConstructSDT(&s_stSDTInfo, sizeof s_aru8ConstructBuffer, s_aru8ConstructBuffer, out);
            if (r != 0) TSP_ERR("SIP_ConstructSDT return error\r\n\n");
            return r;
        },
        [&] { return pstParamTS->pInputTS[index].u8SDTVersionNumber; },
        [&] { pstParamTS->pInputTS[index].u8SDTChangeFlag = 1; }, &length);
    if (rc != 0) return rc;
    SSD_AddBroadcastSI(s_aru8ConstructBuffer, length, index, TSP_SDT_PID);
    return 0;
}

u32 TSP_MuxTsSIProc(u32 u32InputTsIndex, TSInfo *pstParamTS)
{
    if (!validTS(pstParamTS, u32InputTsIndex)) {
        TSP_ERR("input err !\n\n");
        return TSP_SI_ERR_BAD_INPUT;
    }
    // Held across all three steps so that no other rebuild interleaves between this TS's PAT, PMTs
    // and SDT; each step also takes the lock itself.
    SIStoreLock lock;
    // The order is PAT, PMTs, SDT. The first failure stops the rest, so a failed PAT leaves the TS
    // with no tables in this round.
    u32 rc = TSP_ConstructPAT(u32InputTsIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_ConstructPAT OutTSIndex:%d  fail\n", u32InputTsIndex);
        return rc;
    }
    rc = TSP_ConstructPMTs(u32InputTsIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_ConstructPMTs OutTSIndex:%d  fail\n", u32InputTsIndex);
        return rc;
    }
    rc = TSP_ConstructSDT(u32InputTsIndex, pstParamTS);
    if (rc != 0) {
        TSP_ERR("TSP_ConstructSDT u32InputTsIndex:%d  fail\n", u32InputTsIndex);
        return rc;
    }
    return 0;
}

u32 TSP_MuxTsSIProc_SDT(u32 u32InputTsIndex, TSInfo *pstParamTS)
{
    if (!validTS(pstParamTS, u32InputTsIndex)) {
        TSP_ERR("input err !\n\n");
        return TSP_SI_ERR_BAD_INPUT;
    }
    // The SDT step takes the lock itself; nothing else is built for this TS.
    u32 rc = TSP_ConstructSDT(u32InputTsIndex, pstParamTS);
    if (rc != 0) TSP_ERR("TSP_ConstructSDT u32InputTsIndex:%d  fail\n", u32InputTsIndex);
    return rc;
}

u32 TSP_ClearAllSIInfo()
{
    SSD_InitBroadcastSI();
    return 0;
}

zkErrCode TSP_MuxOutputBypassSI(TSInfo *pstParamTS)
{
    // The sender must never see the store between its emptying and the
    // last table: it would send a round with tables missing.
    SIStoreLock lock;
    TSP_ClearAllSIInfo();
    TSP_DBG("Start send mux! \n");
    // Without a model or a stream list the store stays empty, and the result is still success.
    if (pstParamTS == nullptr || pstParamTS->pInputTS == nullptr) return ZK_SUCCESS;
    // Per-TS results are ignored: a failing TS is skipped and the others are still rebuilt.
    for (u32 i = 0; i < pstParamTS->u32InputTSNumber; ++i) {
        if (pstParamTS->pInputTS[i].u8ValidFlag != 1) continue;
        // Asked for each input TS index, alert streams included.
        if (!Encode_NeedToConstructTable(i)) {
            TSP_DBG("channel(%d) don not need construct table! \n", i);
            continue;
        }
        // An alert stream replaces its channel's stream whole, PAT and PMT
        // included; the encoder streams carry their own.
        if (i >= kFirstAlertTS && i <= kLastAlertTS)
            TSP_MuxTsSIProc(i, pstParamTS);
        else
            TSP_MuxTsSIProc_SDT(i, pstParamTS);
    }
    return ZK_SUCCESS;
}

// ---- descrambling marks (carried) ----

BOOL TSP_IsProgSet2BeDescrambled(u16 u16InProgIndex, TSInfo *pstParamTS)
{
    if (!validProgram(pstParamTS, u16InProgIndex)) {
        TSP_ERR("Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n\n", (void *)pstParamTS, u16InProgIndex);
        return FALSE;
    }
    // Example: function flags 0x3 give TRUE, 0x2 give FALSE.
    return (pstParamTS->pInputProgram[u16InProgIndex].u8FunctionFlag & 1) ? TRUE : FALSE;
}

zkErrCode TSP_GetDescrambledProgList(u16 u16InTSIndex, TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !validTS(pstParamTS, u16InTSIndex)) {
        TSP_ERR("Input Error:pstIndexList[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n\n", (void *)pstIndexList,
                (void *)pstParamTS, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // Cleared first, so a failed call leaves either an empty list or the programs found up to the
    // failure.
    memset(pstIndexList, 0, sizeof *pstIndexList);
    IndexInfoList programs;
    zkErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &programs);
    if (rc != ZK_SUCCESS) return rc;
    for (u16 i = 0; i < programs.u16IndexListNum; ++i) {
        const u16 prog = programs.aru16IndexList[i];
        if (!TSP_IsProgSet2BeDescrambled(prog, pstParamTS)) continue;
        // If more programs are marked than TSP_INDEX_LIST_MAX, the call returns an error with the
        // list holding the first TSP_INDEX_LIST_MAX of them.
        if (pstIndexList->u16IndexListNum >= TSP_INDEX_LIST_MAX) {
            TSP_ERR("Error:Too many Prog\r\n\n");
            return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
        }
        pstIndexList->aru16IndexList[pstIndexList->u16IndexListNum++] = prog;
    }
    return ZK_SUCCESS;
}
