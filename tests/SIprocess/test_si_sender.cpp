// The sender thread in real time, on the real 50 ms tick (label
// "realtime"): a PAT goes out on every tick, a two-section SDT sends one
// section per tick, a round that overruns skips ticks instead of catching
// up, and with nothing queued the sender sleeps. How punctual the rounds
// are is judged against a plain thread beside the sender, woken on 50 ms
// deadlines as the sender is: a busy machine wakes both late, and the
// sender may be as late as the machine makes that thread, no later.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/common.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "SIprocess/sip.h"
#include "si_fixture.h"

namespace {

// One SI packet the logic latched: when the sender began writing it, how
// long it had written nothing before (from the end of its previous write:
// the simulated logic's own work, such as the capture of each packet to a
// file, which a busy disk can hold up, is not counted), on which PID, and
// for a packet that opens a section, its section number (else -1).
struct Latch {
    u64 us;
    u64 idle;
    u16 pid;
    int section;
};

std::mutex s_mutex;
std::vector<Latch> s_latches;
u32 s_wordIndex = 0;
u64 s_packetBegun = 0;
u64 s_idleBefore = 0;
u64 s_lastWrite = 0;
u32 s_words[49];
// Set to make the next SDT packet's round overrun by this many milliseconds.
std::atomic<u32> s_stallMs{0};
// When the latest round began (its PAT), when the round that stalled began,
// and when its overrun ended.
u64 s_roundBegun = 0;
std::atomic<u64> s_stalledRound{0};
std::atomic<u64> s_stallEnded{0};
// The CPU time the sender's thread had used when its latest packet and its
// latest round began, and the CPU time its latest round took, from the
// PAT's first write to the end of the SDT section's.
u64 s_packetCpuBegun = 0;
u64 s_roundCpuBegun = 0;
std::atomic<u64> s_roundCpu{0};

u64 threadCpuUs()
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (u64)t.tv_sec * 1000000u + (u64)t.tv_nsec / 1000u;
}

void tap(u32 index, u32 value)
{
    const u64 now = OS_MonotonicUs();
    if (index == 643) {
        s_wordIndex = value;
        if (value == 0) {
            s_packetBegun = now;
            s_packetCpuBegun = threadCpuUs();
            s_idleBefore = s_lastWrite != 0 ? now - s_lastWrite : 0;
        }
    } else if (index == 644 && s_wordIndex < 49) {
        s_words[s_wordIndex] = value;
    } else if (index == 641 && value == 1) {
        // Word 2: 0x47, flags and PID, counter; word 4 ends with the
        // section_number of a section that starts at byte 13.
        const u16 pid = (u16)(s_words[2] >> 8 & 0x1FFF);
        const bool start = (s_words[2] >> 16 & 0x40) != 0;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_latches.push_back({s_packetBegun, s_idleBefore, pid, start ? (int)(s_words[4] & 0xFF) : -1});
        }
        if (pid == 0) {
            s_roundBegun = s_packetBegun;
            s_roundCpuBegun = s_packetCpuBegun;
        }
        if (pid == 0x11) {
            s_roundCpu = threadCpuUs() - s_roundCpuBegun;
            const u32 stall = s_stallMs.exchange(0);
            if (stall != 0) {
                s_stalledRound = s_roundBegun;
                OS_SleepMs(stall);
                s_stallEnded = OS_MonotonicUs();
            }
        }
    }
    s_lastWrite = OS_MonotonicUs();
}

constexpr u64 kTickUs = 50000;

