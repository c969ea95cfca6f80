// The RTMP push's command without a server: the argument vector built from
// the settings, every field checked against what it may hold, over-long
// values refused, and, outside the card's namespace, a push that is only
// journalled. Also the start-up rules and the server check's refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "Rtmp/rtmp.h"
#include "zk_test.h"

namespace {

std::mutex s_logMutex;
std::vector<std::string> s_log;

int keepLog(const char *, const char *, const char *text)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_log.push_back(text);
    return 0;
}

int logCount(const std::string &text)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    int n = 0;
    for (const std::string &line : s_log) n += line.find(text) != std::string::npos;
    return n;
}

std::string allLog()
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    std::string all;
    for (const std::string &line : s_log) all += line + "\n";
    return all;
}

void put(u8 *field, size_t size, const std::string &text)
{
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size));
}

struct Settings {
    std::string url = "rtmp://192.0.2.1/live";
    std::string stream = "live_stream1";
    u16 port = 1935;
    bool credentials = false;
    std::string user = "qzmvt";
    std::string password = "qzmvt";
};

Rtmp_Params record(const Settings &s, u8 ch = 1)
{
    Rtmp_Params p;
    memset(&p, 0, sizeof p);
    p.u8Enable[ch] = 1;
    put(p.u8FMSURL[ch], RTMP_URL_LEN, s.url);
    put(p.u8StreamName[ch], RTMP_URL_LEN, s.stream);
    p.u16Port[ch] = s.port;
    p.u8Encryt[ch] = s.credentials ? 1 : 0;
    put(p.u8UserName[ch], RTMP_USER_LEN, s.user);
    put(p.u8Password[ch], RTMP_USER_LEN, s.password);
    return p;
}

class RtmpCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::once_flag once;
        std::call_once(once, [] {
            ZKLog_Init();
            Log_SetLevel(LOG_DEBUG, 1);
            Log_GetLogCtrlParams()->CustomLog = keepLog;
        });
        std::lock_guard<std::mutex> lock(s_logMutex);
        s_log.clear();
        zktest::ClearJournal();
    }
};

TEST_F(RtmpCommand, PushArgumentsOfAChannel)
{
    std::vector<std::string> argv;
    Rtmp_Params plain = record(Settings());
    ASSERT_EQ(zkRtmp_BuildPushCommand(1, &plain, &argv), ZK_RTMP_SUCESS);
    const std::vector<std::string> want = {"ffmpeg1", "-reuse", "1", "-i", "udp://227.10.20.31:1235?fifo_size=80000",
                                           "-c", "copy", "-bsf:a", "aac_adtstoasc", "-flvflags",
                                           "aac_seq_header_detect", "-f", "flv",
                                           "rtmp://192.0.2.1:1935/live/live_stream1"};
    EXPECT_EQ(argv, want);

    Settings s;
    s.credentials = true;
    s.user = "user-1";
    s.password = "p:a$s(w)o;r&d";
    s.url = "rtmps://media.example.net/app/sub";
    s.stream = "key?token=a%2Fb&x=1";
    s.port = 443;
    Rtmp_Params p = record(s, 0);
    ASSERT_EQ(zkRtmp_BuildPushCommand(0, &p, &argv), ZK_RTMP_SUCESS);
    EXPECT_EQ(argv.front(), "ffmpeg0");
    EXPECT_EQ(argv[4], "udp://227.10.20.31:1234?fifo_size=80000");
    EXPECT_EQ(argv.back(), "rtmp://user-1:p:a$s(w)o;r&d@media.example.net:443/app/sub/key?token=a%2Fb&x=1");
}

