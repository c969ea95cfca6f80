// Index lists of the TS model: free entries, chain members, last and
// previous members, look-ups by channel and service, appends and deletes.
//
// None of these takes the TS mutex, except the delete by channel: callers
// that need a consistent view hold it themselves.
#include <string.h>

#include "CommonModules/Log/log.h"
#include "TSProcess/tsp_internal.h"

namespace {

// ---- free entries ----

template <class R>
zkErrCode listUnused(const char *fn, IndexInfoList *list, TSInfo *model, u32 need, R *TSInfo::*pool,
                     u32 TSInfo::*count, bool (*grow)(TSInfo *, u32), u32 step)
{
    // A need above TSP_INDEX_LIST_MAX could not fit in the list, so it is refused before any
    // search or growth.
    if (list == nullptr || model == nullptr || need > TSP_INDEX_LIST_MAX) {
        TSP_LOG_AT(LOG_ERROR, fn, "Input Error:pstIndexList[%p],pstParamTS[%p],u32NeedNum[%u]\r\n\n", (void *)list,
                   (void *)model, need);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // Asking for none succeeds at once, and the list's count is left as the caller had it.
    if (need == 0) return ZK_SUCCESS;
    // Each pass rebuilds the list from entry 0, because a growth may add entries past the old
    // count. The loop ends on success, on a pool without a grow function, or on a failed growth.
    for (;;) {
        list->u16IndexListNum = 0;
        // The pool pointer and count are read again on every pass, so a pass after a growth sees
        // the pool as the grow function left it.
        const R *records = model->*pool;
        for (u32 i = 0; i < model->*count && list->u16IndexListNum < need; ++i)
            if (records[i].u8ValidFlag != 1) list->aru16IndexList[list->u16IndexListNum++] = (u16)i;
        if (list->u16IndexListNum == need) return ZK_SUCCESS;
        // Only the TS pool is given no grow function, so a shortfall there is final and logged at
        // debug level only.
        if (grow == nullptr) {
            TSP_LOG_AT(LOG_DEBUG, fn, "Null TS not enough\r\n\n");
            return ZK_ERR_TSP_RESOURCE_NOT_ENOUGH;
        }
        // The grow function is asked for step more records; after it succeeds, the scan runs
        // again.
        if (!grow(model, step)) {
            TSP_LOG_AT(LOG_ERROR, fn, "realloc() fail\r\n\n");
            return ZK_ERR_TSP_MEMORY_NOT_ENOUGH;
        }
    }
}

// ---- chain walks ----

// Lists the chain from `first`, following `next` while the index is below
// the member pool's count. A list that fills up means a chain too long to
// walk (or a loop); a length other than `count` is 2054 for the caller to
// report in its own words.
template <class Next>
zkErrCode walk(const char *fn, u16 first, u16 count, u32 poolCount, Next next, IndexInfoList *list)
{
    // The count is reset first, so after an error the caller still sees how many members were
    // listed before the walk stopped.
    list->u16IndexListNum = 0;
    // A zero count ends the walk without reading the first field, whatever it holds.
    if (count == 0) return ZK_SUCCESS;
    // The walk stops at the first index at or above poolCount, so the last member's next index
    // must be at least poolCount. Example: with poolCount 100 and the chain 4, 9, then a next of
    // 100 or more, the list is [4,9]. A count of 2 then succeeds, and a count of 3 gives
    // ZK_ERR_TSP_TS_ERROR.
    for (u32 i = first; i < poolCount; i = next(i)) {
        list->aru16IndexList[list->u16IndexListNum++] = (u16)i;
        // A chain that reaches TSP_INDEX_LIST_MAX members is reported as out of range. This bound
        // also ends a walk that runs round a loop.
        if (list->u16IndexListNum >= TSP_INDEX_LIST_MAX) {
            TSP_LOG_AT(LOG_ERROR, fn, "Error:chain has too many members,u16IndexListNum[%u]\r\n\n",
                       list->u16IndexListNum);
            return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
        }
    }
    // A chain that ends before or after count gives ZK_ERR_TSP_TS_ERROR, with the members found
    // still in the list.
    return list->u16IndexListNum == count ? ZK_SUCCESS : ZK_ERR_TSP_TS_ERROR;
}

// These next-index readers capture the model pointer, so walk reads the pool as it is at each
// step.
auto nextProg(const TSInfo *m)
{
    return [m](u32 i) { return (u32)m->pInputProgram[i].u16NextIndex; };
}

auto nextPID(const TSInfo *m)
{
    return [m](u32 i) { return (u32)m->pInputPID[i].u16NextIndex; };
}

// These check only the index against the pool count. Unlike TsOk and its kin, they test neither
// the pool pointer nor the valid flag.
bool tsOk(const TSInfo *m, u16 i) { return m != nullptr && i < m->u32InputTSNumber; }
bool progOk(const TSInfo *m, u16 i) { return m != nullptr && i < m->u32InputProgramNumber; }
bool pidOk(const TSInfo *m, u16 i) { return m != nullptr && i < m->u32InputPIDNumber; }

u16 lastOf(const IndexInfoList &list)
{
    // An empty chain gives TSP_INDEX_NONE, which appendToTS takes to mean that the new record
    // becomes the first member.
    return list.u16IndexListNum == 0 ? TSP_INDEX_NONE : list.aru16IndexList[list.u16IndexListNum - 1];
}

// The member before `member` in `list`: 2054 for an empty list or a member
// not in it, 2055 for the first member.
zkErrCode previousIn(const IndexInfoList &list, u16 member, u16 *prev)
{
    if (list.u16IndexListNum == 0) return ZK_ERR_TSP_TS_ERROR;
    // A match at position 0 gives ZK_ERR_TSP_NOT_EXIST, which the delete functions take as "unlink
    // from the chain's head".
    if (list.aru16IndexList[0] == member) return ZK_ERR_TSP_NOT_EXIST;
    for (u32 i = 1; i < list.u16IndexListNum; ++i) {
        if (list.aru16IndexList[i] == member) {
            *prev = list.aru16IndexList[i - 1];
            return ZK_SUCCESS;
        }
    }
    return ZK_ERR_TSP_TS_ERROR;
}

// The first-member and count fields of the chain a PID of kind `kind`
// belongs to; false when the kind is in no chain or the owner is out of
// range. No call in between may grow a pool while these are held.
bool chainOfPID(TSInfo *m, const Input_TSPID &pid, u16 **first, u16 **count)
{
    // PCR records fall to the default branch, so they report no chain.
    switch (pid.u8PIDType) {
    case PID_TYPE_ESPID:
    case PID_TYPE_PS_ECMPID:
        if (!progOk(m, pid.u16ProgramIndex)) return false;
        {
            Input_TSProgram &p = m->pInputProgram[pid.u16ProgramIndex];
            *first = pid.u8PIDType == PID_TYPE_ESPID ? &p.u16PIDIndex : &p.u16PSECMPIDIndex;
            *count = pid.u8PIDType == PID_TYPE_ESPID ? &p.u16ESNumber : &p.u16PSECMPIDNumber;
        }
        return true;
    case PID_TYPE_EMMPID:
    case PID_TYPE_OTHERPID:
        if (!tsOk(m, pid.u16TSIndex)) return false;
        {
            Input_TSStream &t = m->pInputTS[pid.u16TSIndex];
            *first = pid.u8PIDType == PID_TYPE_EMMPID ? &t.u16EMMPIDIndex : &t.u16OtherPIDIndex;
            *count = pid.u8PIDType == PID_TYPE_EMMPID ? &t.u16EMMPIDNumber : &t.u16OtherPIDNum;
        }
        return true;
    case PID_TYPE_ES_ECMPID:
        // An ES ECM record hangs off its ES record, reached through u16PIDIndex rather than a
        // program or TS.
        if (!pidOk(m, pid.u16PIDIndex)) return false;
        *first = &m->pInputPID[pid.u16PIDIndex].u16ESECMPIDIndex;
        *count = &m->pInputPID[pid.u16PIDIndex].u16ESECMPIDNumber;
        return true;
    default:
        return false;
    }
}

// Appends an initialised record to one of a TS's chains.
template <class LastFn>
zkErrCode appendToTS(const char *fn, const char *lastName, TSInfo *m, u16 ts, u16 rec, u32 recCount, bool recValid,
                     LastFn last, u16 Input_TSStream::*firstField, u16 Input_TSStream::*countField,
                     u16 *lastNextField(TSInfo *, u16))
{
    // Both the TS and the record must already be valid, so callers initialise the record before
    // appending it.
    if (m == nullptr || ts >= m->u32InputTSNumber || rec >= recCount || m->pInputTS[ts].u8ValidFlag != 1 ||
        !recValid) {
        TSP_LOG_AT(LOG_ERROR, fn, "Input Error:pstParamTS[%p],u16InTSIndex[%u],u16Index[%u]\r\n\n", (void *)m, ts,
                   rec);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // A chain longer than this could no longer be listed.
    if (m->pInputTS[ts].*countField >= TSP_MAX_CHAIN_LEN) {
        TSP_LOG_AT(LOG_ERROR, fn, "Error:chain of u16InTSIndex[%u] is full\r\n\n", ts);
        return ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    u16 lastIndex = TSP_INDEX_NONE;
    // The last member comes from a full walk of the chain. A chain whose links disagree with its
    // count therefore refuses the append and passes the walk's error up.
    zkErrCode r = last(ts, m, &lastIndex);
    if (r != ZK_SUCCESS) {
        TSP_LOG_AT(LOG_ERROR, fn, "%s Error:enErrCode[%08X]\r\n\n", lastName, (unsigned)r);
        return r;
    }
    // An empty chain makes the record the first member; otherwise the old last member's next index
    // points at it. The record's own next index is left untouched. It must already end the chain,
    // or later walks will not match the count.
    if (lastIndex == TSP_INDEX_NONE)
        m->pInputTS[ts].*firstField = rec;
    else
        *lastNextField(m, lastIndex) = rec;
    // The count rises only after the link is made. The check against TSP_MAX_CHAIN_LEN above keeps
    // it below that bound.
    m->pInputTS[ts].*countField += 1;
    return ZK_SUCCESS;
}

// These give the address of a record's next field, for appendToTS to set after the last member.
u16 *progNext(TSInfo *m, u16 i) { return &m->pInputProgram[i].u16NextIndex; }
u16 *pidNext(TSInfo *m, u16 i) { return &m->pInputPID[i].u16NextIndex; }

}  // namespace

// ---- free entries ----

zkErrCode TSP_GetUnusedInputTSIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum)
{
    // The TS pool gets no grow function and step 0, so it is never enlarged; a shortfall returns
    // ZK_ERR_TSP_RESOURCE_NOT_ENOUGH.
    return listUnused(__FUNCTION__, pstIndexList, pstParamTS, u32NeedNum, &TSInfo::pInputTS,
                      &TSInfo::u32InputTSNumber, nullptr, 0);
}

zkErrCode TSP_GetUnusedInputProgIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum)
{
    // The program, PID and table pools grow by their own growth step until enough free entries
    // exist or a growth fails.
    return listUnused(__FUNCTION__, pstIndexList, pstParamTS, u32NeedNum, &TSInfo::pInputProgram,
                      &TSInfo::u32InputProgramNumber, tsp::GrowProgramPool, TSP_PROGRAM_GROWTH);
}

zkErrCode TSP_GetUnusedInputPIDIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum)
{
    return listUnused(__FUNCTION__, pstIndexList, pstParamTS, u32NeedNum, &TSInfo::pInputPID,
                      &TSInfo::u32InputPIDNumber, tsp::GrowPIDPool, TSP_PID_GROWTH);
}

