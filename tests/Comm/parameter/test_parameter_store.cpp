// Settings files that cannot be written: they stay behind the settings in
// force, are written again until they are stored, and the failure is said
// once when a file falls behind and once when it has caught up.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Comm/parameter/parameter_store.h"
#include "Common/EAS/eas.h"
#include "Params/params_backup.h"
#include "UserAuthor/user_author.h"
#include "param_test_support.h"

namespace {

// Stands a plain file where the data directory was, so that every write
// into it fails (as on a full or failed partition); Restore brings the
// directory back.
class BrokenDataDirectory {
public:
    BrokenDataDirectory() : m_dir(zktest::RootPath("/zelkor_data"))
    {
        EXPECT_EQ(rename(m_dir.c_str(), (m_dir + ".away").c_str()), 0);
        zktest::WriteFile(m_dir, "not a directory");
    }
    ~BrokenDataDirectory() { Restore(); }
    void Restore()
    {
        if (m_restored) return;
        m_restored = true;
        unlink(m_dir.c_str());
        EXPECT_EQ(rename((m_dir + ".away").c_str(), m_dir.c_str()), 0);
    }

private:
    std::string m_dir;
    bool m_restored = false;
};

size_t Occurrences(const std::string &needle) { return ptest::LogCapture::Get().Count(needle); }

class ParameterStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ptest::FactoryStore();
        EAS_Default();
        ASSERT_FALSE(Parameter_IsStoreBehind());
    }
};

}  // namespace

TEST_F(ParameterStore, FilesThatCouldNotBeWrittenCatchUpOnceThereIsRoom)
{
    const std::string oldImage = zktest::ReadFile(ptest::ImagePath());
    BrokenDataDirectory broken;
    Encoder_Parameter *web = Parameter_GetParamsHandle_Web();
    web->VID_EncodeRate[1].value = 6543;
    *Parameter_GetParamsHandle() = *web;
    Parameter_GetEASparamsHandle()->EasDataPort.value = 1301;

    EXPECT_NE(PARAMS_SaveEncodeParams(*web), 0);
    EXPECT_NE(EAS_StoreEASConfiguration(), ZK_SUCCESS);
    EXPECT_TRUE(Parameter_IsStoreBehind());
    const std::string stores[] = {"parameter image", "parameter recovery file", "EAS settings"};
    for (const std::string &what : stores) EXPECT_EQ(Occurrences("Store " + what + " failed"), 1u) << what;
    const size_t writerComplaints = Occurrences("Open config files error");
    EXPECT_GE(writerComplaints, 3u);

    // Retries (and new changes) while it lasts say nothing more.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Parameter_StoreBehindFiles());
    EXPECT_NE(PARAMS_SaveEncodeParams(*web), 0);
    for (const std::string &what : stores) EXPECT_EQ(Occurrences("Store " + what + " failed"), 1u) << what;
    EXPECT_EQ(Occurrences("Open config files error"), writerComplaints);
    EXPECT_EQ(Occurrences("caught up"), 0u);

    broken.Restore();
    EXPECT_EQ(zktest::ReadFile(ptest::ImagePath()), oldImage);
    EXPECT_TRUE(Parameter_StoreBehindFiles());
    EXPECT_FALSE(Parameter_IsStoreBehind());
    for (const std::string &what : stores) EXPECT_EQ(Occurrences("Stored " + what + " caught up"), 1u) << what;
    EXPECT_NE(zktest::ReadFile(ptest::ImagePath()), oldImage);
    EXPECT_NE(zktest::ReadFile(ptest::JsonPath()).find("\"VID_EncodeRate\":\t6543"), std::string::npos);

    // What was stored is what a start reads.
    ptest::ResetStore(true);
    ASSERT_EQ(PARAMS_Init(), 0);
    EXPECT_EQ(Parameter_GetParamsHandle()->VID_EncodeRate[1].value, 6543u);
    ASSERT_EQ(EAS_RestoreEASConfiguration(), ZK_SUCCESS);
    EXPECT_EQ(Parameter_GetEASparamsHandle()->EasDataPort.value, 1301u);

    // A store that succeeds at once says nothing.
    EXPECT_EQ(EAS_StoreEASConfiguration(), ZK_SUCCESS);
    EXPECT_EQ(Occurrences("Stored EAS settings caught up"), 1u);
}
