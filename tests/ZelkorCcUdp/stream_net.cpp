/*
 * Test support for the stream tests: it collects the logger's lines through a custom log hook,
 * keeps monotonic time, and runs the test inside a per-process network namespace that stands for
 * the card, with veth-linked peer namespaces. It also starts and stops child processes, records
 * multicast groups on a background thread and makes MPEG-TS test clips with ffmpeg. The namespace
 * functions share static state: CardNet::Enter creates and enters the card's namespace and must
 * come before AddPeer, and every failure leaves its reason for CardNet::Failure. A static remover
 * deletes each namespace it made, peers first, when the process exits.
 */
#include "stream_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "CommonModules/Log/log.h"
#include "zk_test.h"

namespace streamtest {

namespace {

// Guarded by the mutex because the log hook can be called from threads of the code under test
// while the test reads counts.
std::mutex s_logMutex;
std::vector<std::string> s_log;

int keepLine(const char *, const char *, const char *text)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_log.push_back(text);
    return 0;
}

}  // namespace

// The hook is installed once per process; every call then clears the kept lines, so counts start
// from zero for the current test.
void KeepCardLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ZKLog_Init();
        Log_SetLevel(LOG_DEBUG, 1);
        Log_GetLogCtrlParams()->CustomLog = keepLine;
    });
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_log.clear();
}

int CardLogCount(const std::string &text)
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    int n = 0;
    for (const std::string &line : s_log) n += line.find(text) != std::string::npos;
    return n;
}

u64 NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic, so wall-clock changes do not disturb timeouts; 2 s and 500000000 ns give 2500 ms.
    return (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
}

void SleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // When interrupted, nanosleep stores the time left in ts, so the loop sleeps only the
    // remainder; 1500 ms starts as {1, 500000000}.
    while (nanosleep(&ts, &ts) != 0) {}
}

namespace {

std::string s_name;
bool s_entered = false;
std::string s_failure;
std::vector<std::string> s_peers;

// Its destructor runs at process exit and deletes peers before the card's namespace; an empty name
// means none was made.
struct Remover {
    ~Remover()
    {
        for (const std::string &peer : s_peers) zktest::Run("ip netns del " + peer + " >/dev/null 2>&1");
        if (!s_name.empty()) zktest::Run("ip netns del " + s_name + " >/dev/null 2>&1");
    }
} s_remover;

// Runs `cmd` (a chain of commands); on failure keeps what it said as the reason.
bool runOrSay(const std::string &what, const std::string &cmd)
{
    // RunFailure returns an empty string on success, otherwise the text kept as the reason.
    const std::string failure = zktest::RunFailure(cmd);
    if (failure.empty()) return true;
    s_failure = what + ": " + failure;
    return false;
}

}  // namespace

bool CardNet::Available() { return zktest::NetNs::Available(); }

bool CardNet::Enter()
{
    if (s_entered) return true;
    if (!Available()) {
        s_failure = "network namespaces are not available (not root, or no iproute2)";
        return false;
    }
    if (s_name.empty()) {
        // The name carries the pid so concurrent test processes do not clash; a namespace already
        // left with that name is deleted first.
        std::string name = "zkcard-" + std::to_string(getpid());
        zktest::Run("ip netns del " + name + " >/dev/null 2>&1");
        // The internal streams are multicast on the card; here they go over
        // the namespace's loopback.
        std::string cmd = "ip netns add " + name + " && ip -n " + name + " link set lo up && ip -n " + name +
                          " link set lo multicast on && ip -n " + name + " route add 224.0.0.0/4 dev lo";
        if (!runOrSay("cannot make the card's namespace " + name, cmd)) {
            zktest::Run("ip netns del " + name + " >/dev/null 2>&1");
            return false;
        }
        s_name = name;
    }
    const std::string path = "/run/netns/" + s_name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        s_failure = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    // setns moves the calling thread; processes forked from it afterwards start in the card's
    // namespace.
    int rc = setns(fd, CLONE_NEWNET);
    int error = errno;
    close(fd);
    if (rc != 0) {
        s_failure = "cannot enter the card's namespace " + s_name + ": " + strerror(error);
        return false;
    }
    setenv("ZK_NETNS", s_name.c_str(), 1);
    s_entered = true;
    return true;
}

const std::string &CardNet::Name() { return s_name; }

const std::string &CardNet::Failure() { return s_failure; }

std::string CardNet::AddPeer(const std::string &tag, const std::string &cardCidr, const std::string &peerCidr)
{
    if (!s_entered) {
        s_failure = "a peer namespace needs the card's namespace entered first";
        return "";
    }
    std::string peer = tag + "-" + std::to_string(getpid());
    // "zkv" plus at most five digits keeps the temporary veth name short; once moved into the peer
    // it is renamed eth0, like the card's end.
    std::string end = "zkv" + std::to_string(getpid() % 100000);
    zktest::Run("ip netns del " + peer + " >/dev/null 2>&1");
    // Only "ip -n" forms: the test process itself already sits in the card's namespace.
    std::string cmd = "ip netns add " + peer + " && ip -n " + peer + " link set lo up && ip -n " + s_name +
                      " link add eth0 type veth peer name " + end + " netns " + peer + " && ip -n " + peer +
                      " link set " + end + " name eth0 && ip -n " + s_name + " addr add " + cardCidr +
                      " dev eth0 && ip -n " + peer + " addr add " + peerCidr + " dev eth0 && ip -n " + s_name +
                      " link set eth0 up && ip -n " + peer + " link set eth0 up";
    if (!runOrSay("cannot join the namespace " + peer + " to the card's", cmd)) {
        zktest::Run("ip netns del " + peer + " >/dev/null 2>&1");
        return "";
    }
    s_peers.push_back(peer);
    return peer;
}