zkErrCode TSP_GetUnusedInputTableIndexList(IndexInfoList *pstIndexList, TSInfo *pstParamTS, u32 u32NeedNum)
{
    return listUnused(__FUNCTION__, pstIndexList, pstParamTS, u32NeedNum, &TSInfo::pInputTable,
                      &TSInfo::u32InputTableNumber, tsp::GrowTablePool, TSP_TABLE_GROWTH);
}

// ---- chain members ----

zkErrCode TSP_GetInTSProgIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    // The TS's valid flag is not checked. A TS record zeroed by TSP_DelInputTS has a count of 0
    // and so yields an empty list with success.
    if (pstIndexList == nullptr || !tsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &t = pstParamTS->pInputTS[u16InTSIndex];
    // Programs chain through the program pool, while every PID chain below walks the PID pool with
    // the same next field.
    zkErrCode r = walk(__FUNCTION__, t.u16ProgramIndex, t.u16ProgramNum, pstParamTS->u32InputProgramNumber,
                       nextProg(pstParamTS), pstIndexList);
    // Only a count mismatch is logged here, because walk has already logged an overflow itself.
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:u16InTSIndex[%u],u16IndexListNum[%u] != u16ProgramNum[%u]\r\n\n", u16InTSIndex,
               pstIndexList->u16IndexListNum, t.u16ProgramNum);
    return r;
}

