/*
 * Runs the encoder-module simulator as a child process and lets tests talk to it through files.
 * The constructor clears the channel's directory under the test root, writes config.json, forks
 * python3 on the simulator script and waits for its ready file; the destructor sends the child
 * SIGTERM and reaps it. While it runs, replaceFile swaps the faults, config or register file whole
 * and waits for the module's matching transcript line. Transcript, Received, WaitFor and Register
 * read back what the module wrote. The free helpers retune the link's poll schedule
 * (SetReplyBudget) and group parsed frames into configuration dialogues (Dialogues).
 */
#include "oxbin_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "Driver/gpio.h"
#include "Encoder/Oxbin/oxbin_uart.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace oxbintest {

namespace {

void sleepMs(int ms)
{
    // Splits milliseconds into seconds and nanoseconds, e.g. 1250 ms becomes {1, 250000000}.
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Polls every 5 ms, counting sleeps rather than clock time, so a busy machine can stretch the real
// wait beyond timeoutMs; the check after the loop still counts a condition that turned true during
// the last sleep.
bool waitUntil(int timeoutMs, bool (*test)(const void *), const void *arg)
{
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        if (test(arg)) return true;
        sleepMs(5);
    }
    return test(arg);
}

}  // namespace

ModuleSim::ModuleSim(int channel, const std::string &configJson, double bootMs) : m_channel(channel)
{
    // The module follows its reset line through the GPIO journal: every
    // write the card makes, so that no low phase goes unseen.
    GPIO_SimSetJournal(true);
    const std::string dir = Dir();
    zktest::MakeDirs(dir);
    // A ready file left from an earlier run would end the wait below at once, and an old
    // transcript would mix stale lines into Transcript, so both go before the child starts.
    unlink((dir + "/ready").c_str());
    unlink((dir + "/transcript.log").c_str());
    zktest::WriteFile(dir + "/config.json", configJson);
    const std::string script = std::string(ZK_SOURCE_DIR) + "/sim/peers/oxbin_module.py";
    const std::string ch = std::to_string(channel);
    char boot[32];
    // Passed as text with three decimals, e.g. 3000 becomes "3000.000".
    snprintf(boot, sizeof boot, "%.3f", bootMs);
    // In the child fork returns 0; in the parent m_pid is the child's pid, or -1 on failure, which
    // the destructor then skips.
    m_pid = fork();
    if (m_pid == 0) {
        // The module must not hold the test's output pipes open.
        if (freopen("/dev/null", "r", stdin) == nullptr) _exit(127);
        // _exit rather than exit if exec fails, so the child does not run the test process's
        // atexit handlers or flush its copied stdio buffers.
        execl("/usr/bin/python3", "python3", script.c_str(), "--root", zktest::Root().c_str(), "--channel", ch.c_str(),
              "--boot-ms", boot, (char *)nullptr);
        _exit(127);
    }
    const std::string ready = dir + "/ready";
    // Python and its modules load slowly on a machine busy with other work.
    m_ready = waitUntil(60000, [](const void *p) { return zktest::FileExists(*(const std::string *)p); }, &ready);
}

ModuleSim::~ModuleSim()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Blocks until the child has exited and is reaped, so no zombie outlives the object.
        waitpid(m_pid, &status, 0);
    }
}

// For example channel 0 gives the root followed by "/sim/oxbin/ch0".
std::string ModuleSim::Dir() const { return zktest::Root() + "/sim/oxbin/ch" + std::to_string(m_channel); }

