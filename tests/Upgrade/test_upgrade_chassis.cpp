// Upgrades as the chassis drives them: the image pushed by the back board
// in packets, the image fetched from the back board's FTP server (Debian's
// python3-pyftpdlib, reached with BusyBox's ftpget) with the progress
// reported to the back board, transfers that stop half-way, and the
// parameter backup sent and fetched over the same FTP server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "Common/bytes.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "Params/params_backup.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"
#include "chassis_sim.h"
#include "upgrade_test_image.h"
#include "zk_test.h"

using namespace chassistest;
using upgradetest::BuildImage;
using upgradetest::GoodMembers;

namespace {

// 30 s without packets take 1.5 s; an installation 0.55 s.
const bool s_env = (setenv("ZK_TIME_SCALE", "0.05", 1), true);
constexpr double kScale = 0.05;

std::string root(const std::string &cardPath) { return zktest::RootPath(cardPath); }
bool exists(const std::string &cardPath) { return zktest::FileExists(root(cardPath)); }

bool journalHas(const std::string &line)
{
    for (const auto &l : zktest::JournalLines())
        if (l == line) return true;
    return false;
}

int journalCount(const std::string &line)
{
    int n = 0;
    for (const auto &l : zktest::JournalLines()) n += l == line;
    return n;
}

// One transfer the FTP server logged.
struct FtpEvent {
    std::string event, file, peer;
    long size = -1;
};

class UpgradeChassis : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        for (const char *dir : {"/var/volatile", "/zelkor_data", "/zelkor_app/bin"}) zktest::MakeDirs(root(dir));
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        Status_SetSlotID(4);
        Resource_Init();
        Resource_GetHandle(4)->u8BoardType = RESOURCE_BOARD_SDI;
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
        std::vector<std::string> services = {"serve", "--root", zktest::Root(), "--no-iperf3"};
        if (SilentFtp()) services.push_back("--ftp-silent");
        m_services.reset(
            new Peer(m_net->BackBoardNs(), "backboard_services.py", services, m_bb->Dir() + "/services.ready"));
        ASSERT_TRUE(m_services->Ready());
        ASSERT_EQ(IPServer_Start(), ZK_SUCCESS);
        ASSERT_TRUE(WaitUntil(5000, [&] { return Push("send --cmd 0") == 2; }));
        ASSERT_NE(Thread_NewDetach(Send_SlotUpgradeProccessStatus, nullptr, "Send_SlotUpgradeProccessStatusTimely",
                                   __FILE__, __LINE__),
                  0u);
        ASSERT_TRUE(WaitUntil(2000, [] { return UpgradeProFlag.u16CMD == IPCOMM_SEND_PROCESS_UPGRADE; }));
        zktest::ClearJournal();
    }
    void TearDown() override
    {
        m_services.reset();
        m_bb.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    // A back board whose FTP port accepts and then stays silent.
    virtual bool SilentFtp() const { return false; }

    int Push(const std::string &args) const { return m_bb->PushReply(args + " --to " + kCardIp); }
    std::string ftpDir() const { return m_bb->Dir() + "/ftp"; }

    std::vector<FtpEvent> ftpEvents() const
    {
        std::vector<FtpEvent> events;
        for (const std::string &line : zktest::ReadLines(m_bb->Dir() + "/ftp.log")) {
            cJSON *o = cJSON_Parse(line.c_str());
            if (o == nullptr) continue;
            FtpEvent e;
            e.event = StringField(o, "event");
            e.file = StringField(o, "file");
            e.peer = StringField(o, "peer");
            e.size = (long)NumberField(o, "size");
            events.push_back(e);
            cJSON_Delete(o);
        }
        return events;
    }

    // Step and error code of each progress record the back board received.
    std::vector<std::pair<int, u32>> reportedCodes() const
    {
        std::vector<std::pair<int, u32>> codes;
        for (const PeerFrame &f : m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE)) {
            if (f.data.size() != UPGRADE_PROGRESS_LEN) continue;
            zk::ByteReader r(f.data.data(), f.data.size());
            r.seek(8);
            u32 code = r.le32();
            r.seek(14);
            codes.push_back({r.u8v(), code});
        }
        return codes;
    }

    // The steps of the progress records the back board received.
    std::vector<int> reportedSteps() const
    {
        std::vector<int> steps;
        for (const PeerFrame &f : m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE)) {
            EXPECT_EQ(f.data.size(), UPGRADE_PROGRESS_LEN);
            EXPECT_EQ(f.slot, 4);
            if (f.data.size() != UPGRADE_PROGRESS_LEN) continue;
            zk::ByteReader r(f.data.data(), f.data.size());
            EXPECT_EQ(r.u8v(), 4);                            // own slot
            r.seek(12);
            EXPECT_EQ(r.le16(), IPCOMM_SEND_PROCESS_UPGRADE);
            int step = r.u8v();
            EXPECT_EQ(r.u8v(), UPGRADE_STEP_FINISHED);        // the step that means finished
            r.seek(36);
            EXPECT_EQ(r.u8v(), RESOURCE_BOARD_SDI);
            if (steps.empty() || steps.back() != step) steps.push_back(step);
        }
        return steps;
    }

    // The installation that the last packet or the download started is over.
    bool installed() const
    {
        return exists(UPGRADE_VERSION_FILE) && g_isUpgrading.load() == 0 && !exists(UPGRADE_FILE);
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
    std::unique_ptr<Peer> m_services;
};

