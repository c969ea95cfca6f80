// The TS model's pools and index lists: allocation and growth, free-entry
// searches, chain walks, previous and last members, look-ups, appends,
// deletes, and the check of the model's invariants.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Driver/logic_access.h"
#include "tsp_test_support.h"

namespace {

using tsptest::Model;

// A model of its own, freed at the end of the test.
struct LocalModel {
    // Zero-initialised so that every pointer and count starts empty before TSP_InitTSInfo fills
    // them in.
    TSInfo m{};
    // All-zero counts ask for the default pool sizes. The first pool test checks these: 4 streams,
    // 50 programs, 100 PIDs, 50 tables and 50 descriptors.
    explicit LocalModel(TSInfoInitNum counts = {0, 0, 0, 0, 0}) { EXPECT_EQ(TSP_InitTSInfo(&m, &counts), 0u); }
    // Frees the pools even when an assertion ends the test early, so no model outlives its test.
    ~LocalModel() { TSP_FreeTSInfo(&m); }
    // Gives field access through the wrapper. Calls that need the raw TSInfo pointer pass &lm.m
    // instead.
    TSInfo *operator->() { return &m; }
};

// Asks the given free-entry search for a single index and returns the first one listed. The search
// may grow the pool, so the helpers below index through m after calling it rather than holding
// pointers into a pool.
u16 freeOne(TSInfo *m, zkErrCode (*search)(IndexInfoList *, TSInfo *, u32))
{
    IndexInfoList list;
    EXPECT_EQ(search(&list, m, 1), 0u);
    return list.aru16IndexList[0];
}

u16 addProgram(TSInfo *m, u16 ts)
{
    // Initialises the program before appending it. The append refuses records that are not in use,
    // as the appends test shows with a free PID record.
    u16 p = freeOne(m, TSP_GetUnusedInputProgIndexList);
    EXPECT_EQ(TSP_InitInputProgram(ts, p, m), 0u);
    EXPECT_EQ(TSP_AddProgToInputTS(ts, p, m), 0u);
    return p;
}

// A PID of `kind` linked at the end of `first`/`count` (the caller's chain).
u16 addPID(TSInfo *m, u8 kind, u16 source, u16 *first, u16 *count)
{
    // The walk finds the chain's last member. It stops at any index not below the PID pool's
    // count, which includes TSP_INDEX_NONE. If *first already ends the walk, last stays
    // TSP_INDEX_NONE and the new PID becomes the first member.
    u16 last = TSP_INDEX_NONE;
    for (u16 i = *first; i < m->u32InputPIDNumber; i = m->pInputPID[i].u16NextIndex) last = i;
    // The walk runs before this search, so a pool that grows here cannot change which member was
    // last.
    u16 pid = freeOne(m, TSP_GetUnusedInputPIDIndexList);
    EXPECT_EQ(TSP_InitInputPID(kind, source, pid, m), 0u);
    // The pool may have grown: re-read the owner's fields through the caller.
    if (last == TSP_INDEX_NONE)
        *first = pid;
    else
        m->pInputPID[last].u16NextIndex = pid;
    *count += 1;
    // The caller writes *first and *count back to the owner record.
    return pid;
}

u16 addES(TSInfo *m, u16 prog)
{
    // The owner's first index and count go to addPID as locals and are written back afterwards
    // through m.
    u16 first = m->pInputProgram[prog].u16PIDIndex, count = m->pInputProgram[prog].u16ESNumber;
    u16 pid = addPID(m, PID_TYPE_ESPID, prog, &first, &count);
    m->pInputProgram[prog].u16PIDIndex = first;
    m->pInputProgram[prog].u16ESNumber = count;
    return pid;
}

u16 addESECM(TSInfo *m, u16 es)
{
    // The owner here is itself a PID record. Passing locals means nothing holds a pointer into the
    // PID pool across the free-entry search, which may grow that pool.
    u16 first = m->pInputPID[es].u16ESECMPIDIndex, count = m->pInputPID[es].u16ESECMPIDNumber;
    u16 pid = addPID(m, PID_TYPE_ES_ECMPID, es, &first, &count);
    m->pInputPID[es].u16ESECMPIDIndex = first;
    m->pInputPID[es].u16ESECMPIDNumber = count;
    return pid;
}

// A PCR PID is not linked into any chain; only the program's PCR field names it. That is why
// asking for its previous member gives ZK_ERR_TSP_NOT_EXIST.
u16 addPCR(TSInfo *m, u16 prog)
{
    u16 pid = freeOne(m, TSP_GetUnusedInputPIDIndexList);
    EXPECT_EQ(TSP_InitInputPID(PID_TYPE_PCRPID, prog, pid, m), 0u);
    m->pInputProgram[prog].u16PCRIndex = pid;
    return pid;
}

// Only flag value 1 counts as in use. Only programs and PIDs are checked; streams, tables and
// descriptors are not.
bool allFree(const TSInfo &m)
{
    for (u32 i = 0; i < m.u32InputProgramNumber; ++i)
        if (m.pInputProgram[i].u8ValidFlag == 1) return false;
    for (u32 i = 0; i < m.u32InputPIDNumber; ++i)
        if (m.pInputPID[i].u8ValidFlag == 1) return false;
    return true;
}

class TspModel : public ::testing::Test {
protected:
    // Each test starts from the card's default parameters, with the global model freed and no
    // TS.config file. Tests that need a model of their own use LocalModel.
    void SetUp() override { tsptest::FreshCard(); }
};

// ---- pools ----

TEST_F(TspModel, ZeroRequestGivesDefaultPoolsOfFreeRecords)
{
    LocalModel lm;
    EXPECT_EQ(lm->u32InputTSNumber, 4u);
    EXPECT_EQ(lm->u32InputProgramNumber, 50u);
    EXPECT_EQ(lm->u32InputPIDNumber, 100u);
    EXPECT_EQ(lm->u32InputTableNumber, 50u);
    EXPECT_EQ(lm->u32InputDescriptorNumber, 50u);
    EXPECT_EQ(lm->pOutputTS, nullptr);
    EXPECT_EQ(lm->u32OutputTSNumber, 0u);
    IndexInfoList list;
    // All 100 records are free, so asking for 100 lists indexes 0 to 99 in order, with 99 last,
    // and the pool stays at 100.
    ASSERT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 100), 0u);
    EXPECT_EQ(list.aru16IndexList[99], 99);
    EXPECT_EQ(lm->u32InputPIDNumber, 100u);  // all free: no growth
    EXPECT_EQ(TSP_CheckTSInfo(&lm.m), 0u);
}

