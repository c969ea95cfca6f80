#pragma once
void *PinInternet_TaskStart(void *argument);
