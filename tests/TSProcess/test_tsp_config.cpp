// The TS configuration file: its size and CRC as the independent reader
// sees them, store and restore of grown pools, damaged files of every kind,
// failed and concurrent writes, the clear of the whole configuration and
// the factory default.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Params/params_backup.h"
#include "SIprocess/sip.h"
#include "tsp_test_support.h"

namespace {

using tsptest::ConfigPath;
using tsptest::Model;
using tsptest::Num;

// Checks how the TS configuration file is written, read back and rebuilt. TakeDefault keeps the
// model and file that a default build produces as references. Most tests then damage, change or
// delete the file, drop the model with TSP_FreeTSInfo, and compare what TSP_RestoreTSConfiguration
// leaves against those references. File contents are checked through raw bytes and through the
// dump of the independent reader, whose sizes follow the record sizes in the expected-size
// formulas. Each test starts from a fresh card on standard 0, and TearDown removes the directory
// one test puts where the temporary file goes.
Encoder_Parameter *Web() { return Parameter_GetParamsHandle_Web(); }

// Byte offsets in a file of the default shape. Records start after a 256-byte header, so four TS
// records of 712 bytes put the programs at 3104, and 50 program records of 1044 bytes put the PIDs
// at 55304. They hold only for the default pool sizes that the damaged-file cases use.
constexpr size_t kProgramsAt = 256 + 712 * 4;
constexpr size_t kPIDsAt = kProgramsAt + 1044 * 50;

std::string FileBytes() { return zktest::ReadFile(ConfigPath()); }

// Routing and versions the card only keeps in the model and its file.
void AddRouting()
{
    TSInfo *m = Model();
    m->pInputTS[0].aru8DestSlot[1] = 4;
    // None of these fields comes from an encoder parameter, so only a restore from the file can
    // bring them back, and a rebuild from the parameters drops them.
    m->pInputTS[0].aru32DestChannel[1][7] = 0x80000000u;
    m->pInputTS[0].aru32BypassFlag[1][7] = 0x80000000u;
    m->pInputTS[1].u8SDTChangeFlag = 1;
    m->pInputTS[1].u8SDTVersionNumber = 9;
    m->pInputProgram[2].aru8DestSlot[0] = 16;
    m->pInputProgram[2].u8PMTVersionNumber = 3;
    m->pInputPID[7].aru32DestChannel[3][0] = 1;
}

class TspConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        tsptest::FreshCard();
        tsptest::SetStandard(0);
    }
    // rmdir succeeds only on the directory that AFailedWriteKeepsTheOldFile creates; in every
    // other test it fails and the result is ignored.
    void TearDown() override { rmdir((ConfigPath() + ".tmp").c_str()); }

    // The model and file a card without a usable file ends up with.
    void TakeDefault()
    {
        tsptest::BuildDefault();
        ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
        // Every recovery path below must reproduce these two references byte for byte.
        defaultImage = tsptest::ModelImage();
        defaultFile = FileBytes();
    }
    std::string defaultImage;
    std::string defaultFile;
};

TEST_F(TspConfig, ParsedSizeFollowsTheCounts)
{
    TSIndex index;
    memset(&index, 0, sizeof index);
    index.u32TSNumber = 4;
    index.u32ProgramNumber = 50;
    index.u32PIDNumber = 100;
    index.u32TableNumber = 50;
    index.u32DescriptorNumber = 50;
    // The expected size is a fixed 260 bytes plus one record size per count: 712 bytes per stream,
    // 1044 per program, 492 per PID, 1184 per table and 1168 per descriptor, which is 222108 bytes
    // for these counts.
    EXPECT_EQ(TSP_ParseTSIndex(&index), 260u + 712 * 4 + 1044 * 50 + 492 * 100 + 1184 * 50 + 1168 * 50);
    // A count that would overflow the 32-bit size returns 0xFFFFFFFF instead of a wrapped size,
    // and a null index returns 0.
    index.u32PIDNumber = 0xFFFFFFFFu;
    EXPECT_EQ(TSP_ParseTSIndex(&index), 0xFFFFFFFFu);
    EXPECT_EQ(TSP_ParseTSIndex(nullptr), 0u);
}