std::string sizeHex(size_t n)
{
    u8 b[4] = {(u8)(n >> 24), (u8)(n >> 16), (u8)(n >> 8), (u8)n};
    return ToHex(b, 4);
}

}  // namespace

TEST_F(UpgradeChassis, ImageFetchedByFtpInstallsAndReportsItsSteps)
{
    const std::string image = ftpDir() + "/upgradefile";
    ASSERT_TRUE(BuildImage(image, GoodMembers(), "--version V1.8.3.ftp"));
    const size_t size = zktest::ReadFile(image).size();
    LogRecorder log;
    EXPECT_EQ(Push("send --cmd 3843 --hex " + sizeHex(size)), 1);
    ASSERT_TRUE(WaitUntil(20000, [&] { return installed() && g_isFtpUpgrading.load() == 0; }));
    EXPECT_TRUE(log.Contains("Upgrade file size: " + std::to_string(size)));
    EXPECT_TRUE(log.Contains("Ftpget upgrade file finish"));
    EXPECT_TRUE(journalHas("cd /var/volatile/ && ftpget 198.51.100.2 upgradefile"));
    EXPECT_TRUE(journalHas("/var/upgrade/run.sh"));
    std::vector<FtpEvent> events = ftpEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "sent");
    EXPECT_EQ(events[0].file, "upgradefile");
    EXPECT_EQ(events[0].peer, kCardIp);
    EXPECT_EQ(events[0].size, (long)size);
    EXPECT_NE(zktest::ReadFile(root(UPGRADE_VERSION_FILE)).find("\"Tag\":\t\"ftp\""), std::string::npos);

    // The back board saw the steps rise to the end; the sender then stops.
    std::vector<int> steps = reportedSteps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), UPGRADE_STEP_FTP_START);
    EXPECT_EQ(steps.back(), UPGRADE_STEP_FINISHED);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);
    const size_t frames = m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE).size();
    SleepMs(300);
    EXPECT_EQ(m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE).size(), frames);
}

