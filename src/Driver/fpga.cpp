/*
 * Turns reads and writes of the programmable logic's registers into named operations for the rest
 * of the card. Every access funnels through W and R. Multi-register settings write their data
 * registers first and then the strobe, inside the mutex that owns that window. Per-channel
 * switches go through setChannelBit, and meters select a channel or PID, wait, and scale counts
 * with packetsToRate. Network setup runs FPGA_ConfigIP, which sets engine 0 and then calls
 * FPGA_ConfigIP1; the SI dump flag u8PSINum0 is the only other shared state.
 */
#include "Driver/fpga.h"

#include <arpa/inet.h>
#include <math.h>
#include <net/if.h>
#include <pthread.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "CommonModules/Log/log.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "StatusProcess/status.h"

namespace {

// ---- register map as used here ----
enum : u32 {
    REG_LOGIC_VERSION = 0,
    REG_BOARD_TYPE = 14,
    REG_SLOT = 16,
    REG_MODULE_RESET_REQUEST = 19,
    REG_INPUT_BUFFER = 23,
    REG_10_20_BIT_MODE = 25,
    REG_DV_CLOCK = 32,
    REG_EMPTY_ACCESS = 80,
    REG_EMPTY_STROBE = 81,
    REG_EMPTY_CHANNEL = 82,
    REG_EMPTY_PID = 83,
    REG_PHY_RESET = 256,
    REG_IP0_MAC_HIGH = 265,
    REG_IP0_MAC_LOW = 266,
    REG_IP0_ADDR = 267,
    REG_IP0_UDP_PORT = 268,
    REG_IP0_FILTER = 269,
    REG_IP0_CPU_STROBE = 288,
    REG_IP0_CPU_ENTRY = 289,
    REG_IP0_CPU_HIGH = 290,
    REG_IP0_CPU_LOW = 291,
    REG_AUTO_ADJUST_PACKET_NUM = 308,
    REG_IP1_MAC_HIGH = 521,
    REG_IP1_MAC_LOW = 522,
    REG_IP1_ADDR = 523,
    REG_IP1_UDP_PORT = 524,
    REG_IP1_ADDR2 = 525,
    REG_IP1_RECV_STROBE = 544,
    REG_IP1_RECV_CHANNEL = 545,
    REG_IP1_RECV_PORT = 546,
    REG_IP1_RECV_ADDR = 547,
    REG_SI_PACKET_STROBE = 641,
    REG_SI_WORD_STROBE = 642,
    REG_SI_WORD_INDEX = 643,
    REG_SI_WORD = 644,
    REG_DDR_STROBE = 772,
    REG_DDR_CHANNEL = 773,
    REG_DDR_RATE = 774,
    REG_PID_METER_RESET = 832,
    REG_PID_METER_CHANNEL = 833,
    REG_PID_METER_PID = 836,
    REG_PID_METER_PACKETS = 837,
    REG_CH_METER_CHANNEL = 839,
    REG_CH_METER_TOTAL = 840,
    REG_CH_METER_EFFECTIVE = 841,
    REG_AUDIO1_GAIN_CH0 = 1026,
    REG_AUDIO1_GAIN_CH1 = 1027,
    REG_AUDIO2_GAIN_CH0 = 1028,
    REG_AUDIO2_GAIN_CH1 = 1029,
    REG_CC_INTERVAL = 1072,
    REG_SOFT_ENCODE_OUTPUT = 1074,
    REG_INPUT_AUDIO_FORMAT_CH0 = 1092,
    REG_INPUT_AUDIO_FORMAT_CH1 = 1093,
    REG_OUTPUT_AUDIO_FORMAT = 1094,
    REG_AUDIO_POWER_HDMI_CH0 = 1216,
    REG_AUDIO_POWER_HDMI_CH1 = 1217,
    REG_AUDIO_POWER_SDI_CH0 = 1222,
    REG_AUDIO_POWER_SDI_CH1 = 1223,
};

// Meters take the caller's channel plus 254, so channel 2 is written as 256.
constexpr u32 LOGIC_CHANNEL_BASE = 254;
constexpr u32 TSIP_UDP_PORT = 1234;
// 188 bytes times 8 bits for each counted packet.
constexpr u32 BITS_PER_PACKET = 1504;
// This is an exclusive bound, so one SI packet carries at most 255 words.
constexpr u32 SI_MAX_WORDS = 256;
// DDR rate word: flags in bits 31-30, the constant 7 in bits 29-27, the rate
// divisor below them.
constexpr u32 DDR_RATE_FIELD_LIMIT = 1u << 27;
// Written whole by FPGA_SetDDRRate, for bypass and for mux respectively.
constexpr u32 DDR_RATE_BYPASS = 0xF8003784u;
constexpr u32 DDR_RATE_MUX = 0xB8003784u;
// FPGA_SetDDRRate_ByUDPOut ORs these flags with its computed divisor, which must stay below
// DDR_RATE_FIELD_LIMIT so it never reaches them.
constexpr u32 DDR_RATE_UDP_FLAGS = 0xF8000000u;
// Written whole by FPGA_SetDDRRate_VIXS, with no divisor.
constexpr u32 DDR_RATE_VIXS = 0xFE000000u;
constexpr u32 IP1_DEFAULT_ADDRESS = 0xC0A88341u;  // 192.168.131.65
// Used together with IP1_DEFAULT_ADDRESS only when eth1 cannot be queried.
const u8 IP1_DEFAULT_MAC[6] = {0x00, 0x0A, 0x35, 0x00, 0x00, 0x02};
// FPGA_VIXTask pulses these reset lines, channel 0 first.
constexpr u32 GPIO_MODULE_RESET_CH0 = 39;
constexpr u32 GPIO_MODULE_RESET_CH1 = 27;
constexpr u32 GPIO_HW_TYPE_STRAP = 1;

// The windows shared with other subsystems, taken by their callers.
pthread_mutex_t s_FpgaTsipCPUMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_FpgaTsipInputLutMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_FpgaTsipOutputLutMutex = PTHREAD_MUTEX_INITIALIZER;
// Windows used only from here: each sequence takes its own lock, so two
// threads never mix their data words before a strobe.
std::mutex s_FpgaDDRRateMutex;
std::mutex s_FpgaEmptyPacketMutex;
std::mutex s_FpgaIP1RecvMutex;
std::mutex s_FpgaSIMutex;
// Read-modify-write of the per-channel bit registers.
std::mutex s_FpgaChannelBitsMutex;

// Set once the first SI packet went out; only that packet is dumped.
// Touched under s_FpgaSIMutex.
u8 u8PSINum0 = 0;

void W(u32 index, u32 value) { FPGA_REG_Write(index, value); }

// Preset to all ones, so if FPGA_REG_Read leaves value untouched callers get 0xFFFFFFFF.
// FPGA_GetBoardType reports that as no logic, and FPGA_VIXTask treats it as a reset request.
u32 R(u32 index)
{
    u32 value = 0xFFFFFFFFu;
    FPGA_REG_Read(index, &value);
    return value;
}

// The logic latches on the rising edge; the trailing 0 leaves the strobe
// ready for the next sequence.
void strobe(u32 index)
{
    // The leading 0 gives a rising edge even if the register was left at 1.
    W(index, 0);
    W(index, 1);
    W(index, 0);
}

// Per-channel bit registers are two bits wide: bit 0 for channel 0, bit 1
// for any other index.
u32 channelBit(u32 channel) { return channel == 0 ? 1u : 2u; }

// Setting ORs in the channel's bit, so 1 becomes 3 for channel 1. Clearing masks the word down to
// the other channel's bit, so 7 cleared for channel 0 becomes 2, and any bits above bit 1 are
// dropped.
void setChannelBit(u32 index, u32 channel, bool set)
{
    // R and W are separate accesses; without the lock, two threads could read the same old value
    // and one change would be lost.
    std::lock_guard<std::mutex> lock(s_FpgaChannelBitsMutex);
    u32 value = R(index);
    if (set)
        value |= channelBit(channel);
    else
        value &= channelBit(channel == 0 ? 1 : 0);
    W(index, value);
}

// Meter counts are 188-byte packets; the product is taken in 64 bits so a
// large count cannot wrap into a small rate.
u32 packetsToRate(u32 packets, u32 divisor)
{
    // With divisor 1000, 5000 packets give 7520. With divisor 1, more than 2,855,696 packets
    // exceed 32 bits and clamp to 0xFFFFFFFF.
    u64 rate = (u64)packets * BITS_PER_PACKET / divisor;
    return rate > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)rate;
}