TEST_F(RtmpCommand, FieldsHoldOnlyWhatTheyMayHold)
{
    struct Case {
        const char *what;
        Settings s;
        int want;
    };
    auto with = [](auto change) {
        Settings s;
        s.credentials = true;
        change(s);
        return s;
    };
    // The whole command line stays below 1000 bytes.
    const std::string before = "ffmpeg1 -reuse 1 -i udp://227.10.20.31:1235?fifo_size=80000 -c copy -bsf:a "
                               "aac_adtstoasc -flvflags aac_seq_header_detect -f flv rtmp://192.0.2.1:1935/live/";
    const std::string longStream(1000 - before.size(), 'a');
    const Case cases[] = {
        {"shell in the host", with([](Settings &s) { s.url = "rtmp://192.0.2.1;reboot/live"; }), ZK_RTMP_ERR_URL},
        {"blank in the application", with([](Settings &s) { s.url = "rtmp://192.0.2.1/live now"; }), ZK_RTMP_ERR_URL},
        {"quote in the application", with([](Settings &s) { s.url = "rtmp://192.0.2.1/li\"ve"; }), ZK_RTMP_ERR_URL},
        {"dot segment", with([](Settings &s) { s.url = "rtmp://192.0.2.1/../live"; }), ZK_RTMP_ERR_URL},
        {"no application", with([](Settings &s) { s.url = "rtmp://192.0.2.1"; }), ZK_RTMP_ERR_URL},
        {"port in the host", with([](Settings &s) { s.url = "rtmp://192.0.2.1:1935/live"; }), ZK_RTMP_ERR_URL},
        {"user in the host", with([](Settings &s) { s.url = "rtmp://a@192.0.2.1/live"; }), ZK_RTMP_ERR_URL},
        {"no scheme", with([](Settings &s) { s.url = "192.0.2.1/live"; }), ZK_RTMP_ERR_URL},
        {"substitution in the stream", with([](Settings &s) { s.stream = "$(touch x)"; }), ZK_RTMP_ERR_URL},
        {"backquote in the stream", with([](Settings &s) { s.stream = "a`id`"; }), ZK_RTMP_ERR_URL},
        {"slash in the stream", with([](Settings &s) { s.stream = "a/../b"; }), ZK_RTMP_ERR_URL},
        {"newline in the stream", with([](Settings &s) { s.stream = "a\nb"; }), ZK_RTMP_ERR_URL},
        {"broken escape", with([](Settings &s) { s.stream = "a%2"; }), ZK_RTMP_ERR_URL},
        {"empty stream", with([](Settings &s) { s.stream = ""; }), ZK_RTMP_ERR_URL},
        {"port 0", with([](Settings &s) { s.port = 0; }), ZK_RTMP_ERR_URL},
        {"at in the user", with([](Settings &s) { s.user = "a@b"; }), ZK_RTMP_ERR_ENCRYPT},
        {"colon in the user", with([](Settings &s) { s.user = "a:b"; }), ZK_RTMP_ERR_ENCRYPT},
        {"blank in the password", with([](Settings &s) { s.password = "pass word"; }), ZK_RTMP_ERR_ENCRYPT},
        {"slash in the password", with([](Settings &s) { s.password = "pass/word"; }), ZK_RTMP_ERR_ENCRYPT},
        {"pipe in the password", with([](Settings &s) { s.password = "a|touch"; }), ZK_RTMP_ERR_ENCRYPT},
        {"two-character password", with([](Settings &s) { s.password = "ab"; }), ZK_RTMP_ERR_ENCRYPT},
        {"two-character user", with([](Settings &s) { s.user = "ab"; }), ZK_RTMP_ERR_ENCRYPT},
        {"three characters", with([](Settings &s) { s.user = s.password = "abc"; }), ZK_RTMP_SUCESS},
        {"command of 999 bytes", with([&](Settings &s) {
             s.credentials = false;
             s.stream = longStream.substr(1);
         }),
         ZK_RTMP_SUCESS},
        {"command of 1000 bytes", with([&](Settings &s) {
             s.credentials = false;
             s.stream = longStream;
         }),
         ZK_RTMP_ERR_URL},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv;
        Rtmp_Params p = record(c.s);
        EXPECT_EQ(zkRtmp_BuildPushCommand(1, &p, &argv), c.want) << c.what;
        EXPECT_EQ(argv.empty(), c.want != ZK_RTMP_SUCESS) << c.what;
    }
    // Credentials are checked only when the push carries them.
    Settings plain;
    plain.password = "a b";
    std::vector<std::string> argv;
    Rtmp_Params p = record(plain);
    EXPECT_EQ(zkRtmp_BuildPushCommand(1, &p, &argv), ZK_RTMP_SUCESS);
    EXPECT_EQ(argv.back().find('@'), std::string::npos);
}

TEST_F(RtmpCommand, FieldsWithoutTerminatorAreRefused)
{
    Rtmp_Params p = record(Settings());
    memset(p.u8StreamName[1], 'a', RTMP_URL_LEN);
    std::vector<std::string> argv;
    EXPECT_EQ(zkRtmp_BuildPushCommand(1, &p, &argv), ZK_RTMP_ERR_URL);
    p = record(Settings());
    p.u8Encryt[1] = 1;
    memset(p.u8Password[1], 'a', RTMP_USER_LEN);
    EXPECT_EQ(zkRtmp_BuildPushCommand(1, &p, &argv), ZK_RTMP_ERR_ENCRYPT);
    EXPECT_EQ(zkRtmp_BuildPushCommand(2, &p, &argv), 1);
    EXPECT_EQ(zkRtmp_BuildPushCommand(0, nullptr, &argv), 1);
    EXPECT_EQ(zkRtmp_OpenLiveStream(1, nullptr), 1);
    EXPECT_EQ(logCount("Input Parameter is ERROR"), 3);
    EXPECT_TRUE(zktest::JournalLines().empty());
}