// A failed installation's code is reported with its step 2, and not with
// the steps of the upgrade that follows it.
TEST_F(UpgradeChassis, UpgradeAfterAFailedOneReportsItsOwnCode)
{
    const std::string image = ftpDir() + "/upgradefile";
    upgradetest::Members incomplete = GoodMembers();
    incomplete.erase("zz.zz");
    ASSERT_TRUE(BuildImage(image, incomplete, "--version V1.8.3.bad"));
    LogRecorder log;
    EXPECT_EQ(Push("send --cmd 3843 --hex 00000100"), 1);
    ASSERT_TRUE(WaitUntil(20000, [&] {
        std::vector<int> s = reportedSteps();
        return !s.empty() && s.back() == UPGRADE_STEP_ERROR;
    }));
    EXPECT_EQ(UpgradeProFlag.u32ErrorCode, (u32)ZK_ERR_TAR_UPGRADE_FILE_ERROR);

    ASSERT_TRUE(BuildImage(image, GoodMembers(), "--version V1.8.4.good"));
    EXPECT_EQ(Push("send --cmd 3843 --hex 00000100"), 1);
    ASSERT_TRUE(WaitUntil(20000, [&] { return installed() && g_isFtpUpgrading.load() == 0; }));
    // Both upgrades, each from its download to its end.
    std::vector<std::pair<int, u32>> codes = reportedCodes();
    std::vector<int> steps;
    for (size_t i = 0; i < codes.size(); ++i) {
        const u32 want = codes[i].first == UPGRADE_STEP_ERROR ? (u32)ZK_ERR_TAR_UPGRADE_FILE_ERROR : 0u;
        EXPECT_EQ(codes[i].second, want) << "record " << i << ", step " << codes[i].first;
        if (steps.empty() || steps.back() != codes[i].first) steps.push_back(codes[i].first);
    }
    // The sender samples the step: some steps of the second upgrade, among
    // them the modules' (3 s before the script), are seen between the
    // failure and the end.
    auto failure = std::find(steps.begin(), steps.end(), (int)UPGRADE_STEP_ERROR);
    ASSERT_NE(failure, steps.end());
    ASSERT_EQ(steps.back(), UPGRADE_STEP_FINISHED);
    EXPECT_NE(std::find(failure, steps.end(), (int)UPGRADE_STEP_MODULES), steps.end());
}

TEST_F(UpgradeChassis, ThreeBadDownloadsEndAtStepTwoWithoutInstalling)
{
    ASSERT_TRUE(BuildImage(ftpDir() + "/upgradefile", GoodMembers(), "--crc 0x1"));
    LogRecorder log;
    EXPECT_EQ(Push("send --cmd 3843 --hex 00002900"), 1);
    ASSERT_TRUE(WaitUntil(10000, [&] { return log.Count("Upgrade file error,redownload") == 3; }));
    SleepMs(200);
    EXPECT_EQ(journalCount("cd /var/volatile/ && ftpget 198.51.100.2 upgradefile"), 3);
    EXPECT_EQ(ftpEvents().size(), 3u);
    EXPECT_EQ(UpgradeProFlag.u8CurUpgradeProFlag, UPGRADE_STEP_ERROR);
    EXPECT_FALSE(log.Contains("Upgrade file name :"));
    EXPECT_FALSE(journalHas("/var/upgrade/run.sh"));
    EXPECT_FALSE(exists(UPGRADE_VERSION_FILE));
    ASSERT_TRUE(WaitUntil(2000, [&] {
        std::vector<int> s = reportedSteps();
        return !s.empty() && s.back() == UPGRADE_STEP_ERROR;
    }));
    EXPECT_EQ(reportedSteps().front(), UPGRADE_STEP_FTP_START);
}

TEST_F(UpgradeChassis, ImageInPacketsInstallsAfterAnUnfinishedTransfer)
{
    const std::string image = zktest::Root() + "/tmp/packets.img";
    ASSERT_TRUE(BuildImage(image, GoodMembers(), "--version V1.9.0.pkt"));
    const std::string bytes = zktest::ReadFile(image);
    // A transfer that stops after two packets, then the whole image again.
    std::string start = "[";
    for (int i = 0; i < 2; ++i)
        start += std::string(i ? ", " : "") + "{\"slot\": 16, \"cmd\": 3841, \"cur\": " + std::to_string(i) +
                 ", \"total\": 9, \"hex\": \"" + ToHex(bytes.data() + 1400 * i, 1400) + "\"}";
    EXPECT_EQ(m_bb->Batch(kCardIp, start + "]"), (std::vector<int>{1, 1}));
    EXPECT_EQ(g_isUpgrading.load(), 1);
    cJSON *replies = m_bb->Push("message --cmd 3841 --to " + std::string(kCardIp) + " --hex " +
                                ToHex(bytes.data(), bytes.size()));
    ASSERT_NE(replies, nullptr);
    ASSERT_EQ(cJSON_GetArraySize(replies), (int)((bytes.size() + 1399) / 1400));
    const cJSON *e;
    cJSON_ArrayForEach(e, replies) EXPECT_EQ(ReplyOf(e), 1);
    cJSON_Delete(replies);
    ASSERT_TRUE(WaitUntil(10000, [&] { return installed(); }));
    EXPECT_NE(zktest::ReadFile(root(UPGRADE_VERSION_FILE)).find("\"Tag\":\t\"pkt\""), std::string::npos);
    EXPECT_TRUE(journalHas("/var/upgrade/run.sh"));
    // Progress goes to the back board for FTP upgrades only.
    SleepMs(200);
    EXPECT_TRUE(m_bb->FramesOf(IPCOMM_SEND_PROCESS_UPGRADE).empty());
}

