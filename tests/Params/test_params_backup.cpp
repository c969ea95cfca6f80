// Backup of the configuration files for the chassis, the archive, the
// restore from a backup record, and the factory defaults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "Comm/parameter/parameter.h"
#include "Common/bytes.h"
#include "Encoder/encode/encode.h"
#include "Params/params.h"
#include "Params/params_backup.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

// Every test starts with this file removed by SetUp, so each case writes exactly the TS contents
// it needs.
std::string TsPath() { return zktest::RootPath(TS_CONFIG_FILE); }

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    // Each byte depends on its position and the seed, so a wrong offset or a copy from the other
    // file shows up as a mismatch. For example, seed 3 gives 3, 34, 65, … and the values repeat
    // only every 256 bytes.
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 31 + seed) & 0xFF);
    return s;
}

class ParamsBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::LogCapture::Get().Clear();
        ptest::ResetStore();
        unlink(TsPath().c_str());
        ZKUser_SetSuperUser();
        ptest::SetBoardType(1);
        record.reset(new ST_BACKUPPARA);
        // Filling the record with 0xAB lets the tests tell bytes the backup wrote from bytes it
        // never touched.
        memset(record.get(), 0xAB, sizeof *record);
    }
    std::unique_ptr<ST_BACKUPPARA> record;
};

TEST_F(ParamsBackup, BackupTakesBothFilesWithinTheirAreas)
{
    // The factory image written here becomes the system config file that the backup reads.
    ASSERT_EQ(PARAMS_Encode_Default(), 0);
    const std::string image = zktest::ReadFile(ptest::ImagePath());
    const std::string ts = Pattern(BACKUP_TS_SIZE, 3);
    zktest::WriteFile(TsPath(), ts);
    ASSERT_EQ(PARAM_BackUpPara(record.get()), 0);
    EXPECT_EQ(memcmp(record->u8TsPara, ts.data(), ts.size()), 0);
    EXPECT_EQ(memcmp(record->u8SysPara, image.data(), image.size()), 0);
    // The backup copies only the file's own length into u8SysPara. It does not pad or clear the
    // rest of the area.
    EXPECT_EQ(record->u8SysPara[image.size()], 0xAB);  // beyond the file: untouched

    // A TS file one byte longer than BACKUP_TS_SIZE is refused with 1, and the log names both the
    // actual length and the area size.
    zktest::WriteFile(TsPath(), ts + "x");
    EXPECT_EQ(PARAM_BackUpPara(record.get()), 1);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("TS config file lenth 0x258001 out of para size 0x258000"));
    // With the TS file now short enough, the failure comes from the image file, which is one byte
    // past BACKUP_SYS_SIZE.
    zktest::WriteFile(TsPath(), "short");
    zktest::WriteFile(ptest::ImagePath(), Pattern(BACKUP_SYS_SIZE + 1, 1));
    EXPECT_EQ(PARAM_BackUpPara(record.get()), 1);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("Sys config file lenth 0x19001 out of para size 0x19000"));
    // A missing image fails the backup. A missing TS file after it fails as well, and its absence
    // is logged by name.
    unlink(ptest::ImagePath().c_str());
    EXPECT_EQ(PARAM_BackUpPara(record.get()), 1);
    unlink(TsPath().c_str());
    EXPECT_EQ(PARAM_BackUpPara(record.get()), 1);
    EXPECT_TRUE(ptest::LogCapture::Get().Contains("TS.config] is not exist"));
}

TEST_F(ParamsBackup, ArchiveHoldsTheRecordAndLeavesTheWorkingDirectory)
{
    zktest::MakeDirs(zktest::RootPath("/var/volatile"));
    const std::string archive = zktest::RootPath("/var/volatile/0conf.tar");
    // The stale file is not a tar archive. The later `tar -tzf` only succeeds, listing only
    // param.conf, if the backup replaced it rather than appending to it.
    zktest::WriteFile(archive, "stale archive of an earlier backup");
    memcpy(record->u8TsPara, "TSDATA", 6);
    record->u8SysPara[BACKUP_SYS_SIZE - 1] = 0x42;
    char before[512];
    // The working directory is recorded before and after, because the archive step must leave the
    // process in the directory it started in.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(PARAM_CompressBackUpPara(record.get()), 0);
    char after[512];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    // The intermediate record file is removed once it has been packed.
    EXPECT_FALSE(zktest::FileExists(zktest::RootPath(BACKUP_PARAM_FILE)));
    std::string listing;
    ASSERT_EQ(zktest::Run("tar -tzf '" + archive + "'", &listing), 0);
    EXPECT_EQ(listing, "param.conf\n");
    std::string out = zktest::RootPath("/unpacked");
    zktest::MakeDirs(out);
    ASSERT_EQ(zktest::Run("tar -xzf '" + archive + "' -C '" + out + "'"), 0);
    std::string content = zktest::ReadFile(out + "/param.conf");
    // The archive entry is the raw record, byte for byte and of the record's full size. That
    // includes the marker byte set at the last position of u8SysPara.
    ASSERT_EQ(content.size(), sizeof(ST_BACKUPPARA));
    EXPECT_EQ(memcmp(content.data(), record.get(), content.size()), 0);
}

