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