u32 bumpLastOctet(u32 address) { return (address & 0xFFFFFF00u) | ((address + 20) & 0xFFu); }

void setMac(u32 highIndex, u32 lowIndex, const u8 *mac, const char *name)
{
    if (mac == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Input Para Error...\n", __FUNCTION__, __LINE__);
        return;
    }
    // Three bytes go in each register, first byte highest, so 00:0A:35:00:00:02 gives 0x000A35 and
    // 0x000002.
    u32 high = (u32)mac[0] << 16 | (u32)mac[1] << 8 | mac[2];
    u32 low = (u32)mac[3] << 16 | (u32)mac[4] << 8 | mac[5];
    log_printf(LOG_INFO, "HW", "[%s:%d] %s u32MacAddrH = 0x%x u32MacAddrL = 0x%x\n", __FUNCTION__, __LINE__, name,
               high, low);
    // Keep this order: high word, a 20 ms pause, then the low word.
    W(highIndex, high);
    OS_SleepMs(20);
    W(lowIndex, low);
}

// The register value of a gain in thousandths of a decibel (16 = unity),
// or false when it does not fit a register.
bool volumeToGain(s32 volume, u32 *gain)
{
    // The linear gain is 16 times 10 to the power volume/20000. A volume of 0 gives 16, -6000
    // gives 8, and +6000 gives 31, with the fraction truncated.
    double linear = pow(10.0, (double)volume / 1000.0 / 20.0) * 16.0;
    // The negated test also rejects NaN and infinity. Volumes above roughly 168,576 fail, while
    // very negative ones underflow to a gain of 0 and pass.
    if (!(linear >= 0.0 && linear < 4294967296.0)) return false;
    *gain = (u32)linear;
    return true;
}

