// Start-up of the SI sender, its thread and the store's mutex.
#include "SIprocess/sip.h"

#include <pthread.h>
#include <string.h>

#include "CommonModules/Log/log.h"
#include "Common/err.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "SIprocess/sip_internal.h"

namespace {

constexpr u32 kSiTickUs = 50000;

// Ready from the moment the program is loaded, so that the TS model's
// start-up can empty the store before the sender exists, and never set up
// again while a thread might hold it.
pthread_mutex_t SIMutex = PTHREAD_MUTEX_INITIALIZER;
// How many times the calling thread holds SIMutex.
thread_local u32 t_siHeld = 0;

}  // namespace

u32 SI_PthreadMux_Init() { return 0; }

void SI_PthreadMux_Lock()
{
    if (t_siHeld++ != 0) return;
    int rc = pthread_mutex_lock(&SIMutex);
    if (rc != 0) ZK_LOG(LOG_ERROR, "SYS", "lock SIMutex error\n");
}

void SI_PthreadMux_UnLock()
{
    if (t_siHeld == 0) return;
    if (--t_siHeld != 0) return;
    pthread_mutex_unlock(&SIMutex);
}

void *SIPacket_Service(void *)
{
    Thread_SetName("SIPacket_Service");
    u32 last = 0;
    u64 lastRound = 0;
    for (;;) {
        // Nothing runs while the store is empty; once it holds tables, the
        // first round waits for the next tick like every other.
        if (SSD_WaitForTables()) last = GetTimeCnt();
        // Sleeps until the tick counter moves on: nothing runs between ticks.
        Timer_WaitTick(last);
        // Two rounds closer than half a tick would put two copies of a
        // table too close together for receivers (a late round followed by
        // an on-time tick): such a tick is skipped.
        const u64 now = OS_MonotonicUs();
        const u64 halfTick = ZK_ScaleUs(g_u32uSec.load()) / 2;
        if (lastRound == 0 || now - lastRound >= halfTick) {
            lastRound = now;
            SSD_SendBroadcastSI();
        }
        // A tick that passed while sending is not caught up.
        last = GetTimeCnt();
    }
    return nullptr;
}

u32 SIPacket_Start()
{
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, SIPacket_Service, nullptr);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "SIPacket thread create error :%s(errno: %d)\n", strerror(rc), rc);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "SIPacket create successfully!\n");
    rc = pthread_detach(tid);
    if (rc != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "SIPacket thread detach error :%s(errno: %d)\n", strerror(rc), rc);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "SIPacket pthread detach successfully!\n");
    return 0;
}

u32 SIP_Init()
{
    if (SI_PthreadMux_Init() != 0) ZK_LOG(LOG_ERROR, "SYS", "Init metux error.\n");
    Timer_Start(kSiTickUs);
    return SIPacket_Start();
}
