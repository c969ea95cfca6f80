// The TS model and its pools: the live model, the snapshot, the TS mutex,
// pool allocation and growth, and the check of the model's invariants.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "TSProcess/tsp_internal.h"

namespace {

// Handed out by TSP_GetTSParamHandle. Nothing in this file takes s_TSPMutex around reads or writes
// of it.
TSInfo s_stTSParam;
// The copy of the model taken before a refresh, to see what it changed.
TSInfo g_stTempTSParam;

// Recursive because a routing command holds the mutex around a change that
// itself stores the model, and every store takes it to copy the model.
std::recursive_mutex s_TSPMutex;

// The logic's selector of the stream whose PIDs the rate meter measures.
constexpr u32 kRegPIDMeterChannel = 833;

// calloc leaves every record zero, which is the form the Checker requires of a free record. A
// count of 0 still asks for one record, so a null return can only mean the allocation failed.
template <class R>
R *allocPool(u32 count)
{
    return static_cast<R *>(calloc(count == 0 ? 1 : count, sizeof(R)));
}

// Returns false and leaves pool and count untouched if the pool is already at TSP_MAX_POOL_NUM, if
// step is 0, or if realloc fails. Otherwise the pool grows by step, capped at the maximum: with
// count at MAX-10 and step 100, it grows to MAX. realloc may move the pool, so pointers into the
// old pool become invalid.
template <class R>
bool growPool(R *&pool, u32 &count, u32 step)
{
    if (count >= TSP_MAX_POOL_NUM || step == 0) return false;
    // The sum is taken in 64 bits so that count + step cannot wrap around before the cap is
    // applied.
    const u32 grown = (u32)std::min<u64>((u64)count + step, TSP_MAX_POOL_NUM);
    R *p = static_cast<R *>(realloc(static_cast<void *>(pool), (size_t)grown * sizeof(R)));
    if (p == nullptr) return false;
    // The new tail is zeroed so the added records pass as free in the Checker's all-zero rule.
    memset(static_cast<void *>(p + count), 0, (size_t)(grown - count) * sizeof(R));
    pool = p;
    count = grown;
    return true;
}

// Skips the memset for a null pool or a zero count, so a model that was never initialised or was
// already freed can be cleared.
template <class R>
void zeroPool(R *pool, u32 count)
{
    if (pool != nullptr && count != 0) memset(static_cast<void *>(pool), 0, (size_t)count * sizeof(R));
}

// Compares every byte of the record, padding included. A free record therefore has to be cleared
// with memset, not field by field.
template <class R>
bool allZero(const R &record)
{
    const u8 *p = reinterpret_cast<const u8 *>(&record);
    for (size_t i = 0; i < sizeof(R); ++i)
        if (p[i] != 0) return false;
    return true;
}

// ---- the invariant check ----

class Checker {
public:
    // One seen flag per program and per PID record. A flag is set when a chain visits that record,
    // which lets the check catch records shared by two chains, cycles, and records that no chain
    // reaches.
    explicit Checker(const TSInfo &m)
        : m_m(m), m_progSeen(m.u32InputProgramNumber, 0), m_pidSeen(m.u32InputPIDNumber, 0)
    {
    }

    // Pools are checked first because the later steps index into them. The && stops at the first
    // fault, so at most one fault is logged per run.
    bool run()
    {
        return pools() && records() && chains() && everyRecordReached();
    }

private:
    // Logs the fault and returns false, so each check can end with return fault(...).
    bool fault(const char *what, u32 index)
    {
        ZK_LOG(LOG_ERROR, "TSP", "TS model check failed: %s, index[%u]\r\n\n", what, index);
        return false;
    }