// A plain periodic thread built as the sender is: one thread sleeps to
// absolute deadlines one tick apart, as the sender's tick timer does, and
// wakes another through a condition variable, as the timer wakes the
// sender. The woken thread writes a word to a page of a file it maps beside
// the logic's registers, as the sender's first write of a round goes to
// theirs (once the kernel has written such a page out, the next write to it
// may wait for a busy disk), and stamps when that write is done, as the
// sender's rounds are stamped; then it works for as much
// CPU time as the sender's latest round took (a quarter tick at most): the
// machine's scheduler wakes a thread that uses the CPU later than one that
// hardly does. What the machine gives such a thread is what the sender may
// be judged against.
class PlainTicker {
public:
    struct Wake {
        u64 us;        // when the woken thread's write was done
        u64 lateness;  // how long after the tick's deadline
    };
    PlainTicker() : m_waiter([this] { Wait(); }), m_ticker([this] { Tick(); }) {}
    ~PlainTicker()
    {
        Stop();
        if (m_page != nullptr) munmap((void *)m_page, kPageBytes);
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
        if (m_ticker.joinable()) m_ticker.join();
        if (m_waiter.joinable()) m_waiter.join();
    }
    std::vector<Wake> Wakes(u64 from, u64 to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Wake> out;
        for (const Wake &w : m_wakes)
            if (w.us >= from && w.us <= to) out.push_back(w);
        return out;
    }

private:
    void Tick()
    {
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            next.tv_nsec += (long)(kTickUs % 1000000u * 1000u);
            next.tv_sec += (time_t)(kTickUs / 1000000u);
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec += 1;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) return;
                m_deadline = (u64)next.tv_sec * 1000000u + (u64)next.tv_nsec / 1000u;
                ++m_ticks;
            }
            m_cond.notify_all();
        }
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        u64 seen = 0;
        for (;;) {
            m_cond.wait(lock, [&] { return m_stop || m_ticks != seen; });
            if (m_stop) return;
            // Late by more than a tick, it runs once for the ticks it missed,
            // as the sender does, late from the first of them.
            const u64 due = m_deadline - (m_ticks - seen - 1) * kTickUs;
            seen = m_ticks;
            lock.unlock();
            if (m_page != nullptr) m_page[0] = (u32)seen;
            const u64 now = OS_MonotonicUs();
            const u64 until = threadCpuUs() + std::min<u64>(s_roundCpu, kTickUs / 4);
            while (threadCpuUs() < until) {}
            lock.lock();
            m_wakes.push_back({now, now > due ? now - due : 0});
        }
    }

    // Unmapped, the page is not written: the plain thread is held up less,
    // and the sender judged more strictly.
    static constexpr size_t kPageBytes = 4096;
    static volatile u32 *MapPage()
    {
        const int fd = open(zktest::RootPath("/sim/plain_ticker.page").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        void *map = ftruncate(fd, kPageBytes) == 0
                        ? mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
        close(fd);
        return map == MAP_FAILED ? nullptr : static_cast<volatile u32 *>(map);
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stop = false;
    u64 m_ticks = 0;
    u64 m_deadline = 0;
    std::vector<Wake> m_wakes;
    volatile u32 *const m_page = MapPage();
    std::thread m_waiter;
    std::thread m_ticker;
};

u64 median(std::vector<u64> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<u64> wakeTimes(const std::vector<PlainTicker::Wake> &wakes)
{
    std::vector<u64> t;
    for (const PlainTicker::Wake &w : wakes) t.push_back(w.us);
    return t;
}

// How closely stamps gather on one beat of the tick grid: the length of the
// mean of their phases within the tick, each taken as a unit vector; 1 when
// all share one phase. Stamps on a 50 ms grid gather as closely as they are
// punctual, and one held up for long weighs no more than any other; a 40 or
// 60 ms period, or one that drifts, spreads the phases round the whole
// tick, where they gather no more than chance leaves (about 1/sqrt(n) for
// n stamps).
double gathering(const std::vector<u64> &stamps)
{
    const double turn = 2 * M_PI / (double)kTickUs;
    double c = 0, s = 0;
    for (u64 t : stamps) {
        c += std::cos(turn * (double)(t % kTickUs));
        s += std::sin(turn * (double)(t % kTickUs));
    }
    return stamps.empty() ? 0 : std::sqrt(c * c + s * s) / (double)stamps.size();
}

size_t shortGaps(const std::vector<u64> &stamps)
{
    size_t n = 0;
    for (size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i] - stamps[i - 1] < kTickUs / 2) ++n;
    return n;
}

// The plain thread's wake-ups that came more than a quarter tick late. The
// sender lets a tick pass only after a round that came more than half a
// tick late; the plain thread's late wake-ups are counted from a quarter
// tick on, one sample of the machine being judged against another.
size_t lateWakes(const std::vector<PlainTicker::Wake> &wakes)
{
    return (size_t)std::count_if(wakes.begin(), wakes.end(),
                                 [](const PlainTicker::Wake &w) { return w.lateness > kTickUs / 4; });
}

// The ticks the machine kept the plain thread from: a wake-up more than a
// quarter tick late counts one, and one more for every further tick its
// lateness covers.
size_t lateTicks(const std::vector<PlainTicker::Wake> &wakes)
{
    size_t n = 0;
    for (const PlainTicker::Wake &w : wakes)
        if (w.lateness > kTickUs / 4) n += (size_t)((w.lateness - kTickUs / 4) / kTickUs + 1);
    return n;
}

// Until the condition holds or a deadline no busy machine misses passes;
// whether it held. A look every 10 ms: each takes the tap's lock, which the
// sender's writes wait for.
bool waitFor(const std::function<bool()> &holds, int limitMs) { return zktest::WaitUntil(limitMs, holds, 10); }

std::string describe(const std::vector<PlainTicker::Wake> &wakes)
{
    std::vector<u64> late;
    for (const PlainTicker::Wake &w : wakes) late.push_back(w.lateness);
    return "the plain thread: " + std::to_string(wakes.size()) + " wake-ups, median " +
           std::to_string(median(late)) + " us late, " + std::to_string(lateWakes(wakes)) +
           " more than a quarter tick late, covering " + std::to_string(lateTicks(wakes)) +
           " ticks, gathered " + std::to_string(gathering(wakeTimes(wakes))) + " on its beat";
}

std::vector<u8> section(u8 tableId, u8 number, u8 last, u16 total)
{
    std::vector<u8> s(total, 0x33);
    s[0] = tableId;
    s[1] = (u8)(0xF0 | ((total - 3) >> 8 & 0x0F));
    s[2] = (u8)(total - 3);
    s[3] = 0x00;
    s[4] = 0x01;
    s[5] = 0xC1;
    s[6] = number;
    s[7] = last;
    const u32 crc = Common_CRC_Calculate(s.data(), total - 4, 0);
    for (int i = 0; i < 4; ++i) s[total - 4 + i] = (u8)(crc >> (24 - 8 * i));
    return s;
}

// The board and the sender, once per process (the tick timer and the
// sender live as long as it); then a PAT and a two-section SDT queued.
void startSender()
{
    static bool started = false;
    if (!started) {
        started = true;
        sitest::FreshBoard();
        sitest::AddTS(0, 0, 1, 1);
        ASSERT_EQ(SIP_Init(), 0u);
    }
    SIStoreLock lock;
    SSD_InitBroadcastSI();
    std::vector<u8> pat = section(0x00, 0, 0, 16);
    pat[1] = 0xB0;
    ASSERT_EQ(SSD_AddBroadcastSI(pat.data(), (u16)pat.size(), 0, 0x0000), 0u);
    std::vector<u8> sdt = section(0x42, 0, 1, 300);
    std::vector<u8> second = section(0x42, 1, 1, 100);
    sdt.insert(sdt.end(), second.begin(), second.end());
    ASSERT_EQ(SSD_AddBroadcastSI(sdt.data(), (u16)sdt.size(), 0, 0x0011), 0u);
    SimLogic_SetTap(tap);
}

// The sender outlives the test: before the process exits and its statics
// go, it is left with nothing to send and no tap to call.
class SenderRealTime : public ::testing::Test {
protected:
    void TearDown() override
    {
        SSD_InitBroadcastSI();
        SimLogic_SetTap(nullptr);
    }
};

std::vector<Latch> latchesSince(u64 from, u64 to = ~0ull)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<Latch> out;
    for (const Latch &l : s_latches)
        if (l.us >= from && l.us <= to) out.push_back(l);
    return out;
}

