// Alarm reports to the simulated back board, the alarm configuration, and
// the repeating of reports the back board did not take.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Alarm/alarm.h"
#include "StatusProcess/status.h"
#include "chassis_sim.h"
#include "zk_test.h"

using namespace chassistest;

namespace {

// Card time runs five times faster: a report's reply is awaited 1 s, far
// longer than the simulated back board takes to answer on a loaded machine
// (a late answer would deliver a report the card then sends again).
const bool s_scaled = (setenv("ZK_TIME_SCALE", "0.2", 1), true);

// Fields decoded from one alarm_report frame; the -1 defaults, false flags and empty text are what
// a payload that does not parse as JSON leaves behind.
struct Report {
    double id = -1;
    bool active = false;
    double location = -1, slot = -1, port = -1, channel = -1;
    bool hasExt = false;
    std::string ext;
    bool terminated = false;
};

Report reportOf(const PeerFrame &frame)
{
    Report r;
    std::string text(frame.data.begin(), frame.data.end());
    // Set when the payload's last byte is a NUL, so a test can tell whether the card sent a C
    // string terminator along with the JSON text.
    r.terminated = !text.empty() && text.back() == '\0';
    cJSON *root = cJSON_Parse(text.c_str());
    // An unparsable payload returns the defaults instead of failing here; the caller's field
    // checks then fail on the -1 values.
    if (root == nullptr) return r;
    EXPECT_EQ(StringField(root, "name"), "alarm_report");
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    // Each report frame is expected to carry exactly one alarm in its data array.
    EXPECT_EQ(cJSON_GetArraySize(data), 1);
    const cJSON *e = cJSON_GetArrayItem(data, 0);
    r.id = NumberField(e, "id");
    r.active = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(e, "active"));
    r.location = NumberField(e, "location");
    r.slot = NumberField(e, "slot");
    r.port = NumberField(e, "port");
    r.channel = NumberField(e, "channel");
    // Presence is checked apart from the text, since an ExtData member could be present yet empty.
    r.hasExt = cJSON_GetObjectItemCaseSensitive(e, "ExtData") != nullptr;
    r.ext = StringField(e, "ExtData");
    cJSON_Delete(root);
    return r;
}

// Each test runs the card inside a simulated chassis network with a simulated back board. The card
// is given slot 3 and both addresses before the back board starts, so its first report already has
// somewhere to go.
class Alarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Referencing the flag makes sure the time-scale variable was set before any card timing
        // in this test is read.
        ASSERT_TRUE(s_scaled);
        if (!ChassisNet::Available()) GTEST_SKIP() << "network namespaces are not available";
        m_net.reset(new ChassisNet());
        ASSERT_TRUE(m_net->Ok());
        ASSERT_TRUE(m_net->EnterCard());
        // The slot the card reports as its own; report frames are expected to carry 3 both in the
        // frame and in the JSON.
        Status_SetSlotID(3);
        Resource_SetSelfIpAddr(kCardAddr);
        Resource_SetBackBoardIpAddr(kBackBoardAddr);
        m_bb.reset(new BackBoard(m_net.get(), false));
        ASSERT_TRUE(m_bb->Ready());
    }

    // The report-repeating thread may still be on its way out.
    void TearDown() override
    {
        // The back board goes before the network it lives in.
        m_bb.reset();
        m_net.reset();
        FinishWithThreadsRunning();
    }

    // Only frames the back board acknowledged count as delivered reports. Frames it answered with
    // an error or a closed connection are left out, which is how the repeat tests can see each
    // change exactly once.
    std::vector<Report> Reports() const
    {
        std::vector<Report> out;
        for (const auto &f : m_bb->FramesOf(IPCOMM_ALARM_REPORT))
            if (f.action == "ack") out.push_back(reportOf(f));
        return out;
    }

    std::unique_ptr<ChassisNet> m_net;
    std::unique_ptr<BackBoard> m_bb;
};

}  // namespace

TEST_F(Alarm, RaisedTemperatureAlarmReachesTheBackBoard)
{
    // The report is sent within the trigger call: right after it returns 0, the back board already
    // holds the one frame.
    EXPECT_EQ(ZKALM_Trigger(256, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr), 0u);
    std::vector<PeerFrame> frames = m_bb->FramesOf(IPCOMM_ALARM_REPORT);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].slot, 3);
    Report r = reportOf(frames[0]);
    EXPECT_EQ(r.id, 256);
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.location, 1);
    EXPECT_EQ(r.slot, 3);
    // The ZKALM_NONE port and channel arrive as 4294967295 in the JSON numbers.
    EXPECT_EQ(r.port, 4294967295.0);
    EXPECT_EQ(r.channel, 4294967295.0);
    EXPECT_FALSE(r.hasExt);
    // The JSON text goes out without a trailing NUL byte.
    EXPECT_FALSE(r.terminated);
}

