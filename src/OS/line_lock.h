// An exclusive lock, between programs, on a lock file of the card.
//
// hostapp and modupgrade both drive the encoder modules' serial lines; a
// frame of one landing in the middle of the other's dialogue (or a line
// re-configured under it) breaks both. Each takes the lines' lock for the
// whole of a dialogue, so that only one program talks to the modules at a
// time. The lock is flock(2) on a file that is never removed; the kernel
// lets it go when its holder ends, however it ends.
//
// Within one process the lock only counts: a nested Take succeeds at once
// and the last Give lets other programs in. It does not keep the threads of
// one process apart; hostapp's module link does that with its own dialogue
// lock and takes this one when its dialogue begins.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Common/zk_types.h"

// The encoder-module lines' lock file.
#define ZK_MODULE_LINE_LOCK_FILE "/var/lock/oxbin.lock"

// Take's wait without limit.
constexpr u32 LINE_LOCK_FOREVER = 0xFFFFFFFFu;

class LineLock {
public:
    explicit LineLock(const char *cardPath);
    ~LineLock();
    LineLock(const LineLock &) = delete;
    LineLock &operator=(const LineLock &) = delete;

    // Holds the lock, waiting at most `waitMs` (card time) while another
    // program holds it. 0 held; 1 another program kept it for the whole
    // wait; -1 the lock file cannot be made or locked.
    int Take(u32 waitMs = LINE_LOCK_FOREVER);
    // Undoes one Take. 0, or -1 when this process does not hold it.
    int Give();
    // Nested Takes that this process holds now (0: not held).
    u32 Depth() const { return m_depth; }

private:
    int openFile();

    std::string m_cardPath;
    std::mutex m_mutex;
    int m_fd = -1;
    std::atomic<u32> m_depth{0};
};

// The encoder-module lines' lock of this process.
LineLock &ModuleLineLock();

// Takes a lock for the lifetime of the object; Result() tells how it went.
class LineLockHold {
public:
    explicit LineLockHold(LineLock &lock, u32 waitMs = LINE_LOCK_FOREVER);
    ~LineLockHold();
    LineLockHold(const LineLockHold &) = delete;
    LineLockHold &operator=(const LineLockHold &) = delete;
    // Take's result: 0 held, 1 kept by another program, -1 unusable.
    int Result() const { return m_result; }

private:
    LineLock &m_lock;
    int m_result;
};
