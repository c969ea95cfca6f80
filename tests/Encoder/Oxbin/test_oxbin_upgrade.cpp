// The module upgrade pass against two simulated modules: packages built
// here with tar and bzip2, version comparisons per port, and the firmware as
// the modules reassemble it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "Encoder/Oxbin/oxbin.h"
#include "OS/zk_platform.h"
#include "oxbin_sim.h"
#include "oxbin_testlog.h"
#include "zk_test.h"

using namespace oxbintest;

namespace {

// Fast card time: an 8 MiB transfer is 65536 parts, each with its reply wait.
const bool s_scaled = [] { return setenv("ZK_TIME_SCALE", "0.01", 1) == 0; }();

// At this scale hostapp's schedule gives a module 50 ms to acknowledge a
// part, and five misses in a row end a transfer: a module simulator that a
// busy machine keeps off the processor now and then does that within 65536
// parts. Each test gives replies 5 s, the budget the card has at its own
// pace, unless its module holds replies back.
constexpr unsigned kCardReplyMs = 5000;

std::string firmware(size_t length, unsigned seed)
{
    std::string data(length, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = (char)(x >> 16);
    }
    return data;
}

// Lays out the package as a card upgrade would unpack it: the module
// package, made with tar and bzip2, in /var/upgrade.
void makePackage(const std::string &versionJson, const std::string *fw)
{
    const std::string staging = zktest::Root() + "/tmp/pkg";
    zktest::RemoveTree(staging);
    zktest::MakeDirs(staging + "/vixs_upgrade");
    zktest::WriteFile(staging + "/vixs_upgrade/vixs_upgrade_version.json", versionJson);
    if (fw != nullptr) zktest::WriteFile(staging + "/vixs_upgrade/updata.tar.gz", *fw);
    zktest::MakeDirs(zktest::RootPath("/var/upgrade"));
    ASSERT_EQ(zktest::Run("tar -cjf " + zktest::RootPath(OXBIN_UPGRADE_PACKAGE) + " -C " + staging + " vixs_upgrade"), 0);
}

std::string versionJson(int big, int mid, int min)
{
    return "{\"BigVerNum\": " + std::to_string(big) + ", \"MidVerNum\": " + std::to_string(mid) +
           ", \"MinVerNum\": " + std::to_string(min) + "}";
}

std::string sha256(const std::string &path)
{
    std::string out;
    zktest::Run("sha256sum " + path, &out);
    return out.substr(0, 64);
}

int framesOf(const ModuleSim &sim, int cmd)
{
    int n = 0;
    for (const RxFrame &f : sim.Received()) n += f.cmd == cmd;
    return n;
}

class OxbinUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_scaled);
        CaptureLog();
        SetReplyBudget(kCardReplyMs);
    }
    void TearDown() override
    {
        oxbin_UART_close();
        m_sim0.reset();
        m_sim1.reset();
    }
    void start(const std::string &config0, const std::string &config1)
    {
        m_sim0 = std::make_unique<ModuleSim>(0, config0);
        m_sim1 = std::make_unique<ModuleSim>(1, config1);
        ASSERT_TRUE(m_sim0->Ready());
        ASSERT_TRUE(m_sim1->Ready());
        oxbin_UART_Open();
        ClearLog();
    }
    bool marked() const { return zktest::FileExists(zktest::RootPath(OXBIN_UPGRADE_DONE)); }
    std::unique_ptr<ModuleSim> m_sim0, m_sim1;
};

}  // namespace

TEST_F(OxbinUpgrade, EachPortIsComparedWithThePackage)
{
    struct Case {
        const char *name;
        std::string version;  // the package's version file
        bool sent0, sent1;
    };
    // Module 0 runs 1.2.3, module 1 runs 2.0.0.
    const Case cases[] = {
        {"same as module 0, newer than module 1", versionJson(1, 2, 3), false, true},
        {"same as module 1, newer than module 0", versionJson(2, 0, 0), true, false},
        {"older than both", versionJson(1, 0, 0), true, true},
        {"no minor version", R"({"BigVerNum": 9, "MidVerNum": 9})", false, false},
        {"version as text", R"({"BigVerNum": "9", "MidVerNum": 9, "MinVerNum": 9})", false, false},
        {"not JSON", "BigVerNum 9", false, false},
    };
    start(R"({"version":[1,2,3]})", R"({"version":[2,0,0]})");
    unsigned seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fw = firmware(3000 + seed, seed);
        ++seed;
        makePackage(c.version, &fw);
        unlink(zktest::RootPath(OXBIN_UPGRADE_DONE).c_str());
        unlink((m_sim0->Dir() + "/firmware.bin").c_str());
        unlink((m_sim1->Dir() + "/firmware.bin").c_str());
        ClearLog();
        oxbin_Upgrade();
        EXPECT_TRUE(marked());
        const std::string got0 = zktest::ReadFile(m_sim0->Dir() + "/firmware.bin");
        const std::string got1 = zktest::ReadFile(m_sim1->Dir() + "/firmware.bin");
        EXPECT_TRUE(got0 == (c.sent0 ? fw : ""));
        EXPECT_TRUE(got1 == (c.sent1 ? fw : ""));
        const bool unreadable = !c.sent0 && !c.sent1;
        EXPECT_EQ(LogCount("vixs version same, no need to upgrade!"), unreadable ? 0 : (int)!c.sent0 + (int)!c.sent1);
        if (unreadable) {
            EXPECT_EQ(LogCount("Get upgrade firmware version failed!"), 2);
        }
    }
}