TEST_F(UpgradeChassis, TransfersThatCannotBeOrStopHalfWay)
{
    // A packet count of 0 is refused and holds nothing.
    EXPECT_EQ(m_bb->Batch(kCardIp, "[{\"slot\": 16, \"cmd\": 3841, \"cur\": 0, \"total\": 0, \"hex\": \"01\"}]"),
              (std::vector<int>{2}));
    EXPECT_EQ(g_isUpgrading.load(), 0);
    // A count whose buffer no card image needs is answered but holds no memory.
    LogRecorder log;
    EXPECT_EQ(
        m_bb->Batch(kCardIp, "[{\"slot\": 16, \"cmd\": 3841, \"cur\": 0, \"total\": 4294967295, \"hex\": \"01\"}]"),
        (std::vector<int>{1}));
    EXPECT_TRUE(log.Contains("IPCOMM UPGRADE CMD malloc fail"));

    // Two packets of five, then silence: the upgrade flag, which holds the
    // encoders and the remux, is given back after 30 s of card time. The
    // card's wait starts when it takes the last packet, after the peer sent
    // it (the peer's stamp), and ends when it logs that it gave up (the
    // log's stamp); a busy machine moves neither.
    auto packet = [](u32 cur) {
        return "{\"slot\": 16, \"cmd\": 3841, \"cur\": " + std::to_string(cur) +
               ", \"total\": 5, \"hex\": \"" + std::string(2800, 'a') + "\"}";
    };
    cJSON *exchanges = m_bb->BatchExchanges(kCardIp, "[" + packet(0) + ", " + packet(1) + "]");
    ASSERT_EQ(cJSON_GetArraySize(exchanges), 2);
    EXPECT_EQ(ReplyOf(cJSON_GetArrayItem(exchanges, 0)), 1);
    EXPECT_EQ(ReplyOf(cJSON_GetArrayItem(exchanges, 1)), 1);
    const cJSON *sent = cJSON_GetObjectItem(cJSON_GetArrayItem(exchanges, 1), "sent_us");
    const double lastSentUs = cJSON_IsNumber(sent) ? sent->valuedouble : 0;
    cJSON_Delete(exchanges);
    ASSERT_NE(lastSentUs, 0);
    EXPECT_EQ(g_isUpgrading.load(), 1);
    ASSERT_TRUE(WaitUntil(15000, [] { return g_isUpgrading.load() == 0; }));
    // Once, for this transfer; the one above may have been given up before
    // its packet 0 came, on a busy machine.
    std::vector<u64> gaveUp;
    for (u64 at : log.LoggedUs("No upgrade packet for 30 s"))
        if ((double)at > lastSentUs) gaveUp.push_back(at);
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_GE(((double)gaveUp[0] - lastSentUs) / 1e6 / kScale, 30.0) << "card seconds from the last packet";
    // The rest of that transfer is answered and dropped. The server is done
    // with its last packet once it answers the next request.
    EXPECT_EQ(m_bb->Batch(kCardIp, "[" + packet(2) + ", " + packet(3) + ", " + packet(4) + "]"),
              (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(Push("send --cmd 0"), 2);
    EXPECT_FALSE(exists(UPGRADE_FILE));
    EXPECT_FALSE(log.Contains("Upgrade file name :"));
    EXPECT_EQ(g_isUpgrading.load(), 0);
}

TEST_F(UpgradeChassis, ParameterBackupGoesToTheBackBoardAndComesBack)
{
    // The stored TS configuration with an index of one stream, and the
    // parameter image.
    std::string ts(4000, '\0');
    zk::ByteWriter w(reinterpret_cast<u8 *>(&ts[0]), BACKUP_TSINDEX_SIZE);
    w.le32(0);
    w.le32(1);
    for (size_t i = BACKUP_TSINDEX_SIZE; i < ts.size(); ++i) ts[i] = (char)(i * 13);
    std::string image(PARAMS_IMAGE_SIZE, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = (char)(i * 7 + 1);
    zktest::WriteFile(root(TS_CONFIG_FILE), ts);
    zktest::WriteFile(root(PARAMS_FILE), image);

    LogRecorder log;
    EXPECT_EQ(Push("send --cmd 517"), 1);
    ASSERT_TRUE(WaitUntil(10000, [&] { return !ftpEvents().empty(); }));
    std::vector<FtpEvent> events = ftpEvents();
    EXPECT_EQ(events[0].event, "received");
    EXPECT_EQ(events[0].file, "4conf.tar");
    std::string listing;
    ASSERT_EQ(zktest::Run("tar -tzf '" + ftpDir() + "/4conf.tar'", &listing), 0);
    EXPECT_EQ(listing, "param.conf\n");

    // The card's files change; the import brings the backup back.
    zktest::WriteFile(root(TS_CONFIG_FILE), "changed");
    zktest::WriteFile(root(PARAMS_FILE), "changed");
    EXPECT_EQ(Push("send --cmd 516"), 1);
    ASSERT_TRUE(WaitUntil(10000, [&] { return zktest::ReadFile(root(PARAMS_FILE)) == image; }));
    // As much of the configuration as its index gives.
    const std::string restored = zktest::ReadFile(root(TS_CONFIG_FILE));
    EXPECT_GT(restored.size(), BACKUP_TSINDEX_SIZE);
    EXPECT_TRUE(restored == ts.substr(0, restored.size()));

    // Without the archive on the back board the import stops; what the
    // last import left in /var/volatile is not taken for a download.
    unlink((ftpDir() + "/4conf.tar").c_str());
    zktest::WriteFile(root(TS_CONFIG_FILE), "kept");
    zktest::WriteFile(root(PARAMS_FILE), "kept");
    EXPECT_EQ(Push("send --cmd 516"), 1);
    ASSERT_TRUE(WaitUntil(10000, [&] { return log.Contains("[IPComm_GetTheConfParam] ftpget error"); }));
    EXPECT_EQ(zktest::ReadFile(root(PARAMS_FILE)), "kept");
    EXPECT_EQ(zktest::ReadFile(root(TS_CONFIG_FILE)), "kept");
}

namespace {

class SilentFtpChassis : public UpgradeChassis {
protected:
    bool SilentFtp() const override { return true; }

    size_t ftpCount(const std::string &event) const
    {
        size_t n = 0;
        for (const FtpEvent &e : ftpEvents()) n += e.event == event;
        return n;
    }

    // Pushes a request for FTP work: when it went out (the peer's stamp),
    // or 0 when the card did not accept it.
    u64 PushAccepted(const std::string &args) const
    {
        cJSON *out = m_bb->Push(args + " --to " + kCardIp);
        const cJSON *sent = cJSON_GetObjectItem(out, "sent_us");
        const u64 sentUs = out != nullptr && ReplyOf(out) == 1 && cJSON_IsNumber(sent) ? (u64)sent->valuedouble : 0;
        cJSON_Delete(out);
        return sentUs;
    }

    // While the card's FTP client waits on the silent server, the chassis
    // link answers at once. The peer stamps when its request went out and
    // when the reply came, the log when the client gave up; a busy machine
    // may start the peer late, but moves none of these.
    struct Exchange {
        u64 sentUs = 0;
        u64 repliedUs = 0;
    };
    Exchange AnswerWhileTheFtpClientWaits(size_t connection)
    {
        Exchange e;
        if (!WaitUntil(10000, [&] { return ftpCount("silent_accept") >= connection; })) {
            ADD_FAILURE() << "the card's FTP client never reached the server";
            return e;
        }
        cJSON *out = m_bb->Push(std::string("send --cmd 258 --hex 01020304 --to ") + kCardIp);
        const int reply = out != nullptr ? ReplyOf(out) : -1;
        auto stamp = [out](const char *name) {
            const cJSON *at = cJSON_GetObjectItem(out, name);
            return cJSON_IsNumber(at) ? (u64)at->valuedouble : 0;
        };
        e.sentUs = stamp("sent_us");
        e.repliedUs = stamp("replied_us");
        cJSON_Delete(out);
        EXPECT_EQ(reply, 1);
        EXPECT_NE(e.repliedUs, 0u);
        return e;
    }

    // Judges an exchange against the FTP work that began at `workUs` and
    // whose client gave up with `ended` logged (once per try of the work,
    // each try limited to `limitS` here). A request that went out well
    // before a give-up (a third of the limit) had its reply before it. One
    // that went out later, on a machine too busy to start the peer in time,
    // tells nothing either way: false.
    static bool AnsweredBeforeTheClientGaveUp(const Exchange &e, const LogRecorder &log, const std::string &ended,
                                              u64 workUs, double limitS)
    {
        const u64 marginUs = (u64)(limitS * 1e6 / 3);
        u64 endedUs = 0;
        for (u64 at : log.LoggedUs(ended)) {
            if (at >= workUs && at > e.sentUs + marginUs) {
                endedUs = at;
                break;
            }
        }
        if (e.sentUs == 0 || endedUs == 0) {
            printf("a request went out too late to tell (%s)\n", ended.c_str());
            return false;
        }
        if (e.repliedUs == 0)
            ADD_FAILURE() << "never answered";
        else
            EXPECT_LT(e.repliedUs, endedUs) << "answered " << (double)(e.repliedUs - endedUs) / 1e6
                                            << " s after the FTP client gave up";
        return true;
    }
};

// Seconds from a request's stamp to the `nth` (from 1) line holding `text`
// logged after it; -1 while there is none.
double secondsToLogged(const LogRecorder &log, u64 sentUs, const std::string &text, size_t nth)
{
    size_t seen = 0;
    for (u64 at : log.LoggedUs(text))
        if (at > sentUs && ++seen == nth) return (double)(at - sentUs) / 1e6;
    return -1;
}

// 60 s of card time for a parameter archive.
constexpr double kParamLimitS = 60 * kScale;

}  // namespace

// Each round imports and exports once, with a chassis request while each
// waits on the silent server; a round whose requests both went out too late
// to be judged is run again.
TEST_F(SilentFtpChassis, ParameterImportAndExportEndWithinTheirLimit)
{
    zktest::WriteFile(root(TS_CONFIG_FILE), std::string(4000, '\0'));
    zktest::WriteFile(root(PARAMS_FILE), std::string(PARAMS_IMAGE_SIZE, '\1'));
    LogRecorder log;
    bool judged = false;
    size_t round = 0;
    while (!judged && round < 3) {
        ++round;
        // The worker takes the next request once the last one's work is over.
        // The limit is timed from the request's stamp to the give-up's.
        u64 sentUs = 0;
        ASSERT_TRUE(WaitUntil(5000, [&] { return (sentUs = PushAccepted("send --cmd 516")) != 0; }));
        Exchange exchange = AnswerWhileTheFtpClientWaits(2 * round - 1);
        ASSERT_TRUE(WaitUntil(30000, [&] { return log.Count("[IPComm_GetTheConfParam] ftpget error") >= round; }));
        judged = AnsweredBeforeTheClientGaveUp(exchange, log, "ftpget still runs", sentUs, kParamLimitS) || judged;
        double took = secondsToLogged(log, sentUs, "ftpget still runs", 1);
        EXPECT_GE(took, kParamLimitS);
        EXPECT_LT(took, kParamLimitS + 10);
        EXPECT_EQ(log.Count("[IPComm_GetTheConfParam] ftpget still runs after 60 s, stopped"), round);
        EXPECT_TRUE(WaitUntil(5000, [&] { return ftpCount("silent_closed") == 2 * round - 1; }));
        EXPECT_EQ(zktest::ReadFile(root(PARAMS_FILE)), std::string(PARAMS_IMAGE_SIZE, '\1'));
        EXPECT_FALSE(exists("/var/volatile/4conf.tar"));

        ASSERT_TRUE(WaitUntil(5000, [&] { return (sentUs = PushAccepted("send --cmd 517")) != 0; }));
        exchange = AnswerWhileTheFtpClientWaits(2 * round);
        ASSERT_TRUE(
            WaitUntil(30000, [&] { return log.Count("[FTP_SendBackUpPara] ftpput still runs after 60 s") >= round; }));
        EXPECT_EQ(log.Count("[FTP_SendBackUpPara] ftpput still runs after 60 s"), round);
        judged = AnsweredBeforeTheClientGaveUp(exchange, log, "ftpput still runs", sentUs, kParamLimitS) || judged;
        took = secondsToLogged(log, sentUs, "ftpput still runs", 1);
        EXPECT_GE(took, kParamLimitS);
        EXPECT_LT(took, kParamLimitS + 10);
        EXPECT_TRUE(WaitUntil(5000, [&] { return ftpCount("silent_closed") == 2 * round; }));
    }
    EXPECT_TRUE(judged) << "in " << round << " rounds no chassis request went out early enough to be judged";
    // The worker takes the next request.
    EXPECT_TRUE(WaitUntil(5000, [&] { return Push("send --cmd 516") == 1; }));
    EXPECT_TRUE(WaitUntil(30000, [&] { return log.Count("[IPComm_GetTheConfParam] ftpget error") == round + 1; }));
}

// An upgrade with a chassis request while each of its three attempts waits
// on the silent server; an upgrade whose requests all went out too late to
// be judged is run again.
TEST_F(SilentFtpChassis, FtpUpgradeEndsWithStepTwoWithinItsLimit)
{
    LogRecorder log;
    const double limitS = UPGRADE_FTP_LIMIT_S * kScale;
    bool judged = false;
    size_t run = 0;
    while (!judged && run < 3) {
        // The attempts of the upgrades before this one.
        const size_t before = 3 * run++;
        u64 sentUs = 0;
        ASSERT_TRUE(WaitUntil(5000, [&] { return (sentUs = PushAccepted("send --cmd 3843 --hex 00000100")) != 0; }));
        std::vector<Exchange> exchanges = {AnswerWhileTheFtpClientWaits(before + 1)};
        // More FTP work waits for its turn, and a pushed image does not start
        // meanwhile (both end in the same file): each is answered with a data
        // error while the three attempts run.
        EXPECT_EQ(Push("send --cmd 517"), 2);
        EXPECT_EQ(Push("send --cmd 3843 --hex 00000100"), 2);
        EXPECT_EQ(m_bb->Batch(kCardIp, "[{\"slot\": 16, \"cmd\": 3841, \"cur\": 0, \"total\": 2, \"hex\": \"01\"}]"),
                  (std::vector<int>{2}));
        EXPECT_LT(log.Count("Upgrade file error,redownload"), before + 3);
        exchanges.push_back(AnswerWhileTheFtpClientWaits(before + 2));
        exchanges.push_back(AnswerWhileTheFtpClientWaits(before + 3));
        // Three attempts, each ended at its limit, timed from the request's
        // stamp to the last give-up's.
        ASSERT_TRUE(WaitUntil(120000, [&] { return log.Count("Upgrade file error,redownload") >= before + 3; }));
        EXPECT_EQ(log.Count("Upgrade file error,redownload"), before + 3);
        const double took = secondsToLogged(log, sentUs, "ftpget still runs", 3);
        EXPECT_GE(took, 3 * limitS);
        EXPECT_LT(took, 3 * limitS + 20);
        EXPECT_EQ(log.Count("ftpget still runs after 180 s, stopped"), before + 3);
        for (const Exchange &e : exchanges)
            judged = AnsweredBeforeTheClientGaveUp(e, log, "ftpget still runs", sentUs, limitS) || judged;
        EXPECT_EQ(ftpCount("silent_accept"), before + 3);
        EXPECT_TRUE(WaitUntil(5000, [&] { return ftpCount("silent_closed") == before + 3; }));
        EXPECT_EQ(UpgradeProFlag.u8CurUpgradeProFlag, UPGRADE_STEP_ERROR);
        SleepMs(200);
        EXPECT_FALSE(log.Contains("Upgrade file name :"));
        EXPECT_FALSE(exists(UPGRADE_FILE));
        EXPECT_EQ(g_isUpgrading.load(), 0);
    }
    EXPECT_TRUE(judged) << "in " << run << " upgrades no chassis request went out early enough to be judged";
}
