// The sender thread in real time, on the real 50 ms tick (label
// "realtime"): a PAT goes out every 50 ms (median within 2 ms, never two
// within 25 ms), a two-section SDT sends one section per tick, a round that
// overruns skips ticks instead of catching up, and with nothing queued the
// sender sleeps.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Common/common.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "SIprocess/sip.h"
#include "si_fixture.h"

namespace {

// One SI packet the logic latched: when, on which PID, and for a packet
// that opens a section, its section number (else -1).
struct Latch {
    u64 us;
    u16 pid;
    int section;
};

std::mutex s_mutex;
std::vector<Latch> s_latches;
u32 s_wordIndex = 0;
u32 s_words[49];
// Set to make the next SDT packet's round overrun by this many milliseconds.
std::atomic<u32> s_stallMs{0};

void tap(u32 index, u32 value)
{
    if (index == 643) {
        s_wordIndex = value;
    } else if (index == 644 && s_wordIndex < 49) {
        s_words[s_wordIndex] = value;
    } else if (index == 641 && value == 1) {
        // Word 2: 0x47, flags and PID, counter; word 4 ends with the
        // section_number of a section that starts at byte 13.
        const u16 pid = (u16)(s_words[2] >> 8 & 0x1FFF);
        const bool start = (s_words[2] >> 16 & 0x40) != 0;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_latches.push_back({OS_MonotonicUs(), pid, start ? (int)(s_words[4] & 0xFF) : -1});
        }
        if (pid == 0x11) {
            const u32 stall = s_stallMs.exchange(0);
            if (stall != 0) OS_SleepMs(stall);
        }
    }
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

std::vector<Latch> latchesSince(u64 from)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::vector<Latch> out;
    for (const Latch &l : s_latches)
        if (l.us >= from) out.push_back(l);
    return out;
}

std::vector<u64> patTimes(const std::vector<Latch> &latches)
{
    std::vector<u64> t;
    for (const Latch &l : latches)
        if (l.pid == 0) t.push_back(l.us);
    return t;
}

TEST_F(SenderRealTime, PatEvery50msAndSdtOneSectionPerTick)
{
    startSender();
    OS_SleepMs(300);  // let the thread settle on the tick
    const u64 from = OS_MonotonicUs();
    OS_SleepMs(5000);
    const auto latches = latchesSince(from);
    const auto pats = patTimes(latches);
    ASSERT_GE(pats.size(), 60u) << "a 50 ms tick gives about 100 PATs in 5 s";
    std::vector<u64> intervals;
    for (size_t i = 1; i < pats.size(); ++i) intervals.push_back(pats[i] - pats[i - 1]);
    std::vector<u64> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const u64 median = sorted[sorted.size() / 2];
    EXPECT_GE(median, 48000u);
    EXPECT_LE(median, 52000u);
    // A late tick followed by one on time leaves a short gap on a loaded
    // machine; rounds that catch up on missed ticks would leave many.
    const size_t shortGaps =
        (size_t)std::count_if(intervals.begin(), intervals.end(), [](u64 d) { return d < 25000; });
    EXPECT_LE(shortGaps * 10, intervals.size()) << shortGaps << " pairs of PATs within 25 ms";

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
    const u64 from = OS_MonotonicUs();
    s_stallMs = 130;  // the next round ends some two and a half ticks late
    OS_SleepMs(1000);
    const auto pats = patTimes(latchesSince(from));
    ASSERT_GE(pats.size(), 10u);
    // The round that stalls may have sent its PAT just before the stall was
    // asked for: the gaps start a tick earlier.
    const auto timed = patTimes(latchesSince(from - 60000));
    u64 longest = 0;
    for (size_t i = 1; i < timed.size(); ++i) {
        const u64 gap = timed[i] - timed[i - 1];
        longest = std::max(longest, gap);
        EXPECT_GE(gap, 25000u) << "a round right after the overrun";
    }
    EXPECT_GE(longest, 130000u) << "the overrun round held the next one back";
    // The ticks the overrun covered are not sent afterwards: over the
    // second there are fewer rounds than ticks.
    EXPECT_LE(pats.size(), 19u);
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
    SSD_InitBroadcastSI();
    OS_SleepMs(100);
    const u64 before = voluntarySwitches(task);
    OS_SleepMs(2000);
    EXPECT_LE(voluntarySwitches(task) - before, 2u);

    const u64 queued = OS_MonotonicUs();
    startSender();
    OS_SleepMs(300);
    const auto pats = patTimes(latchesSince(queued));
    ASSERT_FALSE(pats.empty());
    EXPECT_LE(pats.front() - queued, 200000u) << "the first round comes with a tick";
    EXPECT_GE(pats.size(), 4u);
}

}  // namespace
