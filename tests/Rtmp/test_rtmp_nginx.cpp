// The RTMP push against Debian's nginx with its RTMP module, in namespaces:
// the card's (this process, with the encoded stream of channel 0 on its
// multicast group) and the server's (192.0.2.1), joined by a veth pair.
// A push records H.264 and AAC; a killed push is started again; a closed
// port, a protocol that is not RTMP and a codec the push cannot carry start
// nothing; shell text in any field creates no file and runs no command.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "Comm/parameter/parameter.h"
#include "CommonModules/Log/log.h"
#include "Driver/logic_access.h"
#include "Driver/sim_logic.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "Rtmp/rtmp.h"
#include "stream_net.h"
#include "zk_test.h"

using namespace streamtest;

namespace {

const char kServer[] = "192.0.2.1";
const char kServerUrl[] = "rtmp://192.0.2.1/live";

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

// argv of a process, from /proc.
std::vector<std::string> argvOf(pid_t pid)
{
    std::string raw = zktest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\0') {
            words.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

// Children of this process, by pid, with their argv.
std::vector<std::pair<pid_t, std::vector<std::string>>> children()
{
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    DIR *dir = opendir("/proc");
    while (struct dirent *e = readdir(dir)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = zktest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == getpid() && state != 'Z') out.push_back({pid, argvOf(pid)});
    }
    closedir(dir);
    return out;
}

// The push of channel 0 that runs now, or -1.
pid_t pushPid()
{
    for (const auto &child : children())
        if (!child.second.empty() && child.second[0] == "ffmpeg0") return child.first;
    return -1;
}

int journalPushes()
{
    int n = 0;
    for (const std::string &line : zktest::JournalLines()) n += line.rfind("ffmpeg0 ", 0) == 0;
    return n;
}

void put(u8 *field, size_t size, const std::string &text)
{
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The server, the encoded stream and the card's settings, once per process.
// Where namespaces can be made, every step must work: a step that does not
// leaves its reason, and each case fails with it.
class RtmpNet : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!CardNet::Available()) return;
        if (!CardNet::Enter()) return fail(CardNet::Failure());
        m_peer = CardNet::AddPeer("zkrtmp", "192.0.2.10/24", std::string(kServer) + "/24");
        if (m_peer.empty()) return fail(CardNet::Failure());
        m_dir = zktest::Root() + "/nginx";
        zktest::MakeDirs(m_dir + "/record");
        std::string conf = zktest::ReadFile(std::string(ZK_SOURCE_DIR) + "/sim/rtmp/nginx.conf.in");
        if (conf.empty()) return fail("sim/rtmp/nginx.conf.in cannot be read");
        for (auto [key, value] : {std::pair<std::string, std::string>{"@DIR@", m_dir}, {"@ADDRESS@", kServer}})
            for (size_t at; (at = conf.find(key)) != std::string::npos;) conf.replace(at, key.size(), value);
        if (!zktest::WriteFile(m_dir + "/nginx.conf", conf)) return fail("cannot write " + m_dir + "/nginx.conf");
        m_nginx.reset(new Child({"ip", "netns", "exec", m_peer, "nginx", "-e", m_dir + "/error.log", "-p", m_dir, "-c",
                                 m_dir + "/nginx.conf"},
                                m_dir + "/stderr.log"));
        // A minute is for a machine that never gets there: nginx listens
        // long before.
        const std::string address = std::string(kServer) + ":1935";
        bool listening = false;
        WaitUntil(60000, [&] {
            std::string out;
            CardNet::ExecIn(m_peer, "ss -ltn", &out);
            listening = out.find(address) != std::string::npos;
            return listening || !m_nginx->Running();
        });
        if (!listening)
            return fail((m_nginx->Running() ? "nginx does not listen on " + address + " after 60 s"
                                            : "nginx ended (status " + std::to_string(m_nginx->Wait(0)) +
                                                  ") without listening on " + address) +
                        "; its output: " + zktest::ReadFile(m_dir + "/stderr.log") +
                        "; its error log: " + zktest::ReadFile(m_dir + "/error.log"));
        // Channel 0's encoded stream, as the logic sends it: H.264 and AAC.
        std::string clip = MakeClip(zktest::Root() + "/clips", "push.ts", "h264", "25", 1, 6, 600);
        if (clip.empty()) return fail("ffmpeg cannot make the test clip " + zktest::Root() + "/clips/push.ts");
        m_sender.reset(new Child({"ffmpeg", "-nostdin", "-v", "error", "-stream_loop", "-1", "-re", "-i", clip, "-map",
                                  "0", "-c", "copy", "-f", "mpegts", "udp://227.10.20.31:1234?pkt_size=1316"},
                                 m_dir + "/sender.log"));
        m_ready = true;
    }
    void TearDown() override
    {
        m_sender.reset();
        m_nginx.reset();
    }
    // Whether the server and the stream run; else Failure() says why.
    bool Ready()
    {
        if (!m_ready) return false;
        if (!m_nginx->Running())
            fail("nginx has ended: " + zktest::ReadFile(m_dir + "/error.log"));
        else if (!m_sender->Running())
            fail("the stream's ffmpeg has ended: " + zktest::ReadFile(m_dir + "/sender.log"));
        return m_ready;
    }
    const std::string &Failure() const { return m_failure; }
    const std::string &Dir() const { return m_dir; }

