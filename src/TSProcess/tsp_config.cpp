// The TS configuration file "/zelkor_data/TS.config": a 256-byte header
// with the five pool counts, the five pools record by record, and a CRC-32
// stored most significant byte first, so that the CRC of the whole file is
// 0. Also the clear of the whole configuration and the factory default.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "Comm/IPComm/IPComm.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/common.h"
#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "Params/params_backup.h"
#include "TSProcess/tsp_internal.h"

namespace {

constexpr u8 kReadTries = 2;
constexpr u64 kRetryPauseMs = 100;

// Stores copy the model under the TS mutex and write the file outside it.
// Each copy takes a number; a copy older than one already written (or than
// a factory default's deletion of the file) is dropped, so that a slow
// writer can never put an older model back.
std::mutex s_writeMutex;
u64 s_copySeq = 0;     // under the TS mutex
u64 s_writtenSeq = 0;  // under s_writeMutex

struct FreeDeleter {
    void operator()(u8 *p) const { free(p); }
};
typedef std::unique_ptr<u8, FreeDeleter> Buffer;

u64 fileSize(u64 nTS, u64 nProg, u64 nPID, u64 nTable, u64 nDesc)
{
    return 260ull + sizeof(Input_TSStream) * nTS + sizeof(Input_TSProgram) * nProg + sizeof(Input_TSPID) * nPID +
           sizeof(TSTable) * nTable + sizeof(TSDescriptor) * nDesc;
}

void logSizes(const char *fn, u32 nTS, u32 nProg, u32 nPID, u32 nTable, u32 nDesc, u64 total)
{
    TSP_LOG_AT(LOG_DEBUG, fn, "TSNum[%u],ProgNum[%u],PIDNum[%u],TableNum[%u],DescNum[%u]\n", nTS, nProg, nPID, nTable,
               nDesc);
    TSP_LOG_AT(LOG_DEBUG, fn, "TSSize[%u],ProgSize[%u],PIDSize[%u],TableSize[%u],DescSize[%u]\n",
               (u32)sizeof(Input_TSStream), (u32)sizeof(Input_TSProgram), (u32)sizeof(Input_TSPID),
               (u32)sizeof(TSTable), (u32)sizeof(TSDescriptor));
    TSP_LOG_AT(LOG_DEBUG, fn, "u32TotalSize[%u]\n", (u32)total);
}

// The whole file image of a model, CRC excluded (the last 4 bytes stay 0).
bool serialise(const TSInfo &m, u8 *out, size_t size)
{
    zk::ByteWriter w(out, size);
    TSIndex header;
    memset(&header, 0, sizeof header);
    header.u32TSNumber = m.u32InputTSNumber;
    header.u32ProgramNumber = m.u32InputProgramNumber;
    header.u32PIDNumber = m.u32InputPIDNumber;
    header.u32TableNumber = m.u32InputTableNumber;
    header.u32DescriptorNumber = m.u32InputDescriptorNumber;
    bool ok = tsp::PutTSIndex(w, header);
    for (u32 i = 0; ok && i < m.u32InputTSNumber; ++i) ok = tsp::PutInputTS(w, m.pInputTS[i]);
    for (u32 i = 0; ok && i < m.u32InputProgramNumber; ++i) ok = tsp::PutInputProgram(w, m.pInputProgram[i]);
    for (u32 i = 0; ok && i < m.u32InputPIDNumber; ++i) ok = tsp::PutInputPID(w, m.pInputPID[i]);
    for (u32 i = 0; ok && i < m.u32InputTableNumber; ++i) ok = tsp::PutTable(w, m.pInputTable[i]);
    for (u32 i = 0; ok && i < m.u32InputDescriptorNumber; ++i) ok = tsp::PutDescriptor(w, m.pInputDescriptor[i]);
    return ok && w.pos() + 4 == size;
}

// Fills pools already allocated with the header's counts from a file image.
bool deserialise(const u8 *in, size_t size, TSInfo &m)
{
    zk::ByteReader r(in, size);
    bool ok = r.seek(TSP_CONFIG_HEADER_SIZE);
    for (u32 i = 0; ok && i < m.u32InputTSNumber; ++i) ok = tsp::GetInputTS(r, m.pInputTS[i]);
    for (u32 i = 0; ok && i < m.u32InputProgramNumber; ++i) ok = tsp::GetInputProgram(r, m.pInputProgram[i]);
    for (u32 i = 0; ok && i < m.u32InputPIDNumber; ++i) ok = tsp::GetInputPID(r, m.pInputPID[i]);
    for (u32 i = 0; ok && i < m.u32InputTableNumber; ++i) ok = tsp::GetTable(r, m.pInputTable[i]);
    for (u32 i = 0; ok && i < m.u32InputDescriptorNumber; ++i) ok = tsp::GetDescriptor(r, m.pInputDescriptor[i]);
    return ok && r.remaining() == 4;
}

// Counts a stored header may hold: the four streams of the card must exist
// (the alert streams sit at fixed indexes 2 and 3), and no pool may reach
// 0xFFFF records (that index means "none").
bool countsUsable(const TSIndex &h)
{
    const u32 counts[] = {h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber,
                          h.u32DescriptorNumber};
    if (h.u32TSNumber < TSP_INPUT_TS_NUM) return false;
    for (u32 c : counts)
        if (c > TSP_MAX_POOL_NUM) return false;
    return true;
}

// Reads and checks the file into a fresh model; false leaves `m` freed.
bool loadFile(TSInfo &m)
{
    const char *fn = "TSP_RestoreTSConfiguration";
    u8 head[TSP_CONFIG_HEADER_SIZE];
    zkErrCode r = ZK_ERR_FAILURE;
    u8 tries = 0;
    while (tries < kReadTries) {
        ++tries;
        // A file shorter than the header leaves the rest of it zero.
        memset(head, 0, sizeof head);
        r = PARAMS_ReadFile(TS_CONFIG_FILE, head, sizeof head);
        if (r == ZK_SUCCESS || r == ZK_ERR_FILE_NOT_EXISTING) break;
        TSP_LOG_AT(LOG_DEBUG, fn, "PARAMS_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\n", tries, (unsigned)r);
        OS_SleepMs(kRetryPauseMs);
    }
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_DEBUG, fn, "u8TryTimes[%u],enErrCode[%08X]\n", tries, (unsigned)r);
        return false;
    }
    TSIndex h;
    zk::ByteReader hr(head, sizeof head);
    tsp::GetTSIndex(hr, h);
    const u64 total = fileSize(h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber,
                               h.u32DescriptorNumber);
    logSizes(fn, h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber, h.u32DescriptorNumber, total);
    if (!countsUsable(h) || total > 0xFFFFFFFFull) {
        TSP_LOG_AT(LOG_ERROR, fn, "unusable counts,TSNum[%u],ProgNum[%u],PIDNum[%u],TableNum[%u],DescNum[%u]\n",
                   h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber, h.u32DescriptorNumber);
        return false;
    }
    // The size is checked against the file before anything that large is
    // allocated.
    Buffer buffer;
    bool read = false;
    for (tries = 1; tries <= kReadTries && !read; ++tries) {
        if (PARAMS_VerifyTSConfigFiles(TS_CONFIG_FILE, (u32)total) != ZK_SUCCESS) {
            OS_SleepMs(kRetryPauseMs);
            continue;
        }
        if (!buffer) {
            buffer.reset(static_cast<u8 *>(calloc((size_t)total, 1)));
            if (!buffer) {
                TSP_LOG_AT(LOG_ERROR, fn, "calloc for u32TotalSize[%u] fail\n", (u32)total);
                return false;
            }
        }
        r = PARAMS_ReadFile(TS_CONFIG_FILE, buffer.get(), (u32)total);
        if (r != ZK_SUCCESS) {
            TSP_LOG_AT(LOG_DEBUG, fn, "PARAMS_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\n", tries, (unsigned)r);
            OS_SleepMs(kRetryPauseMs);
            continue;
        }
        if (Common_CRCCalculate(buffer.get(), (u32)total, 0) != 0) {
            TSP_LOG_AT(LOG_ERROR, fn, "CRC error,u8TryTimes[%u]\n", tries);
            continue;
        }
        read = true;
        TSP_LOG_AT(LOG_DEBUG, fn, "u8TryTimes[%u]\n", tries);
    }
    if (!read) return false;

    const TSInfoInitNum counts = {h.u32TSNumber, h.u32ProgramNumber, h.u32PIDNumber, h.u32TableNumber,
                                  h.u32DescriptorNumber};
    r = TSP_InitTSInfo(&m, &counts);
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TSP_InitTSInfo error,enErrCode[%08X]\n", (unsigned)r);
        return false;
    }
    // A pool asked for with 0 records comes back with its default size; the
    // file holds none of them, which leaves them free.
    TSInfo fromFile = m;
    fromFile.u32InputTSNumber = h.u32TSNumber;
    fromFile.u32InputProgramNumber = h.u32ProgramNumber;
    fromFile.u32InputPIDNumber = h.u32PIDNumber;
    fromFile.u32InputTableNumber = h.u32TableNumber;
    fromFile.u32InputDescriptorNumber = h.u32DescriptorNumber;
    if (!deserialise(buffer.get(), (size_t)total, fromFile) || TSP_CheckTSInfo(&m) != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TS configuration content error\n");
        TSP_FreeTSInfo(&m);
        return false;
    }
    return true;
}

