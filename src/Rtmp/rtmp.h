// RTMP pushes through the per-channel ffmpeg.
#pragma once

void zkRtmp_TaskStart();