    // The index logged for a missing pool is its position in this list: 0 TS, 1 program, 2 PID, 3
    // table, 4 descriptor.
    bool pools()
    {
        const u32 counts[] = {m_m.u32InputTSNumber, m_m.u32InputProgramNumber, m_m.u32InputPIDNumber,
                              m_m.u32InputTableNumber, m_m.u32InputDescriptorNumber};
        const void *pools[] = {m_m.pInputTS, m_m.pInputProgram, m_m.pInputPID, m_m.pInputTable,
                               m_m.pInputDescriptor};
        for (int i = 0; i < 5; ++i) {
            if (counts[i] > TSP_MAX_POOL_NUM) return fault("pool count", counts[i]);
            if (counts[i] != 0 && pools[i] == nullptr) return fault("pool missing", (u32)i);
        }
        return true;
    }

    // In-use records carry their own index; free ones are zero throughout.
    template <class R>
    bool pool(const R *p, u32 count, const char *name)
    {
        // Only a valid flag of exactly 1 marks a record as in use. Any other value makes it free,
        // so a record with flag 2 fails here because that byte is not zero.
        for (u32 i = 0; i < count; ++i) {
            if (p[i].u8ValidFlag == 1) {
                if (p[i].u16Index != i) return fault(name, i);
            } else if (!allZero(p[i])) {
                return fault("free record not zero", i);
            }
        }
        return true;
    }

    // Descriptors carry no index of their own, so for them only the rule that free records are
    // zero is checked.
    bool records()
    {
        if (!pool(m_m.pInputTS, m_m.u32InputTSNumber, "TS index") ||
            !pool(m_m.pInputProgram, m_m.u32InputProgramNumber, "program index") ||
            !pool(m_m.pInputPID, m_m.u32InputPIDNumber, "PID index") ||
            !pool(m_m.pInputTable, m_m.u32InputTableNumber, "table index"))
            return false;
        for (u32 i = 0; i < m_m.u32InputDescriptorNumber; ++i)
            if (m_m.pInputDescriptor[i].u8ValidFlag != 1 && !allZero(m_m.pInputDescriptor[i]))
                return fault("free descriptor not zero", i);
        return true;
    }

    // Walks one PID chain: members in use, of the kind and owner expected,
    // each met once, as many as the count says.
    bool pidChain(u16 first, u16 count, u8 kind, u16 ts, u16 prog, u16 es, std::vector<u16> *members)
    {
        // Counts the members so the total can be compared with the owner's count and with
        // TSP_MAX_CHAIN_LEN.
        u32 n = 0;
        // The chain ends at the first index not below the PID pool count. An empty chain is one
        // whose first index is already out of range.
        for (u32 i = first; i < m_m.u32InputPIDNumber; i = m_m.pInputPID[i].u16NextIndex) {
            const Input_TSPID &p = m_m.pInputPID[i];
            if (p.u8ValidFlag != 1) return fault("chain reaches a free PID", i);
            // A chain that loops back onto itself, or a PID linked from two chains, is caught here
            // the second time it is met.
            if (m_pidSeen[i]) return fault("PID in two places", i);
            m_pidSeen[i] = 1;
            if (p.u8PIDType != kind || p.u16TSIndex != ts || p.u16ProgramIndex != prog || p.u16PIDIndex != es)
                return fault("PID kind or owner", i);
            // Bounds the walk independently of the seen flags.
            if (++n > TSP_MAX_CHAIN_LEN) return fault("PID chain too long", i);
            if (members != nullptr) members->push_back((u16)i);
        }
        if (n != count) return fault("PID chain length differs from its count", first);
        return true;
    }

