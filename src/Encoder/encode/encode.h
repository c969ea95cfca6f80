// Two-channel encoder control: the translation of a channel's parameters
// into the module's registers, the start, restart and supervision of both
// channels with the alarms they raise, and each channel's status record
// with its bit rates and format texts.
//
// Channels are 0 and 1. Only the supervision thread starts a channel;
// everyone else asks for a restart with Encode_SetEncodeChannelReset(ch, 1)
// and the supervision performs one pending restart per channel and pass.
#pragma once

#include <time.h>

#include "Common/zk_types.h"

struct Encoder_Parameter;

// ---- module kinds ----
typedef enum { SUBBOARD_OXBIN = 0, SUBBOARD_Q40 = 1 } EN_SUBBOARD;

// The module kind of this card: always SUBBOARD_OXBIN.
u32 Encode_GetSubboard();

// ---- picture sizes ----

struct VideoResolution {
    u32 u32ResWidth;
    u32 u32ResHeighth;
    u32 u32ResFrameRate;
    u32 u32ResScanType;  // 0 interlaced, 1 progressive
};

struct VideoResCommon {
    u32 u32ResValue;
    u32 u32ResValid;
};

constexpr u32 ENCODE_RES_CHOICES = 20;

// The output sizes and rates the web offers for one channel, with marks of
// the ones its current input can give.
struct VideoResolutionInfo {
    u32 u32ResWidthValidNum;
    u32 u32ResHeighthValidNum;
    u32 u32ResFrameRateValidNum;
    u32 u32ResScanTypeValidNum;
    VideoResolution InputResolution;
    VideoResCommon OutputResWidth[ENCODE_RES_CHOICES];
    VideoResCommon OutputResHeighth[ENCODE_RES_CHOICES];
    VideoResCommon OutputResFrameRate[ENCODE_RES_CHOICES];
    VideoResCommon OutputResScanType[ENCODE_RES_CHOICES];
};

// ---- channel configuration from parameters ----

// Size of an input format (1..11, 14, 15): 0; -1 for any other format
// ("Unknow resolution %d", the output then zeroed) or a missing output.
int Encode_GetResolutionSize(u32 format, VideoResolution *size);
// kbit/s of an audio rate code of the parameters (196 for an unknown code);
// 0 for a port above 1.
u32 Encode_GetAudioRate(u32 port, u32 code);
// B pictures between references from the live VID_GOP_Struct; 0 for a port
// above 1.
u32 Encode_GetBFrameNumber(u32 port);
// The H.264 level code (of the parameters) that carries a picture `width`
// pixels wide: wider than 1280 only 4, 4.1 or 4.2 (else 4); exactly 1280
// neither 3.0 nor a code above 4.2 (else 3.1); narrower `level` itself.
u32 Encode_FitH264Level(u32 level, u32 width);
// The width of the picture the channel encodes from `parameters`: the
// chosen output's when the input can give it, else the input's; 0 while the
// input's size is not known (or for a null record or a port above 1).
u32 Encode_PictureWidth(u32 port, const Encoder_Parameter *parameters);
// Fits the live copy's H.264 level of the channel to its picture, and the
// web copy's with it unless that holds an edit not taken over yet; a fit is
// logged once and stored like an edit. Serves the channel's start and the
// status refresh (supervision thread). True when the level was changed.
bool Encode_KeepH264LevelFit(u32 port);
// Fills the channel's module registers from `parameters` for the module
// kind of this card.
void Encode_SetEncoderParms(u32 port, const Encoder_Parameter *parameters);
void Encode_SetOxbinEncoderParms(u32 port, const Encoder_Parameter *parameters);
// Whether the input `in` can give the wanted output `want` with the codec
// (1 MPEG-2, else H.264): 0 and `want` in `out`, or -1 and `in` in `out`;
// -1 for a missing pointer.
int Encode_ResResolutionConvert(u32 codec, const VideoResolution *in, const VideoResolution *want,
                                VideoResolution *out);
