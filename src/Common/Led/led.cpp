/*
 * Drives the card's status LED. At start-up a thread runs blink() with the red or green routine
 * until PIN_LEDfresh_Stop ends it. On board type 1, Led_Control then checks Encode_Status every 3
 * s, writes logic register 24 and tells the back-board slot only when the state changes.
 * s_blinkState is the one piece of state shared between the blinking thread and the thread that
 * stops it, so a stop must be called after the blink thread is created, or it waits as
 * BLINK_STOP_PENDING.
 */
#include "Common/Led/led.h"

#include "Comm/IPComm/IPComm.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "Encoder/encode/encode.h"
#include "OS/zk_platform.h"
#include "TSProcess/tsp.h"

// Set to 1 by a blink that claims the running state and cleared by PIN_LEDfresh_Stop; nothing in
// this file reads it.
std::atomic<u8> g_LEDfresh_flag{0};

namespace {

constexpr u32 REG_FRONT_LED = 24;
constexpr u32 FRONT_LED_RED = 1;
constexpr u32 FRONT_LED_GREEN = 2;
constexpr u32 FRONT_LED_BLINK = 3;
constexpr u32 NO_VIDEO = 12;
constexpr u32 BACKBOARD_SLOT = SLOT_BB;

// The blink's state: a stop that comes while no blink runs (the start-up
// thread and the blink thread race) is kept for the next blink, which then
// ends after its first cycle instead of running on for ever.
enum : u8 { BLINK_IDLE = 0, BLINK_RUNNING = 1, BLINK_STOP_PENDING = 2 };
// Moves IDLE to RUNNING when a blink starts, RUNNING to IDLE on a stop, IDLE to STOP_PENDING on an
// early stop, and STOP_PENDING back to IDLE when the next blink consumes it.
std::atomic<u8> s_blinkState{BLINK_IDLE};

void sendStatus(u8 status) { IPComm_SendData2Slot(BACKBOARD_SLOT, IPCOMM_SEND_INDSTATUS, &status, 1); }

// Each cycle lasts about 2 s. Only the blink that won the IDLE to RUNNING exchange loops; any
// other caller runs exactly one cycle, because `running` is false and the do-while body runs once.
void blink(void (*light)(), u32 pin, const char *caller, int line, const char *endLine)
{
    u8 state = BLINK_IDLE;
    bool running = s_blinkState.compare_exchange_strong(state, BLINK_RUNNING);
    if (running) {
        g_LEDfresh_flag = 1;
    } else if (state == BLINK_STOP_PENDING) {
        // After the failed exchange `state` holds STOP_PENDING, so this swaps it back to IDLE: the
        // early stop is used up by this single cycle.
        s_blinkState.compare_exchange_strong(state, BLINK_IDLE);
    }
    do {
        if (FPGA_GetBoardType() == 1) {
            FPGA_REG_Write(REG_FRONT_LED, FRONT_LED_RED);
            OS_Sleep(1);
            FPGA_REG_Write(REG_FRONT_LED, FRONT_LED_BLINK);
            OS_Sleep(1);
        } else {
            light();
            OS_Sleep(1);
            // The pin is driven to 1 after the light routine. For red, LED1 is set to 0 and LED2
            // to 1, and then LED1 is raised, so both pins sit at 1 between flashes.
            PIN_LEDOut(pin);
            OS_Sleep(1);
        }
    } while (running && s_blinkState.load() == BLINK_RUNNING);
    log_printf(LOG_INFO, "SYS", endLine, caller, line);
}

}  // namespace

void PIN_LEDRedLight()
{
    GPIO_SetGpio(LED1_PIN, 0);
    GPIO_SetGpio(LED2_PIN, 1);
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] Set Status LED Red\n", __FUNCTION__, __LINE__);
    // Every call sends a status message, so each blink cycle on this board sends one to the back
    // board.
    sendStatus(LED_STATUS_RED);
}

void PIN_LEDGreenLight()
{
    GPIO_SetGpio(LED2_PIN, 0);
    GPIO_SetGpio(LED1_PIN, 1);
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] Set Status LED Green\n", __FUNCTION__, __LINE__);
    sendStatus(LED_STATUS_GREEN);
}

