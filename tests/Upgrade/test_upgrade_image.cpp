// Installation of upgrade images on the card's file system: the checks of
// the header and the payload and what each refusal leaves behind, the
// version floor of cards with a YT8521 PHY, a good image with its script,
// version file and encoder-module firmware; and the multipart stripping.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "Driver/phy.h"
#include "Encoder/Oxbin/oxbin.h"
#include "Encoder/Oxbin/oxbin_upgrade.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"
#include "chassis_sim.h"
#include "oxbin_sim.h"
#include "upgrade_test_image.h"
#include "zk_test.h"

using upgradetest::BuildImage;
using upgradetest::GoodMembers;
using upgradetest::Members;

namespace {

// Installation waits 11 s of card time.
const bool s_env = (setenv("ZK_TIME_SCALE", "0.02", 1), true);

// Helpers take card paths such as UPGRADE_FILE and resolve them through zktest::RootPath before
// they touch the host file system.
std::string root(const std::string &cardPath) { return zktest::RootPath(cardPath); }
bool exists(const std::string &cardPath) { return zktest::FileExists(root(cardPath)); }

// True only when one journal entry equals the line exactly; the journal is how these tests see
// which scripts an installation ran.
bool journalHas(const std::string &line)
{
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

// Every test starts on slot 4 with fresh resources, an unknown PHY chip, a reset upgrade profile
// and an empty journal.
class UpgradeImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reading s_env here ties the fixture to the static initializer, so ZK_TIME_SCALE is set
        // before the first installation waits.
        ASSERT_TRUE(s_env);
        // Card directories the installation writes to, created under the test root.
        for (const char *dir : {"/var/volatile", "/zelkor_data", "/zelkor_app/bin"}) zktest::MakeDirs(root(dir));
        // The slot must be set before Resource_Init, and it must match the handle 4 that card()
        // and the version checks read.
        Status_SetSlotID(4);
        Resource_Init();
        // With no YT8521 chip no version floor applies; only tests that call card() bring one in.
        Phy_GetPhy0Params()->chipType = UnKnow;
        // Called before every installation in these tests, so the step, error code and floor read
        // afterwards come from that installation alone.
        FTP_UpgradeProfileInit();
        zktest::ClearJournal();
    }

    // This card as the image checks see it.
    void card(u8 boardType, u32 hardVersion, PhyChipType_t phy)
    {
        // Edits the slot-4 resource record in place; the header and floor checks compare the
        // image's board type and version against it.
        TResource_TS *own = Resource_GetHandle(4);
        own->u8BoardType = boardType;
        own->u32HardVersion = hardVersion;
        Phy_GetPhy0Params()->chipType = phy;
    }

    // Builds the image into the upgrade file and installs it.
    zkErrCode install(const Members &members, const std::string &options)
    {
        // A value-returning helper cannot use ASSERT_*, so a failed build is only reported and the
        // installation still runs.
        EXPECT_TRUE(BuildImage(root(UPGRADE_FILE), members, options)) << options;
        // The installer gets the card path; only the test helpers prefix the root.
        return upgrade_UpgradeSystem(UPGRADE_FILE);
    }

    // Nothing of an image is left once its installation ended.
    void expectNothingLeft(const std::string &what)
    {
        // Whether the installation succeeded or was refused, the file, both directories and the
        // upgrading flag must all be gone.
        EXPECT_FALSE(exists(UPGRADE_FILE)) << what;
        EXPECT_FALSE(exists(UPGRADE_DIR)) << what;
        EXPECT_FALSE(exists(UPGRADE_UNPACK_DIR)) << what;
        EXPECT_EQ(g_isUpgrading.load(), 0) << what;
    }
};

// The keys of the version file in the order they are written.
std::vector<std::string> keysOf(const cJSON *object)
{
    // cJSON keeps members in document order, so walking the child list gives the keys as they were
    // written.
    std::vector<std::string> keys;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) keys.push_back(item->string);
    return keys;
}

}  // namespace

