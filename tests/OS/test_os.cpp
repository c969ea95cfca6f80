/*
 * Exercises the OS layer's detached threads, counter events, tick timer, bounded list and memory
 * wrappers through their public calls. The thread test parks a detached thread on an event so that
 * its name can be read from /proc, then writes the event to release it. The timer test shares the
 * global counters with the running timer, so it ends the timer and waits for the count to return
 * to zero before finishing. Each event test creates and closes its own descriptor.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>

#include "OS/os.h"
#include "OS/zk_platform.h"
#include "zk_test.h"

namespace {

// Collects the name of every thread of this process from the comm file of each entry under
// /proc/self/task. It skips the dot entries and strips the trailing newline. If the directory
// cannot be opened, the loop never runs and the set is empty.
std::set<std::string> threadNames()
{
    std::set<std::string> names;
    DIR *d = opendir("/proc/self/task");
    while (d != nullptr) {
        dirent *e = readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        std::string comm = zktest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.insert(comm);
    }
    if (d) closedir(d);
    return names;
}

// Bumped by the parked thread once it runs, so the test can wait for the thread to exist before
// looking for its name.
std::atomic<int> s_ran{0};

// Marks itself started, then blocks reading the event descriptor passed in arg until the test
// writes it, so the thread is still alive while its name is checked.
void *parkedThread(void *arg)
{
    s_ran++;
    Event_Read(*static_cast<int *>(arg));
    return nullptr;
}

}  // namespace

TEST(Thread, DetachedThreadShowsItsName)
{
    int fd = Event_CreateFd();
    ASSERT_GE(fd, 0);
    // The name is longer than the kernel keeps, so the check below expects it cut short rather
    // than refused.
    u32 id = Thread_NewDetach(parkedThread, &fd, "Encode_StartCheckTask", __FILE__, __LINE__);
    EXPECT_NE(id, 0u);
    // Polls at most 500 times at 2 ms, about one second in all, for the thread to start.
    for (int i = 0; i < 500 && s_ran == 0; ++i) usleep(2000);
    // The kernel keeps 15 characters of a thread's name.
    EXPECT_EQ(threadNames().count("Encode_StartChe"), 1u);
    // Releases the parked thread so that it returns.
    Event_Write(fd);
}

TEST(Thread, NullEntryFails) { EXPECT_EQ(Thread_NewDetach(nullptr, nullptr, "x", __FILE__, __LINE__), 0u); }

TEST(Event, SeveralWritesWakeOneRead)
{
    int fd = Event_CreateFd();
    ASSERT_GE(fd, 0);
    // Three writes add to the counter, and the single read below takes all of it at once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Event_Write(fd), 0);
    EXPECT_EQ(Event_Read(fd), 0);
    // The counter is empty again: a non-blocking probe finds nothing.
    u64 value = 0;
    // Switched to non-blocking so that reading the empty counter fails with -1 instead of hanging
    // the test.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(fd, &value, sizeof value), -1);
    close(fd);
    // The descriptor is closed and -1 is never valid, so the write reports -1.
    EXPECT_EQ(Event_Write(-1), -1);
}

TEST(Event, TimedReadTakesAPendingEventOrTimesOut)
{
    int fd = Event_CreateFd();
    ASSERT_GE(fd, 0);
    // A return of 1 means the wait timed out and 0 means an event was taken. The 60000 ms wait
    // returns at once because an event is already pending.
    EXPECT_EQ(Event_ReadTimeout(fd, 1), 1);
    EXPECT_EQ(Event_Write(fd), 0);
    EXPECT_EQ(Event_ReadTimeout(fd, 60000), 0);
    EXPECT_EQ(Event_ReadTimeout(fd, 1), 1);
    close(fd);
    EXPECT_EQ(Event_ReadTimeout(-1, 1), -1);
}

TEST(Timer, CountsWrapsAndRefusesASecondStart)
{
    // A return of 0 is success. The loop then waits up to about two seconds for three ticks.
    ASSERT_EQ(Timer_Start(1000), 0u);
    for (int i = 0; i < 2000 && GetTimeCnt() < 3; ++i) usleep(1000);
    EXPECT_GE(GetTimeCnt(), 3u);
    // A second start is refused and keeps the period.
    EXPECT_EQ(Timer_Start(50000), 0u);
    EXPECT_EQ(g_u32uSec.load(), 1000u);
    // 0xFFFFFFEF is the last count: the next tick starts again at 0.
    g_u32TimerCnt = 0xFFFFFFEFu;
    u32 seen = 0xFFFFFFEFu;
    // Polls until the count moves off the planted value.
    for (int i = 0; i < 2000 && seen == 0xFFFFFFEFu; ++i) {
        usleep(200);
        seen = GetTimeCnt();
    }
    EXPECT_LT(seen, 0xFFFFFFEFu);
    // Below 100 shows that the count wrapped to near zero rather than just moving past the planted
    // value.
    EXPECT_LT(seen, 100u);
    Timer_End();
    // Waits for both the end flag and the reset count before checking.
    for (int i = 0; i < 2000 && !(g_TimerEnd_flag && GetTimeCnt() == 0); ++i) usleep(1000);
    EXPECT_EQ(GetTimeCnt(), 0u);
}

TEST(Timer, UsleepReturnsZero) { EXPECT_EQ(Timer_usleep(1000), 0); }

TEST(List, BoundedCopiesInOrder)
{
    ListHeadNode head;
    // A null head and a capacity of zero are both refused with -1.
    EXPECT_EQ(List_Init(nullptr, 2), -1);
    EXPECT_EQ(List_Init(&head, 0), -1);
    ASSERT_EQ(List_Init(&head, 2), 0);
    // These predicates answer 0 for yes: the list is empty here and full at the IsFull check below
    // with 2 of 2.
    EXPECT_EQ(List_IsEmpty(&head), 0);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(List_PushBackData(&head, &a, sizeof a), 0);
    EXPECT_EQ(List_PushFrontData(&head, &b, sizeof b), 0);
    EXPECT_EQ(List_IsFull(&head), 0);
    EXPECT_EQ(List_PushBackData(&head, &c, sizeof c), -1);  // full: nothing stored
    EXPECT_EQ(List_Size(&head), 2u);

    int out = 0;
    u32 len = sizeof out;
    // The front is b, value 2, because PushFront placed it ahead of a.
    EXPECT_EQ(List_GetFront(&head, &out, &len), 0);
    EXPECT_EQ(out, 2);
    // A buffer too small for the block is refused rather than overrun.
    char small[2];
    u32 smallLen = sizeof small;
    EXPECT_EQ(List_GetBack(&head, small, &smallLen), -1);

    // PopBack hands the node to the caller, who frees it with List_FreeNode. Its data is the copy
    // of a.
    ListNode *node = List_PopBack(&head);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*static_cast<int *>(node->data), 1);
    EXPECT_EQ(List_FreeNode(node), 0);
    EXPECT_EQ(List_Size(&head), 1u);
    EXPECT_EQ(List_Clear(&head), 0);
    EXPECT_EQ(List_PopFront(&head), nullptr);
    EXPECT_EQ(List_Destroy(&head), 0);
    // Destroy resets the capacity to 0.
    EXPECT_EQ(head.maxsize, 0u);
}

TEST(Mem, NullHandling)
{
    // A null pointer is accepted by Mem_free, and resizing null gives null rather than a new
    // block.
    Mem_free(nullptr, __FILE__, __LINE__);
    EXPECT_EQ(Mem_resize(nullptr, 4, __FILE__, __LINE__), nullptr);
    void *p = Mem_malloc(16, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    p = Mem_resize(p, 32, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    Mem_free(p, __FILE__, __LINE__);
}
