#include "Comm/parameter/parameter_store.h"

#include <atomic>
#include <mutex>

#include "Comm/parameter/parameter_json.h"
#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "Params/params.h"
#include "TSProcess/tsp.h"

namespace {

int writeImage() { return PARAMS_ParametersSave(PARAMS_GetCurParamsHandler()); }
int writeRecoveryFile() { return DATA_Write(); }
int writeTsConfiguration() { return (int)TSP_WriteTSConfiguration(); }
int writeEasSettings() { return (int)EAS_WriteEASConfiguration(); }
int writeLogSettings()
{
    LogVoidFn fn = Log_GetLogCtrlParams()->LogSetting_StoreParam;
    return fn != nullptr ? fn() : -1;
}

struct StoreEntry {
    const char *name;
    int (*write)();
};

// In the order of ParamStoreFile.
const StoreEntry kStores[PARAM_STORE_FILE_NUM] = {
    {"parameter image", writeImage},
    {"parameter recovery file", writeRecoveryFile},
    {"TS configuration", writeTsConfiguration},
    {"EAS settings", writeEasSettings},
    {"log settings", writeLogSettings},
};

// Every write is numbered when it starts, before it reads the settings: a
// write that succeeds with a later number than every failed one stored all
// that the failed ones were to store. The writes themselves run without
// this lock, so that no writer's own lock is ever taken inside it.
struct StoreState {
    u64 started = 0;
    u64 lastStored = 0;
    u64 lastFailed = 0;
    bool behind = false;
};

std::mutex s_stateMutex;
StoreState s_state[PARAM_STORE_FILE_NUM];
std::atomic<u32> s_behindCount{0};

}  // namespace

int Parameter_StoreFile(ParamStoreFile file)
{
    if ((u32)file >= PARAM_STORE_FILE_NUM) return -1;
    StoreState &state = s_state[file];
    u64 number;
    bool wasBehind;
    {
        std::lock_guard<std::mutex> lock(s_stateMutex);
        number = ++state.started;
        wasBehind = state.behind;
    }
    int rc;
    {
        // While the file is behind, the writer's own complaints were said
        // when it fell behind: its retries stay quiet.
        LogThreadMute mute(wasBehind);
        rc = kStores[file].write();
    }
    bool fellBehind = false, caughtUp = false;
    {
        std::lock_guard<std::mutex> lock(s_stateMutex);
        if (rc == 0) {
            if (number > state.lastStored) state.lastStored = number;
        } else if (number > state.lastFailed) {
            state.lastFailed = number;
        }
        const bool behind = state.lastFailed > state.lastStored;
        fellBehind = behind && !state.behind;
        caughtUp = !behind && state.behind;
        state.behind = behind;
        if (fellBehind) ++s_behindCount;
        if (caughtUp) --s_behindCount;
    }
    if (fellBehind)
        ZK_LOG(LOG_ERROR, "PARAM", "Store %s failed: the settings in force are kept and stored again until it is\n",
               kStores[file].name);
    if (caughtUp) ZK_LOG(LOG_INFO, "PARAM", "Stored %s caught up with the settings in force\n", kStores[file].name);
    return rc;
}

bool Parameter_IsStoreBehind() { return s_behindCount.load() != 0; }

bool Parameter_StoreBehindFiles()
{
    for (u32 f = 0; f < PARAM_STORE_FILE_NUM; ++f) {
        bool behind;
        {
            std::lock_guard<std::mutex> lock(s_stateMutex);
            behind = s_state[f].behind;
        }
        if (behind) Parameter_StoreFile((ParamStoreFile)f);
    }
    return !Parameter_IsStoreBehind();
}