TEST_F(TspModel, InitRefusesMissingArgumentsAndPoolsThatIndexesCannotName)
{
    TSInfoInitNum counts = {0, 0, 0, 0, 0};
    EXPECT_EQ(TSP_InitTSInfo(nullptr, &counts), ZK_ERR_TSP_INPUT_PARAM);
    TSInfo m{};
    EXPECT_EQ(TSP_InitTSInfo(&m, nullptr), ZK_ERR_TSP_INPUT_PARAM);
    // A count this large is refused before anything is allocated, so pInputTS stays null.
    counts.u32PIDNum = 0xFFFF;
    EXPECT_EQ(TSP_InitTSInfo(&m, &counts), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(m.pInputTS, nullptr);
}

TEST_F(TspModel, PIDMeterIsPointedAtTheChannelOnlyWhenItChanges)
{
    const std::string journal = zktest::RootPath("/sim/logic.journal");
    // Counts journal lines that start with "W 833 ", that is, writes to register 833. An rfind at
    // position 0 is a prefix test.
    auto meterWrites = [&] {
        size_t n = 0;
        for (const std::string &l : zktest::ReadLines(journal)) n += l.rfind("W 833 ", 0) == 0;
        return n;
    };
    // The register is set before journalling starts, so this write is not counted.
    FPGA_REG_Write(833, 254);
    Logic_SimSetJournal(true);
    // With 254 already in the register, channel 0 needs no write.
    TSP_SetStreamIDBeforeGetPIDBitrate(0);  // already measuring channel 0
    EXPECT_EQ(meterWrites(), 0u);
    // Channel 1 produces exactly one write, leaving 255 in the register.
    TSP_SetStreamIDBeforeGetPIDBitrate(1);
    EXPECT_EQ(meterWrites(), 1u);
    EXPECT_EQ(Logic_SimPeek(833), 255u);
    // Channel 2 changes nothing: the count stays at one write.
    TSP_SetStreamIDBeforeGetPIDBitrate(2);  // no such encoder channel
    EXPECT_EQ(meterWrites(), 1u);
    Logic_SimSetJournal(false);
}

// ---- free entries ----

TEST_F(TspModel, FreeEntrySearchBounds)
{
    LocalModel lm;
    IndexInfoList list;
    // Set to a marker value so the test can see whether a zero-sized request touches the list.
    list.u16IndexListNum = 77;
    EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 0), 0u);
    EXPECT_EQ(list.u16IndexListNum, 77);  // untouched
    // 300 is the largest request accepted; 301 is refused. The request of 300 against a pool of
    // 100 makes the pool grow.
    EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 301), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_GetUnusedInputProgIndexList(nullptr, &lm.m, 1), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Input Error:pstIndexList[(nil)]"));
    EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 300), 0u);
    EXPECT_EQ(list.u16IndexListNum, 300);
}

