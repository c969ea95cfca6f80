// RTMP pushes through the per-channel ffmpeg.
#pragma once

void zkRtmp_TaskStart();

#include <atomic>

#include "Common/zk_types.h"

// 1 asks the channel's RTMP supervision to (re)start its push.
extern std::atomic<u8> g_isResetRtmp[2];
// Sets the channel's request flag (channels 0 and 1 only); returns the channel.
int zkRtmp_SetRtmpReset(int channel, u8 isReset);
