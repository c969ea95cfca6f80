// Named operations on the logic's registers.
#pragma once

#include "Common/zk_types.h"

void FPGA_InitLogicHardwareVersion(u32 version);
void FPGA_InitLogicHWVer_HDMI();
void FPGA_InitLogicHWVer_SDI();
u32 FPGA_GetBoardType();
void FPGA_InitAudioConfig();
void FPGA_VIXTask();
void FPGA_ConfigIP();
void FPGA_SetCCInterval(u32 interval);