zkErrCode TSP_GetInTSEMMPIDIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !tsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &t = pstParamTS->pInputTS[u16InTSIndex];
    zkErrCode r = walk(__FUNCTION__, t.u16EMMPIDIndex, t.u16EMMPIDNumber, pstParamTS->u32InputPIDNumber,
                       nextPID(pstParamTS), pstIndexList);
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:EMMPID Number Not the same,u16IndexListNum[%u],u16EMMPIDNumber[%u]\r\n\n",
               pstIndexList->u16IndexListNum, t.u16EMMPIDNumber);
    return r;
}

zkErrCode TSP_GetInTSOtherPIDIndexList(u16 u16InTSIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !tsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSStream &t = pstParamTS->pInputTS[u16InTSIndex];
    zkErrCode r = walk(__FUNCTION__, t.u16OtherPIDIndex, t.u16OtherPIDNum, pstParamTS->u32InputPIDNumber,
                       nextPID(pstParamTS), pstIndexList);
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:OtherPID Number Not the same,u16IndexListNum[%u],u16OtherPIDNum[%u]\r\n\n",
               pstIndexList->u16IndexListNum, t.u16OtherPIDNum);
    return r;
}

zkErrCode TSP_GetInProgESPIDIndexList(u16 u16InProgIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !progOk(pstParamTS, u16InProgIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InProgIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    // The ES members start at the program's u16PIDIndex and number u16ESNumber.
    zkErrCode r = walk(__FUNCTION__, p.u16PIDIndex, p.u16ESNumber, pstParamTS->u32InputPIDNumber,
                       nextPID(pstParamTS), pstIndexList);
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:ESPID Number Not the same,u16IndexListNum[%u],u16ESNumber[%u]\r\n\n",
               pstIndexList->u16IndexListNum, p.u16ESNumber);
    return r;
}

