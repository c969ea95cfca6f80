#include "Rtmp/rtmp.h"

// The RTMP output switch is off at start-up; no push starts yet.
void zkRtmp_TaskStart() {}
