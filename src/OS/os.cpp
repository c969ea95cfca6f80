/*
 * Wraps pthreads, eventfd, a tick timer, the heap, one process-wide mutex and a bounded doubly
 * linked list of copied blocks, logging failures under "SYS". Timer_Start claims the single timer
 * and starts Timer_Service, which raises g_u32TimerCnt once per scaled period and wakes
 * Timer_WaitTick callers. Timer_End stops it after its current period, and the count is then reset
 * to 0. Each list call locks the head's own mutex, so List_Init comes first and List_Destroy last.
 */
#include "OS/os.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "Common/err.h"
#include "OS/zk_platform.h"

#define OS_ERR(fmt, ...) log_printf(LOG_ERROR, "SYS", "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define OS_DBG(fmt, ...) log_printf(LOG_DEBUG, "SYS", "[%s:%d] " fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

// ---- threads ----

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void *argument;
    char name[16];
};

void *threadTrampoline(void *p)
{
    // The block is copied before it is freed, since from here the thread owns it. Thread_NewDetach
    // frees it only when the thread never starts.
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    pthread_setname_np(pthread_self(), start.name);
    return start.entry(start.argument);
}

}  // namespace

void Thread_SetName(const char *name)
{
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), shortName);
}

u32 Thread_NewDetach(ThreadEntry entry, void *argument, const char *name, const char *file, int line)
{
    pthread_attr_t attr;
    pthread_t tid;
    if (pthread_attr_init(&attr) != 0) {
        OS_ERR("[%s][%s]%d: call func:pthread_attr_init failed\n", file, name, line);
        return 0;
    }
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        OS_ERR("[%s][%s]%d: call func:pthread_attr_setdetachstate\n", file, name, line);
        pthread_attr_destroy(&attr);
        return 0;
    }
    auto *start = new ThreadStart{entry, argument, {0}};
    // The buffer is 16 bytes, so a longer name is cut to 15 characters, the most
    // pthread_setname_np accepts.
    snprintf(start->name, sizeof start->name, "%s", name ? name : "");
    if (entry == nullptr || pthread_create(&tid, &attr, threadTrampoline, start) != 0) {
        delete start;
        OS_ERR("[%s][%s]%d: call func:pthread_create failed\n", file, name, line);
        pthread_attr_destroy(&attr);
        return 0;
    }
    pthread_attr_destroy(&attr);
    OS_DBG("[%s]%d: Create %s thread success!!\n", file, line, name);
    u32 id = (u32)(uintptr_t)tid;
    // A thread whose handle casts to 0 is reported as 1, because 0 means failure to the caller.
    return id != 0 ? id : 1;
}

// ---- event descriptors ----

int Event_CreateFd() { return eventfd(0, EFD_CLOEXEC); }

int Event_Write(int fd)
{
    u64 one = 1;
    if (write(fd, &one, sizeof one) != (ssize_t)sizeof one) {
        OS_ERR("Error: call write failed!\n");
        return -1;
    }
    return 0;
}

// One read takes the whole eventfd counter and resets it to 0, so several Event_Write calls before
// it count as one event. A read interrupted by a signal is retried.
int Event_Read(int fd)
{
    u64 value = 0;
    ssize_t n;
    do {
        n = read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == (ssize_t)sizeof value ? 0 : -1;
}

int Event_ReadTimeout(int fd, u32 ms)
{
    if (fd < 0) return -1;
    // ms is scaled by ZK_TimeScale, and the absolute end lets an interrupted poll resume with only
    // the time left.
    const u64 us = ZK_ScaleUs((u64)ms * 1000);
    const u64 end = OS_MonotonicUs() + us;
    for (;;) {
        const u64 now = OS_MonotonicUs();
        const u64 left = now < end ? end - now : 0;
        struct pollfd p = {fd, POLLIN, 0};
        // The remaining microseconds round up to whole ms, so 1500 us left waits 2 ms rather than
        // returning early. With nothing left, poll only checks.
        int n = poll(&p, 1, (int)((left + 999) / 1000));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 1;
        return Event_Read(fd);
    }
}

// ---- tick timer ----

std::atomic<u32> g_u32uSec{0};
std::atomic<u32> g_u32TimerCnt{0};
std::atomic<bool> g_TimerEnd_flag{true};

namespace {
// Wakes the threads waiting for the next tick; the count changes under its
// mutex. Never destroyed: detached threads may still wait on it while the
// process exits, and destroying a condition variable with waiters hangs.
struct TickWait {
    std::mutex mutex;
    std::condition_variable cond;
};
TickWait &tickWait()
{
    static TickWait *wait = new TickWait;
    return *wait;
}

void setTickCount(u32 count)
{
    TickWait &w = tickWait();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Storing under the mutex means a waiter between checking the count and sleeping cannot
        // miss the notification.
        g_u32TimerCnt = count;
    }
    w.cond.notify_all();
}
}  // namespace