// Chooses the aspect register of the channel for the automatic setting from
// the card's video kind and the input size; 4 for a missing size, else 0.
int Encode_AdaptAutoVideoAspect(u32 port, const VideoResolution *in);
// 1 when the HDMI card passes AC-3 through by preference and the channel's
// input audio is AC-3, else 0.
u32 Encode_IsSetAC3PassthroughPriority(u32 channel);
// The allowed output format for an input (carried; nothing calls it).
u32 Encode_GetValidOutputResolution(u32 wanted, u32 codec, u32 input);

// ---- channel start, stop, reset and supervision ----

// (Re)configures one channel: -1 while the emergency-alert switch holds it,
// 4 for missing records, 1 when an encrypted HDMI input meets HDCP off,
// else 0. Only the supervision thread calls it.
int Encode_Start(u32 port);
// Non-zero: one more pending restart (at most 5); zero: one fewer (not
// below 0). Channels other than 0 and 1 are ignored.
void Encode_SetEncodeChannelReset(u32 channel, u32 isReset);
// 1 while the channel has a restart pending.
u32 Encode_IsEncodeChannelNeedReset(u32 channel);
// For channel 0, then 1: restarts the receiver chip and asks for a restart.
void Encode_AllEncodeChannelReset();
void Encode_ResetEncoderMutexLock(u32 channel);
void Encode_ResetEncoderMutexUnLock(u32 channel);
// Marks a channel's module fatally failed (1: the supervision resets and
// probes it again); "Error port(%d) !" above 1.
void Encode_SetChannelFatalErr(u32 channel, u32 flag);
u32 Encode_GetChannelFatalErr(u32 channel);

// ---- the supervision gate ----
// The modules' dialogue lock seen as the gate: 1 while no thread talks to a
// module, else 0.
u32 Encode_GetCheckSwitch();
// 0 takes the modules for the calling thread, waiting at most 400 x 10 ms:
// 0, or -1 when another thread kept them. 1 gives them back: 0, or -1 when
// the calling thread did not hold them.
int Encode_SetCheckSwitch(u32 value);

// Resets the channel's receiver chip and pulses its reset pin: 0, or 1
// when no receiver serves the channel.
int Encode_Reset(u32 port);
// Encode_Reset, then the chip's init and config for the input source.
int Encode_RestartADChip(u32 port);
// The chips' init and config for both channels, at the supervision's start.
int Encode_InitAD();
// The channel's input source (EN_INPUTSOURCE).
u32 Encode_GetInputSrc(u32 port);
// The live VID_InputResolution; 12 (no video) above channel 1.
u32 Encode_GetInputResolution(u32 channel);
// 1 when the HDCP switch is on.
u32 Encode_IsHDCP_ON();
// 1 when the channel passes AC-3 through (its HW_AudioEncoderType is 2),
// else 0; "Input Parameter is Error" for a port above 1.
u32 Encode_IsAC3Passthrough(u32 port);
// Routes the input audio of the sources to the channel's two encoders.
void Encode_SetAudioChannelSelector2(u32 channel, u32 audio1Src, u32 audio2Src);
u32 Encode_GetAudioChannelSelector_RegValue(u32 channel, u32 source);
// Has the logic fill the channel's empty packets with its video PID: 0, or
// -1 for a port above 1.
int Encode_EmptyPacketReplace(u32 port);
// 1 when the channel's stream bypasses the caption remux.
u32 Encode_GetParamsThroughSwitch(u32 channel);
// Whether the TS code builds the channel's SI itself (channels 2 and 3 stand
// for 0 and 1 under the emergency-alert switch).
u32 Encode_NeedToConstructTable(u32 channel);
// The logic's read rate of the channel's stream after a configuration.
void Encode_SetVixsPassthroughDDRRate(u32 port);
// The rate alarms (no video, no audio encoded, no audio received).
void Encode_InputAudioAndVedioStatusDetected(u32 channel);
// The input alarms (lock loss, HDCP, SDI lock).
void Encode_SignalStatusAlarmReport(u32 channel);
u32 Encode_GetRunningResetEncoderFlag(u32 channel);
void Encode_SetRunningResetEncoderFlag(u32 channel, u32 flag);