private:
    void fail(const std::string &why)
    {
        m_failure = why;
        m_ready = false;
    }
    std::string m_peer, m_dir, m_failure = "the server was not set up";
    std::unique_ptr<Child> m_nginx, m_sender;
    bool m_ready = false;
};

RtmpNet *const s_net = static_cast<RtmpNet *>(::testing::AddGlobalTestEnvironment(new RtmpNet));

// Channel 0's settings as the web would apply them.
Rtmp_Params settings(const std::string &url, u16 port)
{
    Rtmp_Params p = *Parameter_GetRtmpParamsHandle();
    p.u8Enable[0] = 1;
    put(p.u8FMSURL[0], RTMP_URL_LEN, url);
    put(p.u8StreamName[0], RTMP_URL_LEN, "live_stream0");
    p.u16Port[0] = port;
    p.u8Encryt[0] = 0;
    return p;
}

class RtmpPush : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CardNet::Available()) GTEST_SKIP() << "network namespaces are not available here";
        ASSERT_TRUE(s_net->Ready()) << s_net->Failure();
        static std::once_flag once;
        std::call_once(once, [] {
            ZKLog_Init();
            Log_SetLevel(LOG_DEBUG, 1);
            Log_GetLogCtrlParams()->CustomLog = keepLog;
            ASSERT_EQ(logic_OpenDevice(), 0);
            Parameter_Init();
            // H.264 with AAC, which the push can carry.
            Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
            web.VID_EncoderType[0].value = 0;
            web.HW_AudioEncoderType[0].value = 4;
            web.HW_Audio2_Source[0].value = 0;
            *Parameter_GetParamsHandle() = web;
            SimLogic_SetChannelMeter(254, 1500, 1200);
            ASSERT_EQ(Encode_RefleshEncodeStatus(0), 0);
        });
        zktest::ClearJournal();
    }
    void TearDown() override
    {
        if (!s_supervised) return;
        // The supervision runs as long as the process; before the process
        // ends it must be idle (push off, no request), so that it does not
        // log while the process's statics go away.
        Parameter_GetRtmpParamsHandle()->u8Enable[0] = 0;
        g_isResetRtmp[0] = 0;
        Rtmp_Status *status = Parameter_GetRtmpStatusHandle();
        for (int round = 0; round < 2; ++round) {
            status->u8RunState[0] = 7;
            EXPECT_TRUE(WaitUntil(15000, [&] { return status->u8RunState[0] != 7; }));
        }
        EXPECT_LT(pushPid(), 0);
    }
    // The supervision of channel 0, as start-up starts it with the RTMP output on.
    void supervise()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            ASSERT_NE(Thread_NewDetach(zkRtmp_OutputTaskStart, reinterpret_cast<void *>(0), "Rtmp Send Channel pthread",
                                       __FILE__, __LINE__),
                      0u);
            s_supervised = true;
        });
    }
    static bool s_supervised;
    std::string record() const { return s_net->Dir() + "/record/live_stream0.flv"; }
    size_t recorded() const { return zktest::ReadFile(record()).size(); }
};

bool RtmpPush::s_supervised = false;

