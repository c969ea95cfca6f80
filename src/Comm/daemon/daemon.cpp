/*
 * Provides three loops meant as thread bodies, of which Daemon_Start starts only the CPU and
 * memory monitor. The monitor parses shell command output every 10 seconds and logs low CPU idle
 * or low free memory, and a carried variant logs the head of top. The supervisor reads the chip
 * temperature every 8 seconds and triggers each chassis alarm once per crossing. It publishes the
 * reading and a high flag through two atomics for the getters. It then checks both input channels:
 * the status LED turns red for a failing channel and green only when both pass.
 */
#include "Comm/daemon/daemon.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Common/Led/led.h"
#include "CommonModules/Alarm/alarm.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"

// Atomics, because the supervisor writes them while the getters may run on other threads.
std::atomic<u32> g_u32Temperature{0};
std::atomic<u32> g_u32TemperatureFlag{0};

namespace {

constexpr u32 kMonitorPeriodSeconds = 10;
// Idle below 10 % (CPU above 90 %), or free memory at or below 39999 kB, is logged as an error.
constexpr long kIdleAlarmPercent = 10;
constexpr long kFreeMemoryAlarmKb = 39999;

constexpr u32 kTemperaturePeriodSeconds = 8;
// A reading of 74 °C or more raises the overheated alarm, 70 to 73 raises the high alarm, and
// below 70 clears both.
constexpr u32 kOverheatedCelsius = 74;
constexpr u32 kHighCelsius = 70;
// The input resolution code that means "no video".
constexpr u32 kNoVideoResolution = 12;
constexpr u32 kRedLedPin = 17;

// The first number a command prints, or -1 when it could not be started.
bool commandNumber(const char *command, long *value)
{
    // Reads at most 1024 bytes of output and parses its leading decimal number; output without one
    // gives 0. False only when the command cannot be opened.
    FILE *pipe = ZK_ShellOpen(command);
    if (pipe == nullptr) return false;
    char text[1025];
    size_t n = fread(text, 1, sizeof text - 1, pipe);
    ZK_ShellClose(pipe);
    text[n] = '\0';
    *value = strtol(text, nullptr, 10);
    return true;
}

void raiseOrClear(u32 event, u32 active)
{
    // Alarms are raised at chassis location for this card's slot, with no extra data.
    ZKALM_Trigger(event, active, ZKALM_LOCATION_CHASSIS, Status_GetSlotID(), ZKALM_NONE, ZKALM_NONE, 0,
                  emAlmExtDataTypeNone, nullptr);
}

// One channel's status LED check: true when the channel counts as normal.
bool channelNormal(u32 channel)
{
    EncodeStatus status;
    memset(&status, 0, sizeof status);
    Encode_GetEncodeStatusParams(channel, &status);
    bool normal = true;
    // A channel with a resolution other than the no-video code but zero effective rate fails. So
    // does one for which TSP_HasChannel returns 0 while its rate is zero.
    if (status.u32VideoInputResolution != kNoVideoResolution && status.u32EffetiveRate == 0) {
        PIN_LEDOut(kRedLedPin);
        PIN_LEDRedLight();
        ZK_LOG(LOG_DEBUG, "SYS", "Input Channel[%d] has resolution but not bitrate, Set Status LED Red!!!\n", channel);
        normal = false;
    } else if (TSP_HasChannel(channel) == 0 && status.u32EffetiveRate == 0) {
        PIN_LEDOut(kRedLedPin);
        PIN_LEDRedLight();
        ZK_LOG(LOG_DEBUG, "SYS", "Input Channel[%d] has destination but not bitrate, Set Status LED Red!!!\n", channel);
        normal = false;
    }
    // The channel's alarm reports run whether or not it passed.
    Encode_SignalStatusAlarmReport(channel);
    Encode_InputAudioAndVedioStatusDetected(channel);
    return normal;
}

}  // namespace

void *Daemon_MonitorMemCpu(void *)
{
    Thread_SetName("Daemon_MonitorMemCpu");
    for (;;) {
        long idle = 0;
        long freeKb = 0;
        // Either command failing ends the thread for good; nothing here starts it again.
        if (!commandNumber("top -n 1 | grep ^CPU: | awk '{print $8}'", &idle) ||
            !commandNumber("free |grep Mem| awk '{print $4}'", &freeKb)) {
            ZK_LOG(LOG_ERROR, "SYS", "Error: call popen failed!\n");
            ZK_LOG(LOG_ERROR, "SYS", "Error: Daemon thread exit!!\n");
            return nullptr;
        }
        if (idle < kIdleAlarmPercent || freeKb <= kFreeMemoryAlarmKb)
            ZK_LOG(LOG_ERROR, "SYS", "Error: cpu rate: %d %%, free mem: %d M\n", (int)(100 - idle), (int)(freeKb / 1024));
        OS_Sleep(kMonitorPeriodSeconds);
    }
    return nullptr;
}

