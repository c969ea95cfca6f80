// The Oxbin encoder modules on their UARTs.
#pragma once

int Oxbin_ResetAll();
int oxbin_UART_Open();
int PARAMS_Oxbin_Init_ENCODER();