zkErrCode TSP_GetInProgPSECMPIDIndexList(u16 u16InProgIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !progOk(pstParamTS, u16InProgIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InProgIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSProgram &p = pstParamTS->pInputProgram[u16InProgIndex];
    zkErrCode r = walk(__FUNCTION__, p.u16PSECMPIDIndex, p.u16PSECMPIDNumber, pstParamTS->u32InputPIDNumber,
                       nextPID(pstParamTS), pstIndexList);
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:PSECMPID Number Not the same,u16IndexListNum[%u],u16PSECMPIDNumber[%u]\r\n\n",
               pstIndexList->u16IndexListNum, p.u16PSECMPIDNumber);
    return r;
}

zkErrCode TSP_GetInPIDESECMPIDIndexList(u16 u16InPIDIndex, const TSInfo *pstParamTS, IndexInfoList *pstIndexList)
{
    if (pstIndexList == nullptr || !pidOk(pstParamTS, u16InPIDIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstIndexList[%p],pstParamTS[%p],u16InPIDIndex[%u]\r\n\n",
               (void *)pstIndexList, (const void *)pstParamTS, u16InPIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSPID &p = pstParamTS->pInputPID[u16InPIDIndex];
    // The ECMs of one ES hang off the ES record itself, so the owner here is a PID index.
    zkErrCode r = walk(__FUNCTION__, p.u16ESECMPIDIndex, p.u16ESECMPIDNumber, pstParamTS->u32InputPIDNumber,
                       nextPID(pstParamTS), pstIndexList);
    if (r == ZK_ERR_TSP_TS_ERROR)
        ZK_LOG(LOG_ERROR, "TSP", "Error:ESECMPID Number Not the same,u16IndexListNum[%u],u16ESECMPIDNumber[%u]\r\n\n",
               pstIndexList->u16IndexListNum, p.u16ESECMPIDNumber);
    return r;
}

// ---- last members ----

#define TSP_LAST_MEMBER(fn, walker, okFn, ownerName)                                                             \
    zkErrCode fn(u16 owner, const TSInfo *pstParamTS, u16 *pu16LastIndex)                                        \
    {                                                                                                            \
        if (pu16LastIndex == nullptr || !okFn(pstParamTS, owner)) {                                              \
            ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],pu16LastIndex[%p]," ownerName "[%u]\r\n\n",     \
                   (const void *)pstParamTS, (void *)pu16LastIndex, owner);                                      \
            return ZK_ERR_TSP_INPUT_PARAM;                                                                       \
        }                                                                                                        \
        IndexInfoList list;                                                                                      \
        zkErrCode r = walker(owner, pstParamTS, &list);                                                          \
        if (r != ZK_SUCCESS) {                                                                                   \
            ZK_LOG(LOG_ERROR, "TSP", #walker " Error:enErrCode[%08X]\r\n\n", (unsigned)r);                       \
            return r;                                                                                            \
        }                                                                                                        \
        *pu16LastIndex = lastOf(list);                                                                           \
        return ZK_SUCCESS;                                                                                       \
    }

// Each generated function checks its owner, lists the whole chain and returns the last member, or
// TSP_INDEX_NONE for an empty chain. Any walk error, such as a count mismatch, is returned
// instead, and *pu16LastIndex is left unset.
TSP_LAST_MEMBER(TSP_GetInTSLastProgIndex, TSP_GetInTSProgIndexList, tsOk, "u16InTSIndex")
TSP_LAST_MEMBER(TSP_GetInTSLastEMMPIDIndex, TSP_GetInTSEMMPIDIndexList, tsOk, "u16InTSIndex")
TSP_LAST_MEMBER(TSP_GetInTSLastOtherPIDIndex, TSP_GetInTSOtherPIDIndexList, tsOk, "u16InTSIndex")
TSP_LAST_MEMBER(TSP_GetInProgLastESPIDIndex, TSP_GetInProgESPIDIndexList, progOk, "u16InProgIndex")
TSP_LAST_MEMBER(TSP_GetInProgLastPSECMPIDIndex, TSP_GetInProgPSECMPIDIndexList, progOk, "u16InProgIndex")
TSP_LAST_MEMBER(TSP_GetInPIDLastESECMPIDIndex, TSP_GetInPIDESECMPIDIndexList, pidOk, "u16InPIDIndex")

#undef TSP_LAST_MEMBER

// ---- look-ups ----

zkErrCode TSP_GetInputTSIndex(u16 u16Channel, const TSInfo *pstParamTS, u16 *pu16InTSIndex)
{
    if (pstParamTS == nullptr || pu16InTSIndex == nullptr) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],pu16InTSIndex[%p]\r\n\n", (const void *)pstParamTS,
               (void *)pu16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // This is a linear scan in index order, so when two valid TS records share a channel, the
    // lower index is returned.
    for (u32 i = 0; i < pstParamTS->u32InputTSNumber; ++i) {
        const Input_TSStream &t = pstParamTS->pInputTS[i];
        if (t.u8ValidFlag == 1 && t.u16ChannelID == u16Channel) {
            *pu16InTSIndex = (u16)i;
            return ZK_SUCCESS;
        }
    }
    // Not finding the channel is not logged; TSP_DelInputTSByChannel takes it as nothing to
    // delete.
    return ZK_ERR_TSP_NOT_EXIST;
}

zkErrCode TSP_GetInputProgIndex(u16 u16InTSIndex, u16 u16ServiceID, const TSInfo *pstParamTS, u16 *pu16InProgIndex)
{
    if (pu16InProgIndex == nullptr || !tsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u],pu16InTSIndex[%p]\r\n\n",
               (const void *)pstParamTS, u16InTSIndex, (void *)pu16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    IndexInfoList list;
    zkErrCode r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    // The first program in chain order with the service ID is returned.
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        if (pstParamTS->pInputProgram[list.aru16IndexList[i]].u16ServiceID == u16ServiceID) {
            *pu16InProgIndex = list.aru16IndexList[i];
            return ZK_SUCCESS;
        }
    }
    ZK_LOG(LOG_DEBUG, "TSP", "Error:ServiceID[%u] not found in u16InTSIndex[%u]\r\n\n", u16ServiceID, u16InTSIndex);
    return ZK_ERR_TSP_NOT_EXIST;
}

zkErrCode TSP_GetVideoPIDIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16PIDIndex)
{
    if (pu16PIDIndex == nullptr || !progOk(pstParamTS, u16InProgIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InProgIndex[%u],pu16PIDIndex[%p]\r\n\n",
               (const void *)pstParamTS, u16InProgIndex, (void *)pu16PIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    IndexInfoList list;
    zkErrCode r = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList Error:enErrCode[%08X]\r\n\n", (unsigned)r);
        return r;
    }
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        // Each ES is typed through TSP_GetPIDType in chain order, and the first video PID wins. A
        // program with no video ES, or no ES at all, gives ZK_ERR_TSP_NOT_EXIST.
        if (TSP_GetPIDType(list.aru16IndexList[i], pstParamTS) == VIDEO_PID) {
            *pu16PIDIndex = list.aru16IndexList[i];
            return ZK_SUCCESS;
        }
    }
    return ZK_ERR_TSP_NOT_EXIST;
}