void setVolume(u32 index, s32 volume, u32 reg0, u32 reg1, int audio)
{
    // Index 0 or 1 picks reg0 or reg1. A larger index, or a gain that does not fit, is logged and
    // leaves the registers as they were; `audio` only chooses the log text.
    if (index > 1) {
        log_printf(LOG_INFO, "HW", "[%s:%d] Error: u32Index = %u\n", __FUNCTION__, __LINE__, index);
        return;
    }
    u32 gain = 0;
    if (!volumeToGain(volume, &gain)) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Audio%d volume %d out of range, HW[%u] not changed\n", __FUNCTION__,
                   __LINE__, audio, (int)volume, index);
        return;
    }
    W(index == 0 ? reg0 : reg1, gain);
    if (audio == 1)
        log_printf(LOG_DEBUG, "PARAM", "[%s:%d] Refresh HW[%u] Audio1 Volume[%u] \n", __FUNCTION__, __LINE__, index,
                   gain);
    else
        log_printf(LOG_DEBUG, "PARAM", "[%s:%d] Refresh HW[%u] Audio2 Volume[%u] \n", __FUNCTION__, __LINE__, index,
                   gain);
}

void pulse(u32 pin)
{
    // The pin goes high, then low for 20 ms, then high again after another 20 ms, so the line is
    // left at 1.
    GPIO_SetGpio(pin, 1);
    OS_SleepMs(20);
    GPIO_SetGpio(pin, 0);
    OS_SleepMs(20);
    GPIO_SetGpio(pin, 1);
}

}  // namespace

// ---- board, slot, version ----

void FPGA_InitLogicHardwareVersion(u32 version) { W(REG_BOARD_TYPE, version); }
// Both write register 14, which FPGA_GetAudioPower reads back to choose the HDMI or SDI power
// registers.
void FPGA_InitLogicHWVer_HDMI() { FPGA_InitLogicHardwareVersion(1); }
void FPGA_InitLogicHWVer_SDI() { FPGA_InitLogicHardwareVersion(0); }

u32 FPGA_GetBoardType() { return R(REG_BOARD_TYPE); }

u32 FPGA_GetSlotID()
{
    u32 slot = R(REG_SLOT);
    if (slot > SLOT15) log_printf(LOG_ERROR, "HW", "[%s:%d] FPGA Get Slot %d\r\n\n", __FUNCTION__, __LINE__, (int)slot);
    return slot;
}