TEST_F(RtmpPush, RecordsH264AndAacAndAKilledPushStartsAgain)
{
    // A descriptor of this process that a careless start would hand on.
    const std::string marker = zktest::Root() + "/inherited-marker";
    int open_ = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(open_, 0);
    Rtmp_Params p = settings(kServerUrl, 1935);
    ASSERT_EQ(Parameter_ApplayRtmpParames(&p), ZK_SUCCESS);
    EXPECT_EQ(g_isResetRtmp[0].load(), 1) << "applied settings ask for a restart";
    supervise();
    ASSERT_TRUE(WaitUntil(60000, [&] { return recorded() > 60000; })) << zktest::ReadFile(s_net->Dir() + "/error.log");
    std::string codecs;
    zktest::Run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + record(), &codecs);
    EXPECT_NE(codecs.find("h264"), std::string::npos) << codecs;
    EXPECT_NE(codecs.find("aac"), std::string::npos) << codecs;
    const Rtmp_Status *status = Parameter_GetRtmpStatusHandle();
    EXPECT_EQ(status->u8RunState[0], 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(status->u8RtmpUrl[0]), "rtmp://192.0.2.1/live/live_stream0");
    EXPECT_EQ(journalPushes(), 1);
    pid_t first = pushPid();
    ASSERT_GT(first, 0);
    std::vector<std::string> argv = argvOf(first);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.back(), "rtmp://192.0.2.1:1935/live/live_stream0");
    // The push holds its own sockets only: of this process it got nothing
    // but /dev/null as its standard descriptors.
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {0};
        std::string link = "/proc/" + std::to_string(first) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    DIR *fds = opendir(("/proc/" + std::to_string(first) + "/fd").c_str());
    ASSERT_NE(fds, nullptr);
    while (struct dirent *e = readdir(fds)) {
        char target[256] = {0};
        std::string link = "/proc/" + std::to_string(first) + "/fd/" + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0) {
            EXPECT_STRNE(target, marker.c_str());
        }
    }
    closedir(fds);
    close(open_);

    // Killed: the supervision sees it within a second and starts it again.
    ASSERT_EQ(kill(first, SIGKILL), 0);
    u64 killed = NowMs();
    ASSERT_TRUE(WaitUntil(20000, [&] {
        pid_t now = pushPid();
        return now > 0 && now != first;
    }));
    u64 restartMs = NowMs() - killed;
    printf("killed push running again after %llu ms\n", (unsigned long long)restartMs);
    // About two seconds on the card; measured loosely here.
    EXPECT_LT(restartMs, 6000u);
    EXPECT_EQ(journalPushes(), 2);
    EXPECT_GE(logCount("Rtmp Process is not Exit, Need Reset rtmp"), 1);
    size_t before = recorded();
    EXPECT_TRUE(WaitUntil(30000, [&] { return recorded() > 40000 && recorded() != before; })) << "recording again";

    // Push off: the supervision ends the push.
    p.u8Enable[0] = 0;
    ASSERT_EQ(Parameter_ApplayRtmpParames(&p), ZK_SUCCESS);
    EXPECT_TRUE(WaitUntil(10000, [] { return pushPid() < 0; }));
}

struct Refusal {
    const char *name;
    const char *url;
    u16 port;
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class RtmpRefusal : public RtmpPush, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RtmpRefusal, NothingStarts)
{
    const Refusal &r = GetParam();
    Rtmp_Params p = settings(r.url, r.port);
    ASSERT_EQ(Parameter_ApplayRtmpParames(&p), ZK_SUCCESS);
    supervise();
    // Several supervision rounds.
    SleepMs(4000);
    EXPECT_EQ(journalPushes(), 0);
    EXPECT_LT(pushPid(), 0);
    EXPECT_EQ(Parameter_GetRtmpStatusHandle()->u8RunState[0], 1);
    EXPECT_EQ(g_isResetRtmp[0].load(), 1) << "tried again every second";
    EXPECT_GE(logCount("channel = 0 Connect RTMP server fail"), 2);
}

const Refusal kRefusals[] = {
    {"closed_port", kServerUrl, 1936},
    {"not_rtmp", "http://192.0.2.1/live", 1935},
    {"unknown_host", "rtmp://no-such-host.invalid/live", 1935},
};