void *Daemon_Server_Service(void *)
{
    for (;;) {
        std::string out;
        ZK_Shell("top -n 1", &out);
        // Logs the first two lines of top; without a newline the whole output is logged once and
        // the second line is skipped.
        size_t first = out.find('\n');
        size_t second = first == std::string::npos ? std::string::npos : out.find('\n', first + 1);
        ZK_LOG(LOG_INFO, "SYS", "%s\n", out.substr(0, first).c_str());
        if (first != std::string::npos)
            ZK_LOG(LOG_INFO, "SYS", "%s\n", out.substr(first + 1, second - first - 1).c_str());
        int used = 0, freeKb = 0;
        size_t mem = out.find("Mem:");
        // Free memory is taken from a "Mem: …K used, …K free" line; output in any other form logs
        // nothing.
        if (mem != std::string::npos && sscanf(out.c_str() + mem, "Mem: %dK used, %dK free", &used, &freeKb) == 2 &&
            freeKb <= kFreeMemoryAlarmKb)
            ZK_LOG(LOG_INFO, "SYS", "DDR leak %dk !\n", freeKb);
        OS_Sleep(kMonitorPeriodSeconds);
    }
    return nullptr;
}

int Daemon_Start()
{
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, Daemon_MonitorMemCpu, nullptr);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Daemon thread create error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Daemon create successfully!\n");
    err = pthread_detach(tid);
    if (err != 0) {
        ZK_LOG(LOG_ERROR, "SYS", "Daemon thread detach error :%s(errno: %d)\n", strerror(err), err);
        return ZK_ERR_COMM_PTHREAD_CREAT;
    }
    ZK_LOG(LOG_DEBUG, "SYS", "Daemon pthread detach successfully!\n");
    return 0;
}

void *Encode_AlarmDetection(void *)
{
    // Board type 1 gets no supervision at all.
    if (FPGA_GetBoardType() == 1) {
        ZK_LOG(LOG_INFO, "SYS", "Board_HDMI Encode_AlarmDetection Monitoring thread exit,no add\n");
        return nullptr;
    }
    // The LED refresh is stopped before this loop drives the status LED, and the first reading
    // waits 2 s.
    PIN_LEDfresh_Stop();
    OS_Sleep(2);
    // These remember which alarms are raised, so each is triggered once per crossing instead of
    // every 8 s.
    bool high = false;
    bool overheated = false;
    for (;;) {
        u32 celsius = 0;
        // A reading that failed is no reading: the alarms stay as they are
        // and nothing is reported.
        if (Status_ReadZynqTemperature(&celsius)) {
            g_u32Temperature = celsius;
            // Overheated clears only below 70: a fall from 75 to 72 keeps it raised and adds the
            // high alarm through the next branch.
            if (celsius >= kOverheatedCelsius) {
                ZK_LOG(LOG_DEBUG, "ENCODE", "Temperature is over 80 degree (%d)\n\n", celsius);
                g_u32TemperatureFlag = 1;
                if (!overheated) {
                    raiseOrClear(ZKALM_EVENT_MODULE_OVERHEATED, 1);
                    overheated = true;
                }
            } else if (celsius >= kHighCelsius) {
                ZK_LOG(LOG_DEBUG, "ENCODE", "Temperature is over 74 degree (%d)\n\n", celsius);
                g_u32TemperatureFlag = 1;
                if (!high) {
                    raiseOrClear(ZKALM_EVENT_MODULE_TEMPERATURE_HIGH, 1);
                    high = true;
                }
            } else {
                g_u32TemperatureFlag = 0;
                if (overheated) {
                    raiseOrClear(ZKALM_EVENT_MODULE_OVERHEATED, 0);
                    overheated = false;
                }
                if (high) {
                    raiseOrClear(ZKALM_EVENT_MODULE_TEMPERATURE_HIGH, 0);
                    high = false;
                }
            }
            // Every successful reading is sent, changed or not.
            Status_SendTemperature(celsius);
        }
        bool normal0 = channelNormal(0);
        bool normal1 = channelNormal(1);
        // Green needs both channels to pass; a red set by either stays until a round in which both
        // pass.
        if (normal0 && normal1) {
            ZK_LOG(LOG_DEBUG, "SYS", "Input Channel normal\n");
            PIN_LEDGreenLight();
        }
        OS_Sleep(kTemperaturePeriodSeconds);
    }
    return nullptr;
}

u32 Encode_GetZynqTemperature() { return g_u32Temperature.load(); }
u32 Encode_GetZynqTemperatureFlag() { return g_u32TemperatureFlag.load(); }