// Builds the model from the parameters with default pool sizes.
zkErrCode rebuild(TSInfo &m)
{
    const char *fn = "TSP_RestoreTSConfiguration";
    TSP_FreeTSInfo(&m);
    const TSInfoInitNum defaults = {0, 0, 0, 0, 0};
    zkErrCode r = TSP_InitTSInfo(&m, &defaults);
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TSP_InitTSInfo error,enErrCode[%08X]\n", (unsigned)r);
        memset(&m, 0, sizeof m);
        return r;
    }
    r = TSP_ConstructInputTS();
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "TSP_ConstructInputTS Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    r = TSP_StoreTSConfiguration();
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "TSP_StoreTSConfiguration error,enErrCode[%08X]\n", (unsigned)r);
    return r;
}

// Deletes the file; copies taken before it are never written afterwards.
void deleteFile()
{
    std::lock_guard<std::mutex> lock(s_writeMutex);
    s_writtenSeq = ++s_copySeq;
    ZK_ShellF("rm %s", TS_CONFIG_FILE);
    OS_SleepMs(kRetryPauseMs);
    for (int i = 0; i < 3; ++i) {
        if (i != 0) OS_SleepMs(kRetryPauseMs);
        ZK_Shell("sync");
    }
}

// The model rebuilt from the parameters, its routing gone, and the logic's
// flags and input look-up table rewritten to match; the result of the table
// rewrite. Under the TS mutex.
zkErrCode resetModel(const char *fn, TSInfo *m)
{
    TSP_ClearTSInfo(m);
    TSP_ResetDestState();
    zkErrCode r = TSP_SetBypassAndMUXFlag(m);
    if (r != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "TSP_SetBypassAndMUXFlag Error:enErrCode[%08X]\n", (unsigned)r);
    zkErrCode lut = TSP_SetInputLUT(m);
    if (lut != ZK_SUCCESS) TSP_LOG_AT(LOG_ERROR, fn, "TSP_SetInputLUT Error:enErrCode[%08X]\n", (unsigned)lut);
    TSP_ConstructInputTS();
    return lut;
}