u32 FPGA_GetLOGVerSion(u32 *version)
{
    if (version == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    *version = R(REG_LOGIC_VERSION);
    return 0;
}

u32 FPGA_GetHWType_ByMIO1(u32 *value)
{
    if (value == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    // A strap read while the line settles can differ from the next one:
    // accept a value once two reads 100 us apart agree.
    u32 previous = 0;
    GPIO_GetGpio(GPIO_HW_TYPE_STRAP, &previous);
    u32 current = previous;
    // At most six reads are made, stopping at the first pair that agree; for example, reads of 0,
    // 1, 1 return 1. After five retries without agreement, the last read is returned.
    for (int retry = 0; retry < 5; ++retry) {
        OS_SleepUs(100);
        GPIO_GetGpio(GPIO_HW_TYPE_STRAP, &current);
        if (current == previous) break;
        previous = current;
    }
    *value = current;
    return 0;
}

// ---- network addresses ----

void FPGA_Set_IP0(u32 ip)
{
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] set fpga eth0: 0x%x\n", __FUNCTION__, __LINE__, ip);
    W(REG_IP0_ADDR, ip);
    // The receive filter follows the address; FPGA_setIP0Filter can later change the filter alone.
    W(REG_IP0_FILTER, ip);
}

void FPGA_Set_IP1(u32 ip)
{
    log_printf(LOG_DEBUG, "SYS", "[%s:%d] set fpga eth1: 0x%x\n", __FUNCTION__, __LINE__, ip);
    W(REG_IP1_ADDR, ip);
}

void FPGA_SetMacAddr(const u8 *mac) { setMac(REG_IP0_MAC_HIGH, REG_IP0_MAC_LOW, mac, "ETHY0"); }
void FPGA_SetMacAddr1(const u8 *mac) { setMac(REG_IP1_MAC_HIGH, REG_IP1_MAC_LOW, mac, "ETHY1"); }

int FPGA_Get_IP1Info(const char *device, u32 *ip, u8 *mac)
{
    // Works for any interface name, and FPGA_ConfigIP1 asks for both eth1 and eth0. The UDP socket
    // serves only as a handle for the ioctls.
    if (device == nullptr || ip == nullptr || mac == nullptr) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] sock_dgram error!! \n", __FUNCTION__, __LINE__);
        return -1;
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    // The memset leaves the last byte 0, so a long name is cut but still terminated.
    strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    int result = -1;
    if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
        // The address must be read out now, because the next ioctl reuses request and the hardware
        // address shares storage with it.
        u32 address = ntohl(reinterpret_cast<struct sockaddr_in *>(&request.ifr_addr)->sin_addr.s_addr);
        // The outputs are written only when both queries succeed; on -1 they keep their old
        // contents.
        if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
            *ip = address;
            memcpy(mac, request.ifr_hwaddr.sa_data, 6);
            result = 0;
        }
    }
    close(fd);
    return result;
}

void FPGA_ConfigIP()
{
    // Engine 0's address comes from the slot through these calls, not from eth0.
    u32 ip = Resource_getBoardIPAddress(Status_GetSlotID());
    FPGA_Set_IP0(ip);
    W(REG_IP0_UDP_PORT, TSIP_UDP_PORT);
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] ***** set FPGA TSIP_REG_IP_ADDR = 0x%x *****\n", __FUNCTION__, __LINE__, ip);
    FPGA_ConfigIP1();
}

void FPGA_ConfigIP1()
{
    u32 address = 0;
    u8 mac[6] = {0};
    if (FPGA_Get_IP1Info("eth1", &address, mac) != 0) {
        address = IP1_DEFAULT_ADDRESS;
        memcpy(mac, IP1_DEFAULT_MAC, sizeof mac);
    } else {
        address = bumpLastOctet(address);
    }
    u32 eth0 = 0;
    u8 eth0Mac[6] = {0};
    if (FPGA_Get_IP1Info("eth0", &eth0, eth0Mac) == 0 && eth0 == address) address = bumpLastOctet(address);
    FPGA_Set_IP1(address);
    // The same address goes to both engine-1 address registers.
    W(REG_IP1_ADDR2, address);
    W(REG_IP1_UDP_PORT, TSIP_UDP_PORT);
    log_printf(LOG_DEBUG, "TSP", "[%s:%d] ***** set FPGA TSIP1_REG_IP_ADDR = 0x%x *****\n", __FUNCTION__, __LINE__,
               address);
    FPGA_SetMacAddr1(mac);
}

void FPGA_setIP0Filter(u32 address) { W(REG_IP0_FILTER, address); }