TEST_F(Alarm, UnknownOrDisabledEventsAreNotSent)
{
    LogRecorder log;
    // Event 1000 is not in the table, so the enable check logs its error and nothing is sent, yet
    // the trigger still returns 0.
    EXPECT_EQ(ZKALM_Trigger(1000, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr), 0u);
    EXPECT_TRUE(log.Contains("ZKALM_IsEventEnable err"));

    // Event 280 is switched off by editing a copy of the whole table and writing all of it back.
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ASSERT_EQ(ZKALM_GetConfig(table), 0u);
    for (auto &c : table)
        if (c.u32Id == 280) c.u32Enable = 0;
    ASSERT_EQ(ZKALM_SetConfig(table), 0u);
    EXPECT_EQ(ZKALM_Trigger(280, 1, 9, 3, ZKALM_NONE, 1, 0, 0, nullptr), 0u);
    // Gives a send that should not happen time to show up before the frames are checked.
    SleepMs(100);
    EXPECT_TRUE(m_bb->FramesOf(IPCOMM_ALARM_REPORT).empty());
}

TEST_F(Alarm, ExtensionTextIsAttachedOnlyWithAUsableLength)
{
    // Room for 300 bytes, so lengths up to 255 stay inside the array; the bytes after the text are
    // zero.
    const u8 text[300] = "overheated module";
    struct Case {
        u32 length;
        u32 type;
        bool attached;
    };
    // Each case is length, type, and whether ExtData should appear: length 0, length 256 or type 0
    // give no text, while lengths 10 and 255 with type 1 do.
    const Case cases[] = {{0, 1, false}, {256, 1, false}, {10, 0, false}, {10, 1, true}, {255, 1, true}};
    for (const Case &c : cases) ZKALM_Trigger(268, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, c.length, c.type, text);
    std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].hasExt, cases[i].attached) << i;
    // Length 10 takes the first ten characters, "overheated"; length 255 reaches past the text and
    // stops at its NUL.
    EXPECT_EQ(reports[3].ext, "overheated");
    EXPECT_EQ(reports[4].ext, "overheated module");
}

// A report the back board did not take is sent again, later reports wait
// behind it, and each change arrives once, in order.
TEST_F(Alarm, UndeliveredReportsAreRepeatedInOrder)
{
    // One call's four attempts fail, then the back board is back.
    m_bb->SetPolicies("[{\"cmd\": 521, \"sequence\": [\"data_error\", \"data_error\", \"close\", \"data_error\"]}]");
    ZKALM_Trigger(256, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr);
    // The first attempt fails under the back board's policy, so the report stays queued, and the
    // second change waits behind it instead of being sent ahead of it.
    EXPECT_EQ(ZKALM_PendingReports(), 1u);
    ZKALM_Trigger(256, 0, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr);
    EXPECT_EQ(ZKALM_PendingReports(), 2u);
    // Waits for the repeating thread to drain the queue once the policy's failing answers run out.
    ASSERT_TRUE(WaitUntil(30000, [] { return ZKALM_PendingReports() == 0; }));
    std::vector<Report> reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, 256);
    EXPECT_TRUE(reports[0].active);
    EXPECT_EQ(reports[1].id, 256);
    EXPECT_FALSE(reports[1].active);
    // Once delivered, a new report goes at once.
    ZKALM_Trigger(268, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr);
    // With the queue empty, a new report is delivered within the trigger call itself and nothing
    // is left pending.
    EXPECT_EQ(ZKALM_PendingReports(), 0u);
    EXPECT_EQ(Reports().size(), 3u);
}

// The report is kept through repeats that fail too, however long they take.
TEST_F(Alarm, ReportsWaitWhileTheBackBoardIsUnreachable)
{
    LogRecorder log;
    // An address no host answers, so every send fails until the real back board address is
    // restored.
    Resource_SetBackBoardIpAddr(IpValue("198.51.100.99"));
    ZKALM_Trigger(268, 1, 1, 3, ZKALM_NONE, ZKALM_NONE, 0, 0, nullptr);
    EXPECT_EQ(ZKALM_PendingReports(), 1u);
    // Each failed send logs its line: the first send and two rounds of
    // repeats (10 s of card time apart), counted as the card made them. A
    // report dropped by a failed repeat is not repeated again.
    const char kFailed[] = "Send to Slot_16 err";
    // Three failures are the first send plus two rounds of repeats.
    EXPECT_TRUE(WaitUntil(60000, [&] { return log.Count(kFailed) >= 3; })) << log.Count(kFailed) << " sends failed";
    EXPECT_EQ(ZKALM_PendingReports(), 1u);
    Resource_SetBackBoardIpAddr(kBackBoardAddr);
    ASSERT_TRUE(WaitUntil(30000, [] { return ZKALM_PendingReports() == 0; }));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].id, 268);
}

