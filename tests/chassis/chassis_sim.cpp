/*
 * Test helpers for a simulated chassis. ChassisNet uses ip commands to build a card namespace and
 * a back-board namespace whose bridge links, over veth pairs, to the card and to each slot
 * namespace added later. Peer starts a Python peer script, optionally inside a namespace, and
 * waits for its ready file. BackBoard and SlotPeer steer their peers by replacing JSON files
 * whole, read back the peers' JSON-per-line logs, and run one-shot script commands whose JSON
 * output they parse. LogRecorder routes the product's log lines into an in-memory list stamped
 * with monotonic time.
 */
#include "chassis_sim.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "CommonModules/Log/log.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace chassistest {

namespace {

std::string peersDir() { return std::string(ZK_SOURCE_DIR) + "/sim/peers"; }

// Wraps the text in single quotes for sh; an embedded quote closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string quoteArg(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool boolOf(const cJSON *o, const char *name) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, name)); }

// Shared by recordLog, which runs on whatever thread logs, and by the LogRecorder readers. Lines
// and stamps are kept index-aligned under this mutex.
std::mutex s_logMutex;
std::vector<std::string> s_logLines;
// When each line was logged (OS_MonotonicUs), stamped by the thread that logs it.
std::vector<u64> s_logStampsUs;

int recordLog(const char *level, const char *module, const char *text)
{
    // The time is read before taking the lock, so waiting for the lock does not shift the stamp.
    const u64 now = OS_MonotonicUs();
    std::lock_guard<std::mutex> lock(s_logMutex);
    s_logLines.push_back(std::string(level) + "|" + module + "|" + text);
    s_logStampsUs.push_back(now);
    return 0;
}

}  // namespace

u32 IpValue(const std::string &dotted)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

void SleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // On an interrupted sleep nanosleep writes the remaining time back into ts, so the next round
    // sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0) {}
}

bool WaitUntil(int timeoutMs, const std::function<bool()> &done)
{
    // Polls every 5 ms and checks once more after the timeout, so a condition that comes true at
    // the last moment is still seen. Time spent inside done() is not counted against the timeout.
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (done()) return true;
        SleepMs(5);
    }
    return done();
}

