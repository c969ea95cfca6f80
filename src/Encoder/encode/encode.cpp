#include "Encoder/encode/encode.h"

#include <atomic>

#include "OS/zk_platform.h"

namespace {
std::atomic<u32> s_refreshFlag{0};
}

// This build always drives Oxbin modules.
u32 Encode_GetSubboard() { return SUBBOARD_OXBIN; }

void Encode_InitParams() {}
void Encode_InitVideoResInfo() {}

// Channel supervision: idles at its period until channel control lands.
void *Encode_StartCheckTask(void *)
{
    for (;;) OS_SleepMs(150);
    return nullptr;
}

u32 Encode_GetRefleshEncodeStatusFlag() { return s_refreshFlag; }
void Encode_SetRefleshEncodeStatusFlag(u32 flag) { s_refreshFlag = flag; }
int Encode_RefleshEncodeStatus(u32) { return 0; }
int Encode_RecordEncodeRateChanged(u32) { return 0; }

namespace {
// As the start-up initialisation leaves them: no video, no rates.
EncodeParams s_stEncodeParams[2] = {
    {{}, {0, 0, 0, 0, 0, 0, 12, "", "No_Video", 1, 1280, 255}, 0},
    {{}, {0, 0, 0, 0, 0, 0, 12, "", "No_Video", 1, 1280, 255}, 0},
};
}

EncodeParams *Encode_GetEncodeParams(u32 channel) { return &s_stEncodeParams[channel > 1 ? 1 : channel]; }