// The supervision thread's body.
void *Encode_StartCheckTask(void *argument);
// One channel's health check (does nothing while the gate is closed).
void Encode_Check(u32 channel);
// The module configuration of the module kind: 0 or the module's failure.
int Encode_ConfigEncodeChip(u32 port);
// One step of the recovery of a module in fatal error: 1 while it goes on,
// 0 once the module answered or the probes ran out.
int Encoder_ReconfigEncoder(u32 port);

// Carried; nothing calls them.
void Encode_CheckTask();
int Encode_ResetEncodeChip(u32 port);
void Encode_UpdateStatusSignalDisplay(u32 port);
void Encode_InitEncryptStatus();
void Encode_InitSampleRate();
// 1 when the input sample rate changed, else 0.
int Encode_CheckAudioSampleRate(u32 port);
// 518 when the Q40 module reports an error, else 0.
int Encode_CheckQ40Status(u32 port);
// Signals the channel's event descriptor: 0, or -1.
int Encode_NotifyEncode(u32 channel);
// Waits for the channels' events: bit c set for each channel c signalled.
u32 Encode_WaitEncode();
int Encode_DisableResolution(u32 port);

// ---- encode status and bit rates ----

struct TsPid {
    u32 u32PMTPid;
    u32 u32PCRPid;
    u32 u32VideoPid;
    u32 u32HW_AudioPid;
    u32 u32HW_Audio2Pid;
    u32 u32SW_AudioPid;
};

constexpr u32 ENCODE_RES_TEXT_LEN = 20;

struct EncodeStatus {
    u32 u32VideoRate;
    u32 u32HW_AudioRate;
    u32 u32HW_Audio2Rate;
    u32 u32SW_AudioRate;
    u32 u32EffetiveRate;
    u32 u32TotalRate;
    u32 u32VideoInputResolution;
    char ResolutionDescriptor[ENCODE_RES_TEXT_LEN];
    char OutputResDescriptor[ENCODE_RES_TEXT_LEN];
    u8 u8OutputResValidFlag;
    u32 u32InputVideoWidth;
    u8 u8InputAudioFormat;  // 255: not yet known
};

struct EncodeParams {
    TsPid stTsPid;
    EncodeStatus stEncodeStatus;
    time_t Q40ConfigStartTime;
};

// Start-up: both records from the live parameters; 0.
int Encode_InitParams();
void Encode_InitVideoResInfo();
// Takes the PIDs of a parameter set for the channel; 1 for a missing set.
int Encode_SetTsParams(u32 channel, const Encoder_Parameter *parameters);
// The runtime record of channel 0 or 1 (a higher channel gets channel 1's).
EncodeParams *Encode_GetEncodeParams(u32 channel);
// Fills the input text and copies the channel's status into `status`; 4 for
// a null record or a channel above 1.
int Encode_GetEncodeStatusParams(u32 channel, EncodeStatus *status);
// Rates from the logic's meters (main loop, every 200 ms): 0, or 4 above
// channel 1.
int Encode_RefleshEncodeStatus(u32 channel);
// Logs a large change of the effective rate: 0, or -1 above channel 1.
int Encode_RecordEncodeRateChanged(u32 channel);
u32 Encode_GetRefleshEncodeStatusFlag();
void Encode_SetRefleshEncodeStatusFlag(u32 flag);
// The input and output format texts of the channel, and its H.264 level
// fitted to the picture: true when the level had to be changed.
bool Encode_RefleshResInfoToEncodeStatus(u32 channel);
u32 Encode_GetChannelTotalRate(u32 channel);
u32 Encode_GetChannelEffetiveRate(u32 channel);
// The channel's TS output rate in bit/s for the remux; 1 above channel 1.
u32 Encode_GetOutputBitrate(u32 channel);
// s_EncoderMutex: every use of the logic's bit-rate meters.
void Encode_MutexLock();
void Encode_MutexUnlock();
// The channel's output choices; null above channel 1.
VideoResolutionInfo *Encode_GetVideoResInfoHandle(u32 channel);
// Marks the output choices the input can give: 0, or -1 for a missing size
// or a channel above 1.
int Encode_InputOutputAllRes_Check(u32 channel, const VideoResolution *input);
// Carried; nothing calls them.
void Encode_GetEncodeStatus();
void Encode_PrintParamsInfo();
