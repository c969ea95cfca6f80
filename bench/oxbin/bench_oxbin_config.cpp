// Time of one full channel configuration (the caption switch-off of the
// first one excluded) against a simulated module whose line runs at
// 115200 baud, at the card's own timing (no time scale).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "Comm/parameter/parameter.h"
#include "Encoder/Oxbin/oxbin.h"
#include "OS/zk_platform.h"

namespace {

pid_t s_module = -1;

// Writes the simulator's config.json with the 115200 baud line under root/sim/oxbin/ch0, then
// forks a python3 process running the peer script for channel 0, and gives true once that process
// reports it is ready.
bool startModule(const std::string &root)
{
    const std::string dir = root + "/sim/oxbin/ch0";
    mkdir((root + "/sim").c_str(), 0755);
    mkdir((root + "/sim/oxbin").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/config.json").c_str(), "w");
    if (f == nullptr) return false;
    fputs("{\"baud\": 115200}\n", f);
    fclose(f);
    s_module = fork();
    if (s_module == 0) {
        const std::string script = std::string(ZK_SOURCE_DIR) + "/sim/peers/oxbin_module.py";
        // If execl fails, the child leaves with status 127 through _exit, so it never returns into
        // the benchmark's code or runs the parent's exit handlers.
        execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--channel", "0", (char *)nullptr);
        _exit(127);
    }
    // Looks for the ready file up to 1000 times at 10 ms apart, about 10 s in all, before giving
    // up.
    for (int i = 0; i < 1000; ++i) {
        if (access((dir + "/ready").c_str(), F_OK) == 0) return true;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

void BM_OxbinConfigEncoder115200(benchmark::State &state)
{
    PARAMS_Oxbin_Init_ENCODER();
    oxbin_UART_Open();
    // The first configuration also switches the captions off: not measured.
    Oxbin_ConfigEncoder(0);
    int failures = 0;
    // A nonzero result counts as a failure instead of stopping the run, so all five iterations set
    // at registration are timed.
    for (auto _ : state) failures += Oxbin_ConfigEncoder(0) != 0;
    state.counters["failures"] = failures;
    state.counters["pairs"] = 72;
    oxbin_UART_close();
}

}  // namespace

BENCHMARK(BM_OxbinConfigEncoder115200)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/zk-bench-oxbin-XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (root == nullptr) return 1;
    // Both variables are set before ZK_PlatformInit and before the fork, so the platform layer and
    // the simulator child share the root and a time scale of 1.
    setenv("ZK_ROOT", root, 1);
    setenv("ZK_TIME_SCALE", "1", 1);
    ZK_PlatformInit(argv[0]);
    if (!startModule(root)) {
        fprintf(stderr, "module simulator did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(s_module, SIGTERM);
    waitpid(s_module, nullptr, 0);
    std::string rm = std::string("rm -rf ") + root;
    if (system(rm.c_str()) != 0) return 1;
    return 0;
}