// When each round began: the sender writes a round's PAT first.
std::vector<u64> patTimes(const std::vector<Latch> &latches)
{
    std::vector<u64> t;
    for (const Latch &l : latches)
        if (l.pid == 0) t.push_back(l.us);
    return t;
}

// When the sender began its first round at or after a moment: the end of
// a window, which a sender that stopped never reaches. Zero while none has.
u64 firstRoundFrom(u64 moment)
{
    const auto pats = patTimes(latchesSince(moment));
    return pats.empty() ? 0 : pats.front();
}

// The ticks that passed while the sender waited, without a round of their
// own: a wait of more than a tick and a half since the previous round's last
// write covers one, and one more for every further tick. The next tick comes
// within a tick of a round's end, and the sender lets it pass only when the
// previous round came more than half a tick late; a round held up within
// itself skips the ticks it overran and waits no longer. A window ends with
// a round, so that the silence before it is judged too.
size_t missedTicks(const std::vector<Latch> &latches)
{
    size_t n = 0;
    for (const Latch &l : latches)
        if (l.pid == 0 && l.idle > kTickUs / 2) n += (size_t)((l.idle - kTickUs / 2) / kTickUs);
    return n;
}

// How many ticks the sender may let pass while it waits: twice those the
// machine kept the plain thread from (one sample of the machine judged
// against another), and three for a hold-up that one of them meets and the
// other does not: on a busy machine each waits for a CPU of its own, the
// sender's tick thread too. A sender that sends on every other tick misses
// half the ticks.
size_t missedTicksAllowed(const std::vector<PlainTicker::Wake> &wakes) { return 3 + 2 * lateTicks(wakes); }