TEST_F(TspConfig, StoreThenRestoreGivesTheSameModelWithGrownPools)
{
    // 60 programs in TS 0 and as many in its alert stream: 150 programs,
    // 600 PIDs.
    Web()->TS_ProgramNumber[0].value = 60;
    // Sixty programs on channel 0 go to TS 0 and to its alert stream TS 2, plus one each for TS 1
    // and TS 3. That makes 122 valid programs, more than the 50-record pool holds.
    tsptest::BuildDefault();
    AddRouting();
    // A table record and a descriptor record are filled in as well, so their pools also travel
    // through the file and the whole-image compare.
    ASSERT_EQ(TSP_InitInputTable(2, 3, Model()), 0u);
    Model()->pInputTable[3].aru8TableInfo[1023] = 0x5A;
    Model()->pInputDescriptor[49].u8ValidFlag = 1;
    Model()->pInputDescriptor[49].aru32Res[31] = 0xDEADBEEF;
    ASSERT_EQ(Model()->u32InputProgramNumber, 150u);
    ASSERT_EQ(Model()->u32InputPIDNumber, 600u);
    ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
    const std::string image = tsptest::ModelImage();
    const std::string file = FileBytes();

    cJSON *dump = tsptest::DumpConfig();
    ASSERT_NE(dump, nullptr);
    // The size with the grown pools is 260 + 2848 + 1044 * 150 + 492 * 600 + 59200 + 58400 =
    // 572508 bytes.
    const double size = 260 + 712 * 4 + 1044 * 150 + 492 * 600 + 1184 * 50 + 1168 * 50;
    EXPECT_EQ(Num(dump, "size"), size);
    EXPECT_EQ(Num(dump, "expected_size"), size);
    EXPECT_TRUE(tsptest::True(dump, "crc_ok"));
    EXPECT_EQ(Num(dump, "crc_of_body"), Num(dump, "stored_crc"));
    EXPECT_EQ(Num(cJSON_GetObjectItem(dump, "header"), "u32PIDNumber"), 600);
    // The reader lists only valid records: the 122 programs and the one table set up above.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "programs")), 122);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(dump, "tables")), 1);
    cJSON_Delete(dump);

    // Something else in memory, then the file back.
    TSP_FreeTSInfo(Model());
    ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
    EXPECT_EQ(tsptest::ModelImage(), image);
    EXPECT_EQ(FileBytes(), file);
    EXPECT_EQ(Model()->pInputTS[0].aru32BypassFlag[1][7], 0x80000000u);
}