zkErrCode TSP_GetPrevPIDIndex(u16 u16InPIDIndex, const TSInfo *pstParamTS, u16 *pu16PrevPIDIndex)
{
    if (pu16PrevPIDIndex == nullptr || !pidOk(pstParamTS, u16InPIDIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InPIDIndex[%u],pu16PrevPIDIndex[%p]\r\n\n",
               (const void *)pstParamTS, u16InPIDIndex, (void *)pu16PrevPIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const Input_TSPID &pid = pstParamTS->pInputPID[u16InPIDIndex];
    IndexInfoList list;
    zkErrCode r;
    // Each kind lists the chain it belongs to, found from the owner fields of the PID record
    // itself, and previousIn then finds its neighbour.
    switch (pid.u8PIDType) {
    case PID_TYPE_PCRPID:
        // The PCR record hangs off its program, in no chain.
        return ZK_ERR_TSP_NOT_EXIST;
    case PID_TYPE_ESPID:
        r = TSP_GetInProgESPIDIndexList(pid.u16ProgramIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgESPIDIndexList Error:u16InProgIndex[%u],enErrCode[%08X]\r\n\n",
                   pid.u16ProgramIndex, (unsigned)r);
            return r;
        }
        break;
    case PID_TYPE_EMMPID:
        r = TSP_GetInTSEMMPIDIndexList(pid.u16TSIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSEMMPIDIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n",
                   pid.u16TSIndex, (unsigned)r);
            return r;
        }
        break;
    case PID_TYPE_PS_ECMPID:
        r = TSP_GetInProgPSECMPIDIndexList(pid.u16ProgramIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInProgPSECMPIDIndexList Error:u16InProgIndex[%u],enErrCode[%08X]\r\n\n",
                   pid.u16ProgramIndex, (unsigned)r);
            return r;
        }
        break;
    case PID_TYPE_ES_ECMPID:
        r = TSP_GetInPIDESECMPIDIndexList(pid.u16PIDIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInPIDESECMPIDIndexList Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n\n",
                   pid.u16PIDIndex, (unsigned)r);
            return r;
        }
        break;
    case PID_TYPE_OTHERPID:
        r = TSP_GetInTSOtherPIDIndexList(pid.u16TSIndex, pstParamTS, &list);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSOtherPIDIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n",
                   pid.u16TSIndex, (unsigned)r);
            return r;
        }
        break;
    default:
        ZK_LOG(LOG_ERROR, "TSP", "Error,unknown pid type:u16InPIDIndex[%u],u8PIDType[%u]\r\n\n", u16InPIDIndex,
               pid.u8PIDType);
        // An unknown type gives ZK_ERR_TSP_TS_ERROR, the same code as a PID missing from its
        // chain.
        return ZK_ERR_TSP_TS_ERROR;
    }
    // ZK_ERR_TSP_NOT_EXIST here means the PID heads its chain. ZK_ERR_TSP_TS_ERROR means the chain
    // is empty or does not contain the PID.
    return previousIn(list, u16InPIDIndex, pu16PrevPIDIndex);
}