namespace {

int countLines(const std::vector<std::string> &lines, const std::string &text)
{
    int n = 0;
    // Each line counts once, however often it contains the text.
    for (const std::string &line : lines) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

// Written whole under another name, then renamed: the module never sees half
// a file. Returns once the module has logged that it read it; a module that
// never does fails the test, which would otherwise go on without the change.
void ModuleSim::replaceFile(const std::string &name, const std::function<std::string()> &content,
                            const std::string &readLine)
{
    // Counting the read marker before the swap lets the wait below tell the module's fresh read
    // from earlier ones.
    const int before = countLines(Transcript(), readLine);
    const std::string path = Dir() + "/" + name;
    {
        // The module rewrites its register file when the card writes a
        // register, under this lock, taking the file again first.
        const int lock = open((path + ".lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // If the lock file cannot be opened the write still goes ahead, just without the lock.
        if (lock >= 0) flock(lock, LOCK_EX);
        zktest::WriteFile(path + ".tmp", content());
        // A rename within one directory replaces the file in a single step.
        rename((path + ".tmp").c_str(), path.c_str());
        if (lock >= 0) close(lock);
    }
    int waited = 0;
    for (; waited < 60000 && countLines(Transcript(), readLine) <= before; waited += 5) sleepMs(5);
    if (waited >= 60000) ADD_FAILURE() << "the module simulator never read its new " << name;
}

void ModuleSim::SetFaults(const std::string &json)
{
    replaceFile("faults.json", [&] { return json; }, " faults ");
}

void ModuleSim::SetConfig(const std::string &json)
{
    replaceFile("config.json", [&] { return json; }, " config read");
}

std::vector<std::string> ModuleSim::Transcript() const { return zktest::ReadLines(Dir() + "/transcript.log"); }

std::vector<RxFrame> ModuleSim::Received() const
{
    std::vector<RxFrame> out;
    for (const std::string &line : Transcript()) {
        const size_t at = line.find(" rx ");
        if (at == std::string::npos) continue;
        const char *p = line.c_str() + at;
        RxFrame f;
        // Lines without both cmd and order are skipped; for command 7 the len field lands in addr,
        // otherwise addr and value are read as hex and stay 0 when missing.
        if (sscanf(p, " rx cmd=%d order=%d", &f.cmd, &f.order) != 2) continue;
        if (f.cmd == 7)
            sscanf(p, " rx cmd=%*d order=%*d len=%u", &f.addr);
        else
            sscanf(p, " rx cmd=%*d order=%*d addr=%x value=%x", &f.addr, &f.value);
        f.retx = line.find(" retx") != std::string::npos;
        out.push_back(f);
    }
    return out;
}

// Rereads the whole transcript each round, so a line written before the call also counts; with a
// timeout of 0 it checks exactly once.
bool ModuleSim::WaitFor(const std::string &text, int timeoutMs) const
{
    for (int waited = 0;; waited += 5) {
        for (const std::string &line : Transcript())
            if (line.find(text) != std::string::npos) return true;
        if (waited >= timeoutMs) return false;
        sleepMs(5);
    }
}

void ModuleSim::SetRegister(unsigned addr, unsigned value)
{
    char line[64];
    // For example address 0x17 and value 1 give "0x017 0x0001".
    snprintf(line, sizeof line, "0x%03x 0x%04x\n", addr, value);
    // The line is appended to the current file, so an address can appear more than once; Register
    // takes the last one.
    replaceFile("gs2971.regs", [&] { return zktest::ReadFile(Dir() + "/gs2971.regs") + line; }, " regs read");
}

unsigned ModuleSim::Register(unsigned addr) const
{
    unsigned value = 0;
    for (const std::string &line : zktest::ReadLines(Dir() + "/gs2971.regs")) {
        unsigned a = 0, v = 0;
        // Later lines for the same address override earlier ones; an address never written reads
        // as 0.
        if (sscanf(line.c_str(), "%x %x", &a, &v) == 2 && a == addr) value = v;
    }
    return value;
}

void SetReplyBudget(unsigned replyMs)
{
    const OxbinPollSchedule hostapp = OXBIN_POLL_HOSTAPP;
    const double scale = ZK_TimeScale();
    OxbinLinkConfig config = oxbin_LinkGetConfig();
    // Each poll count is replyMs over the period in real time (period times the time scale),
    // rounded to nearest: a 10 ms period at scale 0.1 with 500 ms gives 500 / 1 + 0.5, so 500
    // polls.
    config.stSchedule = {hostapp.u32AckPeriodMs, (u32)(replyMs / (hostapp.u32AckPeriodMs * scale) + 0.5),
                         hostapp.u32DataPeriodMs, (u32)(replyMs / (hostapp.u32DataPeriodMs * scale) + 0.5)};
    oxbin_LinkSetup(config);
}

// START (1) opens a new list, each PAIR (3) while one is open adds {addr, value}, and END (2)
// closes it. Pairs outside START..END are dropped, and a START without END still yields its list.
// Retransmissions are skipped entirely, so a resent START opens no duplicate.
std::vector<std::vector<std::pair<unsigned, unsigned>>> Dialogues(const std::vector<RxFrame> &frames)
{
    std::vector<std::vector<std::pair<unsigned, unsigned>>> out;
    bool open = false;
    for (const RxFrame &f : frames) {
        if (f.retx) continue;
        if (f.cmd == 1) {
            out.emplace_back();
            open = true;
        } else if (f.cmd == 3 && open) {
            out.back().emplace_back(f.addr, f.value);
        } else if (f.cmd == 2) {
            open = false;
        }
    }
    return out;
}

}  // namespace oxbintest
