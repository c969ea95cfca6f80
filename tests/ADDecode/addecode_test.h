// Shared pieces of the receiver tests: the log as lines, a simulated card of
// a given board type, and the simulated I2C bus's journal with the time of
// each transfer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Common/zk_types.h"

namespace adtest {

// Every log line of the process from the first use on, as
// "[LEVEL][MODULE]text".
class LogCapture {
public:
    static LogCapture &Get();
    std::vector<std::string> Lines();
    size_t Count(const std::string &needle);
    bool Contains(const std::string &needle) { return Count(needle) != 0; }
    void Clear();

private:
    LogCapture();
    static int Sink(const char *level, const char *module, const char *text);
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

constexpr u32 kBoardSdi = 0;
constexpr u32 kBoardHdmi = 1;
constexpr u32 kBoardAbsent = 0xFFFFFFFFu;

// A card of `boardType` (kBoardAbsent: no logic at all) with its buses and
// the decoder handle open, the parameters at their defaults, the registry
// empty and the I2C journal on and empty.
void StartBoard(u32 boardType);

// Lines of the I2C journal.
std::vector<std::string> I2cJournal();
void ClearI2cJournal();
// Journal lines of bus `bus` that read register `reg` of the chip at the
// 8-bit address `chip` (a one-byte write of the register, then a read).
size_t CountReads(const std::vector<std::string> &journal, u32 bus, u8 chip, u8 reg);

// Each line of the I2C journal from construction to destruction, with the
// monotonic time of its transfer as the simulated bus took it at the
// transfer itself (not when anyone read the journal).
class JournalClock {
public:
    struct Line {
        u64 us;
        std::string text;
    };
    JournalClock();
    ~JournalClock();
    JournalClock(const JournalClock &) = delete;
    JournalClock &operator=(const JournalClock &) = delete;
    std::vector<Line> Lines();

private:
    static void take(const char *line, u64 us, void *self);
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// The bytes of `data` as a browser uploads them in a multipart body.
std::string Multipart(const std::string &data, const std::string &fileName = "edid.bin");

// Runs Debian's edid-decode in its conformity mode on a file: its exit
// status, with its report in *report.
int EdidDecode(const std::string &path, std::string *report);

}  // namespace adtest