TEST_F(OxbinUpgrade, WithoutAPackageNothingHappens)
{
    start("{}", "{}");
    oxbin_Upgrade();
    EXPECT_EQ(LogCount("not find vixs upgrade file: [/var/upgrade/vixs_upgrade.tar.bz2]!"), 1);
    EXPECT_FALSE(marked());
    EXPECT_TRUE(m_sim0->Received().empty());
    EXPECT_TRUE(m_sim1->Received().empty());
}

TEST_F(OxbinUpgrade, ABrokenPackageSendsNothingAndLeavesNoOldFirmwareBehind)
{
    start(R"({"version":[1,0,0]})", R"({"version":[1,0,0]})");
    // What an earlier pass unpacked must not be taken for this package.
    const std::string old = firmware(500, 7);
    zktest::WriteFile(zktest::RootPath(OXBIN_UPGRADE_FIRMWARE), old);
    zktest::WriteFile(zktest::RootPath(OXBIN_UPGRADE_VERSION_FILE), versionJson(5, 0, 0));
    zktest::WriteFile(zktest::RootPath(OXBIN_UPGRADE_PACKAGE), "this is not a bzip2 archive");
    oxbin_Upgrade();
    EXPECT_TRUE(marked());
    EXPECT_GE(LogCount("tar commdand failed"), 1);
    EXPECT_EQ(framesOf(*m_sim0, 6) + framesOf(*m_sim1, 6), 0);

    // A package without the firmware file: the old one is gone, nothing is sent.
    zktest::WriteFile(zktest::RootPath(OXBIN_UPGRADE_FIRMWARE), old);
    makePackage(versionJson(5, 0, 0), nullptr);
    ClearLog();
    oxbin_Upgrade();
    EXPECT_EQ(LogCount("[/var/upgrade/vixs_upgrade/updata.tar.gz] dont exists"), 2);
    EXPECT_EQ(LogCount("Send upgrade file to vixs failed!"), 2);
    EXPECT_EQ(framesOf(*m_sim0, 6) + framesOf(*m_sim1, 6), 0);
}

TEST_F(OxbinUpgrade, FirmwareSizesAtTheLimit)
{
    start(R"({"version":[1,0,0],"log_file_parts":false})", R"({"version":[1,0,0],"log_file_parts":false})");
    struct Case {
        size_t length;
        bool sent;
        const char *line;
    };
    const Case cases[] = {
        {0x800001, false, "FirmwareLen = 8388609 > max buf len(8388608)"},
        {0, false, "FirmwareLen = 0, empty firmware file"},
        {0x800000, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const std::string fw = firmware(c.length, (unsigned)c.length);
        makePackage(versionJson(2, 0, 0), &fw);
        // Only module 0 differs from the package.
        m_sim1->SetConfig(R"({"version":[2,0,0],"log_file_parts":false})");
        unlink((m_sim0->Dir() + "/firmware.bin").c_str());
        const int starts = framesOf(*m_sim0, 6);
        ClearLog();
        oxbin_Upgrade();
        EXPECT_TRUE(marked());
        if (c.sent) {
            const std::string path = m_sim0->Dir() + "/firmware.bin";
            ASSERT_EQ(zktest::ReadFile(path).size(), c.length);
            EXPECT_TRUE(zktest::ReadFile(path) == fw);
            const std::string staged = zktest::Root() + "/tmp/pkg/vixs_upgrade/updata.tar.gz";
            EXPECT_TRUE(m_sim0->WaitFor("sha256=" + sha256(staged), 1000));
            EXPECT_EQ(LogCount("### FileLen = 8388608 partNum = 65536###"), 1);
        } else {
            EXPECT_EQ(LogCount(c.line), 1);
            EXPECT_EQ(framesOf(*m_sim0, 6), starts);  // refused before any transfer
            EXPECT_EQ(LogCount("Send upgrade file to vixs failed!"), 1);
        }
    }
}

TEST_F(OxbinUpgrade, ALateAcknowledgementIsRetransmittedNotAppendedTwice)
{
    // Parts 21 and 300 are acknowledged only once the card has given up on
    // them and sent them again.
    start(R"({"version":[1,0,0]})", R"({"version":[3,0,0]})");
    // The card gives up on each held part once: half a second for each,
    // still far more than a busy machine keeps the module waiting.
    SetReplyBudget(500);
    m_sim0->SetFaults(R"([{"cmd":7,"skip":20,"fault":"late_retry"},
                          {"cmd":7,"skip":278,"fault":"late_retry"}])");
    const std::string fw = firmware(50000, 99);
    makePackage(versionJson(3, 0, 0), &fw);
    oxbin_Upgrade();
    EXPECT_TRUE(zktest::ReadFile(m_sim0->Dir() + "/firmware.bin") == fw);
    int retx = 0;
    for (const RxFrame &f : m_sim0->Received()) retx += f.cmd == 7 && f.retx;
    EXPECT_GE(retx, 2);
    EXPECT_EQ(LogCount("Send upgrade file to vixs failed!"), 0);
    EXPECT_FALSE(zktest::FileExists(m_sim1->Dir() + "/firmware.bin"));
}