    bool program(u16 ts, u32 i)
    {
        const Input_TSProgram &p = m_m.pInputProgram[i];
        if (p.u16TSIndex != ts) return fault("program owner", i);
        std::vector<u16> es;
        // The ES PIDs are collected so each one's own ECM chain can be walked next, with that ES
        // record's index as the expected owner.
        if (!pidChain(p.u16PIDIndex, p.u16ESNumber, PID_TYPE_ESPID, ts, (u16)i, TSP_INDEX_NONE, &es)) return false;
        for (u16 e : es) {
            const Input_TSPID &pid = m_m.pInputPID[e];
            if (!pidChain(pid.u16ESECMPIDIndex, pid.u16ESECMPIDNumber, PID_TYPE_ES_ECMPID, ts, (u16)i, e, nullptr))
                return false;
        }
        if (!pidChain(p.u16PSECMPIDIndex, p.u16PSECMPIDNumber, PID_TYPE_PS_ECMPID, ts, (u16)i, TSP_INDEX_NONE,
                      nullptr))
            return false;
        // The PCR is a single record, not a chain. It has to be in use, of PCR type, owned by this
        // program and TS, and not already reached by another chain.
        if (p.u16PCRIndex < m_m.u32InputPIDNumber) {
            const Input_TSPID &pcr = m_m.pInputPID[p.u16PCRIndex];
            if (pcr.u8ValidFlag != 1 || pcr.u8PIDType != PID_TYPE_PCRPID || pcr.u16ProgramIndex != i ||
                pcr.u16TSIndex != ts || m_pidSeen[p.u16PCRIndex])
                return fault("PCR record", p.u16PCRIndex);
            m_pidSeen[p.u16PCRIndex] = 1;
        } else if (p.u16PCRIndex != TSP_INDEX_NONE) {
            return fault("PCR index", i);
        }
        return true;
    }

    // TS records that are not in use are skipped along with their chains. Valid programs or PIDs
    // that hang only under such a TS are caught later by everyRecordReached.
    bool chains()
    {
        for (u32 t = 0; t < m_m.u32InputTSNumber; ++t) {
            const Input_TSStream &ts = m_m.pInputTS[t];
            if (ts.u8ValidFlag != 1) continue;
            u32 n = 0;
            for (u32 i = ts.u16ProgramIndex; i < m_m.u32InputProgramNumber; i = m_m.pInputProgram[i].u16NextIndex) {
                if (m_m.pInputProgram[i].u8ValidFlag != 1) return fault("chain reaches a free program", i);
                if (m_progSeen[i]) return fault("program in two places", i);
                m_progSeen[i] = 1;
                if (++n > TSP_MAX_CHAIN_LEN) return fault("program chain too long", t);
                if (!program((u16)t, i)) return false;
            }
            if (n != ts.u16ProgramNum) return fault("program chain length differs from its count", t);
            // EMM and other PIDs belong to the TS directly, so both program and ES owner are
            // expected to be TSP_INDEX_NONE.
            if (!pidChain(ts.u16EMMPIDIndex, ts.u16EMMPIDNumber, PID_TYPE_EMMPID, (u16)t, TSP_INDEX_NONE,
                          TSP_INDEX_NONE, nullptr) ||
                !pidChain(ts.u16OtherPIDIndex, ts.u16OtherPIDNum, PID_TYPE_OTHERPID, (u16)t, TSP_INDEX_NONE,
                          TSP_INDEX_NONE, nullptr))
                return false;
        }
        return true;
    }

    // Runs last, once every chain has been walked. A valid record still unseen at this point is
    // linked from nowhere.
    bool everyRecordReached()
    {
        for (u32 i = 0; i < m_m.u32InputProgramNumber; ++i)
            if (m_m.pInputProgram[i].u8ValidFlag == 1 && !m_progSeen[i]) return fault("program in no chain", i);
        for (u32 i = 0; i < m_m.u32InputPIDNumber; ++i)
            if (m_m.pInputPID[i].u8ValidFlag == 1 && !m_pidSeen[i]) return fault("PID in no chain", i);
        return true;
    }

    // Held by reference, so the model must outlive the Checker.
    const TSInfo &m_m;
    std::vector<u8> m_progSeen;
    std::vector<u8> m_pidSeen;
};

}  // namespace

TSInfo *TSP_GetTSParamHandle() { return &s_stTSParam; }
TSInfo *TSP_GetTempTSParam() { return &g_stTempTSParam; }
// Always 0.
u32 TSP_GetStructVersion() { return 0; }

// The mutex is recursive, so the same thread may lock again. Every lock still needs its own unlock
// before another thread can get in. Always returns 0.
int TSP_MutexLock()
{
    s_TSPMutex.lock();
    return 0;
}

int TSP_MutexUnlock()
{
    s_TSPMutex.unlock();
    return 0;
}