TEST_F(TspModel, PIDPoolGrowsOnceAndListsTheLowestFreeEntries)
{
    LocalModel lm;
    // Record 3 is in use and record 5 carries flag 2, which counts as free. The free list is
    // therefore 0, 1, 2, 4, 5 and onwards: position 3 holds 4, position 4 holds 5, and position
    // 119 holds 120.
    lm->pInputPID[3].u8ValidFlag = 1;
    lm->pInputPID[5].u8ValidFlag = 2;  // anything but 1 is free
    IndexInfoList list;
    ASSERT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 120), 0u);
    // Only 99 of the 100 records are free, so the request for 120 grows the pool once, by 500
    // records to 600. All the new records are zeroed.
    EXPECT_EQ(lm->u32InputPIDNumber, 600u);
    ASSERT_EQ(list.u16IndexListNum, 120);
    EXPECT_EQ(list.aru16IndexList[3], 4);
    EXPECT_EQ(list.aru16IndexList[4], 5);
    EXPECT_EQ(list.aru16IndexList[119], 120);
    for (u32 i = 100; i < 600; ++i) ASSERT_EQ(lm->pInputPID[i].u8ValidFlag, 0) << i;

    // The program and table pools grow by 100 each, from 50 to 150, when 51 entries are asked for.
    ASSERT_EQ(TSP_GetUnusedInputProgIndexList(&list, &lm.m, 51), 0u);
    EXPECT_EQ(lm->u32InputProgramNumber, 150u);
    ASSERT_EQ(TSP_GetUnusedInputTableIndexList(&list, &lm.m, 51), 0u);
    EXPECT_EQ(lm->u32InputTableNumber, 150u);
}

TEST_F(TspModel, TSPoolNeverGrows)
{
    LocalModel lm;
    // The stream pool has a fixed size of 4. With all four in use the search fails instead of
    // growing.
    for (u32 i = 0; i < 4; ++i) lm->pInputTS[i].u8ValidFlag = 1;
    IndexInfoList list;
    EXPECT_EQ(TSP_GetUnusedInputTSIndexList(&list, &lm.m, 1), ZK_ERR_TSP_RESOURCE_NOT_ENOUGH);
    EXPECT_EQ(lm->u32InputTSNumber, 4u);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Null TS not enough"));
}

TEST_F(TspModel, GrowthStopsShortOfTheNoneIndex)
{
    // Starts with 0xFFF0 PID records, all marked in use. Asking for 14 grows the pool only up to
    // 0xFFFE records. The 14 new indexes are 0xFFF0 to 0xFFFD, so 0xFFFD is the last one listed.
    LocalModel lm({0, 0, 0xFFF0, 0, 0});
    for (u32 i = 0; i < lm->u32InputPIDNumber; ++i) lm->pInputPID[i].u8ValidFlag = 1;
    IndexInfoList list;
    EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 14), 0u);
    EXPECT_EQ(lm->u32InputPIDNumber, 0xFFFEu);
    EXPECT_EQ(list.aru16IndexList[13], 0xFFFD);
    for (u32 i = 0xFFF0; i < 0xFFFE; ++i) lm->pInputPID[i].u8ValidFlag = 1;
    // Once every record up to the cap is in use, there is no room left to grow. The search fails
    // and the count stays at 0xFFFE.
    EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&list, &lm.m, 1), ZK_ERR_TSP_MEMORY_NOT_ENOUGH);
    EXPECT_EQ(lm->u32InputPIDNumber, 0xFFFEu);
}

// ---- chain walks ----