void FPGA_SetIP0Recv(u8 channel, u32 ip, u16 port)
{
    // Takes the shared CPU-window mutex itself. It is a default, non-recursive pthread mutex, so a
    // caller already holding it must not call this.
    FPGA_TSIP_CPU_MutexLock();
    W(REG_IP0_CPU_ENTRY, channel);
    W(REG_IP0_CPU_HIGH, port);
    W(REG_IP0_CPU_LOW, ip);
    strobe(REG_IP0_CPU_STROBE);
    FPGA_TSIP_CPU_MutexUnlock();
}

void FPGA_SetIP1Recv(u32 channel, u32 ip, u16 port)
{
    // Channel, port and address must all be written before the strobe latches them as one entry.
    std::lock_guard<std::mutex> lock(s_FpgaIP1RecvMutex);
    W(REG_IP1_RECV_CHANNEL, channel);
    W(REG_IP1_RECV_PORT, port);
    W(REG_IP1_RECV_ADDR, ip);
    strobe(REG_IP1_RECV_STROBE);
}

// These are bare lock and unlock calls, so each lock must be matched by its unlock on every return
// path of the caller.
void FPGA_TSIP_CPU_MutexLock() { pthread_mutex_lock(&s_FpgaTsipCPUMutex); }
void FPGA_TSIP_CPU_MutexUnlock() { pthread_mutex_unlock(&s_FpgaTsipCPUMutex); }
void FPGA_TSIP_InputLUT_MutexLock() { pthread_mutex_lock(&s_FpgaTsipInputLutMutex); }
void FPGA_TSIP_InputLUT_MutexUnlock() { pthread_mutex_unlock(&s_FpgaTsipInputLutMutex); }
void FPGA_TSIP_OutputLUT_MutexLock() { pthread_mutex_lock(&s_FpgaTsipOutputLutMutex); }
void FPGA_TSIP_OutputLUT_MutexUnlock() { pthread_mutex_unlock(&s_FpgaTsipOutputLutMutex); }

// ---- bit-rate meters ----

u32 FPGA_GetChannelBiteRate(u32 channel, u32 *total, u32 *effective)
{
    if (total == nullptr || effective == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Input Parma is null\n", __FUNCTION__, __LINE__);
        return 1;
    }
    // The counters are read only after a 100 ms wait following the channel select; 2000 counted
    // packets report 3008.
    W(REG_CH_METER_CHANNEL, channel + LOGIC_CHANNEL_BASE);
    OS_SleepMs(100);
    *total = packetsToRate(R(REG_CH_METER_TOTAL), 1000);
    *effective = packetsToRate(R(REG_CH_METER_EFFECTIVE), 1000);
    return 0;
}

u32 FPGA_GetPIDBitInfo(u32 channel, u32 pid, u32 *rate, u32 type)
{
    if (rate == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] pu32BitRate is null\n", __FUNCTION__, __LINE__);
        return 1;
    }
    // Writes 0 to the reset register, then after 1 ms selects the channel and PID. The count is
    // read after 1 s when type is nonzero and after 2 s otherwise, so the call blocks that long.
    W(REG_PID_METER_RESET, 0);
    OS_SleepMs(1);
    W(REG_PID_METER_CHANNEL, channel + LOGIC_CHANNEL_BASE);
    W(REG_PID_METER_PID, pid);
    OS_Sleep(type != 0 ? 1 : 2);
    *rate = packetsToRate(R(REG_PID_METER_PACKETS), 1000);
    return 0;
}

u32 FPGA_GetPIDBitRate(u32 pid)
{
    // There is no channel select, reset or wait, so it counts on whichever channel was selected
    // last. Divisor 1 turns 10 packets into 15040.
    W(REG_PID_METER_PID, pid);
    return packetsToRate(R(REG_PID_METER_PACKETS), 1);
}

// ---- audio ----

void FPGA_InitAudioConfig()
{
    W(1024, 0);
    W(1076, 0);
    W(1025, 1);
    W(1077, 1);
    // 16 is what volumeToGain gives for 0, so both Audio1 channels start at unity gain.
    W(1026, 16);
    W(1027, 16);
    W(1031, 0);
}

void FPGA_SetHW_Audio1Volume(u32 index, s32 volume)
{
    setVolume(index, volume, REG_AUDIO1_GAIN_CH0, REG_AUDIO1_GAIN_CH1, 1);
}

void FPGA_SetHW_Audio2Volume(u32 index, s32 volume)
{
    setVolume(index, volume, REG_AUDIO2_GAIN_CH0, REG_AUDIO2_GAIN_CH1, 2);
}