// How long before a moment the sender began its last round.
u64 silentFor(u64 moment)
{
    const auto pats = patTimes(latchesSince(0, moment));
    return pats.empty() ? moment : moment - pats.back();
}

TEST_F(SenderRealTime, PatEvery50msAndSdtOneSectionPerTick)
{
    startSender();
    OS_SleepMs(300);  // let the thread settle on the tick
    PlainTicker plain;
    const u64 from = OS_MonotonicUs();
    OS_SleepMs(5000);
    // The window ends with the sender's next round: one that stopped
    // never ends it.
    u64 to = 0;
    const bool goesOn = waitFor([&] { return (to = firstRoundFrom(from + 5000000)) != 0; }, 20000);
    plain.Stop();
    const auto latches = latchesSince(from, goesOn ? to : ~0ull);
    const auto pats = patTimes(latches);
    const auto wakes = plain.Wakes(from, goesOn ? to : OS_MonotonicUs());
    ASSERT_TRUE(goesOn) << "no round in the 20 s after the 5 s window, whose last round began "
                        << silentFor(from + 5000000) << " us before its end, with " << pats.size() << " PATs; "
                        << describe(wakes);
    ASSERT_GE(pats.size(), 3u) << describe(wakes);
    // The rounds keep to the 50 ms grid as closely as the machine lets the
    // plain thread keep to it: they gather on their beat at least half as
    // closely as its wake-ups on theirs (one sample of the machine judged
    // against another).
    EXPECT_GE(gathering(pats), gathering(wakeTimes(wakes)) / 2)
        << "how closely the PATs gather on their beat (1: all on it), with " << pats.size() << " PATs; "
        << describe(wakes);
    // Every tick has its round, but for those the sender overran or a late
    // wake-up made it skip, as many as the machine kept the plain thread
    // from; a sender that sends on every other tick keeps the beat, and so
    // does one that stops for a while, while it sends.
    EXPECT_LE(missedTicks(latches), missedTicksAllowed(wakes))
        << "ticks passed while the sender waited, with " << pats.size() << " PATs; " << describe(wakes);
    // A sender that caught up on the ticks it missed would send the next
    // round at once; this one leaves a short gap only after a PAT held up
    // within its round, as often as the machine holds a thread up.
    EXPECT_LE(shortGaps(pats), 1 + lateWakes(wakes)) << "pairs of PATs within half a tick; " << describe(wakes);

    // Each round sends the PAT, then one SDT section; the sections take turns.
    std::vector<int> sdtSections;
    bool inRound = false;
    int starts = 0;
    for (const Latch &l : latches) {
        if (l.pid == 0) {
            if (inRound) {
                EXPECT_EQ(starts, 1) << "SDT sections in one round";
            }
            inRound = true;
            starts = 0;
        } else if (l.pid == 0x11 && l.section >= 0 && inRound) {
            sdtSections.push_back(l.section);
            ++starts;
        }
    }
    ASSERT_GE(sdtSections.size(), 2u);
    for (size_t i = 1; i < sdtSections.size(); ++i) EXPECT_NE(sdtSections[i], sdtSections[i - 1]) << "round " << i;
}