INSTANTIATE_TEST_SUITE_P(Servers, RtmpRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST_F(RtmpPush, CodecThePushCannotCarryStartsNothing)
{
    Encoder_Parameter &web = *Parameter_GetParamsHandle_Web();
    web.VID_EncoderType[0].value = 1;  // MPEG-2
    Rtmp_Params p = settings(kServerUrl, 1935);
    EXPECT_EQ(Parameter_ApplayRtmpParames(&p), ZK_ERR_RTMP_AUDIO_FORMAT);
    EXPECT_EQ(Parameter_GetRtmpParamsHandle()->u8Enable[0], 0) << "settings not applied";
    EXPECT_EQ(g_isResetRtmp[0].load(), 0);
    supervise();
    SleepMs(3000);
    EXPECT_EQ(journalPushes(), 0);
    EXPECT_LT(pushPid(), 0);
    EXPECT_EQ(Parameter_GetRtmpStatusHandle()->u8RunState[0], 0) << "push off";
    web.VID_EncoderType[0].value = 0;
}

TEST_F(RtmpPush, ShellTextInAnyFieldCreatesNoFileAndRunsNoCommand)
{
    const std::string canary = zktest::Root() + "/pwned";
    const std::string shell[] = {
        "; touch " + canary,
        "$(touch " + canary + ")",
        "`touch " + canary + "`",
        "| touch " + canary,
        "&& touch " + canary,
        "\ntouch " + canary,
        "' ; touch " + canary + " ; '",
        "\" ; touch " + canary + " ; \"",
        "${IFS}touch${IFS}" + canary,
        "> " + canary,
    };
    enum Field { URL, STREAM, USER, PASSWORD };
    for (int field = URL; field <= PASSWORD; ++field) {
        for (const std::string &text : shell) {
            Rtmp_Params p = settings(kServerUrl, 1935);
            p.u8Encryt[0] = 1;
            put(p.u8UserName[0], RTMP_USER_LEN, "usr");
            put(p.u8Password[0], RTMP_USER_LEN, "pwd");
            put(p.u8StreamName[0], RTMP_URL_LEN, "s");
            switch (field) {
            case URL: put(p.u8FMSURL[0], RTMP_URL_LEN, std::string(kServerUrl) + text); break;
            case STREAM: put(p.u8StreamName[0], RTMP_URL_LEN, "s" + text); break;
            case USER: put(p.u8UserName[0], RTMP_USER_LEN, "usr" + text); break;
            case PASSWORD: put(p.u8Password[0], RTMP_USER_LEN, "pwd" + text); break;
            }
            EXPECT_NE(zkRtmp_OpenLiveStream(0, &p), ZK_RTMP_SUCESS) << field << ": " << text;
        }
    }
    EXPECT_EQ(journalPushes(), 0);
    // Characters a password may hold that a shell would act on: the push
    // gets them as they are.
    Rtmp_Params p = settings(kServerUrl, 1935);
    p.u8Encryt[0] = 1;
    put(p.u8UserName[0], RTMP_USER_LEN, "usr");
    put(p.u8Password[0], RTMP_USER_LEN, "pw;&$(id)!*'=,+");
    put(p.u8StreamName[0], RTMP_URL_LEN, "s?a=1&b=2");
    ASSERT_EQ(zkRtmp_OpenLiveStream(0, &p), ZK_RTMP_SUCESS);
    pid_t pid = pushPid();
    ASSERT_GT(pid, 0);
    std::vector<std::string> argv = argvOf(pid);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.back(), "rtmp://usr:pw;&$(id)!*'=,+@192.0.2.1:1935/live/s?a=1&b=2");
    EXPECT_EQ(zkRtmp_CloseLiveStream(0), 0);
    EXPECT_LT(pushPid(), 0);

    SleepMs(500);
    EXPECT_FALSE(zktest::FileExists(canary));
    // Nothing but the one push was asked for, and no other program runs.
    std::vector<std::string> journal = zktest::JournalLines();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rfind("ffmpeg0 ", 0), 0u);
    for (const auto &child : children()) {
        ASSERT_FALSE(child.second.empty());
        const std::string &program = child.second[0];
        EXPECT_TRUE(program == "ip" || program == "nginx" || program == "ffmpeg") << program;
    }
}

}  // namespace
