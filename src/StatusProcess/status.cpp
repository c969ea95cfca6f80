/*
 * Holds this card's process-wide status in g_stStatus (slot ID, plug bitmap of the sixteen
 * sub-board slots, and two communication flags) as atomics that other threads read and set through
 * small getters and setters. Status_Init reads the slot from the hardware pins and writes it to an
 * FPGA register. Also sets the system clock through the shell's date command, reads the chip
 * temperature from a sysfs file through a shell pipe, and sends it to the back board's IP taken
 * from the resource records.
 */
#include "StatusProcess/status.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"

std::atomic<u8> g_isUpgrading{0};
std::atomic<u8> g_isFirstInitBackboard{0};
u8 g_U8MaskIP[4];
u8 g_U8GateIP[4];
ST_ZK_STATUS g_stStatus;

namespace {
// The chip's temperature sensor (XADC) as the kernel shows it.
const char kTemperatureCommand[] = "cat /sys/bus/iio/devices/iio\\:device0/in_temp0_raw";
constexpr size_t kTemperatureTextMax = 1024;
}  // namespace

int Status_Init()
{
    g_stStatus.u8Res = 0;
    g_stStatus.u16SubBoardplug = 0;
    g_stStatus.stUartCommflag.IPConfig = false;
    g_stStatus.stUartCommflag.CommFinish = false;
    u8 slot = PIN_GetSlot();
    g_stStatus.u8SlotID = slot;
    // The slot ID is written to FPGA register 17 so the logic sees the slot too.
    FPGA_REG_Write(17, slot);
    return 0;
}

ST_ZK_STATUS *Status_GetStatusHandler() { return &g_stStatus; }
u8 Status_GetSlotID() { return g_stStatus.u8SlotID.load(); }
void Status_SetSlotID(u8 u8SlotID) { g_stStatus.u8SlotID = u8SlotID; }
u16 Status_GetSubBoardPlugStatus() { return g_stStatus.u16SubBoardplug.load(); }
void Status_SetSubBoardPlugStatus(u16 u16SubBoardplug) { g_stStatus.u16SubBoardplug = u16SubBoardplug; }
u16 Status_GetSubBoardIPCommflag() { return g_stStatus.u16SubBoardplug.load(); }

// Bit n of the plug bitmap marks slot n as fitted: 0x0005 means slots 0 and 2. A slot of 16 or
// more logs and reads as absent.
u8 Status_CheckSubBoardPlugExist(u8 u8slotID)
{
    if (u8slotID >= 16) {
        ZK_LOG(LOG_ERROR, "SYS", "SlotID out of range!\n");
        return 0;
    }
    return (g_stStatus.u16SubBoardplug.load() >> u8slotID) & 1;
}

bool Status_GetIPReqflag() { return g_stStatus.stUartCommflag.IPConfig.load(); }
void Status_SetIPReqflag(bool IPReqflag) { g_stStatus.stUartCommflag.IPConfig = IPReqflag; }
bool Status_GetCommFinishflag() { return g_stStatus.stUartCommflag.CommFinish.load(); }
void Status_SetCommFinishflag(bool CommFinish) { g_stStatus.stUartCommflag.CommFinish = CommFinish; }

int Status_SetSystemTime(u32 u32CurrentTime)
{
    time_t seconds = (time_t)u32CurrentTime;
    struct tm local;
    // The time is converted in the local time zone; a failed conversion returns -1 without running
    // any command.
    if (localtime_r(&seconds, &local) == nullptr) return -1;
    char command[128];
    snprintf(command, sizeof command, "date -s \"%04d-%02d-%02d %02d:%02d:%02d\"", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    ZK_LOG(LOG_INFO, "SYS", "### Set System Time ### %s\n", command);
    return ZK_Shell(command);
}

bool Status_ReadZynqTemperature(u32 *pu32Temperature)
{
    FILE *pipe = ZK_ShellOpen(kTemperatureCommand);
    if (pipe == nullptr) {
        ZK_LOG(LOG_DEBUG, "SYS", "Error: call popen failed!\n");
        return false;
    }
    // One extra byte so the text can always be terminated after a full read.
    char text[kTemperatureTextMax + 1];
    size_t n = fread(text, 1, kTemperatureTextMax, pipe);
    ZK_ShellClose(pipe);
    text[n] = '\0';
    // Only a whole number, optionally followed by blanks, is a reading.
    char *end = nullptr;
    errno = 0;
    long raw = strtol(text, &end, 10);
    if (end == text || errno != 0 || raw < 0) return false;
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t') ++end;
    if (*end != '\0') return false;
    // Raw 2500 gives 2500 * 503.975 / 4096 - 273.15, about 34.45, stored as 34.
    double celsius = (double)raw * 503.975 / 4096 - 273.15;
    // Readings below 0 °C fail, so Status_GetZynqTemperatureByXADC reports them as 0.
    if (celsius < 0 || celsius > 4294967295.0) return false;
    if (pu32Temperature != nullptr) *pu32Temperature = (u32)celsius;
    return true;
}

u32 Status_GetZynqTemperatureByXADC()
{
    u32 celsius = 0;
    return Status_ReadZynqTemperature(&celsius) ? celsius : 0;
}

zkErrCode Status_SendTemperature(u32 u32Temperature)
{
    // Before the IP configuration flag is set, nothing is sent and success is returned.
    if (!Status_GetIPReqflag()) return ZK_SUCCESS;
    // Only the low byte goes out: 300 would be sent as 44.
    u8 byte = (u8)(u32Temperature & 0xFF);
    return IPComm_SendData(Resource_getBoardIPAddress(SLOT_BB), IPCOMM_SEND_TEMPERATURE, &byte, 1);
}
