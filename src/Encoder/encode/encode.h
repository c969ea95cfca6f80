// Two-channel encoder control.
#pragma once

#include "Common/zk_types.h"

enum { SUBBOARD_OXBIN = 0, SUBBOARD_Q40 = 1 };

u32 Encode_GetSubboard();
void Encode_InitParams();
void Encode_InitVideoResInfo();
void *Encode_StartCheckTask(void *argument);
u32 Encode_GetRefleshEncodeStatusFlag();
void Encode_SetRefleshEncodeStatusFlag(u32 flag);
int Encode_RefleshEncodeStatus(u32 channel);
int Encode_RecordEncodeRateChanged(u32 channel);
