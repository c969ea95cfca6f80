#include "Driver/fpga.h"

#include "Driver/logic_access.h"

// Board type, audio set-up and the caption interval are single register
// writes; the address and module-reset sequences come with the rest of the
// register operations.

namespace {
constexpr u32 REG_BOARD_TYPE = 14;
}

void FPGA_InitLogicHardwareVersion(u32 version) { FPGA_REG_Write(REG_BOARD_TYPE, version); }
void FPGA_InitLogicHWVer_HDMI() { FPGA_InitLogicHardwareVersion(1); }
void FPGA_InitLogicHWVer_SDI() { FPGA_InitLogicHardwareVersion(0); }

u32 FPGA_GetBoardType()
{
    u32 type = 0xFFFFFFFFu;
    FPGA_REG_Read(REG_BOARD_TYPE, &type);
    return type;
}

void FPGA_InitAudioConfig()
{
    FPGA_REG_Write(1024, 0);
    FPGA_REG_Write(1076, 0);
    FPGA_REG_Write(1025, 1);
    FPGA_REG_Write(1077, 1);
    FPGA_REG_Write(1026, 16);
    FPGA_REG_Write(1027, 16);
    FPGA_REG_Write(1031, 0);
}

void FPGA_VIXTask() {}

void FPGA_ConfigIP() {}

void FPGA_SetCCInterval(u32) {}

// Operations still to be filled in; they keep the callers linking.
u32 FPGA_GetSlotID() { u32 v = 0xFFFFFFFFu; FPGA_REG_Read(16, &v); return v; }
u32 FPGA_GetLOGVerSion(u32 *version) { if (!version) return 1; FPGA_REG_Read(0, version); return 0; }
u32 FPGA_GetHWType_ByMIO1(u32 *value) { if (!value) return 1; *value = 0; return 0; }
void FPGA_Set_IP0(u32) {}
void FPGA_Set_IP1(u32) {}
void FPGA_SetMacAddr(const u8 *) {}
void FPGA_SetMacAddr1(const u8 *) {}
int FPGA_Get_IP1Info(const char *, u32 *, u8 *) { return -1; }
void FPGA_ConfigIP1() {}
void FPGA_setIP0Filter(u32) {}
void FPGA_SetIP0Recv(u8, u32, u16) {}
void FPGA_SetIP1Recv(u32, u32, u16) {}
void FPGA_TSIP_CPU_MutexLock() {}
void FPGA_TSIP_CPU_MutexUnlock() {}
void FPGA_TSIP_InputLUT_MutexLock() {}
void FPGA_TSIP_InputLUT_MutexUnlock() {}
void FPGA_TSIP_OutputLUT_MutexLock() {}
void FPGA_TSIP_OutputLUT_MutexUnlock() {}
u32 FPGA_GetChannelBiteRate(u32, u32 *, u32 *) { return 1; }
u32 FPGA_GetPIDBitInfo(u32, u32, u32 *, u32) { return 1; }
u32 FPGA_GetPIDBitRate(u32) { return 0; }
void FPGA_SetHW_Audio1Volume(u32, s32) {}
void FPGA_SetHW_Audio2Volume(u32, s32) {}
u32 FPGA_GetAudioPower(u32, u32 *) { return 1; }
u32 FPGA_GetInputAudioFormat(u32) { return 0; }
void FPGA_SetOutAudioFormat(u32, u32) {}
u32 FPGA_Comm_SendData(const u32 *, u32) { return 1; }
u8 *GetNumber() { static u8 n; return &n; }
void FPGA_SetDDRRate(u32, bool) {}
int FPGA_SetDDRRate_ByUDPOut(u32, u32) { return -1; }
void FPGA_SetDDRRate_VIXS(u32) {}
void FPGA_EmptyPacketReplaceByVidPacket(u32, u32, u32) {}
void FPGA_Buffer(u32, u32) {}
void FPGA_10_20_bitMode(u32, u32) {}
void FPGA_Enable_SoftEncode(u32, u32) {}
void FPGA_DVClock(u32, u32) {}
void FPGA_EnableSoftEncodeOutput(u8) {}
void FPGA_SetLogicAutoAdjustPacketNum() {}
void FPGA_PhyReset() {}
