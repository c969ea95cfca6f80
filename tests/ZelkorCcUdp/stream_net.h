// What the remux and RTMP tests share: the card's network namespace (with
// the internal multicast streams on its loopback), programs the test itself
// runs, and a receiver of a multicast group.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/zk_types.h"
#include "zk_test.h"

namespace streamtest {

using zktest::WaitUntil;
void SleepMs(int ms);

// A network namespace for the card, entered by the whole test process (call
// before any thread runs) and named in ZK_NETNS, so that the card's code
// opens its sockets and starts its programs there. Multicast goes over its
// loopback. One per process; removed at exit.
class CardNet {
public:
    // Whether this machine lets the tests make namespaces (root, iproute2).
    static bool Available();
    // Creates and enters it on the first call; true once inside. False
    // when it could not be made or entered: Failure() says why.
    static bool Enter();
    static const std::string &Name();
    // Another namespace joined to the card's by a veth pair: the card's end
    // "eth0" with `cardCidr`, the peer's end "eth0" with `peerCidr`. Its
    // name, or "" on failure (Failure() says why); removed at exit.
    static std::string AddPeer(const std::string &tag, const std::string &cardCidr, const std::string &peerCidr);
    // What the last Enter() or AddPeer() that failed ran into.
    static const std::string &Failure();
    // Runs a shell command inside another namespace (name as "ip netns" knows it).
    static int ExecIn(const std::string &ns, const std::string &cmd, std::string *output = nullptr);
};

// A program the test runs (argument vector, no shell); killed when the
// object goes. Output goes to `logFile` when given, else to /dev/null.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string> &argv, const std::string &logFile = "");
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits for the end (at most `timeoutMs`); its exit status or -1.
    int Wait(int timeoutMs);
    void Stop();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Collects the datagrams sent to a multicast group of this namespace.
class GroupCapture {
public:
    GroupCapture(const std::string &group, u16 port);
    ~GroupCapture();
    bool Ok() const { return m_fd >= 0; }
    // Bytes received so far and the time of the last datagram (monotonic ms).
    std::string Bytes();
    size_t Size();
    u64 LastMs() const { return m_lastMs.load(); }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<u64> m_lastMs{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_bytes;
};

u64 NowMs();

// Keeps the card's log lines (debug level and up) for the test to count,
// forgetting what an earlier call kept.
void KeepCardLog();
// Kept lines that contain `text`.
int CardLogCount(const std::string &text);

// Test clips made by Debian's ffmpeg. `video` "h264" or "mpeg2"; `rate` as
// ffmpeg takes it ("25", "30000/1001", "60000/1001"); `audios` 0 to 2
// (AAC with H.264, MPEG-1 layer II with MPEG-2). Returns the path.
std::string MakeClip(const std::string &dir, const std::string &name, const std::string &video,
                     const std::string &rate, int audios, int seconds, int videoKbps);

}  // namespace streamtest
