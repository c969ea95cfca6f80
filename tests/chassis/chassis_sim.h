// The simulated chassis around the card for the chassis-link tests: network
// namespaces for the card, the back board and other slots joined by the back
// board's bridge, the Python peers (sim/peers/backboard.py and
// chassis_slot.py) and what they recorded, and a recorder of the card's log.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/zk_types.h"

struct cJSON;

namespace chassistest {

// Documentation addresses of the simulated chassis.
constexpr const char *kBackBoardIp = "198.51.100.2";
constexpr const char *kCardIp = "198.51.100.10";
constexpr u32 kBackBoardAddr = 0xC6336402;  // 198.51.100.2
constexpr u32 kCardAddr = 0xC633640A;       // 198.51.100.10

u32 IpValue(const std::string &dotted);

// Waits (real time, 5 ms steps) until `done` is true: its last value.
bool WaitUntil(int timeoutMs, const std::function<bool()> &done);
void SleepMs(int ms);

// Bytes from / to hex text.
std::vector<u8> FromHex(const std::string &hex);
std::string ToHex(const void *data, size_t length);

// A namespace for the card (eth0), one for the back board (a bridge br0
// holding its address) and, on demand, one per other slot, all joined by the
// bridge. Everything is removed when the object goes.
class ChassisNet {
public:
    // `cardAddress`: give the card's eth0 its address now (tests that run
    // the card's code in-process); empty leaves it to the card.
    explicit ChassisNet(const std::string &cardAddress = kCardIp);
    ~ChassisNet();
    ChassisNet(const ChassisNet &) = delete;
    ChassisNet &operator=(const ChassisNet &) = delete;

    static bool Available();
    bool Ok() const { return m_ok; }
    const std::string &CardNs() const { return m_card; }
    const std::string &BackBoardNs() const { return m_bb; }
    // A slot's namespace with its own address on the bridge.
    std::string AddSlot(int slot, const std::string &address);
    // Moves this test process into the card's namespace (call before any
    // thread is started or any socket opened) and names it in ZK_NETNS.
    bool EnterCard();
    // Runs a shell command in a namespace; its exit status.
    int Exec(const std::string &ns, const std::string &cmd, std::string *output = nullptr) const;

private:
    std::string m_card, m_bb;
    std::vector<std::string> m_slots;
    bool m_ok = false;
};

// One frame a peer received, as its own decoder saw it.
struct PeerFrame {
    bool ok = false;
    bool crcOk = false;
    bool padZero = false;
    int slot = -1;
    int cmd = -1;
    u32 cur = 0;
    u32 total = 0;
    u32 len = 0;
    u32 wireLen = 0;
    std::vector<u8> data;
    std::string peer;
    std::string action;
};

// One serial request the back board received.
struct UartRequest {
    int slot = -1;
    int code = -1;
    bool crcOk = false;
    std::vector<u8> data;
    std::string fault;
};

// A Python peer process (killed when the object goes).
class Peer {
public:
    // Runs /usr/bin/python3 sim/peers/<script> with `args`, inside `ns` when
    // given; waits until `readyFile` exists when given.
    Peer(const std::string &ns, const std::string &script, const std::vector<std::string> &args,
         const std::string &readyFile);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// The back board: serial side on $ZK_ROOT/dev/ttyPS1, IP side in its
// namespace (when a ChassisNet is given).
class BackBoard {
public:
    // The IP side runs in `net`'s back-board namespace unless `tcp` is false
    // or there is no net; the serial side when `uart`.
    explicit BackBoard(const ChassisNet *net, bool uart = true, const std::string &configJson = "",
                       bool tcp = true);
    bool Ready() const { return m_peer && m_peer->Ready(); }
    std::string Dir() const;
    void SetPolicies(const std::string &json);
    void SetUartFaults(const std::string &json);
    void SetConfig(const std::string &json);
    std::vector<PeerFrame> Frames() const;
    std::vector<PeerFrame> FramesOf(int cmd) const;
    std::vector<UartRequest> UartRequests() const;
    // Runs `backboard.py <args>` in the back board's namespace and returns
    // its JSON answer (null when it printed none); the caller deletes it.
    cJSON *Push(const std::string &args) const;
    // Pushes and tells the reply's command (1 accepted, 2 data error, -1 none).
    int PushReply(const std::string &args) const;
    // Several frames to `to` in one run of the peer (see its "batch"
    // command); the reply command of each.
    std::vector<int> Batch(const std::string &to, const std::string &json) const;
    // The same with each exchange as the peer printed it (with its stamps);
    // the caller deletes it.
    cJSON *BatchExchanges(const std::string &to, const std::string &json) const;

private:
    const ChassisNet *m_net;
    std::unique_ptr<Peer> m_peer;
};

// Another slot's card in its own namespace.
class SlotPeer {
public:
    SlotPeer(ChassisNet &net, int slot, const std::string &address);
    bool Ready() const { return m_peer && m_peer->Ready(); }
    std::string Dir() const;
    void SetPolicies(const std::string &json);
    std::vector<PeerFrame> Frames() const;
    int PushReply(const std::string &args) const;

private:
    ChassisNet &m_net;
    int m_slot;
    std::string m_ns;
    std::unique_ptr<Peer> m_peer;
};

// The frames logged in a peer's directory.
std::vector<PeerFrame> ReadFrames(const std::string &dir);
// Replaces a file whole (written aside, then renamed) so a peer never reads
// half of it.
void WriteWhole(const std::string &path, const std::string &text);
// The reply command of an exchange printed by a peer's client command.
int ReplyOf(const cJSON *exchange);

// The resource record decoded by the simulator (field name -> JSON value).
cJSON *DecodeRecord(const std::vector<u8> &record);
double NumberField(const cJSON *object, const char *name);
std::string StringField(const cJSON *object, const char *name);

// Ends the test process at once with its test's verdict (after removing
// its card root). For tests that leave the card's threads running: those
// run for the life of the process and would otherwise meet the process's
// statics while exit destroys them.
[[noreturn]] void FinishWithThreadsRunning();

// Records the card's log lines (through the log module's custom output).
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    bool Contains(const std::string &text) const;
    size_t Count(const std::string &text) const;
    std::vector<std::string> Lines() const;
    // When each line holding `text` was logged (OS_MonotonicUs), in order.
    std::vector<u64> LoggedUs(const std::string &text) const;
};

}  // namespace chassistest
