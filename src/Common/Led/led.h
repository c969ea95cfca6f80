#pragma once
void *PIN_LEDRedfresh(void *argument);
void *Led_Control(void *argument);
void PIN_LEDfresh_Stop();