std::vector<u8> FromHex(const std::string &hex)
{
    std::vector<u8> out;
    // Reads two digits at a time; a trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((u8)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::string ToHex(const void *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const u8 *p = static_cast<const u8 *>(data);
    for (size_t i = 0; i < length; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// ---- namespaces ----

bool ChassisNet::Available() { return zktest::NetNs::Available(); }

ChassisNet::ChassisNet(const std::string &cardAddress)
{
    std::string pid = std::to_string(getpid());
    m_card = "zkcard-" + pid;
    m_bb = "zkbb-" + pid;
    // Leftover namespaces with the same names are removed first, so the adds below do not fail on
    // them.
    zktest::Run("ip netns del " + m_card + " >/dev/null 2>&1; ip netns del " + m_bb + " >/dev/null 2>&1");
    std::string cmd = "ip netns add " + m_card + " && ip netns add " + m_bb + " && ip -n " + m_card +
                      " link set lo up && ip -n " + m_bb + " link set lo up && ip -n " + m_bb +
                      " link add br0 type bridge && ip -n " + m_bb + " addr add " + kBackBoardIp +
                      "/24 dev br0 && ip -n " + m_bb + " link set br0 up && ip -n " + m_bb +
                      " link add card0 type veth peer name eth0 netns " + m_card + " && ip -n " + m_bb +
                      " link set card0 master br0 && ip -n " + m_bb + " link set card0 up && ip -n " + m_card +
                      " link set eth0 up";
    if (!cardAddress.empty()) cmd += " && ip -n " + m_card + " addr add " + cardAddress + "/24 dev eth0";
    // The commands are chained with &&, so the first failure stops the rest and leaves m_ok false.
    // The destructor still deletes whatever was made.
    m_ok = zktest::Run(cmd) == 0;
}

ChassisNet::~ChassisNet()
{
    for (const auto &ns : m_slots) zktest::Run("ip netns del " + ns + " >/dev/null 2>&1");
    zktest::Run("ip netns del " + m_card + " >/dev/null 2>&1; ip netns del " + m_bb + " >/dev/null 2>&1");
}

std::string ChassisNet::AddSlot(int slot, const std::string &address)
{
    // The name carries the slot and the process ID; the slot's bridge port is named s<slot>. On
    // failure it returns "" and the namespace is not recorded for deletion.
    std::string ns = "zks" + std::to_string(slot) + "-" + std::to_string(getpid());
    std::string port = "s" + std::to_string(slot);
    std::string cmd = "ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + m_bb + " link add " +
                      port + " type veth peer name eth0 netns " + ns + " && ip -n " + m_bb + " link set " + port +
                      " master br0 && ip -n " + m_bb + " link set " + port + " up && ip -n " + ns + " addr add " +
                      address + "/24 dev eth0 && ip -n " + ns + " link set eth0 up";
    if (zktest::Run(cmd) != 0) return "";
    m_slots.push_back(ns);
    return ns;
}

bool ChassisNet::EnterCard()
{
    std::string path = "/run/netns/" + m_card;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // setns moves only the calling thread into the card's network namespace. ZK_NETNS is exported
    // so that code reading it knows which namespace is in use.
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (ok) setenv("ZK_NETNS", m_card.c_str(), 1);
    return ok;
}

int ChassisNet::Exec(const std::string &ns, const std::string &cmd, std::string *output) const
{
    // The whole command becomes one quoted argument to sh -c inside the namespace.
    return zktest::Run("ip netns exec " + ns + " sh -c " + quoteArg(cmd), output);
}

// ---- peers ----

Peer::Peer(const std::string &ns, const std::string &script, const std::vector<std::string> &args,
           const std::string &readyFile)
{
    // Removing a stale ready file makes the wait below see only this peer's.
    if (!readyFile.empty()) unlink(readyFile.c_str());
    std::vector<std::string> argv;
    if (!ns.empty()) argv = {"ip", "netns", "exec", ns};
    argv.push_back("/usr/bin/python3");
    argv.push_back(peersDir() + "/" + script);
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = fork();
    if (m_pid == 0) {
        // The peer must not hold the test's output pipes open.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            // Only stdin and stdout go to /dev/null; stderr is kept. If exec fails, the child
            // exits with 127.
            dup2(null, 1);
        }
        std::vector<char *> cargv;
        for (auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    if (readyFile.empty()) {
        // With no ready file to wait for, ready means only that fork succeeded.
        m_ready = m_pid > 0;
        return;
    }
    m_ready = WaitUntil(15000, [&] { return zktest::FileExists(readyFile); });
}

Peer::~Peer()
{
    if (m_pid > 0) {
        // SIGTERM, then a blocking wait, so the child is reaped before the object is gone.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

void WriteWhole(const std::string &path, const std::string &text)
{
    zktest::WriteFile(path + ".tmp", text);
    // Writing to a .tmp file and renaming it over the path lets a peer reading that path see
    // either the old file or the new one whole.
    rename((path + ".tmp").c_str(), path.c_str());
}

std::vector<PeerFrame> ReadFrames(const std::string &dir)
{
    std::vector<PeerFrame> frames;
    for (const std::string &line : zktest::ReadLines(dir + "/frames.log")) {
        cJSON *o = cJSON_Parse(line.c_str());
        // Lines that are not JSON are skipped; absent numbers read as -1 and absent strings as "".
        if (o == nullptr) continue;
        PeerFrame f;
        f.ok = boolOf(o, "ok");
        f.crcOk = boolOf(o, "crc_ok");
        f.padZero = boolOf(o, "pad_zero");
        f.slot = (int)NumberField(o, "slot");
        f.cmd = (int)NumberField(o, "cmd");
        f.cur = (u32)NumberField(o, "cur");
        f.total = (u32)NumberField(o, "total");
        f.len = (u32)NumberField(o, "len");
        f.wireLen = (u32)NumberField(o, "wire_len");
        f.data = FromHex(StringField(o, "data"));
        f.peer = StringField(o, "peer");
        f.action = StringField(o, "action");
        frames.push_back(f);
        cJSON_Delete(o);
    }
    return frames;
}

int ReplyOf(const cJSON *exchange)
{
    const cJSON *reply = cJSON_GetObjectItemCaseSensitive(exchange, "reply");
    // Gives -1 unless the exchange has a reply object whose ok is true; otherwise it gives the
    // reply's cmd.
    if (!cJSON_IsObject(reply) || !boolOf(reply, "ok")) return -1;
    return (int)NumberField(reply, "cmd");
}

BackBoard::BackBoard(const ChassisNet *net, bool uart, const std::string &configJson, bool tcp) : m_net(net)
{
    zktest::MakeDirs(Dir());
    // Old logs are cleared and the config is written before the peer starts, so it reads the
    // config at startup.
    unlink((Dir() + "/frames.log").c_str());
    unlink((Dir() + "/uart.log").c_str());
    if (!configJson.empty()) WriteWhole(Dir() + "/config.json", configJson);
    std::vector<std::string> args = {"serve", "--root", zktest::Root()};
    if (!uart) args.push_back("--no-uart");
    // The peer runs in the back-board namespace, with TCP, only when a network is given and tcp is
    // set. Otherwise it runs in the current namespace with --no-tcp.
    bool ipSide = net != nullptr && tcp;
    if (!ipSide) args.push_back("--no-tcp");
    m_peer.reset(new Peer(ipSide ? net->BackBoardNs() : "", "backboard.py", args, Dir() + "/ready"));
}

std::string BackBoard::Dir() const { return zktest::Root() + "/sim/backboard"; }
void BackBoard::SetPolicies(const std::string &json) { WriteWhole(Dir() + "/policies.json", json); }
void BackBoard::SetUartFaults(const std::string &json) { WriteWhole(Dir() + "/uart_faults.json", json); }
void BackBoard::SetConfig(const std::string &json) { WriteWhole(Dir() + "/config.json", json); }
std::vector<PeerFrame> BackBoard::Frames() const { return ReadFrames(Dir()); }

std::vector<PeerFrame> BackBoard::FramesOf(int cmd) const
{
    std::vector<PeerFrame> out;
    for (const auto &f : Frames())
        if (f.cmd == cmd) out.push_back(f);
    return out;
}

std::vector<UartRequest> BackBoard::UartRequests() const
{
    std::vector<UartRequest> out;
    for (const std::string &line : zktest::ReadLines(Dir() + "/uart.log")) {
        cJSON *o = cJSON_Parse(line.c_str());
        if (o == nullptr) continue;
        UartRequest r;
        r.slot = (int)NumberField(o, "slot");
        r.code = (int)NumberField(o, "code");
        r.crcOk = boolOf(o, "crc_ok");
        r.data = FromHex(StringField(o, "data"));
        r.fault = StringField(o, "fault");
        out.push_back(r);
        cJSON_Delete(o);
    }
    return out;
}

cJSON *BackBoard::Push(const std::string &args) const
{
    std::string cmd = "/usr/bin/python3 " + peersDir() + "/backboard.py " + args;
    std::string out;
    // Runs one backboard.py command and returns its parsed output, which the caller must free with
    // cJSON_Delete. The result is null when the output is not JSON.
    if (m_net != nullptr)
        m_net->Exec(m_net->BackBoardNs(), cmd, &out);
    else
        zktest::Run(cmd, &out);
    return cJSON_Parse(out.c_str());
}

int BackBoard::PushReply(const std::string &args) const
{
    cJSON *o = Push(args);
    int reply = o != nullptr ? ReplyOf(o) : -1;
    cJSON_Delete(o);
    return reply;
}

cJSON *BackBoard::BatchExchanges(const std::string &to, const std::string &json) const
{
    // The JSON is quoted as one sh argument. Exec quotes the whole command again, and quoteArg
    // handles the nested quotes.
    return Push("batch --to " + to + " --json " + quoteArg(json));
}

std::vector<int> BackBoard::Batch(const std::string &to, const std::string &json) const
{
    std::vector<int> replies;
    cJSON *o = BatchExchanges(to, json);
    const cJSON *e;
    // Each array element yields ReplyOf, which may be -1. The vector is empty when the output was
    // not JSON.
    cJSON_ArrayForEach(e, o) replies.push_back(ReplyOf(e));
    cJSON_Delete(o);
    return replies;
}

SlotPeer::SlotPeer(ChassisNet &net, int slot, const std::string &address) : m_net(net), m_slot(slot)
{
    m_ns = net.AddSlot(slot, address);
    zktest::MakeDirs(Dir());
    unlink((Dir() + "/frames.log").c_str());
    m_peer.reset(new Peer(m_ns, "chassis_slot.py",
                          {"serve", "--root", zktest::Root(), "--slot", std::to_string(slot)}, Dir() + "/ready"));
}

std::string SlotPeer::Dir() const { return zktest::Root() + "/sim/slot" + std::to_string(m_slot); }
void SlotPeer::SetPolicies(const std::string &json) { WriteWhole(Dir() + "/policies.json", json); }
std::vector<PeerFrame> SlotPeer::Frames() const { return ReadFrames(Dir()); }

int SlotPeer::PushReply(const std::string &args) const
{
    std::string out;
    m_net.Exec(m_ns, "/usr/bin/python3 " + peersDir() + "/chassis_slot.py " + args, &out);
    cJSON *o = cJSON_Parse(out.c_str());
    int reply = o != nullptr ? ReplyOf(o) : -1;
    cJSON_Delete(o);
    return reply;
}

cJSON *DecodeRecord(const std::vector<u8> &record)
{
    std::string out;
    // The record goes to the decoder as lowercase hex; the caller frees the returned JSON.
    zktest::Run("/usr/bin/python3 " + peersDir() + "/chassis_proto.py decode-record " + ToHex(record.data(), record.size()),
                &out);
    return cJSON_Parse(out.c_str());
}

double NumberField(const cJSON *object, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    // -1 stands for a missing or non-number field, so it cannot be told apart from a real -1.
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

std::string StringField(const cJSON *object, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

void FinishWithThreadsRunning()
{
    bool failed = ::testing::Test::HasFailure();
    // _exit neither flushes stdio nor runs destructors or atexit handlers. That is why both
    // streams are flushed by hand, and why running threads and static objects are never torn down.
    fflush(stdout);
    fflush(stderr);
    zktest::RemoveTree(zktest::Root());
    _exit(failed ? 1 : 0);
}

// ---- log ----

LogRecorder::LogRecorder()
{
    {
        // Lines from any earlier recorder are dropped, so counts start from this recorder.
        std::lock_guard<std::mutex> lock(s_logMutex);
        s_logLines.clear();
        s_logStampsUs.clear();
    }
    ZKLog_Init();
    // Debug level is switched on so that every line reaches recordLog.
    Log_SetLevel(LOG_DEBUG, 1);
    Log_GetLogCtrlParams()->CustomLog = recordLog;
}

// Puts CustomLog back as the log's hook; lines logged after this are no longer recorded.
LogRecorder::~LogRecorder() { Log_GetLogCtrlParams()->CustomLog = CustomLog; }

std::vector<std::string> LogRecorder::Lines() const
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    return s_logLines;
}

std::vector<u64> LogRecorder::LoggedUs(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(s_logMutex);
    std::vector<u64> stamps;
    // Stamps come back in the same order as the matching lines.
    for (size_t i = 0; i < s_logLines.size(); ++i)
        if (s_logLines[i].find(text) != std::string::npos) stamps.push_back(s_logStampsUs[i]);
    return stamps;
}

bool LogRecorder::Contains(const std::string &text) const { return Count(text) > 0; }

size_t LogRecorder::Count(const std::string &text) const
{
    size_t n = 0;
    // Lines() returns a copy, so the search runs without holding the lock.
    for (const auto &line : Lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace chassistest
