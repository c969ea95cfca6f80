#include "Encoder/Oxbin/oxbin.h"

// The module link comes later; nothing is opened or reset yet.
int Oxbin_ResetAll() { return 0; }
int oxbin_UART_Open() { return 0; }
int PARAMS_Oxbin_Init_ENCODER() { return 0; }