// Every damaged file ends in the default model and a rewritten file.
TEST_F(TspConfig, DamagedFilesRebuildTheDefaults)
{
    TakeDefault();
    AddRouting();
    ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
    const std::string routed = FileBytes();
    ASSERT_NE(routed, defaultFile);

    // Both helpers run the external tool. recount rewrites the header counts and still leaves a
    // matching CRC, and recrc recomputes the CRC, so the valid-CRC cases get past the CRC check
    // and must be caught by the record checks.
    auto recount = [](const char *counts) { EXPECT_EQ(tsptest::RunTool("recount '" + ConfigPath() + "' " + counts), 0); };
    auto recrc = [] { EXPECT_EQ(tsptest::RunTool("recrc '" + ConfigPath() + "'"), 0); };
    // Writes v little-endian at byte offset at of the routed file and fixes the CRC, so only the
    // record checks can reject the result.
    auto patch16 = [&](size_t at, u16 v) {
        std::string f = routed;
        f[at] = (char)(v & 0xFF);
        f[at + 1] = (char)(v >> 8);
        zktest::WriteFile(ConfigPath(), f);
        recrc();
    };
    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    // The patched values are chosen against the default layout. A PCR index of 100 is one past the
    // last of 100 PID records, and PID record 60 lies beyond the 12 in use. Record 5 is given the
    // value 6, and record 2 is pointed back at record 1, which links forward to it.
    const Case cases[] = {
        {"missing", [] { unlink(ConfigPath().c_str()); }},
        {"empty", [] { zktest::WriteFile(ConfigPath(), ""); }},
        {"shorter than the header", [&] { zktest::WriteFile(ConfigPath(), routed.substr(0, 100)); }},
        {"header only", [&] { zktest::WriteFile(ConfigPath(), routed.substr(0, 256)); }},
        {"counts not matching the size",
         [&] {
             std::string f = routed;
             // Byte 4 is the low byte of the stream count, so the header claims five streams while
             // the file has the size of four.
             f[4] = 5;  // five streams, the size of four
             zktest::WriteFile(ConfigPath(), f);
         }},
        {"flipped bit",
         [&] {
             std::string f = routed;
             // Byte 28 of PID record 4 changes without a new CRC, so only the CRC check can catch
             // it.
             f[kPIDsAt + 492 * 4 + 28] ^= 0x10;
             zktest::WriteFile(ConfigPath(), f);
         }},
        {"flipped CRC bit",
         [&] {
             std::string f = routed;
             f[f.size() - 1] ^= 1;
             zktest::WriteFile(ConfigPath(), f);
         }},
        {"truncated tail", [&] { zktest::WriteFile(ConfigPath(), routed.substr(0, routed.size() - 100)); }},
        {"trailing bytes", [&] { zktest::WriteFile(ConfigPath(), routed + std::string(4, '\0')); }},
        {"valid CRC, two streams",
         [&] {
             zktest::WriteFile(ConfigPath(), routed);
             recount("2 50 100 50 50");
         }},
        {"valid CRC, no PID pool left for the none index",
         [&] {
             zktest::WriteFile(ConfigPath(), routed);
             // 65535 is the value of the 0xFFFF none index that the dump shows, so a pool of that
             // size would leave no index free for it.
             recount("4 50 65535 50 50");
         }},
        {"valid CRC, chain pointing at a free record", [&] { patch16(kProgramsAt + 28, 50); }},
        {"valid CRC, chain into itself", [&] { patch16(kPIDsAt + 492 * 2 + 10, 1); }},
        {"valid CRC, PCR index past the pool", [&] { patch16(kProgramsAt + 1044 * 1 + 24, 100); }},
        {"valid CRC, free record not zero", [&] { patch16(kPIDsAt + 492 * 60 + 40, 7); }},
        {"valid CRC, record with another index", [&] { patch16(kPIDsAt + 492 * 5 + 8, 6); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ptest::LogCapture::Get().Clear();
        c.damage();
        // The model is freed in each case so nothing from the previous restore can mask a failed
        // one.
        TSP_FreeTSInfo(Model());
        ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
        EXPECT_EQ(tsptest::ModelImage(), defaultImage);
        // Recovery also rewrites the file, so the damage is gone after the restore.
        EXPECT_EQ(FileBytes(), defaultFile);
        EXPECT_EQ(TSP_CheckTSInfo(Model()), 0u);
    }
    // The file as it was written restores with its routing.
    zktest::WriteFile(ConfigPath(), routed);
    ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
    EXPECT_EQ(Model()->pInputProgram[2].aru8DestSlot[0], 16);
}

TEST_F(TspConfig, BadCRCIsTriedTwiceAndLogged)
{
    TakeDefault();
    std::string f = defaultFile;
    // Byte 300 lies in the first TS record, so only the CRC check can reject this file.
    f[300] ^= 1;
    zktest::WriteFile(ConfigPath(), f);
    ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
    // Each of the two reads is logged once with its try count before the defaults are rebuilt and
    // written.
    EXPECT_EQ(ptest::LogCapture::Get().Count("CRC error,u8TryTimes[1]"), 1u);
    EXPECT_EQ(ptest::LogCapture::Get().Count("CRC error,u8TryTimes[2]"), 1u);
    EXPECT_EQ(FileBytes(), defaultFile);
}

TEST_F(TspConfig, AFailedWriteKeepsTheOldFile)
{
    TakeDefault();
    // The temporary file cannot be created: a directory stands in its way.
    ASSERT_EQ(mkdir((ConfigPath() + ".tmp").c_str(), 0755), 0);
    AddRouting();
    // The store fails with ZK_ERR_FAILURE, and the file written by TakeDefault stays as it was.
    EXPECT_EQ(TSP_StoreTSConfiguration(), ZK_ERR_FAILURE);
    EXPECT_EQ(FileBytes(), defaultFile);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("PARAMS_WriteFile error,enErrCode[00000001]"));
}

TEST_F(TspConfig, StoreWithoutAModelWritesNothing)
{
    // FreshCard leaves no model, so the store refuses with ZK_ERR_PARAMS and creates no file.
    EXPECT_EQ(TSP_StoreTSConfiguration(), ZK_ERR_PARAMS);
    EXPECT_FALSE(zktest::FileExists(ConfigPath()));
}

TEST_F(TspConfig, ConcurrentChangesAndStoresLeaveTheNewestModelInTheFile)
{
    TakeDefault();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread bumps only its own TS record under the TSP mutex and stores outside the
        // mutex, so stores race each other and the edits. The last store runs after every
        // increment, so the file must match the final model, where each counter is 25.
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                TSP_MutexLock();
                Model()->pInputTS[t].aru32Res[0] += 1;
                TSP_MutexUnlock();
                TSP_StoreTSConfiguration();
            }
        });
    }
    for (auto &th : threads) th.join();
    const std::string image = tsptest::ModelImage();
    ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
    EXPECT_EQ(tsptest::ModelImage(), image);
    EXPECT_EQ(Model()->pInputTS[3].aru32Res[0], 25u);
}