TEST_F(SenderRealTime, OverrunRoundSkipsTicksInsteadOfCatchingUp)
{
    startSender();
    OS_SleepMs(200);
    PlainTicker plain;
    const u64 from = OS_MonotonicUs();
    s_stallMs = 130;  // the next round ends some two and a half ticks late
    OS_SleepMs(2000);
    // The window ends with the sender's first round after these seconds;
    // a machine that holds the sender up longer still gets the stalled
    // round and three after it judged.
    u64 to = 0;
    const bool stalled = waitFor([&] {
        const u64 ended = s_stallEnded;
        return ended != 0 && patTimes(latchesSince(ended)).size() >= 3;
    }, 20000);
    const bool goesOn = stalled && waitFor([&] { return (to = firstRoundFrom(from + 2000000)) != 0; }, 20000);
    plain.Stop();
    const auto wakes = plain.Wakes(from, goesOn ? to : OS_MonotonicUs());
    ASSERT_TRUE(stalled) << (s_stallEnded == 0 ? "no round stalled" : "fewer than three rounds after the stall")
                         << " in 20 s; " << describe(wakes);
    ASSERT_TRUE(goesOn) << "no round in the 20 s after the 2 s window, whose last round began "
                        << silentFor(from + 2000000) << " us before its end; " << describe(wakes);
    // From the round that stalled (which may have begun before the stall
    // was asked for) on.
    const auto timed = patTimes(latchesSince(s_stalledRound, to));
    ASSERT_GE(timed.size(), 4u);
    EXPECT_GE(timed[1] - timed[0], 130000u) << "the overrun round held the next one back";
    // The rounds right after the overrun come on the ticks that follow it:
    // the half-tick gaps of a sender that caught up are there only where
    // the machine woke the plain thread late too.
    EXPECT_LE(shortGaps(timed), lateWakes(wakes)) << "pairs of PATs within half a tick; " << describe(wakes);
    // The ticks the overrun covered are not sent afterwards: over the
    // first second there are fewer rounds than ticks.
    const auto latches = latchesSince(from, to);
    const auto pats = patTimes(latches);
    EXPECT_LE(std::count_if(pats.begin(), pats.end(), [&](u64 t) { return t < from + 1000000; }), 19);
    // Only those: every other tick has its round, but for those a late
    // wake-up made the sender skip.
    EXPECT_LE(missedTicks(latches), missedTicksAllowed(wakes))
        << "ticks passed while the sender waited, with " << pats.size() << " PATs; " << describe(wakes);
}

// The sender's thread, found by the name the kernel shows.
std::string senderTask()
{
    std::string found;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return found;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "SIPacket_Servic") found = std::string("/proc/self/task/") + e->d_name;
    }
    closedir(d);
    return found;
}

u64 voluntarySwitches(const std::string &task)
{
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) return std::stoull(line.substr(24));
    return 0;
}

// Nothing queued: the sender sleeps (a thread that polled the tick counter
// would wake thousands of times a second, one that woke on every tick
// twenty); a queued table wakes it, and it sends on the next tick.
TEST_F(SenderRealTime, IdleSenderSleepsUntilATableIsQueued)
{
    startSender();
    std::string task = senderTask();
    // The thread names itself as it starts.
    for (int i = 0; i < 200 && task.empty(); ++i) {
        OS_SleepMs(10);
        task = senderTask();
    }
    ASSERT_FALSE(task.empty()) << "no thread named SIPacket_Servic";
    PlainTicker plain;
    SSD_InitBroadcastSI();
    OS_SleepMs(100);
    const u64 before = voluntarySwitches(task);
    OS_SleepMs(2000);
    EXPECT_LE(voluntarySwitches(task) - before, 2u);

    const u64 queued = OS_MonotonicUs();
    startSender();
    const bool sent = waitFor([&] { return patTimes(latchesSince(queued)).size() >= 4; }, 20000);
    const auto pats = patTimes(latchesSince(queued));
    plain.Stop();
    const auto wakes = plain.Wakes(0, OS_MonotonicUs());
    ASSERT_TRUE(sent) << "a queued table wakes the sender, and it goes on sending: " << pats.size()
                      << " PATs in 20 s";
    // The first round comes with the next tick, as late as the machine
    // makes a thread woken on a tick (twice the plain thread's worst), and
    // a tick more: the round's first write after the idle seconds goes to
    // the simulated logic's registers, a file whose page a busy disk may be
    // writing out, which holds the write up.
    u64 worst = 0;
    for (const PlainTicker::Wake &w : wakes) worst = std::max(worst, w.lateness);
    EXPECT_LE(pats.front() - queued, 2 * kTickUs + 1000 + 2 * worst)
        << "us from queueing to the first round; " << describe(wakes);
}

}  // namespace
