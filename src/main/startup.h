// Start-up order and the status loop of hostapp.
#pragma once

#include "Common/zk_types.h"

// Makes the process safe to run before anything else: SIGPIPE ignored,
// descriptors 0..2 open (on /dev/null when they were closed).
void Main_PrepareProcess();
// One hostapp per card root: takes the root's lock for the life of the
// process. When another hostapp holds it, says which and ends (status 1)
// after a pause.
void Main_HoldRootLock();
// From here on SIGTERM ends the process in every phase, start-up included.
// The web server and the SNMP agent still hear it; the process waits (a few
// seconds at most) for the agent's shutdown trap before it ends.
void Main_EndOnTerm();
// The thread that ends the process once SIGTERM came; start-up starts it
// right after the log module, and a signal from before waits for it.
void *Main_TermWatch(void *argument);

void Bus_Init();
void Print_CompileInfo_QN21();
void Print_CompileInfo_QN20();
void snmp_start();

// Everything from the log module up to the resource record sent to the back
// board, in the card's fixed order.
void Main_StartUp();

// What one pass of the status loop calls; tests substitute their own.
struct MainLoopOps {
    bool (*isUpgrading)();
    bool (*backboardReady)();
    u32 (*refreshFlag)();
    int (*refreshStatus)(u32 channel);
    int (*recordRateChanged)(u32 channel);
    void (*recoverRemux)();
    void (*stopRemux)();
};

extern const MainLoopOps g_MainLoopOps;

// One pass of the 200 ms loop, without its sleep.
void Main_LoopPass(const MainLoopOps &ops);
// The loop itself; never returns.
[[noreturn]] void Main_Loop();