u32 FPGA_GetAudioPower(u32 channel, u32 *power)
{
    if (power == nullptr) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] Param is NULL\n", __FUNCTION__, __LINE__);
        return 1;
    }
    u32 index = 0;
    // Any board type other than 1, including 0xFFFFFFFF, selects the SDI registers; any channel
    // other than 0 selects channel 1.
    if (FPGA_GetBoardType() == 1)
        index = channel == 0 ? REG_AUDIO_POWER_HDMI_CH0 : REG_AUDIO_POWER_HDMI_CH1;
    else
        index = channel == 0 ? REG_AUDIO_POWER_SDI_CH0 : REG_AUDIO_POWER_SDI_CH1;
    *power = R(index);
    return 0;
}

u32 FPGA_GetInputAudioFormat(u32 channel)
{
    u32 value = R(channel == 0 ? REG_INPUT_AUDIO_FORMAT_CH0 : REG_INPUT_AUDIO_FORMAT_CH1);
    // Only bit 31 of the format register is returned, as 0 or 1.
    return (value >> 31) & 1u;
}

void FPGA_SetOutAudioFormat(u32 channel, u32 input_format)
{
    // Format 0 sets the channel's bit and any other value clears it.
    setChannelBit(REG_OUTPUT_AUDIO_FORMAT, channel, input_format == 0);
}

// ---- SI packet insertion ----

u32 FPGA_Comm_SendData(const u32 *words, u32 count)
{
    // A count of 0 is accepted and produces only the packet strobe.
    if (words == nullptr || count >= SI_MAX_WORDS) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] input error\n", __FUNCTION__, __LINE__);
        return 1;
    }
    std::lock_guard<std::mutex> lock(s_FpgaSIMutex);
    bool dump = u8PSINum0 == 0;
    if (dump) log_printf(LOG_DEBUG, "HW", "[%s:%d] \nSI packet:\n", __FUNCTION__, __LINE__);
    // Each word is written as index, data, then word strobe; the packet strobe comes only after
    // all words are written.
    for (u32 i = 0; i < count; ++i) {
        W(REG_SI_WORD_INDEX, i);
        W(REG_SI_WORD, words[i]);
        strobe(REG_SI_WORD_STROBE);
        if (dump) {
            log_printf(LOG_DEBUG, "HW", "[%s:%d] 0x%x\n", __FUNCTION__, __LINE__, words[i]);
            // Blank log lines after words 24 and 48 split the dump into groups.
            if (i == 24 || i == 48) log_printf(LOG_DEBUG, "HW", "[%s:%d] \n\n", __FUNCTION__, __LINE__);
        }
    }
    strobe(REG_SI_PACKET_STROBE);
    // From here on, packets are no longer dumped.
    u8PSINum0 = 1;
    return 0;
}

// Hands out the flag's address; writing 0 through it makes the next packet be dumped again.
u8 *GetNumber() { return &u8PSINum0; }

// ---- DDR read rate ----

void FPGA_SetDDRRate(u32 channel, bool bypass)
{
    std::lock_guard<std::mutex> lock(s_FpgaDDRRateMutex);
    // Here the rate word comes before the channel, while the other two setters write the channel
    // first; both registers are set before the strobe either way.
    W(REG_DDR_RATE, bypass ? DDR_RATE_BYPASS : DDR_RATE_MUX);
    W(REG_DDR_CHANNEL, channel);
    strobe(REG_DDR_STROBE);
}

int FPGA_SetDDRRate_ByUDPOut(u32 channel, u32 total_rate)
{
    // A zero rate would divide by zero, and a very small one gives a divisor
    // that spills into the flag bits: neither reaches the logic.
    double divisor = total_rate == 0 ? INFINITY : 40608.0 / ((double)total_rate / 1000000.0) * 5.0 * 7.0;
    // A rate of 10,000,000 bit/s gives 40608 / 10 * 35 = 142128, written as 0xF8022B30. Rates
    // below 10,590 bit/s give a divisor of 2^27 or more and are refused.
    if (!(divisor < (double)DDR_RATE_FIELD_LIMIT)) {
        log_printf(LOG_ERROR, "HW", "[%s:%d] DDR rate of channel %u refused: total rate %u\n", __FUNCTION__,
                   __LINE__, channel, total_rate);
        return -1;
    }
    std::lock_guard<std::mutex> lock(s_FpgaDDRRateMutex);
    W(REG_DDR_CHANNEL, channel);
    // The fractional part of the divisor is dropped.
    W(REG_DDR_RATE, DDR_RATE_UDP_FLAGS | (u32)divisor);
    strobe(REG_DDR_STROBE);
    return 0;
}