u32 Timer_Start(u32 periodUs)
{
    bool expected = true;
    // Only the caller that flips the flag from true to false starts a timer. A second start while
    // one runs is refused, and a failed thread creation puts the flag back.
    if (!g_TimerEnd_flag.compare_exchange_strong(expected, false)) {
        OS_ERR("Timer is occupy\n");
        return 0;
    }
    g_u32uSec = periodUs;
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, Timer_Service, nullptr);
    if (rc != 0) {
        g_TimerEnd_flag = true;
        OS_ERR("Timer thread create error :%s(errno: %d)\n", strerror(rc), rc);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    OS_DBG("Timer create successfully!\n");
    rc = pthread_detach(tid);
    if (rc != 0) {
        OS_ERR("Timer thread detach error :%s(errno: %d)\n", strerror(rc), rc);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    OS_DBG("Timer thread detach successfully!\n");
    return 0;
}

void *Timer_Service(void *)
{
    Thread_SetName("Timer_Service");
    // Deadlines are absolute: a late wake-up shortens the next period
    // instead of shifting every later tick.
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_TimerEnd_flag) {
        // The period is reread each round, so a new g_u32uSec takes effect from the next tick.
        // 1500000 us gives 1500000000 ns: one second plus 500000000 ns, carried below if tv_nsec
        // passes a second.
        u64 periodNs = ZK_ScaleUs(g_u32uSec.load()) * 1000u;
        next.tv_sec += (time_t)(periodNs / 1000000000u);
        next.tv_nsec += (long)(periodNs % 1000000000u);
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec += 1;
        }
        // clock_nanosleep returns the error instead of setting errno. An interrupted sleep
        // restarts toward the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
        u32 count = g_u32TimerCnt.load() + 1;
        // The count stays at or below 0xFFFFFFEF: the step after it gives 0xFFFFFFF0, which is
        // replaced by 0.
        if (count > 0xFFFFFFEFu) count = 0;
        setTickCount(count);
    }
    // Setting 0 at the stop wakes every waiter whose last value was not 0.
    setTickCount(0);
    return nullptr;
}

u32 GetTimeCnt() { return g_u32TimerCnt.load(std::memory_order_relaxed); }

u32 Timer_WaitTick(u32 last)
{
    TickWait &w = tickWait();
    std::unique_lock<std::mutex> lock(w.mutex);
    // The predicate covers spurious wake-ups and returns at once if the count has already moved
    // past last.
    w.cond.wait(lock, [last] { return g_u32TimerCnt.load() != last; });
    return g_u32TimerCnt.load();
}

int Timer_usleep(u32 us)
{
    // select with no descriptors serves as a sleep of the scaled time. A signal that interrupts it
    // counts as failure and returns 1.
    u64 scaled = ZK_ScaleUs(us);
    struct timeval tv;
    tv.tv_sec = (time_t)(scaled / 1000000u);
    tv.tv_usec = (suseconds_t)(scaled % 1000000u);
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0) {
        int err = errno;
        OS_ERR("Select error :%s(errno: %d)\n", strerror(err), err);
        return 1;
    }
    return 0;
}