int CardNet::ExecIn(const std::string &ns, const std::string &cmd, std::string *output)
{
    std::string quoted = "'";
    // Each single quote becomes '\'' inside the quoted string, so it's turns into 'it'\''s' and
    // reaches sh -c as one argument.
    for (char c : cmd) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    return zktest::Run("ip netns exec " + ns + " sh -c " + quoted, output);
}

Child::Child(const std::vector<std::string> &argv, const std::string &logFile)
{
    std::vector<char *> cargv;
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    // argv is prepared before fork so the child only redirects and execs: stdin from /dev/null,
    // stdout and stderr to the log file or /dev/null.
    m_pid = fork();
    if (m_pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = logFile.empty() ? open("/dev/null", O_WRONLY) : open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execvp(cargv[0], cargv.data());
        // 127 reports that execvp failed, as shells do for a command not found.
        _exit(127);
    }
}

Child::~Child() { Stop(); }

bool Child::Running()
{
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0) return true;
    // Reaps once: the exit code is kept, or -1 when the child did not exit normally, and m_pid
    // becomes -1 so later calls return false without waiting.
    if (r == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return false;
}

int Child::Wait(int timeoutMs)
{
    WaitUntil(timeoutMs, [&] { return !Running(); });
    // -1 means still running after the timeout; otherwise the recorded exit status.
    return Running() ? -1 : m_status;
}

void Child::Stop()
{
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // SIGTERM gets three seconds; after that, SIGKILL and a blocking waitpid so no zombie remains.
    if (!WaitUntil(3000, [&] { return !Running(); })) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

GroupCapture::GroupCapture(const std::string &group, u16 port)
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    int one = 1;
    // SO_REUSEADDR lets several captures share one group and port; the 8 MiB receive buffer is
    // forced, and a refusal is ignored.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int big = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, group.c_str(), &addr.sin_addr);
    struct ip_mreq mreq = {};
    mreq.imr_multiaddr = addr.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    // Binding to the group address rather than any address keeps other datagrams for the port out;
    // on failure m_fd is -1, no thread starts and Bytes stays empty.
    if (bind(m_fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] {
        char buf[65536];
        while (!m_stop.load()) {
            struct pollfd p = {m_fd, POLLIN, 0};
            // The 50 ms poll lets the thread notice m_stop within about that time.
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            // Datagrams are concatenated in arrival order without their boundaries; m_lastMs notes
            // when the latest one came.
            m_bytes.append(buf, (size_t)n);
            m_lastMs = NowMs();
        }
    });
}

GroupCapture::~GroupCapture()
{
    // Joining before close keeps the thread from polling a closed descriptor.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
}

std::string GroupCapture::Bytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

size_t GroupCapture::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
}

std::string MakeClip(const std::string &dir, const std::string &name, const std::string &video,
                     const std::string &rate, int audios, int seconds, int videoKbps)
{
    zktest::MakeDirs(dir);
    std::string out = dir + "/" + name;
    std::string kbps = std::to_string(videoKbps) + "k";
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=" + rate;
    const char *tones[] = {"440", "880"};
    for (int a = 0; a < audios; ++a)
        cmd += " -f lavfi -i sine=frequency=" + std::string(tones[a]) + ":sample_rate=48000";
    cmd += " -map 0:v";
    for (int a = 0; a < audios; ++a) cmd += " -map " + std::to_string(a + 1) + ":a";
    // Any video other than "h264" is made as MPEG-2: H.264 with 3 B-frames and a 30-frame group,
    // MPEG-2 with 2 and 12, both capped at the given rate, so 800 becomes "800k".
    if (video == "h264")
        cmd += " -c:v libx264 -preset veryfast -bf 3 -g 30 -b:v " + kbps + " -maxrate " + kbps + " -bufsize " + kbps +
               " -pix_fmt yuv420p";
    else
        cmd += " -c:v mpeg2video -bf 2 -g 12 -b:v " + kbps + " -maxrate " + kbps + " -bufsize " + kbps;
    if (audios > 0) cmd += video == "h264" ? " -c:a aac -b:a 128k" : " -c:a mp2 -b:a 128k";
    cmd += " -t " + std::to_string(seconds) + " -f mpegts " + out + " 2>&1";
    std::string log;
    // An empty path means ffmpeg failed; its output stays in the local log.
    if (zktest::Run(cmd, &log) != 0) return "";
    return out;
}

}  // namespace streamtest
