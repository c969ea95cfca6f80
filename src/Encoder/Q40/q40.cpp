#include "Encoder/Q40/q40.h"

// The Q40 module is never selected by this build.
int Uart_Init() { return 0; }