zkErrCode TSP_GetPrevProgIndex(u16 u16InProgIndex, const TSInfo *pstParamTS, u16 *pu16PrevProgIndex)
{
    if (pu16PrevProgIndex == nullptr || !progOk(pstParamTS, u16InProgIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InProgIndex[%u],pu16PrevProgIndex[%p]\r\n\n",
               (const void *)pstParamTS, u16InProgIndex, (void *)pu16PrevProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    // progOk does not check the owner TS taken from the record; the range check in
    // TSP_GetInTSProgIndexList catches a bad value.
    const u16 ts = pstParamTS->pInputProgram[u16InProgIndex].u16TSIndex;
    IndexInfoList list;
    zkErrCode r = TSP_GetInTSProgIndexList(ts, pstParamTS, &list);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n", ts,
               (unsigned)r);
        return r;
    }
    return previousIn(list, u16InProgIndex, pu16PrevProgIndex);
}

// ---- appends ----

zkErrCode TSP_AddProgToInputTS(u16 u16InTSIndex, u16 u16ProgIndex, TSInfo *pstParamTS)
{
    // The record's validity is worked out here because appendToTS takes it as a flag. With a null
    // model, valid is false and the record count 0, so the append is refused.
    const bool valid = progOk(pstParamTS, u16ProgIndex) && pstParamTS->pInputProgram[u16ProgIndex].u8ValidFlag == 1;
    return appendToTS(__FUNCTION__, "TSP_GetInTSLastProgIndex", pstParamTS, u16InTSIndex, u16ProgIndex,
                      pstParamTS != nullptr ? pstParamTS->u32InputProgramNumber : 0, valid, TSP_GetInTSLastProgIndex,
                      &Input_TSStream::u16ProgramIndex, &Input_TSStream::u16ProgramNum, progNext);
}

zkErrCode TSP_AddEMMPIDToInputTS(u16 u16InTSIndex, u16 u16EMMPIDIndex, TSInfo *pstParamTS)
{
    const bool valid = pidOk(pstParamTS, u16EMMPIDIndex) && pstParamTS->pInputPID[u16EMMPIDIndex].u8ValidFlag == 1;
    return appendToTS(__FUNCTION__, "TSP_GetInTSLastEMMPIDIndex", pstParamTS, u16InTSIndex, u16EMMPIDIndex,
                      pstParamTS != nullptr ? pstParamTS->u32InputPIDNumber : 0, valid, TSP_GetInTSLastEMMPIDIndex,
                      &Input_TSStream::u16EMMPIDIndex, &Input_TSStream::u16EMMPIDNumber, pidNext);
}

zkErrCode TSP_AddOhterPIDToInputTS(u16 u16InTSIndex, u16 u16OtherPIDIndex, TSInfo *pstParamTS)
{
    const bool valid =
        pidOk(pstParamTS, u16OtherPIDIndex) && pstParamTS->pInputPID[u16OtherPIDIndex].u8ValidFlag == 1;
    return appendToTS(__FUNCTION__, "TSP_GetInTSLastOtherPIDIndex", pstParamTS, u16InTSIndex, u16OtherPIDIndex,
                      pstParamTS != nullptr ? pstParamTS->u32InputPIDNumber : 0, valid, TSP_GetInTSLastOtherPIDIndex,
                      &Input_TSStream::u16OtherPIDIndex, &Input_TSStream::u16OtherPIDNum, pidNext);
}

// ---- deletes ----