// Builds the TS index at the start of u8TsPara. It writes a zero word, then five little-endian
// count/zero pairs in the order TS, programs, PIDs, tables, descriptors, then zeros up to
// BACKUP_TSINDEX_SIZE.
void PutIndex(ST_BACKUPPARA &r, u32 ts, u32 programs, u32 pids, u32 tables, u32 descriptors)
{
    zk::ByteWriter w(r.u8TsPara, BACKUP_TSINDEX_SIZE);
    w.le32(0);
    for (u32 count : {ts, programs, pids, tables, descriptors}) {
        w.le32(count);
        w.le32(0);
    }
    w.zeros(w.remaining());
}

TEST_F(ParamsBackup, RestoreWritesWhatTheIndexGivesAndTheImage)
{
    // The old file is longer than anything restored here, so the size checks prove the restore
    // truncates the file instead of writing over its start.
    zktest::WriteFile(TsPath(), Pattern(5000, 9));  // a longer old file
    PutIndex(*record, 1, 0, 0, 0, 0);               // 260 + 712 bytes
    const std::string image = Pattern(PARAMS_IMAGE_SIZE, 4);
    memcpy(record->u8SysPara, image.data(), image.size());
    ASSERT_EQ(PARAM_WriteParaFile(record.get()), 0);
    std::string ts = zktest::ReadFile(TsPath());
    // One TS entry with the other counts zero gives 260 + 712 = 972 bytes, matching the inline
    // note on PutIndex above.
    ASSERT_EQ(ts.size(), 972u);
    EXPECT_EQ(memcmp(ts.data(), record->u8TsPara, ts.size()), 0);
    EXPECT_EQ(zktest::ReadFile(ptest::ImagePath()), image);

    // Counts from a bad record never take the length past the record's area.
    PutIndex(*record, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0);
    ASSERT_EQ(PARAM_WriteParaFile(record.get()), 0);
    EXPECT_EQ(zktest::ReadFile(TsPath()).size(), (size_t)BACKUP_TS_SIZE);
    PutIndex(*record, 0, 0, 0, 0, 0);
    ASSERT_EQ(PARAM_WriteParaFile(record.get()), 0);
    // All counts zero leaves only the 260-byte base length.
    EXPECT_EQ(zktest::ReadFile(TsPath()).size(), 260u);
}

TEST_F(ParamsBackup, RestoreThatCannotWriteKeepsTheOldFile)
{
    const std::string old = Pattern(3000, 1);
    zktest::WriteFile(TsPath(), old);
    // A directory at the temporary name makes the replacement fail before the old file is touched.
    zktest::MakeDirs(TsPath() + ".tmp");  // the file cannot be replaced
    PutIndex(*record, 1, 0, 0, 0, 0);
    // The failure returns 1. The TS file keeps its old bytes, and the image file is never created,
    // so nothing after the failed TS write runs.
    EXPECT_EQ(PARAM_WriteParaFile(record.get()), 1);
    EXPECT_EQ(zktest::ReadFile(TsPath()), old);
    EXPECT_FALSE(zktest::FileExists(ptest::ImagePath()));
    // The blocking directory is removed so the root holds no leftover when the next test resets
    // the store.
    zktest::Run("rmdir '" + TsPath() + ".tmp'");
}

TEST_F(ParamsBackup, FactoryDefaultStoresAVerifiedImageAndRestartsBothChannels)
{
    // Both web copies are dirtied first, so the checks below prove the defaults overwrite them.
    Parameter_GetParamsHandle_Web()->VID_EncodeRate[0].value = 1;
    Parameter_GetTsipParamsHandle_Web()->u16DestPort[1] = 1;
    ASSERT_EQ(PARAMS_Encode_Default(), 0);
    EXPECT_EQ(PARAMS_VerifyConfigFiles(), 0);
    const Encoder_Parameter *live = Parameter_GetParamsHandle();
    // After defaults, the live and web encoder records are identical, and the TS-over-IP web
    // record holds its default port.
    EXPECT_EQ(live->VID_EncodeRate[0].value, 10000u);
    EXPECT_EQ(memcmp(live, Parameter_GetParamsHandle_Web(), sizeof *live), 0);
    EXPECT_EQ(Parameter_GetTsipParamsHandle_Web()->u16DestPort[1], 1235u);
    // Applying defaults flags both encode channels for a reset.
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(0), 1u);
    EXPECT_EQ(Encode_IsEncodeChannelNeedReset(1), 1u);
    // The image holds the records as they are now.
    const ST_ZK_PARAMS *image = PARAMS_GetCurParamsHandler();
    // The current image holds the same encoder and RTMP records as the live handles, so a save
    // right after defaults writes what is in use.
    EXPECT_EQ(memcmp(&image->stQV_4_Params.stEncoderParams, live, sizeof *live), 0);
    EXPECT_EQ(memcmp(&image->stQV_4_Params.stRtmpParams, Parameter_GetRtmpParamsHandle(), sizeof(Rtmp_Params)), 0);
    // Restoring the TS defaults after a factory image must not log the TSP error.
    PARAMS_TSP_Default();
    EXPECT_FALSE(ptest::LogCapture::Get().Contains("TSP_DefaultTSInfo Error"));
}

}  // namespace
