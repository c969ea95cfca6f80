// CPU time of the SI sender thread over 10 s of the real 50 ms tick: idle
// (nothing queued), and with the normal table set (the SDT of each encoder
// channel). The time counts the simulated logic's handling of each packet
// too, which on the card is a register write.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Driver/logic_access.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "SIprocess/sip.h"
#include "SIprocess/tsp_si_output.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

namespace {

// The sender's thread as the kernel lists it.
std::string senderTask()
{
    // Looks up to 200 times, 10 ms apart, for the thread named SIPacket_Servic; the kernel keeps
    // only 15 characters of a thread name, hence the cut form. If several threads match, the last
    // one listed wins, and an empty string means none was found.
    for (int tries = 0; tries < 200; ++tries) {
        DIR *d = opendir("/proc/self/task");
        if (d == nullptr) return "";
        std::string found;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "SIPacket_Servic") found = std::string("/proc/self/task/") + e->d_name;
        }
        closedir(d);
        if (!found.empty()) return found;
        OS_SleepMs(10);
    }
    return "";
}

// Nanoseconds the thread ran, and its voluntary context switches.
void taskTimes(const std::string &task, double *cpuNs, double *wakeups)
{
    // The first field of schedstat is the time the thread has run on a CPU, in nanoseconds; in
    // status, the number starts right after the 24-character label.
    std::ifstream sched(task + "/schedstat");
    unsigned long long ns = 0;
    sched >> ns;
    *cpuNs = (double)ns;
    std::ifstream status(task + "/status");
    std::string line;
    *wakeups = 0;
    while (std::getline(status, line))
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) *wakeups = std::stod(line.substr(24));
}

void addStream(TSInfo *m, u16 ts, const char *name)
{
    // Fills slot ts of both the stream table and the program table as one valid stream carrying
    // one program, the two linked to each other by index and every other index set to
    // TSP_INDEX_NONE; the name's length comes from strlen.
    Input_TSStream &t = m->pInputTS[ts];
    memset(&t, 0, sizeof t);
    t.u8ValidFlag = 1;
    t.u16ChannelID = ts;
    t.u16Index = ts;
    t.u16TransportStreamID = (u16)(1 + ts);
    t.u16ProgramIndex = ts;
    t.u16ProgramNum = 1;
    t.u16OtherPIDIndex = t.u16EMMPIDIndex = TSP_INDEX_NONE;
    Input_TSProgram &p = m->pInputProgram[ts];
    memset(&p, 0, sizeof p);
    p.u8ValidFlag = 1;
    p.u16ChannelID = ts;
    p.u16Index = ts;
    p.u16NextIndex = TSP_INDEX_NONE;
    p.u16TSIndex = ts;
    p.u16PSECMPIDIndex = p.u16PCRIndex = p.u16PIDIndex = TSP_INDEX_NONE;
    p.u16ServiceID = 1;
    p.u16PMTPID = 0x1000;
    p.u8ServiceType = 1;
    p.u8RunningStatus = 4;
    memcpy(p.aru8ServiceProvider, "Provider", 8);
    p.u8ServiceProviderLen = 8;
    p.u8ServiceNameLen = (u8)strlen(name);
    memcpy(p.aru8ServiceName, name, p.u8ServiceNameLen);
}

void measure(benchmark::State &state, bool tables)
{
    const std::string task = senderTask();
    if (task.empty()) {
        state.SkipWithError("no sender thread");
        return;
    }
    {
        // The lock object lives only for these calls: the SI store is reset and, in the tables
        // case, the SDTs of channels 0 and 1 are built before the measured sleep starts.
        SIStoreLock lock;
        SSD_InitBroadcastSI();
        if (tables) {
            TSP_MuxTsSIProc_SDT(0, TSP_GetTSParamHandle());
            TSP_MuxTsSIProc_SDT(1, TSP_GetTSParamHandle());
        }
    }
    const double seconds = (double)state.range(0);
    for (auto _ : state) {
        double cpu0, cpu1, wake0, wake1;
        taskTimes(task, &cpu0, &wake0);
        OS_SleepMs((u64)(seconds * 1000));
        taskTimes(task, &cpu1, &wake1);
        // The thread's CPU time over the window, divided by the window in ms and multiplied by
        // 100, gives cpu_percent: 5 ms over 10 s is 5 / (10 × 10) = 0.05 %.
        const double cpuMs = (cpu1 - cpu0) / 1e6;
        state.counters["sender_cpu_ms"] = cpuMs;
        state.counters["cpu_percent"] = cpuMs / (seconds * 10.0);
        state.counters["wakeups"] = wake1 - wake0;
        // A fixed figure, one SDT for each of the two channels added in main, not a count taken
        // from the sender.
        state.counters["packets_per_round"] = tables ? 2 : 0;
        fprintf(stderr, "sender over %.0f s %s: %.3f ms CPU (%.4f %%), %.0f wake-ups\n", seconds,
                tables ? "with the normal table set" : "idle", cpuMs, cpuMs / (seconds * 10.0), wake1 - wake0);
    }
    // Clears the broadcast SI again so tables queued here do not carry into the next benchmark.
    SSD_InitBroadcastSI();
}

void BM_SenderIdle(benchmark::State &state) { measure(state, false); }
void BM_SenderNormalTables(benchmark::State &state) { measure(state, true); }

}  // namespace

// One iteration of one 10 s window each; real time is used because the main thread only sleeps.
BENCHMARK(BM_SenderIdle)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SenderNormalTables)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    // A private card root for the simulated logic.
    char root[] = "/tmp/zk-bench-si-XXXXXX";
    if (getenv("ZK_ROOT") == nullptr) {
        if (mkdtemp(root) == nullptr) return 1;
        setenv("ZK_ROOT", root, 1);
    }
    ZK_PlatformInit(argv[0]);
    if (FPGA_Init() != 0) return 1;
    Status_SetSlotID(5);
    const TSInfoInitNum defaults = {0, 0, 0, 0, 0};
    if (TSP_InitTSInfo(TSP_GetTSParamHandle(), &defaults) != ZK_SUCCESS) return 1;
    addStream(TSP_GetTSParamHandle(), 0, "Channel 1");
    addStream(TSP_GetTSParamHandle(), 1, "Channel 2");
    if (SIP_Init() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The sender outlives main: leave the process without running the
    // destructors it may still touch.
    fflush(nullptr);
    // _exit runs no destructors or exit handlers and does not flush stdio, which is why the
    // buffers are flushed just before it.
    _exit(0);
}
