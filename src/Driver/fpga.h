// Named operations on the logic's registers: board type, slot and version,
// the addresses of the two TS-over-IP engines, bit-rate meters, audio, SI
// packet insertion, DDR read rate, per-channel input switches and resets.
//
// Strobed windows are written data first, then 0, 1, 0 to the strobe
// register. Three windows are shared by several subsystems and guarded by
// mutexes their callers take (CPU address entries, input and output look-up
// tables); the windows used only from here take private locks. No two of
// these locks are ever held together.
#pragma once

#include "Common/zk_types.h"

// ---- board, slot, version ----
void FPGA_InitLogicHardwareVersion(u32 version);
void FPGA_InitLogicHWVer_HDMI();
void FPGA_InitLogicHWVer_SDI();
// Register 14: 1 HDMI card, 0 SDI/composite card, 0xFFFFFFFF without logic.
u32 FPGA_GetBoardType();
// Register 16; a value above 15 is logged and returned all the same.
u32 FPGA_GetSlotID();
// Register 0 into *version; 0, or 1 for a null pointer.
u32 FPGA_GetLOGVerSion(u32 *version);
// Processor pin MIO 1, read until two successive reads agree; 0, or 1 for a
// null pointer.
u32 FPGA_GetHWType_ByMIO1(u32 *value);

// ---- network addresses (host-order u32) ----
void FPGA_Set_IP0(u32 ip);
void FPGA_Set_IP1(u32 ip);
// Six bytes, first byte most significant.
void FPGA_SetMacAddr(const u8 *mac);
void FPGA_SetMacAddr1(const u8 *mac);
// IPv4 address (host order) and hardware address of interface `device`;
// 0, or -1.
int FPGA_Get_IP1Info(const char *device, u32 *ip, u8 *mac);
void FPGA_ConfigIP();
void FPGA_ConfigIP1();
void FPGA_setIP0Filter(u32 address);
void FPGA_SetIP0Recv(u8 channel, u32 ip, u16 port);
void FPGA_SetIP1Recv(u32 channel, u32 ip, u16 port);

// Window mutexes taken by the callers around their sequences.
void FPGA_TSIP_CPU_MutexLock();
void FPGA_TSIP_CPU_MutexUnlock();
void FPGA_TSIP_InputLUT_MutexLock();
void FPGA_TSIP_InputLUT_MutexUnlock();
void FPGA_TSIP_OutputLUT_MutexLock();
void FPGA_TSIP_OutputLUT_MutexUnlock();

// ---- bit-rate meters (1504 bits per counted 188-byte packet) ----
// 0, or 1 for a null pointer.
u32 FPGA_GetChannelBiteRate(u32 channel, u32 *total, u32 *effective);
u32 FPGA_GetPIDBitInfo(u32 channel, u32 pid, u32 *rate, u32 type);
u32 FPGA_GetPIDBitRate(u32 pid);

// ---- audio ----
void FPGA_InitAudioConfig();
// `volume` is a signed gain in thousandths of a decibel.
void FPGA_SetHW_Audio1Volume(u32 index, s32 volume);
void FPGA_SetHW_Audio2Volume(u32 index, s32 volume);
// 0, or 1 for a null pointer.
u32 FPGA_GetAudioPower(u32 channel, u32 *power);
u32 FPGA_GetInputAudioFormat(u32 channel);
void FPGA_SetOutAudioFormat(u32 channel, u32 input_format);

// ---- SI packet insertion ----
// `count` words (below 256) of one packet; 0, or 1 for a null buffer or an
// oversized count.
u32 FPGA_Comm_SendData(const u32 *words, u32 count);
u8 *GetNumber();

// ---- DDR read rate ----
void FPGA_SetDDRRate(u32 channel, bool bypass);
// 0, or -1 when the rate cannot be expressed (zero or too small).
int FPGA_SetDDRRate_ByUDPOut(u32 channel, u32 total_rate);
void FPGA_SetDDRRate_VIXS(u32 channel);

// ---- null packets and per-channel switches ----
void FPGA_EmptyPacketReplaceByVidPacket(u32 stream_channel, u32 video_pid, u32 enable);
void FPGA_Buffer(u32 channel, u32 source_type);
void FPGA_10_20_bitMode(u32 channel, u32 mode);
void FPGA_Enable_SoftEncode(u32 channel, u32 source_type);
void FPGA_DVClock(u32 channel, u32 source_type);
void FPGA_EnableSoftEncodeOutput(u8 value);
void FPGA_SetCCInterval(u32 interval);
void FPGA_SetLogicAutoAdjustPacketNum();

// ---- resets ----
void FPGA_PhyReset();
void FPGA_VIXTask();