// A stream whose program chain is 0 -> 1 -> ... -> n-1, linked by hand.
void chainOf(TSInfo *m, u32 n)
{
    // Links the programs by hand, bypassing TSP_AddProgToInputTS, which refuses to build a chain
    // of 300. n must not exceed the program pool.
    TSP_InitInputTS(0, 0, m);
    for (u32 i = 0; i < n; ++i) {
        TSP_InitInputProgram(0, (u16)i, m);
        m->pInputProgram[i].u16NextIndex = i + 1 < n ? (u16)(i + 1) : TSP_INDEX_NONE;
    }
    m->pInputTS[0].u16ProgramIndex = 0;
    m->pInputTS[0].u16ProgramNum = (u16)n;
}

TEST_F(TspModel, ChainOf299ListsAndOf300IsRefused)
{
    // A pool of 400 programs lets a chain of 300 fit without growth.
    LocalModel lm({0, 400, 0, 0, 0});
    IndexInfoList list;
    chainOf(&lm.m, 299);
    ASSERT_EQ(TSP_GetInTSProgIndexList(0, &lm.m, &list), 0u);
    EXPECT_EQ(list.u16IndexListNum, 299);
    EXPECT_EQ(list.aru16IndexList[298], 298);
    u16 last = 0;
    EXPECT_EQ(TSP_GetInTSLastProgIndex(0, &lm.m, &last), 0u);
    EXPECT_EQ(last, 298);
    // The append that would make the chain unlistable is refused.
    TSP_InitInputProgram(0, 299, &lm.m);
    // The append would make 300 members, which could no longer be listed, so it is refused and the
    // stream's count stays at 299.
    EXPECT_EQ(TSP_AddProgToInputTS(0, 299, &lm.m), ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(lm->pInputTS[0].u16ProgramNum, 299);

    chainOf(&lm.m, 300);
    // A 300-member chain built by hand is refused both by the list and by the search for the last
    // member.
    EXPECT_EQ(TSP_GetInTSProgIndexList(0, &lm.m, &list), ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(TSP_GetInTSLastProgIndex(0, &lm.m, &last), ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("TSP_GetInTSProgIndexList Error:enErrCode[00000803]"));
}

TEST_F(TspModel, ChainWalkEndsAtAnyIndexNotBelowThePool)
{
    struct Case {
        const char *name;
        std::function<void(TSInfo *)> edit;
        zkErrCode want;
        // The number of entries the list reports, which is filled in even when the walk fails.
        u16 listed;
    };
    // Each case starts from a single-program chain and breaks one thing. Count 2 against one
    // member fails after listing 1. A next index of 50, equal to the pool's size, ends the walk
    // normally. A first index of 50 lists 0 and fails because the count says 1. A self-loop runs
    // until the 300-entry cap. A count of 0 lists nothing.
    const Case cases[] = {
        {"count above the chain", [](TSInfo *m) { m->pInputTS[0].u16ProgramNum = 2; }, ZK_ERR_TSP_TS_ERROR, 1},
        {"next equal to the pool's count", [](TSInfo *m) { m->pInputProgram[0].u16NextIndex = 50; }, ZK_SUCCESS,
         1},
        {"first equal to the pool's count", [](TSInfo *m) { m->pInputTS[0].u16ProgramIndex = 50; },
         ZK_ERR_TSP_TS_ERROR, 0},
        {"a loop", [](TSInfo *m) { m->pInputProgram[0].u16NextIndex = 0; }, ZK_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE,
         300},
        {"count 0 ignores the first field", [](TSInfo *m) { m->pInputTS[0].u16ProgramNum = 0; }, ZK_SUCCESS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so no edit carries over to the next.
        LocalModel lm;
        chainOf(&lm.m, 1);
        c.edit(&lm.m);
        IndexInfoList list;
        EXPECT_EQ(TSP_GetInTSProgIndexList(0, &lm.m, &list), c.want);
        EXPECT_EQ(list.u16IndexListNum, c.listed);
    }
    LocalModel lm;
    IndexInfoList list;
    // Each index equals its pool's size (4 streams, 50 programs, 100 PIDs), so it is refused as a
    // parameter instead of being walked.
    EXPECT_EQ(TSP_GetInTSProgIndexList(4, &lm.m, &list), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_GetInProgESPIDIndexList(50, &lm.m, &list), ZK_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_GetInPIDESECMPIDIndexList(100, &lm.m, &list), ZK_ERR_TSP_INPUT_PARAM);
}

// ---- previous members, look-ups ----

TEST_F(TspModel, PreviousMemberOfFirstAndOfAStrangerToTheChain)
{
    LocalModel lm;
    TSInfo *m = &lm.m;
    TSP_InitInputTS(0, 0, m);
    u16 a = addProgram(m, 0), b = addProgram(m, 0);
    u16 es0 = addES(m, a), es1 = addES(m, a), es2 = addES(m, a);
    u16 pcr = addPCR(m, a);
    u16 other = addES(m, b);
    ASSERT_EQ(TSP_CheckTSInfo(m), 0u);

    u16 prev = 0;
    // es0 is the first member, so it has no previous member. The PCR is in no chain at all.
    EXPECT_EQ(TSP_GetPrevPIDIndex(es0, m, &prev), ZK_ERR_TSP_NOT_EXIST);
    EXPECT_EQ(TSP_GetPrevPIDIndex(es2, m, &prev), 0u);
    EXPECT_EQ(prev, es1);
    EXPECT_EQ(TSP_GetPrevPIDIndex(pcr, m, &prev), ZK_ERR_TSP_NOT_EXIST);
    EXPECT_EQ(TSP_GetPrevProgIndex(a, m, &prev), ZK_ERR_TSP_NOT_EXIST);
    EXPECT_EQ(TSP_GetPrevProgIndex(b, m, &prev), 0u);
    EXPECT_EQ(prev, a);
    // A record that names program a as its owner but sits in b's chain.
    m->pInputPID[other].u16ProgramIndex = a;
    EXPECT_EQ(TSP_GetPrevPIDIndex(other, m, &prev), ZK_ERR_TSP_TS_ERROR);
    m->pInputPID[other].u8PIDType = PID_TYPE_UNKNOWN;
    EXPECT_EQ(TSP_GetPrevPIDIndex(other, m, &prev), ZK_ERR_TSP_TS_ERROR);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("unknown pid type"));
    // 100 equals the PID pool's size.
    EXPECT_EQ(TSP_GetPrevPIDIndex(100, m, &prev), ZK_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspModel, LookUpsByChannelServiceAndVideo)
{
    LocalModel lm;
    TSInfo *m = &lm.m;
    // Two streams share the value 7. The look-up returns 1, the lower of the two indexes.
    TSP_InitInputTS(1, 7, m);
    TSP_InitInputTS(3, 7, m);
    u16 ts = 0;
    EXPECT_EQ(TSP_GetInputTSIndex(7, m, &ts), 0u);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(TSP_GetInputTSIndex(2, m, &ts), ZK_ERR_TSP_NOT_EXIST);
    EXPECT_EQ(TSP_GetInputTSIndex(7, nullptr, &ts), ZK_ERR_TSP_INPUT_PARAM);

    u16 a = addProgram(m, 1), b = addProgram(m, 1);
    m->pInputProgram[a].u16ServiceID = 10;
    m->pInputProgram[b].u16ServiceID = 20;
    u16 prog = 0;
    // Service IDs are searched only among stream 1's programs. A miss is logged with both the
    // service ID and the stream index.
    EXPECT_EQ(TSP_GetInputProgIndex(1, 20, m, &prog), 0u);
    EXPECT_EQ(prog, b);
    EXPECT_EQ(TSP_GetInputProgIndex(1, 30, m, &prog), ZK_ERR_TSP_NOT_EXIST);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("ServiceID[30] not found in u16InTSIndex[1]"));

    u16 audio = addES(m, b), video = addES(m, b);
    // The video look-up accepts stream type 27 and passes over 6. Program a has no ES at all, so
    // its look-up reports ZK_ERR_TSP_NOT_EXIST.
    m->pInputPID[audio].u8StreamType = 6;
    m->pInputPID[video].u8StreamType = 27;
    u16 found = 0;
    EXPECT_EQ(TSP_GetVideoPIDIndex(b, m, &found), 0u);
    EXPECT_EQ(found, video);
    EXPECT_EQ(TSP_GetVideoPIDIndex(a, m, &found), ZK_ERR_TSP_NOT_EXIST);
}

// ---- appends and deletes ----

TEST_F(TspModel, AppendsLinkAtTheEndAndRefuseRecordsNotInUse)
{
    LocalModel lm;
    TSInfo *m = &lm.m;
    TSP_InitInputTS(2, 2, m);
    // The EMM and other PIDs take free records alternately: EMM 0, other 1, EMM 2, other 3. So the
    // last member of the other chain is 3.
    for (int i = 0; i < 2; ++i) {
        u16 emm = freeOne(m, TSP_GetUnusedInputPIDIndexList);
        TSP_InitInputPID(PID_TYPE_EMMPID, 2, emm, m);
        EXPECT_EQ(TSP_AddEMMPIDToInputTS(2, emm, m), 0u);
        u16 other = freeOne(m, TSP_GetUnusedInputPIDIndexList);
        TSP_InitInputPID(PID_TYPE_OTHERPID, 2, other, m);
        EXPECT_EQ(TSP_AddOhterPIDToInputTS(2, other, m), 0u);
    }
    EXPECT_EQ(m->pInputTS[2].u16EMMPIDNumber, 2);
    EXPECT_EQ(m->pInputTS[2].u16OtherPIDNum, 2);
    u16 last = 0;
    EXPECT_EQ(TSP_GetInTSLastOtherPIDIndex(2, m, &last), 0u);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);
    // Record 10 was never initialised. Stream 0 is not in use. Index 50 equals the program pool's
    // size.
    EXPECT_EQ(TSP_AddEMMPIDToInputTS(2, 10, m), ZK_ERR_TSP_INPUT_PARAM);  // a free record
    EXPECT_EQ(TSP_AddProgToInputTS(0, 0, m), ZK_ERR_TSP_INPUT_PARAM);     // a stream not in use
    EXPECT_EQ(TSP_AddProgToInputTS(2, 50, m), ZK_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspModel, DeletingAnESWithTwoECMPIDsFreesAllThree)
{
    LocalModel lm;
    TSInfo *m = &lm.m;
    TSP_InitInputTS(0, 0, m);
    u16 prog = addProgram(m, 0);
    u16 video = addES(m, prog), audio = addES(m, prog);
    // Both ECM PIDs hang off the audio ES's own chain, not off the program.
    u16 ecm1 = addESECM(m, audio), ecm2 = addESECM(m, audio);
    ASSERT_EQ(TSP_CheckTSInfo(m), 0u);

    // Deleting the ES also frees its ECM chain, and the ES is unlinked from the program: video's
    // next index becomes TSP_INDEX_NONE.
    ASSERT_EQ(TSP_DelInputPID(audio, m), 0u);
    EXPECT_EQ(m->pInputProgram[prog].u16ESNumber, 1);
    for (u16 i : {audio, ecm1, ecm2}) EXPECT_EQ(m->pInputPID[i].u8ValidFlag, 0) << i;
    EXPECT_EQ(m->pInputPID[video].u16NextIndex, TSP_INDEX_NONE);
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);
    // The first member goes: the owner's first field moves on.
    ASSERT_EQ(TSP_DelInputPID(video, m), 0u);
    EXPECT_EQ(m->pInputProgram[prog].u16PIDIndex, TSP_INDEX_NONE);
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);
    // The record is free by now, so a second delete reports a broken model instead of succeeding.
    EXPECT_EQ(TSP_DelInputPID(video, m), ZK_ERR_TSP_TS_ERROR);  // now a free record
}

