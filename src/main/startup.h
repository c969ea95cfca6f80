// Start-up order and the status loop of hostapp.
#pragma once

#include "Common/zk_types.h"

// Makes the process safe to run before anything else: SIGPIPE ignored,
// descriptors 0..2 open (on /dev/null when they were closed).
void Main_PrepareProcess();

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