zkErrCode TSP_InitTSInfo(TSInfo *pstParamTS, const TSInfoInitNum *pstTSInfoInitNum)
{
    if (pstParamTS == nullptr || pstTSInfoInitNum == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pstParamTS[%p],pstTSInfoInitNum[%u]\n", (void *)pstParamTS,
               pstTSInfoInitNum == nullptr ? 0u : 1u);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // The sizes are copied before the memset, so they are kept even if the init record lived
    // inside the model being cleared.
    const TSInfoInitNum want = *pstTSInfoInitNum;
    memset(pstParamTS, 0, sizeof *pstParamTS);
    // A zero request takes the default for that pool.
    const u32 nTS = want.u32TSNum != 0 ? want.u32TSNum : TSP_DEFAULT_TS_NUM;
    const u32 nProg = want.u32ProgramNum != 0 ? want.u32ProgramNum : TSP_DEFAULT_PROGRAM_NUM;
    const u32 nPID = want.u32PIDNum != 0 ? want.u32PIDNum : TSP_DEFAULT_PID_NUM;
    const u32 nTable = want.u32TableNum != 0 ? want.u32TableNum : TSP_DEFAULT_TABLE_NUM;
    const u32 nDesc = want.u32DescriptorNum != 0 ? want.u32DescriptorNum : TSP_DEFAULT_DESCRIPTOR_NUM;

    // Beyond this, an index could not name every record.
    if (nTS > TSP_MAX_POOL_NUM || nProg > TSP_MAX_POOL_NUM || nPID > TSP_MAX_POOL_NUM ||
        nTable > TSP_MAX_POOL_NUM || nDesc > TSP_MAX_POOL_NUM) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,pool size above %u\n", TSP_MAX_POOL_NUM);
        return ZK_ERR_TSP_INPUT_PARAM;
    }

    // Each count is set only after its pool is allocated. On failure, TSP_FreeTSInfo frees exactly
    // the pools made so far and zeroes the model. For example, if the PID pool fails, the TS and
    // program pools are freed and the error is returned.
    if ((pstParamTS->pInputTS = allocPool<Input_TSStream>(nTS)) == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "calloc for pInputTS fail,u32Num[%u],TSSize[%u]\n", nTS,
               (u32)sizeof(Input_TSStream));
        TSP_FreeTSInfo(pstParamTS);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    pstParamTS->u32InputTSNumber = nTS;
    if ((pstParamTS->pInputProgram = allocPool<Input_TSProgram>(nProg)) == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "calloc for pInputProgram fail,u32Num[%u],ProgramSize[%u]\n", nProg,
               (u32)sizeof(Input_TSProgram));
        TSP_FreeTSInfo(pstParamTS);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    pstParamTS->u32InputProgramNumber = nProg;
    if ((pstParamTS->pInputPID = allocPool<Input_TSPID>(nPID)) == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "calloc for pInputPID fail,u32Num[%u],TSPIDSize[%u]\n", nPID,
               (u32)sizeof(Input_TSPID));
        TSP_FreeTSInfo(pstParamTS);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    pstParamTS->u32InputPIDNumber = nPID;
    if ((pstParamTS->pInputTable = allocPool<TSTable>(nTable)) == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "calloc for pInputTable fail,u32Num[%u],TSTableSize[%u]\n", nTable,
               (u32)sizeof(TSTable));
        TSP_FreeTSInfo(pstParamTS);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    pstParamTS->u32InputTableNumber = nTable;
    if ((pstParamTS->pInputDescriptor = allocPool<TSDescriptor>(nDesc)) == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "calloc for pInputDescriptor fail,u32Num[%u],TSDescriptorSize[%u]\n", nDesc,
               (u32)sizeof(TSDescriptor));
        TSP_FreeTSInfo(pstParamTS);
        return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
    }
    pstParamTS->u32InputDescriptorNumber = nDesc;
    return ZK_SUCCESS;
}