void Timer_End() { g_TimerEnd_flag = true; }

// ---- memory ----

void *Mem_malloc(u32 length, const char *file, u32 line)
{
    void *p = malloc(length);
    if (p == nullptr) OS_ERR("Error: malloc fialed in the file[%s, %u]\n", file, line);
    return p;
}

void Mem_free(void *pointer, const char *file, u32 line)
{
    if (pointer == nullptr) {
        log_printf(LOG_WARNING, "SYS", "[%s:%d] Warnnig: Free NULL Pointer file[%s,%u]\n", __FUNCTION__,
                   __LINE__, file, line);
        return;
    }
    free(pointer);
}

void *Mem_resize(void *pointer, u32 length, const char *file, u32 line)
{
    // A null pointer is refused here rather than treated as an allocation, as realloc would treat
    // it.
    if (pointer == nullptr) {
        OS_ERR("Error: Pointer is NULL[%s, %d]\n", file, (int)line);
        return nullptr;
    }
    void *p = realloc(pointer, length);
    if (p == nullptr) OS_ERR("Error: realloc failed in the file[%s, %d]\n", file, (int)line);
    return p;
}

// ---- module mutex ----

static pthread_mutex_t s_mutex;

int Mutex_Init()
{
    if (pthread_mutex_init(&s_mutex, nullptr) != 0) {
        OS_ERR("Error: call pthread_mutex_init failed!\n");
        return -1;
    }
    return 0;
}

int Mutex_Lock()
{
    if (pthread_mutex_lock(&s_mutex) != 0) {
        OS_ERR("Error: call pthread_mutex_lock fail!!\n");
        return -1;
    }
    return 0;
}

int Mutex_Unlock()
{
    if (pthread_mutex_unlock(&s_mutex) != 0) {
        OS_ERR("Error: call pthread_mutex_unlock fail!!\n");
        return -1;
    }
    return 0;
}

int Mutex_Destroy()
{
    if (pthread_mutex_destroy(&s_mutex) != 0) {
        OS_ERR("Error: call pthread_mutex_destroy fail!!\n");
        return -1;
    }
    return 0;
}

// ---- bounded list ----

namespace {

struct ListLock {
    // Locks the head's mutex for the enclosing scope and unlocks on every return path.
    explicit ListLock(ListHeadNode *h) : head(h) { pthread_mutex_lock(&head->mutex); }
    ~ListLock() { pthread_mutex_unlock(&head->mutex); }
    ListHeadNode *head;
};

ListNode *newNode(const void *data, u32 length)
{
    auto *node = static_cast<ListNode *>(Mem_malloc(sizeof(ListNode), __FILE__, __LINE__));
    if (node == nullptr) return nullptr;
    // At least one byte is asked for, so a zero-length block still gets a non-null buffer and is
    // not taken for an allocation failure.
    node->data = Mem_malloc(length ? length : 1, __FILE__, __LINE__);
    if (node->data == nullptr) {
        Mem_free(node, __FILE__, __LINE__);
        return nullptr;
    }
    memcpy(node->data, data, length);
    node->u32Len = length;
    node->pre = node->next = nullptr;
    return node;
}

ListNode *unlink(ListHeadNode *head, ListNode *node)
{
    if (node == nullptr) return nullptr;
    // An end node has no neighbour on one side, so the head's front or rear moves instead. The
    // node comes back detached for the caller to free.
    if (node->pre) node->pre->next = node->next;
    else head->front = node->next;
    if (node->next) node->next->pre = node->pre;
    else head->rear = node->pre;
    node->pre = node->next = nullptr;
    head->size--;
    return node;
}

// Copies a node's block into the caller's buffer, whose capacity is *length.
int copyOut(const ListNode *node, void *data, u32 *length)
{
    // *length is the capacity on entry and the copied size on return. A 12-byte block into an
    // 8-byte buffer returns -1 and leaves both untouched.
    if (node == nullptr || node->u32Len > *length) return -1;
    memcpy(data, node->data, node->u32Len);
    *length = node->u32Len;
    return 0;
}

}  // namespace

