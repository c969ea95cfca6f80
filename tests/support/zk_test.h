// Shared helpers of the tests: a private card root per test process, file
// helpers and network namespaces.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zktest {

// The ZK_ROOT of this test process: a fresh directory made before main, removed at exit.
const std::string &Root();
// Path under the root of a card path.
std::string RootPath(const std::string &cardPath);

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);
std::vector<std::string> ReadLines(const std::string &path);

// Lines of $ZK_ROOT/sim/commands.log (commands the runner did not run).
std::vector<std::string> JournalLines();
void ClearJournal();

// Runs a command of the test itself (not a card command) and returns its exit status.
int Run(const std::string &cmd, std::string *output = nullptr);
// Runs a command of the test itself: "" when it succeeds, else the command,
// its exit status and what it said on either stream.
std::string RunFailure(const std::string &cmd);

// Polls `done` every `pollMs` until it holds or `timeoutMs` of the monotonic
// clock have passed; whether it held.
bool WaitUntil(int timeoutMs, const std::function<bool()> &done, int pollMs = 5);

// A tmpfs of `size` (as mount's "size=" takes it, "64k") on `dir`, a
// directory of this test's own root, made when missing; unmounted when the
// object goes. The mount is made in a mount namespace of the calling
// thread's own (and of the commands it runs), never in the machine's: use
// the files from that thread. Ok() is false where the mount failed, and
// Failure() says why.
class TmpfsMount {
public:
    TmpfsMount(const std::string &dir, const std::string &size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    // Whether this process may mount at all (root).
    static bool Available();
    bool Ok() const { return m_ok; }
    const std::string &Failure() const { return m_failure; }

private:
    std::string m_dir;
    bool m_ok = false;
    std::string m_failure;
};

// A network namespace that lives as long as this object; the card's side of
// a veth pair is named as asked ("eth0"), the host side gets the peer name.
class NetNs {
public:
    explicit NetNs(const std::string &name);
    ~NetNs();
    NetNs(const NetNs &) = delete;
    NetNs &operator=(const NetNs &) = delete;

    // Whether this machine lets the tests make namespaces (root, iproute2).
    static bool Available();

    const std::string &Name() const { return m_name; }
    bool Ok() const { return m_ok; }
    // Runs `cmd` inside the namespace.
    int Exec(const std::string &cmd, std::string *output = nullptr) const;
    // A veth pair between this namespace (`ifname` with `cidr`) and `peer`
    // (`peerIf` with `peerCidr`); both ends are brought up.
    bool Link(NetNs &peer, const std::string &ifname, const std::string &cidr,
              const std::string &peerIf, const std::string &peerCidr);

private:
    std::string m_name;
    bool m_ok = false;
};

}  // namespace zktest