void sendClear(const u8 (&slots)[4], bool factory)
{
    for (u8 slot : slots) {
        if (!TSP_IsLegalSlot(slot)) continue;
        zkErrCode r = IPComm_SendCmd2Slot(slot, IPCOMM_SEND_CLEAR_INPUT_TS);
        if (r == ZK_SUCCESS) continue;
        if (factory)
            ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendCmd2Slot error u8DestSlot[%u]\n", slot);
        else
            ZK_LOG(LOG_ERROR, "TSP", "IPComm_SendCmd2Slot error,enErrCode[%u],u8DestSlot[%u]\n", (unsigned)r, slot);
    }
}

}  // namespace

u32 TSP_ParseTSIndex(const TSIndex *index)
{
    if (index == nullptr) return 0;
    const u64 size = fileSize(index->u32TSNumber, index->u32ProgramNumber, index->u32PIDNumber, index->u32TableNumber,
                              index->u32DescriptorNumber);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
}

zkErrCode TSP_StoreTSConfiguration() { return (zkErrCode)Parameter_StoreFile(PARAM_STORE_TS_CONFIG); }

zkErrCode TSP_WriteTSConfiguration()
{
    ZK_LOG(LOG_DEBUG, "TSP", "TSP_StoreTSConfiguration\n");
    Buffer buffer;
    u64 total = 0;
    u64 seq = 0;
    {
        tsp::Lock lock;
        const TSInfo &m = *TSP_GetTSParamHandle();
        total = fileSize(m.u32InputTSNumber, m.u32InputProgramNumber, m.u32InputPIDNumber, m.u32InputTableNumber,
                         m.u32InputDescriptorNumber);
        logSizes(__FUNCTION__, m.u32InputTSNumber, m.u32InputProgramNumber, m.u32InputPIDNumber,
                 m.u32InputTableNumber, m.u32InputDescriptorNumber, total);
        if (m.pInputTS == nullptr || total > 0xFFFFFFFFull) {
            ZK_LOG(LOG_ERROR, "TSP", "Input Param Is NULL\n");
            return ZK_ERR_PARAMS;
        }
        buffer.reset(static_cast<u8 *>(calloc((size_t)total, 1)));
        if (!buffer) {
            ZK_LOG(LOG_ERROR, "TSP", "calloc for u32TotalSize[%u] fail\n", (u32)total);
            return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
        }
        if (!serialise(m, buffer.get(), (size_t)total)) {
            ZK_LOG(LOG_ERROR, "TSP", "TS configuration image error,u32TotalSize[%u]\n", (u32)total);
            return ZK_ERR_FAILURE;
        }
        seq = ++s_copySeq;
    }
    const u32 crc = Common_CRCCalculate(buffer.get(), (u32)total - 4, 0);
    zk::ByteWriter tail(buffer.get() + total - 4, 4);
    tail.be32(crc);

    std::lock_guard<std::mutex> lock(s_writeMutex);
    // A newer copy is already in the file (or the file was deleted after
    // this copy was taken): this one is stale.
    if (seq <= s_writtenSeq) return ZK_SUCCESS;
    zkErrCode r = PARAMS_WriteFile(TS_CONFIG_FILE, buffer.get(), (u32)total);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "PARAMS_WriteFile error,enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    s_writtenSeq = seq;
    return ZK_SUCCESS;
}

