#include "Rtmp/rtmp.h"

// The RTMP output switch is off at start-up; no push starts yet.
void zkRtmp_TaskStart() {}

std::atomic<u8> g_isResetRtmp[2];

int zkRtmp_SetRtmpReset(int channel, u8 isReset)
{
    if (channel == 0 || channel == 1) g_isResetRtmp[channel] = isReset;
    return channel;
}