TEST(AlarmConfig, DefaultTableAndNames)
{
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ASSERT_EQ(ZKALM_GetConfig(table), 0u);
    // A null table is refused with the all-ones u32 error value, for reads and writes alike.
    EXPECT_EQ(ZKALM_GetConfig(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(ZKALM_SetConfig(nullptr), 0xFFFFFFFFu);
    for (u32 i = 0; i < ZKALM_EVENT_NUM; ++i) {
        EXPECT_EQ(table[i].u32Enable, 1u);
        EXPECT_EQ(table[i].unMethod, 0xFFFFFFFFu);
        EXPECT_STRNE(ZKALM_GetEventName(table[i].u32Id), "Undefined") << table[i].u32Id;
        // Every id in the default table is unique: the inner loop compares each entry with all
        // earlier ones.
        for (u32 j = 0; j < i; ++j) EXPECT_NE(table[i].u32Id, table[j].u32Id);
    }
    EXPECT_EQ(table[0].u32Id, 256u);
    // The table is expected to start at event 256 and end at 61440.
    EXPECT_EQ(table[ZKALM_EVENT_NUM - 1].u32Id, 61440u);
    EXPECT_STREQ(ZKALM_GetEventName(268), "Module overheated");
    EXPECT_STREQ(ZKALM_GetEventName(1000), "Undefined");
    // An unknown location number such as 99 falls back to "Chassis".
    EXPECT_STREQ(ZKALM_GetLocationName(9), "Encoder");
    EXPECT_STREQ(ZKALM_GetLocationName(99), "Chassis");
    EXPECT_TRUE(ZKALM_IsEventEnableWebAlarm(256));
    EXPECT_FALSE(ZKALM_IsEventEnableLog(1000));
}

TEST(AlarmConfig, ReceivedConfigurationSwitchesEventsOff)
{
    // Event 268's entry has no enable member yet ends up disabled, so a received entry without it
    // counts as off.
    ASSERT_EQ(ZKALM_RecvConfig("{\"name\": \"alarm_config\", \"data\": [{\"enable\": false, \"id\": 256, \"method\": 1}, "
                               "{\"id\": 268, \"method\": 3}, {\"enable\": true, \"id\": 280, \"method\": 2}]}"),
              0);
    stAlarmConfig_t table[ZKALM_EVENT_NUM];
    ZKALM_GetConfig(table);
    for (const auto &c : table) {
        if (c.u32Id == 256 || c.u32Id == 268) {
            EXPECT_EQ(c.u32Enable, 0u) << c.u32Id;
        }
        if (c.u32Id == 280) {
            EXPECT_EQ(c.u32Enable, 1u);
            EXPECT_EQ(c.unMethod, 2u);
        }
    }
    // The log switch follows the method, not the enable flag: 256 (disabled, method 1) still logs,
    // while 280 (enabled, method 2) does not.
    EXPECT_TRUE(ZKALM_IsEventEnableLog(256));
    EXPECT_FALSE(ZKALM_IsEventEnableLog(280));
    EXPECT_EQ(ZKALM_RecvConfig("not json"), -1);
    // A configuration without a data array is refused just like text that is not JSON.
    EXPECT_EQ(ZKALM_RecvConfig("{\"name\": \"alarm_config\"}"), -1);
    EXPECT_EQ(ZKALM_RecvReport(nullptr), -1);
}

TEST(AlarmConfig, FileToMemoryPadsAndTerminates)
{
    struct Case {
        std::string content;
        size_t bufferSize;
    };
    // Each case pairs the file's content with how many leading buffer bytes the checks cover: the
    // content length plus one, rounded up to a multiple of four, so "abcd" needs zeros at bytes 4
    // to 7.
    const Case cases[] = {{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcde", 8}};
    for (const Case &c : cases) {
        zktest::WriteFile(zktest::RootPath("/zelkor_data/f.txt"), c.content);
        u8 *buffer = ZKALM_FileToMemory("/zelkor_data/f.txt");
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string((const char *)buffer), c.content);
        for (size_t i = c.content.size(); i < c.bufferSize; ++i) EXPECT_EQ(buffer[i], 0) << c.content << i;
        // The test releases the buffer with free, as heap memory the caller owns.
        free(buffer);
    }
    EXPECT_EQ(ZKALM_FileToMemory("/zelkor_data/missing"), nullptr);
    // Returns the count of bytes written, 3 here.
    EXPECT_EQ(ZKALM_MemoryToFile("xyz", 3, "/zelkor_data/g.txt"), 3u);
    EXPECT_EQ(zktest::ReadFile(zktest::RootPath("/zelkor_data/g.txt")), "xyz");
}