TEST_F(TspModel, DeletingProgramsAndStreamsLeavesNothingBehind)
{
    LocalModel lm;
    TSInfo *m = &lm.m;
    TSP_InitInputTS(1, 1, m);
    u16 progs[3];
    for (u16 &p : progs) {
        p = addProgram(m, 1);
        addPCR(m, p);
        addESECM(m, addES(m, p));
        addES(m, p);
    }
    // Count starts at 0 because the program has no PS ECM PIDs yet, so the walk in addPID starts
    // from an empty chain.
    u16 first = m->pInputProgram[progs[1]].u16PSECMPIDIndex, count = 0;
    addPID(m, PID_TYPE_PS_ECMPID, progs[1], &first, &count);
    m->pInputProgram[progs[1]].u16PSECMPIDIndex = first;
    m->pInputProgram[progs[1]].u16PSECMPIDNumber = count;
    ASSERT_EQ(TSP_CheckTSInfo(m), 0u);

    // Deleting the middle program relinks progs[0] directly to progs[2].
    ASSERT_EQ(TSP_DelInputProg(progs[1], m), 0u);
    EXPECT_EQ(m->pInputTS[1].u16ProgramNum, 2);
    EXPECT_EQ(m->pInputProgram[progs[0]].u16NextIndex, progs[2]);
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);
    // Deleting the head moves the stream's first index on to progs[2].
    ASSERT_EQ(TSP_DelInputProg(progs[0], m), 0u);
    EXPECT_EQ(m->pInputTS[1].u16ProgramIndex, progs[2]);
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);

    u16 emmFirst = m->pInputTS[1].u16EMMPIDIndex, emmCount = 0;
    addPID(m, PID_TYPE_EMMPID, 1, &emmFirst, &emmCount);
    m->pInputTS[1].u16EMMPIDIndex = emmFirst;
    m->pInputTS[1].u16EMMPIDNumber = emmCount;
    // Deleting the stream frees its remaining program with all of its PIDs, as well as the EMM
    // PID, so allFree holds afterwards.
    ASSERT_EQ(TSP_DelInputTS(1, m), 0u);
    EXPECT_EQ(m->pInputTS[1].u8ValidFlag, 0);
    EXPECT_TRUE(allFree(*m));
    EXPECT_EQ(TSP_CheckTSInfo(m), 0u);
}