TEST_F(RtmpCommand, OutsideTheCardsNetworkThePushIsOnlyJournalled)
{
    Settings s;
    s.credentials = true;
    s.password = "secret-pw";
    Rtmp_Params p = record(s);
    ASSERT_EQ(zkRtmp_isActiveRtmpProgram(1), ZK_RTMP_CLOSE);
    ASSERT_EQ(zkRtmp_OpenLiveStream(1, &p), ZK_RTMP_SUCESS);
    std::vector<std::string> journal = zktest::JournalLines();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], "ffmpeg1 -reuse 1 -i udp://227.10.20.31:1235?fifo_size=80000 -c copy -bsf:a aac_adtstoasc "
                          "-flvflags aac_seq_header_detect -f flv "
                          "rtmp://qzmvt:secret-pw@192.0.2.1:1935/live/live_stream1");
    EXPECT_EQ(zkRtmp_isActiveRtmpProgram(1), ZK_RTMP_START);
    EXPECT_EQ(zkRtmp_isActiveRtmpProgram(0), ZK_RTMP_CLOSE) << "channels are apart";
    // The log shows the command without the credentials.
    EXPECT_EQ(logCount("rtmp://******@192.0.2.1:1935/live/live_stream1"), 1) << allLog();
    EXPECT_EQ(allLog().find("secret-pw"), std::string::npos);
    EXPECT_EQ(zkRtmp_CloseLiveStream(1), 0);
    EXPECT_EQ(logCount("u8Channel = 1 Rtmp Server is Exist, Need to Killall"), 1);
    EXPECT_EQ(zkRtmp_isActiveRtmpProgram(1), ZK_RTMP_CLOSE);
    EXPECT_EQ(zkRtmp_CloseLiveStream(1), 0);
    EXPECT_EQ(logCount("Need to Killall"), 1) << "nothing left to end";
    EXPECT_EQ(zktest::JournalLines().size(), 1u) << "no killall";
}

TEST_F(RtmpCommand, ServerCheckRefusals)
{
    EXPECT_EQ(zkRtmp_CheckHostService2(nullptr, 1935), 2);
    EXPECT_EQ(logCount("Input parameters is NULL"), 1);
    EXPECT_EQ(zkRtmp_CheckHostService2("http://192.0.2.1/live", 1935), 2);
    EXPECT_EQ(logCount("Protocol is not correct [http]"), 1);
    EXPECT_EQ(zkRtmp_CheckHostService2("192.0.2.1/live", 1935), 2);
    // Outside the card's namespace no server is reached.
    EXPECT_EQ(zkRtmp_CheckHostService2("rtmp://192.0.2.1/live", 1935), 1);
    EXPECT_EQ(zkRtmp_CheckHostService("rtmp://192.0.2.1/live", "x"), 1);
}

TEST_F(RtmpCommand, StartUpRules)
{
    ASSERT_EQ(logic_OpenDevice(), 0);
    Parameter_InitRtmpParameter();
    ASSERT_FALSE(Parameter_GetRtmpOutputFlag());
    // HDMI card: nothing at all.
    REG_Write(14, 1);
    zkRtmp_TaskStart();
    EXPECT_EQ(logCount("RTMP Output Flag is false"), 0);
    // SDI card with the output switch off (the default): no thread.
    REG_Write(14, 0);
    zkRtmp_TaskStart();
    EXPECT_EQ(logCount("RTMP Output Flag is false"), 1);
    EXPECT_EQ(logCount("rtmp pthread start"), 0);
}

TEST_F(RtmpCommand, SupervisionRefusesAnUnknownChannel)
{
    EXPECT_EQ(zkRtmp_OutputTaskStart(reinterpret_cast<void *>(2)), nullptr);
    EXPECT_EQ(logCount("u8Channel = 2 Parameter is Error"), 1);
    EXPECT_EQ(zkRtmp_SetRtmpReset(5, 1), 5);
    EXPECT_EQ(zkRtmp_SetRtmpReset(1, 1), 1);
    EXPECT_EQ(g_isResetRtmp[1].load(), 1);
}

}  // namespace