int List_Init(ListHeadNode *head, u32 maxsize)
{
    if (head == nullptr) {
        OS_ERR("Error: param = NULL\n");
        return -1;
    }
    if (maxsize == 0) {
        OS_ERR("Error: maxsize = %u\n", maxsize);
        return -1;
    }
    head->size = 0;
    head->maxsize = maxsize;
    head->front = head->rear = nullptr;
    if (pthread_mutex_init(&head->mutex, nullptr) != 0) {
        OS_ERR("call:pthread_mutex_init failed!\n");
        return -1;
    }
    return 0;
}

u32 List_Size(ListHeadNode *head)
{
    if (head == nullptr) {
        OS_ERR("Error: param = NULL\n");
        return 0;
    }
    ListLock lock(head);
    return head->size;
}

int List_IsEmpty(ListHeadNode *head)
{
    if (head == nullptr) return -1;
    ListLock lock(head);
    // Returns 0 for empty and -1 for non-empty or a null head. List_IsFull reports the same way.
    return head->size == 0 ? 0 : -1;
}

int List_IsFull(ListHeadNode *head)
{
    if (head == nullptr) return -1;
    ListLock lock(head);
    return head->size == head->maxsize ? 0 : -1;
}

static int listPush(ListHeadNode *head, const void *data, u32 length, bool back)
{
    if (head == nullptr || data == nullptr) {
        OS_ERR("Error: param = NULL\n");
        return -1;
    }
    ListLock lock(head);
    // A full list refuses before anything is copied. The data is copied, so the caller may reuse
    // its buffer at once.
    if (head->size >= head->maxsize) return -1;
    ListNode *node = newNode(data, length);
    if (node == nullptr) return -1;
    if (head->front == nullptr) {
        head->front = head->rear = node;
    } else if (back) {
        node->pre = head->rear;
        head->rear->next = node;
        head->rear = node;
    } else {
        node->next = head->front;
        head->front->pre = node;
        head->front = node;
    }
    head->size++;
    return 0;
}

int List_PushBackData(ListHeadNode *head, const void *data, u32 length)
{
    return listPush(head, data, length, true);
}

int List_PushFrontData(ListHeadNode *head, const void *data, u32 length)
{
    return listPush(head, data, length, false);
}

ListNode *List_PopBack(ListHeadNode *head)
{
    if (head == nullptr) return nullptr;
    ListLock lock(head);
    // An empty list gives null. The returned node belongs to the caller until List_FreeNode.
    return unlink(head, head->rear);
}

ListNode *List_PopFront(ListHeadNode *head)
{
    if (head == nullptr) return nullptr;
    ListLock lock(head);
    return unlink(head, head->front);
}

int List_GetBack(ListHeadNode *head, void *data, u32 *length)
{
    if (head == nullptr || data == nullptr || length == nullptr) return -1;
    ListLock lock(head);
    return copyOut(head->rear, data, length);
}

int List_GetFront(ListHeadNode *head, void *data, u32 *length)
{
    if (head == nullptr || data == nullptr || length == nullptr) return -1;
    ListLock lock(head);
    return copyOut(head->front, data, length);
}

int List_FreeNode(ListNode *node)
{
    if (node == nullptr) {
        OS_ERR("Error: param = NULL\n");
        return -1;
    }
    free(node->data);
    free(node);
    return 0;
}

int List_Clear(ListHeadNode *head)
{
    if (head == nullptr) {
        OS_ERR("Error: param == NULL\n");
        return -1;
    }
    ListLock lock(head);
    while (head->front) List_FreeNode(unlink(head, head->front));
    head->size = 0;
    return 0;
}

int List_Destroy(ListHeadNode *head)
{
    if (head == nullptr) {
        OS_ERR("Error: param == NULL\n");
        return -1;
    }
    // List_Clear takes and releases the mutex itself, which has to happen before the mutex is
    // destroyed below.
    List_Clear(head);
    head->maxsize = 0;
    pthread_mutex_destroy(&head->mutex);
    return 0;
}