zkErrCode TSP_DelInputPID(u16 u16InPIDIndex, TSInfo *pstParamTS)
{
    // The record's own type decides which owner field and chain it is unlinked from.
    if (!pidOk(pstParamTS, u16InPIDIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InPIDIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InPIDIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    const u8 kind = pstParamTS->pInputPID[u16InPIDIndex].u8PIDType;
    switch (kind) {
    case PID_TYPE_PCRPID: {
        const u16 prog = pstParamTS->pInputPID[u16InPIDIndex].u16ProgramIndex;
        // Only the program that points at this record loses its PCR.
        if (progOk(pstParamTS, prog) && pstParamTS->pInputProgram[prog].u16PCRIndex == u16InPIDIndex) {
            // Both the program's PCR index and its PCR PID are set to TSP_INDEX_NONE. A program
            // pointing at a different PCR record keeps it.
            pstParamTS->pInputProgram[prog].u16PCRIndex = TSP_INDEX_NONE;
            pstParamTS->pInputProgram[prog].u16PCRPID = TSP_INDEX_NONE;
        }
        break;
    }
    case PID_TYPE_ESPID:
    case PID_TYPE_EMMPID:
    case PID_TYPE_PS_ECMPID:
    case PID_TYPE_ES_ECMPID:
    case PID_TYPE_OTHERPID: {
        // An ES's own ECM records are deleted first, each through this function, so they leave the
        // ES's ECM chain while the ES still holds its count. The list is taken before the deletes,
        // and each member is the head when its turn comes.
        if (kind == PID_TYPE_ESPID) {
            IndexInfoList ecm;
            zkErrCode r = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, pstParamTS, &ecm);
            if (r != ZK_SUCCESS) {
                ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInPIDESECMPIDIndexList Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n\n",
                       u16InPIDIndex, (unsigned)r);
                return r;
            }
            for (u32 i = 0; i < ecm.u16IndexListNum; ++i) {
                r = TSP_DelInputPID(ecm.aru16IndexList[i], pstParamTS);
                if (r != ZK_SUCCESS) {
                    ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputPID Error:u16InPIDIndex[%u],ESECMPID[%u][%u],enErrCode[%08X]\r\n\n",
                           u16InPIDIndex, i, ecm.aru16IndexList[i], (unsigned)r);
                    return r;
                }
            }
        }
        u16 prev = TSP_INDEX_NONE;
        // ZK_ERR_TSP_NOT_EXIST means the PID heads its chain, so the chain's first field is moved
        // instead of a neighbour's link.
        zkErrCode r = TSP_GetPrevPIDIndex(u16InPIDIndex, pstParamTS, &prev);
        if (r != ZK_SUCCESS && r != ZK_ERR_TSP_NOT_EXIST) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_GetPrevPIDIndex Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n\n", u16InPIDIndex,
                   (unsigned)r);
            return r;
        }
        u16 *first = nullptr;
        u16 *count = nullptr;
        // A PID whose owner is out of range or whose type is in no chain cannot be unlinked. It is
        // left as it is, with ZK_ERR_TSP_TS_ERROR.
        if (!chainOfPID(pstParamTS, pstParamTS->pInputPID[u16InPIDIndex], &first, &count)) return ZK_ERR_TSP_TS_ERROR;
        const u16 next = pstParamTS->pInputPID[u16InPIDIndex].u16NextIndex;
        // Example: in the chain 5, 8, 12, deleting 8 sets 5's next to 12, while deleting 5 sets
        // the first field to 8. The count drops by one either way.
        if (r == ZK_SUCCESS)
            pstParamTS->pInputPID[prev].u16NextIndex = next;
        else
            *first = next;
        *count -= 1;
        break;
    }
    default:
        ZK_LOG(LOG_ERROR, "TSP", "Error,unknown pid type:u16InPIDIndex[%u],u8PIDType[%u]\r\n\n", u16InPIDIndex, kind);
        return ZK_ERR_TSP_TS_ERROR;
    }
    // The record is zeroed last, so its valid flag becomes 0 and listUnused will hand it out
    // again.
    memset(&pstParamTS->pInputPID[u16InPIDIndex], 0, sizeof(Input_TSPID));
    return ZK_SUCCESS;
}

zkErrCode TSP_DelInputProg(u16 u16InProgIndex, TSInfo *pstParamTS)
{
    // The program must be valid and owned by an in-range TS, since its TS's chain is edited at the
    // end.
    if (!progOk(pstParamTS, u16InProgIndex) || pstParamTS->pInputProgram[u16InProgIndex].u8ValidFlag != 1 ||
        !tsOk(pstParamTS, pstParamTS->pInputProgram[u16InProgIndex].u16TSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InProgIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    Dest none;
    memset(&none, 0, sizeof none);
    // An all-zero Dest is applied through TSP_ProcessProgDest before any record is removed, so a
    // failure there leaves the program and its PIDs untouched.
    zkErrCode r = TSP_ProcessProgDest(u16InProgIndex, &none, pstParamTS);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_ProcessProgDest Error:u16InProgIndex[%u],enErrCode[%08X]\r\n\n", u16InProgIndex,
               (unsigned)r);
        return r;
    }
    const u16 pcr = pstParamTS->pInputProgram[u16InProgIndex].u16PCRIndex;
    // Only a PCR index below the PID count is deleted; any other value means there is no PCR
    // record to remove.
    if (pcr < pstParamTS->u32InputPIDNumber) {
        r = TSP_DelInputPID(pcr, pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputPCRPID Error:u16Index[%u],enErrCode[%08X]\r\n\n", pcr, (unsigned)r);
            return r;
        }
    }
    IndexInfoList list;
    // Each ES delete also deletes that ES's ECMs. An error part-way leaves the earlier ES records
    // deleted and the program still valid.
    r = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_DelInputPID(list.aru16IndexList[i], pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputPID Error:u16InProgIndex[%u],ES[%u][%u],enErrCode[%08X]\r\n\n",
                   u16InProgIndex, i, list.aru16IndexList[i], (unsigned)r);
            return r;
        }
    }
    // The list is reused: the PS ECM chain is walked only after the ES deletes are done.
    r = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_DelInputPID(list.aru16IndexList[i], pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputPID Error:u16InProgIndex[%u],PSECM[%u][%u],enErrCode[%08X]\r\n\n",
                   u16InProgIndex, i, list.aru16IndexList[i], (unsigned)r);
            return r;
        }
    }
    u16 prev = TSP_INDEX_NONE;
    // The program is unlinked from its TS's chain the same way a PID is unlinked from its chain,
    // then the record is zeroed to free it.
    r = TSP_GetPrevProgIndex(u16InProgIndex, pstParamTS, &prev);
    if (r != ZK_SUCCESS && r != ZK_ERR_TSP_NOT_EXIST) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetPrevProgIndex Error:u16InProgIndex[%u],enErrCode[%08X]\r\n\n", u16InProgIndex,
               (unsigned)r);
        return r;
    }
    Input_TSStream &ts = pstParamTS->pInputTS[pstParamTS->pInputProgram[u16InProgIndex].u16TSIndex];
    const u16 next = pstParamTS->pInputProgram[u16InProgIndex].u16NextIndex;
    if (r == ZK_SUCCESS)
        pstParamTS->pInputProgram[prev].u16NextIndex = next;
    else
        ts.u16ProgramIndex = next;
    ts.u16ProgramNum -= 1;
    memset(&pstParamTS->pInputProgram[u16InProgIndex], 0, sizeof(Input_TSProgram));
    return ZK_SUCCESS;
}

