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

// ---- used by the parameter store (minimal until channel control lands) ----
struct Encoder_Parameter;
// Asks the supervision to restart the channel (non-zero) or takes one
// request back (zero); channels other than 0 and 1 are ignored.
void Encode_SetEncodeChannelReset(u32 channel, u32 isReset);
// 1 while the channel has a restart pending.
u32 Encode_IsEncodeChannelNeedReset(u32 channel);
// Raises a restart request on channel 0, then 1.
void Encode_AllEncodeChannelReset();
// Takes the PIDs of a parameter set for the channel; 1 for a missing set.
int Encode_SetTsParams(u32 channel, const Encoder_Parameter *parameters);

// ---- used by the status LED (minimal until encode status lands) ----
#include <time.h>

struct TsPid {
    u32 u32PMTPid;
    u32 u32PCRPid;
    u32 u32VideoPid;
    u32 u32HW_AudioPid;
    u32 u32HW_Audio2Pid;
    u32 u32SW_AudioPid;
};

struct EncodeStatus {
    u32 u32VideoRate;
    u32 u32HW_AudioRate;
    u32 u32HW_Audio2Rate;
    u32 u32SW_AudioRate;
    u32 u32EffetiveRate;
    u32 u32TotalRate;
    u32 u32VideoInputResolution;
    char ResolutionDescriptor[20];
    char OutputResDescriptor[20];
    u8 u8OutputResValidFlag;
    u32 u32InputVideoWidth;
    u8 u8InputAudioFormat;
};

struct EncodeParams {
    TsPid stTsPid;
    EncodeStatus stEncodeStatus;
    time_t Q40ConfigStartTime;
};

// The runtime record of channel 0 or 1.
EncodeParams *Encode_GetEncodeParams(u32 channel);

// ---- the supervision gate ----
// The modules' dialogue lock seen as the gate: 1 while no thread talks to a
// module, else 0.
u32 Encode_GetCheckSwitch();
// 0 takes the modules for the calling thread, waiting at most 400 x 10 ms:
// 0, or -1 when another thread kept them. 1 gives them back: 0, or -1 when
// the calling thread did not hold them.
int Encode_SetCheckSwitch(u32 value);

// Tells the supervision that a channel's module needs configuring again
// (minimal until channel control lands); 0.
int Encode_NotifyEncode(u32 channel);

// ---- used by the chassis link and the temperature supervision (minimal
// until encode status lands) ----
// Marks a channel fatally failed (1: the supervision reconfigures it).
void Encode_SetChannelFatalErr(u32 channel, u32 flag);
// Copies the channel's status into `status`; 4 for a null record.
int Encode_GetEncodeStatusParams(u32 channel, EncodeStatus *status);
// The per-channel input alarm checks of the supervision.
void Encode_SignalStatusAlarmReport(u32 channel);
void Encode_InputAudioAndVedioStatusDetected(u32 channel);

// ---- used by the SDI receiver (minimal until channel configuration lands) ----
// 1 when the channel passes AC-3 through (its HW_AudioEncoderType is 2),
// else 0; "Input Parameter is Error" for a port above 1.
u32 Encode_IsAC3Passthrough(u32 port);
