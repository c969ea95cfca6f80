#pragma once
int Uart_Init();