void FPGA_SetDDRRate_VIXS(u32 channel)
{
    std::lock_guard<std::mutex> lock(s_FpgaDDRRateMutex);
    W(REG_DDR_CHANNEL, channel);
    W(REG_DDR_RATE, DDR_RATE_VIXS);
    strobe(REG_DDR_STROBE);
}

// ---- null packets and per-channel switches ----

void FPGA_EmptyPacketReplaceByVidPacket(u32 stream_channel, u32 video_pid, u32 enable)
{
    std::lock_guard<std::mutex> lock(s_FpgaEmptyPacketMutex);
    // Access is raised before the sequence and lowered after the strobe.
    W(REG_EMPTY_ACCESS, 1);
    W(REG_EMPTY_CHANNEL, stream_channel);
    // A PID is 13 bits; anything above would land on the enable bit.
    W(REG_EMPTY_PID, (video_pid & 0x1FFFu) | (enable != 0 ? 1u : 0u) << 13);
    strobe(REG_EMPTY_STROBE);
    W(REG_EMPTY_ACCESS, 0);
}

// A nonzero source type sets the channel's bit and zero clears it.
void FPGA_Buffer(u32 channel, u32 source_type) { setChannelBit(REG_INPUT_BUFFER, channel, source_type != 0); }

// Only mode 1 sets the bit; every other mode clears it.
void FPGA_10_20_bitMode(u32 channel, u32 mode) { setChannelBit(REG_10_20_BIT_MODE, channel, mode == 1); }

void FPGA_Enable_SoftEncode(u32 channel, u32 source_type)
{
    // Only source type 1 sets the bit; any other value clears it.
    setChannelBit(REG_SOFT_ENCODE_OUTPUT, channel, source_type == 1);
}

void FPGA_DVClock(u32 channel, u32 source_type)
{
    // Inverted: any nonzero source type clears the clock bit, and 0 sets it.
    if (source_type != 0) {
        setChannelBit(REG_DV_CLOCK, channel, false);
        log_printf(LOG_DEBUG, "ENCODE", "[%s:%d] SDI###port[%d] Enable\n\n", __FUNCTION__, __LINE__, (int)channel);
    } else {
        setChannelBit(REG_DV_CLOCK, channel, true);
        log_printf(LOG_DEBUG, "ENCODE", "[%s:%d] CVBS###port[%d] : Enable\n\n", __FUNCTION__, __LINE__,
                   (int)channel);
    }
}

void FPGA_EnableSoftEncodeOutput(u8 value)
{
    // Same register as the per-channel soft-encode bits: same lock.
    std::lock_guard<std::mutex> lock(s_FpgaChannelBitsMutex);
    // Overwrites the whole register, replacing both bits that FPGA_Enable_SoftEncode keeps.
    W(REG_SOFT_ENCODE_OUTPUT, value);
}

// Scaled by 135000 in 32 bits, so 1 writes 135000 and intervals above 31,814 wrap.
void FPGA_SetCCInterval(u32 interval) { W(REG_CC_INTERVAL, interval * 135000u); }

void FPGA_SetLogicAutoAdjustPacketNum() { W(REG_AUTO_ADJUST_PACKET_NUM, 0); }

// ---- resets ----

void FPGA_PhyReset()
{
    // Blocks about 1.4 s, writing 1, then 0 after 200 ms, then 1 after 1 s, and ends with the
    // register at 1 after a final 200 ms.
    W(REG_PHY_RESET, 1);
    OS_SleepMs(200);
    W(REG_PHY_RESET, 0);
    OS_Sleep(1);
    W(REG_PHY_RESET, 1);
    OS_SleepMs(200);
}

void FPGA_VIXTask()
{
    // Any nonzero request starts the pulses, including 0xFFFFFFFF from a read that left R's
    // preset. The register is not cleared here, so a later call that still reads nonzero pulses
    // again.
    if (R(REG_MODULE_RESET_REQUEST) == 0) return;
    OS_SleepMs(200);
    // About 280 ms in all: a 200 ms wait, the channel 0 pulse, 20 ms, then the channel 1 pulse.
    pulse(GPIO_MODULE_RESET_CH0);
    OS_SleepMs(20);
    pulse(GPIO_MODULE_RESET_CH1);
}