void PIN_LEDOut(u32 pin) { GPIO_SetGpio(pin, 1); }

void PIN_LEDfresh_Stop()
{
    for (;;) {
        u8 state = s_blinkState.load();
        // RUNNING becomes IDLE, which ends the running blink. IDLE becomes STOP_PENDING, so a
        // blink that starts later runs only once. STOP_PENDING is left as it is.
        u8 next = state == BLINK_RUNNING ? BLINK_IDLE : BLINK_STOP_PENDING;
        // compare_exchange_weak may fail spuriously or because the blink changed the state at the
        // same moment, so the loop reloads and retries.
        if (state == BLINK_STOP_PENDING || s_blinkState.compare_exchange_weak(state, next)) break;
    }
    g_LEDfresh_flag = 0;
    OS_Sleep(2);
}

void *PIN_LEDRedfresh(void *)
{
    blink(PIN_LEDRedLight, LED1_PIN, __FUNCTION__, __LINE__,
          "[%s:%d] Web thread create! Stop red light fresh and Keep light green\n");
    return nullptr;
}

void *PIN_LEDGreenfresh(void *)
{
    blink(PIN_LEDGreenLight, LED2_PIN, __FUNCTION__, __LINE__,
          "[%s:%d] Web thread create! Stop Green light fresh and Keep light green\n");
    return nullptr;
}

int Encode_Status()
{
    // Channels 0 and 1 are checked in order, and the first fault found decides the result.
    for (u32 channel = 0; channel < 2; ++channel) {
        EncodeParams *params = Encode_GetEncodeParams(channel);
        if (params == nullptr) {
            log_printf(LOG_ERROR, "SYS", "[%s:%d] Input Params Is NULL\n", __FUNCTION__, __LINE__);
            // The value 4 is not red or green, so Led_ControlPass writes no register for it but
            // still sends it to the back board.
            return 4;
        }
        const EncodeStatus &status = params->stEncodeStatus;
        // A channel with an input resolution other than NO_VIDEO but an effective rate of zero is
        // a fault.
        if (status.u32VideoInputResolution != NO_VIDEO && status.u32EffetiveRate == 0) {
            log_printf(LOG_DEBUG, "SYS", "[%s:%d] Input Channel[%d] has resolution but not bitrate, Set Status LED Red!!!\n",
                       __FUNCTION__, __LINE__, (int)channel);
            return LED_STATUS_RED;
        }
        // A zero rate is also a fault when TSP_HasChannel returns 0 for the channel.
        if (status.u32EffetiveRate == 0 && TSP_HasChannel(channel) == 0) {
            log_printf(LOG_DEBUG, "SYS",
                       "[%s:%d] Input Channel[%d] has destination but not bitrate, Set Status LED Red!!!\n",
                       __FUNCTION__, __LINE__, (int)channel);
            return LED_STATUS_RED;
        }
    }
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] Input Channel normal\n", __FUNCTION__, __LINE__);
    return LED_STATUS_GREEN;
}

int Led_ControlPass(int previous)
{
    int status = Encode_Status();
    // An unchanged state skips both the register write and the message. Led_Control starts with 0,
    // which matches no state, so its first pass always reports.
    if (status == previous) return previous;
    if (status == LED_STATUS_RED)
        FPGA_REG_Write(REG_FRONT_LED, FRONT_LED_RED);
    else if (status == LED_STATUS_GREEN)
        FPGA_REG_Write(REG_FRONT_LED, FRONT_LED_GREEN);
    sendStatus((u8)status);
    return status;
}

void *Led_Control(void *)
{
    // On other boards the thread returns at once and leaves the LED to the blink and colour
    // routines.
    if (FPGA_GetBoardType() != 1) {
        log_printf(LOG_INFO, "SYS", "[%s:%d] Not Board_HDMI Led_Control thread exit,no add\n", __FUNCTION__,
                   __LINE__);
        return nullptr;
    }
    // The blink is stopped first so that its register writes do not interleave with those of the
    // supervision loop.
    PIN_LEDfresh_Stop();
    OS_Sleep(2);
    int previous = 0;
    for (;;) {
        previous = Led_ControlPass(previous);
        OS_Sleep(3);
    }
    return nullptr;
}