// Each case builds one faulty image, checks it without installing, then installs it and expects a
// refusal recorded as UPGRADE_STEP_ERROR with the refusal code as error code.
TEST_F(UpgradeImage, EachRefusalAndWhatItLeaves)
{
    // Without the marker the header and CRC still pass, so only unpacking at step 7 refuses the
    // image.
    Members noMarker = GoodMembers();
    noMarker.erase("zz.zz");
    struct Case {
        const char *what;
        Members members;
        std::string options;
        zkErrCode check;    // upgrade_CheckFile
        zkErrCode install;  // upgrade_UpgradeSystem
        // The last progress step logged; the step after it must never appear.
        u8 lastStep;
    };
    // Header faults stop at step 5, the payload CRC at step 6 and the missing marker at step 7;
    // "V1.256.0.x" fails because 256 does not fit a byte.
    const Case cases[] = {
        {"sync word", GoodMembers(), "--sync 0x99999998", ZK_ERR_UPGRADE_CHECK_HEADER, ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"the other card's board type", GoodMembers(), "--board 55", ZK_ERR_UPGRADE_CHECK_HEADER,
         ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"other machine", GoodMembers(), "--machine 25", ZK_ERR_UPGRADE_CHECK_HEADER, ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"version without its V", GoodMembers(), "--version 1.6.0.x", ZK_ERR_UPGRADE_CHECK_HEADER,
         ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"version with two numbers", GoodMembers(), "--version V1.6", ZK_ERR_UPGRADE_CHECK_HEADER,
         ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"version number above a byte", GoodMembers(), "--version V1.256.0.x", ZK_ERR_UPGRADE_CHECK_HEADER,
         ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"version of digits beyond any number", GoodMembers(), "--version V99999999999999999999",
         ZK_ERR_UPGRADE_CHECK_HEADER, ZK_ERR_UPGRADE_CHECK_HEADER, 5},
        {"file shorter than a header", GoodMembers(), "--cut 10300", ZK_ERR_FILE_CAN_NOT_READE,
         ZK_ERR_FILE_CAN_NOT_READE, 5},
        {"length beyond the file", GoodMembers(), "--data-length 10241", ZK_ERR_FILE_CAN_NOT_READE,
         ZK_ERR_FILE_CAN_NOT_READE, 5},
        {"length of 4 GiB", GoodMembers(), "--data-length 4294967295", ZK_ERR_FILE_CAN_NOT_READE,
         ZK_ERR_FILE_CAN_NOT_READE, 5},
        {"payload CRC", GoodMembers(), "--crc 0x12345678", ZK_ERR_CRC, ZK_ERR_CRC, 6},
        {"no marker member", noMarker, "", ZK_SUCCESS, ZK_ERR_TAR_UPGRADE_FILE_ERROR, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed build aborts the test, since every check after it would be about a stale image.
        ASSERT_TRUE(BuildImage(root(UPGRADE_FILE), c.members, c.options));
        EXPECT_EQ(upgrade_CheckFile(UPGRADE_FILE), c.check);
        // The check leaves the image as it was.
        EXPECT_TRUE(exists(UPGRADE_FILE));
        // Created after the check, so the recorder holds only this installation's step lines.
        chassistest::LogRecorder log;
        zktest::ClearJournal();
        // The journal and profile are reset so that one case cannot leak into the next.
        FTP_UpgradeProfileInit();
        EXPECT_EQ(upgrade_UpgradeSystem(UPGRADE_FILE), c.install);
        EXPECT_EQ(UpgradeProFlag.u8CurUpgradeProFlag, UPGRADE_STEP_ERROR);
        EXPECT_EQ(UpgradeProFlag.u32ErrorCode, (u32)c.install);
        // For the payload CRC case this needs "6upgrade_CheckUpgrade_u8CurUpgradeProFlag" to be
        // present and the line starting with 7 to be absent.
        EXPECT_TRUE(log.Contains(std::to_string((int)c.lastStep) + "upgrade_CheckUpgrade_u8CurUpgradeProFlag"));
        EXPECT_FALSE(log.Contains(std::to_string((int)c.lastStep + 1) + "upgrade_CheckUpgrade_u8CurUpgradeProFlag"));
        expectNothingLeft(c.what);
        // Nothing of a refused image runs.
        EXPECT_FALSE(journalHas("/var/upgrade/run.sh"));
        EXPECT_FALSE(exists(UPGRADE_VERSION_FILE));
    }
    // A missing image is refused before any step.
    EXPECT_EQ(upgrade_UpgradeSystem(UPGRADE_FILE), ZK_ERR_FILE_CAN_NOT_READE);
    // A null path is refused as a parameter fault, and the progress still ends in the error step.
    EXPECT_EQ(upgrade_UpgradeSystem(nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(UpgradeProFlag.u8CurUpgradeProFlag, UPGRADE_STEP_ERROR);
}

TEST_F(UpgradeImage, GoodImageRunsItsScriptAndRecordsItsVersion)
{
    chassistest::LogRecorder log;
    // An empty ubifs marker from an earlier image, which this installation must remove.
    zktest::WriteFile(root("/zelkor_data/ubifs.flag"), "");
    // The version field is full: its last character is not part of it.
    EXPECT_EQ(install(GoodMembers(), "--version V1.6.12.ABCDEFGHIJKLZ"), ZK_SUCCESS);
    EXPECT_EQ(UpgradeProFlag.u8CurUpgradeProFlag, UPGRADE_STEP_FINISHED);
    EXPECT_EQ(UpgradeProFlag.u32ErrorCode, 0u);
    // Steps 5 to 9 must each be logged with their own number in brackets, ending at
    // UPGRADE_STEP_FINISHED.
    for (int step = 5; step <= 9; ++step)
        EXPECT_TRUE(log.Contains(std::to_string(step) + "upgrade_CheckUpgrade_u8CurUpgradeProFlag = [" +
                                 std::to_string(step) + "]"))
            << step;
    expectNothingLeft("good image");
    // The script runs after the archive was unpacked under the root; it is
    // journalled, not run.
    const std::vector<std::string> journal = zktest::JournalLines();
    // Exact equality also proves that no other script ran, and that run.sh ran before
    // copy2jffs2.sh.
    const std::vector<std::string> expected = {"/var/upgrade/run.sh", "/zelkor_app/bin/copy2jffs2.sh"};
    EXPECT_EQ(journal, expected);
    // The archive is unpacked from /var/volatile into /var/upgrade/, where run.sh is then found.
    EXPECT_TRUE(log.Contains("tar commdand:[tar xvf /var/volatile/upgradefile -C /var/upgrade/]"));
    // The marker of an earlier ubifs image goes; this image brings none.
    EXPECT_FALSE(exists("/zelkor_data/ubifs.flag"));

    cJSON *version = cJSON_Parse(zktest::ReadFile(root(UPGRADE_VERSION_FILE)).c_str());
    ASSERT_NE(version, nullptr);
    // Both the keys and their order are fixed, not only their values.
    EXPECT_EQ(keysOf(version),
              (std::vector<std::string>{"MachineType", "BoardType", "BigVerNum", "MidVerNum", "MinVerNum", "Tag"}));
    EXPECT_EQ(chassistest::NumberField(version, "MachineType"), 26);
    EXPECT_EQ(chassistest::NumberField(version, "BoardType"), 56);
    EXPECT_EQ(chassistest::NumberField(version, "BigVerNum"), 1);
    EXPECT_EQ(chassistest::NumberField(version, "MidVerNum"), 6);
    EXPECT_EQ(chassistest::NumberField(version, "MinVerNum"), 12);
    EXPECT_EQ(chassistest::StringField(version, "Tag"), "ABCDEFGHIJKL");
    cJSON_Delete(version);
    // The next start-up reports the installed version.
    Resource_Init();
    // The three numbers pack one byte each: 1, 6, 12 give 0x01 << 16 | 0x06 << 8 | 0x0C =
    // 0x01060C.
    EXPECT_EQ(Resource_GetHandle(4)->u32SoftVersion, 0x01060Cu);
    EXPECT_STREQ((const char *)Resource_GetHandle(4)->u8SoftVersionTag, "ABCDEFGHIJKL");

    // An image that brings the ubifs marker leaves it behind.
    Members ubifs = GoodMembers();
    ubifs["ubifs.flag"] = "";
    // A second installation in the same test; the marker now comes from the archive.
    EXPECT_EQ(install(ubifs, "--version V1.7.0.u"), ZK_SUCCESS);
    EXPECT_TRUE(exists("/zelkor_data/ubifs.flag"));
    expectNothingLeft("image with the ubifs marker");
}

// A YT8521 PHY raises the lowest accepted version, and the floor depends on the board and, for
// board 56, on the hardware version; u32TmpVersion shows the floor applied, 0 when none.
TEST_F(UpgradeImage, VersionFloorOfTheYT8521)
{
    struct Case {
        const char *what;
        u8 board;
        u32 hw;
        PhyChipType_t phy;
        const char *version;
        zkErrCode result;
        u32 floor;
    };
    // Floors pack like versions: 0x010416 is 1.4.22 because 0x16 is 22; "V1.10.0" passes since
    // 0x010A00 is above 0x010502, while a text comparison would rank "1.10" below "1.5".
    const Case cases[] = {
        {"HDMI card below 1.5.2", 55, 0, PhyYT8521, "V1.5.1.a", ZK_ERR_UPGRADE_TO_LOW_VERSION, 0x010502},
        {"HDMI card at 1.5.2", 55, 0, PhyYT8521, "V1.5.2.a", ZK_SUCCESS, 0x010502},
        {"HDMI card at 2.0.0", 55, 0, PhyYT8521, "V2.0.0.a", ZK_SUCCESS, 0x010502},
        {"HDMI card at 1.10.0: numbers, not text", 55, 0, PhyYT8521, "V1.10.0.a", ZK_SUCCESS, 0x010502},
        {"SDI card, hardware 6, below 1.4.22", 56, 6, PhyYT8521, "V1.4.21.a", ZK_ERR_UPGRADE_TO_LOW_VERSION, 0x010416},
        {"SDI card, hardware 6, at 1.4.22", 56, 6, PhyYT8521, "V1.4.22.a", ZK_SUCCESS, 0x010416},
        {"SDI card, hardware 7, below 1.5.8", 56, 7, PhyYT8521, "V1.5.7.a", ZK_ERR_UPGRADE_TO_LOW_VERSION, 0x010508},
        {"SDI card, hardware 3: no floor of its own", 56, 3, PhyYT8521, "V0.0.1.a", ZK_SUCCESS, 0},
        {"HDMI card with another PHY", 55, 0, Phy88E1510, "V1.0.0.a", ZK_SUCCESS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the board, the hardware version and the PHY are set for each case; the other card
        // fields stay as SetUp left them.
        card(c.board, c.hw, c.phy);
        FTP_UpgradeProfileInit();
        chassistest::LogRecorder log;
        // The image carries the card's own board type, so the header passes and only the floor
        // decides.
        EXPECT_EQ(install(GoodMembers(), "--board " + std::to_string(c.board) + " --version " + c.version), c.result);
        EXPECT_EQ(UpgradeProFlag.u32TmpVersion, c.floor);
        if (c.result != ZK_SUCCESS) {
            // The refusal names the floor as three numbers, for example 0x010508 printed as 1.5.8.
            char lowest[64];
            snprintf(lowest, sizeof lowest, "Upgrade file version lower than %u.%u.%u", c.floor >> 16,
                     c.floor >> 8 & 0xFF, c.floor & 0xFF);
            EXPECT_TRUE(log.Contains(lowest));
            // Refused before anything was unpacked.
            EXPECT_FALSE(log.Contains("6upgrade_CheckUpgrade_u8CurUpgradeProFlag"));
        }
        expectNothingLeft(c.what);
    }
}

// A version text is "V", three numbers from 0 to 255 and an optional tag after a fourth dot, which
// ends at a blank.
TEST_F(UpgradeImage, VersionTexts)
{
    struct Case {
        const char *text;
        bool ok;
        u32 big, mid, min;
        const char *tag;
    };
    const Case cases[] = {
        {"V1.5.2.release", true, 1, 5, 2, "release"},
        {"V1.5.2", true, 1, 5, 2, ""},
        {"V0.0.0.", true, 0, 0, 0, ""},
        {"V255.255.255.t", true, 255, 255, 255, "t"},
        {"V1.5.2.tag with blank", true, 1, 5, 2, "tag"},
        {"V1.5.2.01234567890123", true, 1, 5, 2, "0123456789012"},  // 20 characters at most
        {"v1.5.2", false, 0, 0, 0, ""},
        {"V1.5", false, 0, 0, 0, ""},
        {"V1..5.2", false, 0, 0, 0, ""},
        {"V-1.5.2", false, 0, 0, 0, ""},
        {"V1.5.256", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        UpgradeVersion v;
        ASSERT_EQ(upgrade_ParseVersionText(c.text, &v), c.ok) << c.text;
        // Nothing is checked in v after a refusal.
        if (!c.ok) continue;
        EXPECT_EQ(v.big, c.big) << c.text;
        EXPECT_EQ(v.mid, c.mid) << c.text;
        EXPECT_EQ(v.min, c.min) << c.text;
        EXPECT_STREQ(v.tag, c.tag) << c.text;
    }
    EXPECT_EQ(upgrade_CheckVersion("V1.5.1", 0x010502), ZK_ERR_UPGRADE_TO_LOW_VERSION);
    EXPECT_EQ(upgrade_CheckVersion("V1.6.0", 0x010502), ZK_SUCCESS);
    // A text without its V fails parsing and is refused with the low-version code.
    EXPECT_EQ(upgrade_CheckVersion("1.6.0", 0x010502), ZK_ERR_UPGRADE_TO_LOW_VERSION);
}

// Module 0 runs 1.0.0 and module 1 runs 2.0.0; the package brings 2.0.0, so only module 0 receives
// the firmware.
TEST_F(UpgradeImage, EncoderModulesTakeTheirFirmwareFromTheImage)
{
    oxbintest::ModuleSim module0(0, R"({"version":[1,0,0],"log_file_parts":false})");
    oxbintest::ModuleSim module1(1, R"({"version":[2,0,0],"log_file_parts":false})");
    ASSERT_TRUE(module0.Ready());
    ASSERT_TRUE(module1.Ready());
    oxbin_UART_Open();
    // Hostapp's reply budgets are a tenth of a second at this scale.
    oxbintest::SetReplyBudget(5000);
    // 3000 bytes of a varying pattern, so a lost, repeated or misordered chunk changes the file.
    std::string firmware(3000, '\0');
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = (char)(i * 7 + 3);
    // The module package as the image carries it: a bzip2 tar of its directory.
    const std::string staging = zktest::Root() + "/tmp/modules";
    zktest::MakeDirs(staging + "/vixs_upgrade");
    zktest::WriteFile(staging + "/vixs_upgrade/vixs_upgrade_version.json",
                      R"({"BigVerNum": 2, "MidVerNum": 0, "MinVerNum": 0})");
    zktest::WriteFile(staging + "/vixs_upgrade/updata.tar.gz", firmware);
    // The package is a bzip2 tar holding the vixs_upgrade directory, with its version file and
    // firmware.
    ASSERT_EQ(zktest::Run("tar -cjf " + staging + "/pkg.tar.bz2 -C " + staging + " vixs_upgrade"), 0);
    Members members = GoodMembers();
    members["vixs_upgrade.tar.bz2"] = zktest::ReadFile(staging + "/pkg.tar.bz2");

    EXPECT_EQ(install(members, ""), ZK_SUCCESS);
    // The UART is closed before the modules' files are read.
    oxbin_UART_close();
    // Module 0 ran 1.0.0 and takes the package's 2.0.0; module 1 has it.
    EXPECT_TRUE(zktest::ReadFile(module0.Dir() + "/firmware.bin") == firmware);
    // A module already at the package's version is sent nothing.
    EXPECT_FALSE(zktest::FileExists(module1.Dir() + "/firmware.bin"));
    expectNothingLeft("image with module firmware");
}

// While a module upgrade also holds g_isUpgrading, a stalled packet transfer must not clear the
// flag when it gives up.
TEST_F(UpgradeImage, StalledTransferLeavesAModuleUpgradeItsFlag)
{
    const u8 data[16] = {0};
    // Packet 0 of 5 starts a transfer and raises the upgrading flag.
    ASSERT_EQ(upgrade_ReceivePacket(0, 5, data, sizeof data), UpgradePacket::Taken);
    EXPECT_EQ(g_isUpgrading.load(), 1);
    // A module upgrade starts meanwhile and holds the flag itself.
    oxbin_upgrade_flag_set(1);
    chassistest::LogRecorder log;
    // The 20 s bound leaves ample room for the 30 s of card time at this scale.
    ASSERT_TRUE(chassistest::WaitUntil(20000, [&] { return log.Contains("No upgrade packet for 30 s"); }));
    EXPECT_EQ(g_isUpgrading.load(), 1);
    // With the module done and the transfer abandoned, the flag drops to 0.
    oxbin_upgrade_flag_set(0);
    EXPECT_EQ(g_isUpgrading.load(), 0);
    // The rest of the stalled transfer is answered and dropped.
    EXPECT_EQ(upgrade_ReceivePacket(1, 5, data, sizeof data), UpgradePacket::Taken);
    EXPECT_EQ(g_isUpgrading.load(), 0);
    // The transfer's watchdog runs for the life of the process.
    chassistest::FinishWithThreadsRunning();
}

// ---- multipart stripping ----

TEST(UpgradeNetHeader, BrowserUploads)
{
    // The boundary is taken from the upload's first line.
    const std::string b = "------WebKitFormBoundary7MA4YWxk";
    const std::string head = b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"edid.bin\"\r\n" +
                             "Content-Type: application/octet-stream\r\n\r\n";
    // The 12 leading bytes hold NUL, 0xFF, CR LF and "--", so only the closing boundary, not the
    // first line break or dashes, may end the file.
    const std::string data = std::string("\x00\xff\r\n--\r\nEDID", 12) + std::string(300, 'E');
    std::string manyLines = b + "\r\n";
    // 60 header lines are more than the 50 the stripper reads before giving up.
    for (int i = 0; i < 60; ++i) manyLines += "X-Header: " + std::to_string(i) + "\r\n";
    manyLines += "filename=\"x\"\r\n\r\ndata\r\n" + b + "--\r\n";
    struct Case {
        const char *what;
        std::string upload;
        zkErrCode result;
        std::string after;  // the file afterwards
    };
    const Case cases[] = {
        {"file between the boundaries", head + data + "\r\n" + b + "--\r\n", ZK_SUCCESS, data},
        {"empty file", head + "\r\n" + b + "--\r\n", ZK_SUCCESS, ""},
        {"closing boundary without its CR LF", head + b + "--\r\n", ZK_SUCCESS, ""},
        {"no closing boundary", head + data, ZK_ERR_UPGRADE_CHECK_NET_HEADER, head + data},
        {"no file name", b + "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc\r\n" + b + "--\r\n",
         ZK_ERR_UPGRADE_CHECK_NET_HEADER, ""},
        {"headers beyond 50 lines", manyLines, ZK_ERR_UPGRADE_CHECK_NET_HEADER, manyLines},
        {"empty upload", "", ZK_ERR_UPGRADE_CHECK_NET_HEADER, ""},
    };
    const std::string path = zktest::RootPath("/tmp/upload.bin");
    for (const Case &c : cases) {
        zktest::WriteFile(path, c.upload);
        // The function gets the card path; the test writes and reads through the root path.
        EXPECT_EQ(upgrade_DelNetHeader("/tmp/upload.bin"), c.result) << c.what;
        const std::string after = zktest::ReadFile(path);
        // Only success rewrites the file; after each refusal the upload must be untouched, so
        // after is not used in those cases.
        if (c.result == ZK_SUCCESS)
            EXPECT_TRUE(after == c.after) << c.what;
        else
            EXPECT_TRUE(after == c.upload) << c.what;
    }
    EXPECT_EQ(upgrade_DelNetHeader(nullptr), ZK_ERR_PARAMS);
    EXPECT_EQ(upgrade_DelNetHeader("/tmp/no-such-upload"), ZK_ERR_FILE_CAN_NOT_READE);
}
