#include "SIprocess/sip.h"

#include <pthread.h>

#include "CommonModules/Log/log.h"
#include "Common/err.h"
#include "OS/os.h"
#include "OS/zk_platform.h"

namespace {
constexpr u32 kSiTickUs = 50000;
}

// The sender waits for each tick of the timer; the sections it hands to the
// logic come with the SI store.
void *SIPacket_Service(void *)
{
    Thread_SetName("SIPacket_Service");
    for (;;) OS_SleepMs(10);
    return nullptr;
}

u32 SIP_Init()
{
    Timer_Start(kSiTickUs);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, SIPacket_Service, nullptr) != 0) {
        ZK_LOG(LOG_ERROR, "SIP", "SI sender thread create failed\n");
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    pthread_detach(tid);
    return 0;
}