zkErrCode TSP_DelInputTS(u16 u16InTSIndex, TSInfo *pstParamTS)
{
    // Only the index range is checked, not the valid flag, so an unused index goes through the
    // full sequence below.
    if (!tsOk(pstParamTS, u16InTSIndex)) {
        ZK_LOG(LOG_ERROR, "TSP", "Input Error:pstParamTS[%p],u16InTSIndex[%u]\r\n\n", (void *)pstParamTS,
               u16InTSIndex);
        return ZK_ERR_TSP_INPUT_PARAM;
    }
    Dest none;
    memset(&none, 0, sizeof none);
    // An all-zero Dest is applied to the TS before anything is removed; its failure leaves the TS
    // and all its members in place.
    zkErrCode r = TSP_ProcessTSDest(u16InTSIndex, &none, pstParamTS);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_ProcessTSDest Error:u16InTSIndex[%u],enErrCode[%08X]\r\n\n", u16InTSIndex,
               (unsigned)r);
        return r;
    }
    IndexInfoList list;
    // Every program delete removes the chain's head, matching the list order. The TS's EMM and
    // other PIDs are removed after its programs.
    r = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_DelInputProg(list.aru16IndexList[i], pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP",
                   "TSP_DelInputProg Error:u16InTSIndex[%u],ProgNum[%u],Prog[%u][%u],enErrCode[%08X]\r\n\n",
                   u16InTSIndex, list.u16IndexListNum, i, list.aru16IndexList[i], (unsigned)r);
            return r;
        }
    }
    r = TSP_GetInTSEMMPIDIndexList(u16InTSIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_DelInputPID(list.aru16IndexList[i], pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputEMM Error:u16InTSIndex[%u],EMMNum[%u],EMM[%u][%u],enErrCode[%08X]\r\n\n",
                   u16InTSIndex, list.u16IndexListNum, i, list.aru16IndexList[i], (unsigned)r);
            return r;
        }
    }
    r = TSP_GetInTSOtherPIDIndexList(u16InTSIndex, pstParamTS, &list);
    if (r != ZK_SUCCESS) return r;
    for (u32 i = 0; i < list.u16IndexListNum; ++i) {
        r = TSP_DelInputPID(list.aru16IndexList[i], pstParamTS);
        if (r != ZK_SUCCESS) {
            ZK_LOG(LOG_ERROR, "TSP",
                   "TSP_DelInputOtherPID Error:u16InTSIndex[%u],OtherPIDNum[%u],OtherPID[%u][%u],enErrCode[%08X]\r\n\n",
                   u16InTSIndex, list.u16IndexListNum, i, list.aru16IndexList[i], (unsigned)r);
            return r;
        }
    }
    // The TS record is cleared only after all its members are gone. An error earlier returns with
    // the TS still valid and part of its members removed.
    memset(&pstParamTS->pInputTS[u16InTSIndex], 0, sizeof(Input_TSStream));
    return ZK_SUCCESS;
}

zkErrCode TSP_DelInputTSByChannel(u16 u16Channel)
{
    TSInfo *model = TSP_GetTSParamHandle();
    // The TS mutex is held from the look-up through the store, until the function returns.
    tsp::Lock lock;
    u16 ts = TSP_INDEX_NONE;
    zkErrCode r = TSP_GetInputTSIndex(u16Channel, model, &ts);
    // A channel with no TS counts as already deleted, so success is returned without storing.
    if (r == ZK_ERR_TSP_NOT_EXIST) return ZK_SUCCESS;
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_GetInputTSIndex Error,u16Channel[%u],enErrCode[%08X]\r\n\n", u16Channel,
               (unsigned)r);
        return r;
    }
    r = TSP_DelInputTS(ts, model);
    if (r != ZK_SUCCESS) {
        ZK_LOG(LOG_ERROR, "TSP", "TSP_DelInputTS Error,u16Channel[%u],u16InTSIndex[%u],enErrCode[%08X]\r\n\n",
               u16Channel, ts, (unsigned)r);
        return r;
    }
    // The configuration is stored only after a whole delete. A store error is logged and returned,
    // but the model change stays in memory.
    r = TSP_StoreTSConfiguration();
    if (r != ZK_SUCCESS) ZK_LOG(LOG_ERROR, "TSP", "TSP_StoreTSConfiguration Error,enErrCode[%08X]\r\n\n", (unsigned)r);
    return r;
}
