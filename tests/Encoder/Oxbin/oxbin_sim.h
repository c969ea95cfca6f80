// The encoder-module simulator (sim/peers/oxbin_module.py) as the tests use
// it: one process per module, started on this test's ZK_ROOT and stopped
// (by its own pid) when the object goes away.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace oxbintest {

// One received frame as the module's transcript records it.
struct RxFrame {
    int cmd = 0;
    int order = 0;
    unsigned addr = 0;   // the file part's length for command 7
    unsigned value = 0;
    bool retx = false;
};

class ModuleSim {
public:
    // `configJson`: written as config.json before the module starts. Turns
    // on this process's GPIO journal, which the module follows its reset
    // line by.
    explicit ModuleSim(int channel, const std::string &configJson = "{}", double bootMs = 0);
    ~ModuleSim();
    ModuleSim(const ModuleSim &) = delete;
    ModuleSim &operator=(const ModuleSim &) = delete;

    bool Ready() const { return m_ready; }
    std::string Dir() const;
    // Replaces the fault rules (a JSON list) and waits until the module took them.
    void SetFaults(const std::string &json);
    void SetConfig(const std::string &json);
    std::vector<std::string> Transcript() const;
    std::vector<RxFrame> Received() const;
    // Waits until a transcript line contains `text` (or the time is up).
    bool WaitFor(const std::string &text, int timeoutMs) const;
    void SetRegister(unsigned addr, unsigned value);
    unsigned Register(unsigned addr) const;

private:
    void replaceFile(const std::string &name, const std::function<std::string()> &content,
                     const std::string &readLine);

    int m_channel;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Gives every reply on the module link `replyMs` of real time while keeping
// hostapp's poll periods, so an answer that comes at once is still taken at
// once. At a small time scale hostapp's own budgets shrink to tens of
// milliseconds, which a module simulator that a busy machine keeps off the
// processor now and then misses; a test whose module holds replies back on
// purpose waits the budget out.
void SetReplyBudget(unsigned replyMs);

// Pairs {register, value} received between a START and its END, without
// retransmissions, for each configuration dialogue in the transcript.
std::vector<std::vector<std::pair<unsigned, unsigned>>> Dialogues(const std::vector<RxFrame> &frames);

}  // namespace oxbintest