// Keeps the pools and their counts but zeroes every record, so each one reads as free afterwards.
zkErrCode TSP_ClearTSInfo(TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p]\r\n\n", (void *)pstParamTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    zeroPool(pstParamTS->pInputTS, pstParamTS->u32InputTSNumber);
    zeroPool(pstParamTS->pInputProgram, pstParamTS->u32InputProgramNumber);
    zeroPool(pstParamTS->pInputPID, pstParamTS->u32InputPIDNumber);
    zeroPool(pstParamTS->pInputTable, pstParamTS->u32InputTableNumber);
    zeroPool(pstParamTS->pInputDescriptor, pstParamTS->u32InputDescriptorNumber);
    // The output pools are never allocated (their records only travel to
    // other slots); the two table-like ones are cleared all the same.
    zeroPool(pstParamTS->pOutputTable, pstParamTS->u32OutputTableNumber);
    zeroPool(pstParamTS->pOutputDescriptor, pstParamTS->u32OutputDescriptorNumber);
    return ZK_SUCCESS;
}

// Frees the five input pools only. The memset nulls their pointers and zeroes the counts, so a
// second call only passes null to free.
void TSP_FreeTSInfo(TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr) return;
    free(pstParamTS->pInputTS);
    free(pstParamTS->pInputProgram);
    free(pstParamTS->pInputPID);
    free(pstParamTS->pInputTable);
    free(pstParamTS->pInputDescriptor);
    memset(pstParamTS, 0, sizeof *pstParamTS);
}

// Builds a fresh Checker on each call. Only the first fault found is logged, and it becomes
// ZK_ERR_TSP_TS_ERROR.
zkErrCode TSP_CheckTSInfo(const TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p]\r\n\n", (const void *)pstParamTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    return Checker(*pstParamTS).run() ? ZK_SUCCESS : ZK_ERR_TSP_TS_ERROR;
}

// Returns 0xC0000 for a null output pointer. Otherwise it always writes TSP_INDEX_NONE and returns
// 0, whatever the channel.
u32 TSP_GetOutputTSIndexByTS(u16 u16Channel, u16 *pu16OutTSIndex)
{
    if (pu16OutTSIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "input ERROR\r\n\n");
        return 0xC0000;
    }
    (void)u16Channel;
    // The output TS pool is never allocated: no output TS exists.
    *pu16OutTSIndex = TSP_INDEX_NONE;
    return 0;
}

void TSP_SetStreamIDBeforeGetPIDBitrate(u16 u16Channel)
{
    // Only the two encoder channels have a stream of the logic to measure.
    if (u16Channel > 1) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error,u16Channel[%u]\r\n\n", u16Channel);
        return;
    }
    // Channel 0 selects logic channel 254 and channel 1 selects 255, the same as
    // TSP_LOGIC_CHANNEL_ENC0 + channel.
    const u32 logicChannel = (u32)u16Channel + 254;
    u32 current = 0;
    FPGA_REG_Read(kRegPIDMeterChannel, &current);
    // If the stream is already selected, the write and the wait are skipped, so repeated calls for
    // one channel cost a single read.
    if (current == logicChannel) return;
    FPGA_REG_Write(kRegPIDMeterChannel, logicChannel);
    // The meter needs this long to measure the newly selected stream.
    OS_Sleep(2);
}

// The rate is for whichever stream was last chosen through TSP_SetStreamIDBeforeGetPIDBitrate.
u32 TSP_GetPIDBitRate(u16 u16PID) { return FPGA_GetPIDBitRate(u16PID); }

namespace tsp {

// Only the program, PID and table pools can grow here; the TS and descriptor pools keep their size
// from TSP_InitTSInfo. Each call has growPool's results: false when nothing changed, and old
// record pointers become invalid on success.
bool GrowProgramPool(TSInfo *model, u32 step)
{
    return growPool(model->pInputProgram, model->u32InputProgramNumber, step);
}

bool GrowPIDPool(TSInfo *model, u32 step) { return growPool(model->pInputPID, model->u32InputPIDNumber, step); }

bool GrowTablePool(TSInfo *model, u32 step)
{
    return growPool(model->pInputTable, model->u32InputTableNumber, step);
}

}  // namespace tsp