zkErrCode TSP_RestoreTSConfiguration()
{
    TSInfo *m = TSP_GetTSParamHandle();
    tsp::Lock lock;
    TSP_FreeTSInfo(m);
    TSP_InitTempTSInfo();
    ZK_LOG(LOG_DEBUG, "TSP", "TSP_RestoreTSConfiguration\n");
    if (!loadFile(*m)) return rebuild(*m);

    zkErrCode r = TSP_MuxOutputBypassSI(m);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_MuxOutputAllSI Error:enErrCode[%08X]\n", (unsigned)r);
        return r;
    }
    r = TSP_StoreTSConfiguration();
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_StoreTSConfiguration error,enErrCode[%08X]\n", (unsigned)r);
    return r;
}

zkErrCode TSP_DefaultTSInfo()
{
    tsp::Lock lock;
    deleteFile();
    ZK_LOG(LOG_DEBUG, "TSP", "Delete TS config file!\n");
    u8 slots[4];
    TSP_GetDestSlotRecord(slots);
    sendClear(slots, true);
    // The model in memory goes back to what the next start-up will build,
    // so that no later store writes the old routing back.
    resetModel(__FUNCTION__, TSP_GetTSParamHandle());
    return ZK_SUCCESS;
}

zkErrCode TSP_ClearTSConfiguration(TSInfo *pstParamTS)
{
    if (pstParamTS == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p]\n", (void *)pstParamTS);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    ZK_LOG(LOG_DEBUG, "TSP", "************Clear all TS Configuration************\n");
    u8 slots[4];
    zkErrCode result = ZK_SUCCESS;
    {
        tsp::Lock lock;
        TSP_GetDestSlotRecord(slots);
        const zkErrCode lut = resetModel(__FUNCTION__, pstParamTS);
        // The model is rebuilt and stored even when the table rewrite
        // failed: a half-cleared model must never stay behind.
        zkErrCode stored = TSP_StoreTSConfiguration();
        if (stored != ZK_SUCCESS)
            ZK_LOG(LOG_ERROR, "TSP", "TSP_StoreTSConfiguration Error:enErrCode[%08X]\n", (unsigned)stored);
        result = lut != ZK_SUCCESS ? lut : stored;
        TSP_SetClearTSFlag(0, 1);
        TSP_SetClearTSFlag(1, 1);
    }
    // The boards that took streams before the clear drop them.
    sendClear(slots, false);
    return result;
}