TEST_F(TspConfig, ClearRebuildsFromTheParametersWithoutRouting)
{
    // Two programs on channel 1 make the default model differ from the parameters that the clear
    // reads later.
    Web()->TS_ProgramNumber[1].value = 2;
    TakeDefault();
    AddRouting();
    // These parameters change after the build, so the clear must follow them and not the model it
    // replaces.
    Web()->TS_ProgramNumber[1].value = 1;
    Web()->HW_Audio2_Source[0].value = 1;
    ASSERT_EQ(TSP_ClearTSConfiguration(Model()), 0u);
    EXPECT_EQ(TSP_CheckTSInfo(Model()), 0u);
    const std::string cleared = tsptest::ModelImage();
    // The same as a build from these parameters into empty pools.
    tsptest::BuildDefault();
    EXPECT_EQ(tsptest::ModelImage(), cleared);
    // The restore returns the cleared model, which shows the clear also wrote the file.
    ASSERT_EQ(TSP_RestoreTSConfiguration(), 0u);
    EXPECT_EQ(tsptest::ModelImage(), cleared);
    // AddRouting had set this slot to 16, and the clear brings it back to 0xFF.
    EXPECT_EQ(Model()->pInputProgram[2].aru8DestSlot[0], 0xFF);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("************Clear all TS Configuration************"));
    EXPECT_EQ(TSP_ClearTSConfiguration(nullptr), ZK_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspConfig, FactoryDefaultDeletesTheFileAndForgetsTheRouting)
{
    TakeDefault();
    AddRouting();
    ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
    PARAMS_TSP_Default();
    EXPECT_FALSE(zktest::FileExists(ConfigPath()));
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Delete TS config file"));
    // The model is rebuilt to the default, without the routing.
    EXPECT_EQ(tsptest::ModelImage(), defaultImage);
    // A later store writes the default model, not the old routing.
    ASSERT_EQ(TSP_StoreTSConfiguration(), 0u);
    EXPECT_EQ(FileBytes(), defaultFile);
}

TEST_F(TspConfig, StartUpBuildsAndStoresWhenNoFileExists)
{
    TakeDefault();
    unlink(ConfigPath().c_str());
    TSP_FreeTSInfo(Model());
    {
        // Something queued for an output stream the model does not have.
        SIStoreLock lock;
        // Entry 700 is set under SIStoreLock before start-up so that TSP_Init's reset of the SI
        // store can be seen.
        SSD_GetSIPacketParam()->aru16OutTSSIInfo[700] = 3;
    }
    // With neither a file nor a model, start-up builds the default model, stores it and empties
    // the SI store.
    ASSERT_EQ(TSP_Init(), 0u);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("###### TSP_Init ######"));
    {
        SIStoreLock lock;
        EXPECT_EQ(SSD_GetSIPacketParam()->aru16OutTSSIInfo[700], 0xFFFF);  // the SI store starts empty
    }
    EXPECT_EQ(tsptest::ModelImage(), defaultImage);
    EXPECT_EQ(FileBytes(), defaultFile);
}

}  // namespace
