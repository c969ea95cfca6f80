// Thin wrappers over threads, event descriptors, the tick timer, the heap,
// a module mutex and a bounded list of copied blocks.
#pragma once

#include <pthread.h>

#include <atomic>

#include "Common/zk_types.h"

// ---- threads ----
typedef void *(*ThreadEntry)(void *);

// Starts `entry(argument)` as a detached thread named `name` (the name the
// kernel shows, cut to 15 characters). Returns the thread's identifier, or 0.
u32 Thread_NewDetach(ThreadEntry entry, void *argument, const char *name, const char *file, int line);
// Names the calling thread as the kernel shows it.
void Thread_SetName(const char *name);

// ---- event descriptors ----
int Event_CreateFd();
int Event_Write(int fd);
int Event_Read(int fd);
// Waits at most `ms` (scaled) for the event: 0 read, 1 timed out, -1 failed.
int Event_ReadTimeout(int fd, u32 ms);

// ---- tick timer ----
extern std::atomic<u32> g_u32uSec;
extern std::atomic<u32> g_u32TimerCnt;
extern std::atomic<bool> g_TimerEnd_flag;

u32 Timer_Start(u32 periodUs);
void *Timer_Service(void *argument);
u32 GetTimeCnt();
// Blocks until the tick count differs from `last` and returns it: a thread
// paced by the timer sleeps between ticks instead of polling the count.
u32 Timer_WaitTick(u32 last);
int Timer_usleep(u32 us);
void Timer_End();

// ---- memory ----
void *Mem_malloc(u32 length, const char *file, u32 line);
void Mem_free(void *pointer, const char *file, u32 line);
void *Mem_resize(void *pointer, u32 length, const char *file, u32 line);

// ---- module mutex ----
int Mutex_Init();
int Mutex_Lock();
int Mutex_Unlock();
int Mutex_Destroy();

// ---- bounded list of copied blocks ----
struct ListNode {
    void *data;
    u32 u32Len;
    ListNode *pre;
    ListNode *next;
};

struct ListHeadNode {
    u32 size;
    u32 maxsize;
    ListNode *front;
    ListNode *rear;
    pthread_mutex_t mutex;
};

int List_Init(ListHeadNode *head, u32 maxsize);
u32 List_Size(ListHeadNode *head);
int List_IsEmpty(ListHeadNode *head);
int List_IsFull(ListHeadNode *head);
int List_PushBackData(ListHeadNode *head, const void *data, u32 length);
int List_PushFrontData(ListHeadNode *head, const void *data, u32 length);
ListNode *List_PopBack(ListHeadNode *head);
ListNode *List_PopFront(ListHeadNode *head);
int List_GetBack(ListHeadNode *head, void *data, u32 *length);
int List_GetFront(ListHeadNode *head, void *data, u32 *length);
int List_FreeNode(ListNode *node);
int List_Clear(ListHeadNode *head);
int List_Destroy(ListHeadNode *head);
