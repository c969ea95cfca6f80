// The second encoder-module kind, Q40: reached over the same two serial
// lines as the Oxbin modules, with a register protocol of its own (16-bit
// registers at 20-bit addresses), a state handshake through a status
// register, commands through a mailbox, and firmware the module loads from
// its own flash. This build never selects it (the sub-board query reports
// Oxbin); it is kept complete so that the dispatch points have a second
// back-end.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"

// ---- serial lines ----

// Opens both lines; 0.
int Uart_Init();
// (Re)opens the port's line, blocking, 115200 8N1: 0; -1 open failed;
// -2 the file flags could not be cleared.
int Uart_InitBus(u32 port);
// flowControl 0 none, 1 hardware, 2 software; parity 'o', 'e' or 'n'.
// 0; -1 attributes unreadable; -2 parity not supported; -3 not applied.
int Uart_Set(int fd, int speed, int flowControl, int dataBits, int stopBits, int parity);
// The length written, or -1.
int Uart_Send(int fd, const u8 *buffer, u32 length);
// 0 exactly `length` bytes came, -1 fewer, 10004 nothing within 2 s,
// 10001 bad arguments.
int Uart_RecvBytes(int fd, u8 *buffer, u32 length);
// One framed reply (0x47 ... 0xFF) into `buffer` (at least 141 bytes);
// 10000 with *length set, 10002 bad format, 10003 time-out.
int Uart_Recv(int fd, u8 *buffer, u32 *length);
void UART_Q48_Clean(u32 port);

// ---- register protocol ----

// Three bytes into `buffer`: status, value high, value low; the status
// byte (0x90 = success).
u8 Q40_UART_Read(u32 address, u8 *buffer, u32 port);
// 0 acknowledged, 0xFF refused, 0xFE no answer.
u8 Q40_UART_Write(u32 address, const u8 *value, u32 port);
// The module copies `size` bytes of its flash to `targetAddress`; the
// answer byte (0xE0 = done).
u8 Q40_SPI_Data_Transfer(u32 flashAddress, u32 targetAddress, u32 size, u32 port);
u8 Q40_UART_ReadReg(u32 address, u16 *value, u32 port);
u8 Q40_UART_WriteReg(u32 address, u16 value, u32 port);
// True once 21 reads in a row failed (the count then starts again).
bool Q40_IsUartErr(u32 port);
u8 Q40_IsConfigure(u32 port);
u32 Q40_GetFWVersion(u32 port);
int Q40_IsStatusError(u32 port);
u32 Q40_GetFWTypeFlag();
void Q40_AC3PinInit();
void Q40_AC3Enable(u32 port, u32 on);

// ---- handshakes ----
void Q40_Change_State(u32 state, u32 port);
void Q40_Command(u8 command, u8 subCommand, u16 body, u32 port);

// ---- resolutions ----
u32 Q40_FindSupportRes(u32 input, u32 output);
void Q40_SetOutputFormat(u32 port, u32 input, u32 output);
int Q40_GetResolutionInfo(u32 resolution, u32 *width, u32 *height, u32 *scan);
void Q40_SetResolution(u32 port, u32 input, u32 output);

// ---- channel configuration ----

// The channel's record, copied from the parameters.
struct Q40Params {
    u32 u32Reserved;
    u32 VID_FrameRate;
    u32 VID_StandardMode;
    u32 VID_EncoderType;
    u32 VID_EncodeRate;
    u32 VID_H264_Profile;
    u32 VID_H264_LEVEL;
    u32 VID_VLCMode;
    u32 VID_GOP_Close;
    u32 VID_GOP_Size;
    u32 VID_GOP_Struct;
    u32 VID_EncoderMode;
    u32 VID_EncodeMaxRate;
    u32 VID_EncodeMinRate;
    u32 AspectRatio;
    u32 AudioMasterMode;
    u32 HW_AudioEncoderType;
    u32 HW_AudioSampleRate;
    u32 HW_AudioEncoderRate;
    u32 HW_AC3_Mode;
    u32 TS_PMT_PID;
    u32 TS_PCR_PID;
    u32 TS_Video_PID;
    u32 TS_HW_Audio_PID;
    u32 PCR_Follow_VideoPID;
    u32 AUD_FWType;
    u32 Status_HW_CCSwitch;
};
static_assert(sizeof(Q40Params) == 27 * 4, "27 words");

int Q40_SetParams(u32 channel, const Encoder_Parameter *params);
int Q40_InitParams();
const Q40Params *Q40_GetParams(u32 channel);
// 0, or -1 after an error banner.
int Q40_ConfigEncoder(u32 port);

// Where the configuration reads the input: the ADV7611 receiver's format
// and audio sample rate of a channel (0, or -1). Unset: no video, 48 kHz.
struct Q40InputReader {
    int (*getResolution)(u32 index, u32 *resolution);
    int (*getAudioSampleRate)(u32 index, u32 *rate);
};
void Q40_SetInputReader(const Q40InputReader &reader);