TEST_F(TspModel, DeleteByChannelStoresTheModel)
{
    tsptest::BuildDefault();
    // A channel with no stream succeeds without writing TS.config.
    EXPECT_EQ(TSP_DelInputTSByChannel(9), 0u);  // no such stream: nothing to do
    EXPECT_FALSE(zktest::FileExists(tsptest::ConfigPath()));
    ASSERT_EQ(TSP_DelInputTSByChannel(1), 0u);
    EXPECT_EQ(Model()->pInputTS[1].u8ValidFlag, 0);
    EXPECT_EQ(TSP_CheckTSInfo(Model()), 0u);
    cJSON *dump = tsptest::DumpConfig();
    ASSERT_NE(dump, nullptr);
    // The default layout has 4 streams of 3 PIDs each. Deleting one leaves 3 streams and 9 PIDs in
    // the stored file.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "ts")), 3);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "pids")), 9);
    cJSON_Delete(dump);
}

// ---- the invariant check ----

TEST_F(TspModel, CheckFindsEveryKindOfBrokenModel)
{
    struct Case {
        const char *name;
        std::function<void(TSInfo *)> edit;
    };
    // The default layout: stream i owns program i and PIDs 3i (PCR), 3i+1,
    // 3i+2 (video, audio).
    const Case cases[] = {
        {"record with another index", [](TSInfo *m) { m->pInputPID[4].u16Index = 5; }},
        {"free record not zero", [](TSInfo *m) { m->pInputPID[40].u16PID = 1; }},
        {"free descriptor not zero", [](TSInfo *m) { m->pInputDescriptor[3].aru8DescriptorInfo[9] = 1; }},
        {"count above the chain", [](TSInfo *m) { m->pInputProgram[0].u16ESNumber = 3; }},
        {"count below the chain", [](TSInfo *m) { m->pInputTS[2].u16ProgramNum = 0; }},
        {"loop", [](TSInfo *m) { m->pInputPID[2].u16NextIndex = 1; }},
        {"chain into a free record", [](TSInfo *m) { m->pInputPID[2].u16NextIndex = 50; }},
        {"PID in two chains", [](TSInfo *m) { m->pInputPID[5].u16NextIndex = 2; }},
        {"PCR index on an ES", [](TSInfo *m) { m->pInputProgram[1].u16PCRIndex = 4; }},
        {"PCR index out of range", [](TSInfo *m) { m->pInputProgram[1].u16PCRIndex = 100; }},
        {"PID of another program", [](TSInfo *m) { m->pInputPID[1].u16ProgramIndex = 1; }},
        {"PID of the wrong kind", [](TSInfo *m) { m->pInputPID[2].u8PIDType = PID_TYPE_OTHERPID; }},
        {"valid PID in no chain", [](TSInfo *m) {
             // Record 60 becomes valid but is linked from no owner.
             TSP_InitInputPID(PID_TYPE_ESPID, 0, 60, m);
         }},
        {"program of a free stream", [](TSInfo *m) { memset(&m->pInputTS[3], 0, sizeof(Input_TSStream)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the default model and first confirms that the check passes, so any
        // failure comes from that case's single edit.
        tsptest::BuildDefault();
        ASSERT_EQ(TSP_CheckTSInfo(Model()), 0u);
        c.edit(Model());
        EXPECT_EQ(TSP_CheckTSInfo(Model()), ZK_ERR_TSP_TS_ERROR);
    }
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("TS model check failed"));
}

}  // namespace
