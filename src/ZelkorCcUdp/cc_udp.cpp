#include "ZelkorCcUdp/cc_udp.h"

#include <atomic>
#include <mutex>

#include "Comm/parameter/parameter.h"
#include "Common/EAS/eas.h"
#include "CommonModules/Log/log.h"
#include "Driver/fpga.h"
#include "Driver/logic_access.h"
#include "Encoder/ClosedCaption/cclist.h"
#include "Encoder/encode/encode.h"
#include "OS/os.h"
#include "OS/zk_platform.h"
#include "Rtmp/rtmp.h"
#include "TSProcess/tsp_lut.h"
#include "ZelkorCcUdp/cc_udp_internal.h"

#define UDP_MODULE "SYS"

namespace {

const int kChannels = 2;

// Host-order IPv4 address.
constexpr u32 ipOf(u32 a, u32 b, u32 c, u32 d) { return a << 24 | b << 16 | c << 8 | d; }

// The internal streams; the logic is built for exactly these.
const u32 kEncodedGroup = ipOf(227, 10, 20, 31);
const u16 kEncodedPort[kChannels] = {1234, 1235};
const u32 kEncodedMacHigh = 0x01005E0A;
const u32 kEncodedMacLow = 0x141F;
const u32 kRemuxGroup[kChannels] = {ipOf(227, 10, 20, 66), ipOf(227, 10, 20, 77)};
const u16 kRemuxPort[kChannels] = {6666, 7777};
const u32 kRecvEntry[kChannels] = {252, 253};
const char *const kInputURL[kChannels] = {"udp://227.10.20.31:1234", "udp://227.10.20.31:1235"};
const char *const kOutputURL[kChannels] = {"udp://227.10.20.66:6666?pkt_size=1316",
                                           "udp://227.10.20.77:7777?pkt_size=1316"};

// The logic's CPU table window of TS-over-IP engine 0.
enum : u32 {
    REG_CPU_STROBE = 288,
    REG_CPU_ENTRY = 289,
    REG_CPU_DATA_HIGH = 290,
    REG_CPU_DATA_LOW = 291,
};
const u32 kOutputIpEntry = 0x206;
const u32 kOutputMacEntry = 0x306;

// Waits of the thread and of the reset (card time, scaled on the host).
const u32 kRateWaitMs = 500;
const int kRateReadings = 6;
// Waits after which the wait is logged as overdue (it goes on).
const int kMaxRateWaits = 20;
const u32 kOpenWaitMs = 500;
const int kMaxOpenFailures = 20;
const u32 kResetPollMs = 100;
const int kMaxResetPolls = 100;
const u32 kStartSettleMs = 500;
// Slice of a wait after which the stop request is looked at again.
const u32 kStopPollMs = 50;

// The control records live for the whole process: a detached thread may
// still read its record while the process exits.
CONTROLCONTEXT *makeRecords()
{
    CONTROLCONTEXT *records = new CONTROLCONTEXT[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        records[ch].inputURL = kInputURL[ch];
        records[ch].outputURL = kOutputURL[ch];
        records[ch].channel_id = ch;
        records[ch].set_logic_output_ip = zkCCUDP_SetOutputIP;
        records[ch].thread_status = 0;
    }
    return records;
}

CONTROLCONTEXT *records()
{
    static CONTROLCONTEXT *const s_records = makeRecords();
    return s_records;
}

CONTROLCONTEXT *controlHandle(int index) { return &records()[index]; }

// Start, stop and reset of one channel never overlap.
std::mutex s_lifecycle[kChannels];

// Set for a channel whose running thread an upgrade stopped.
std::atomic<u8> bUDPThreadRecover[kChannels];

bool validChannel(int channel) { return channel >= 0 && channel < kChannels; }

// Sleeps `ms`, or less when the run is asked to stop; false then.
bool waitUnlessStopped(CONTROLCONTEXT *control, u32 ms)
{
    for (u32 slept = 0; slept < ms; slept += kStopPollMs) {
        if (control->udp_switch.load() == 0) return false;
        OS_SleepMs(ms - slept < kStopPollMs ? ms - slept : kStopPollMs);
    }
    return control->udp_switch.load() != 0;
}

// Waits for the channel's encoder to give a stream. True once it does;
// false when the run is asked to stop. The rates come from the main loop,
// which may start long after the channel (the web server's start-up alone
// may take 30 s): the thread waits as long as its channel is enabled, and
// says once when the wait has outlasted its usual length.
bool waitForEncoderRate(CONTROLCONTEXT *control)
{
    const int ch = control->channel_id;
    int readings = 0;
    int waits = 0;
    for (;;) {
        if (control->udp_switch.load() == 0) return false;
        u32 total = Encode_GetChannelTotalRate((u32)ch);
        if (total != 0) {
            if (++readings >= kRateReadings) {
                ZK_LOG(LOG_INFO, UDP_MODULE, "Channel %d u32TotalBite is %d\n", ch, (int)total);
                return true;
            }
            continue;
        }
        if (waits <= kMaxRateWaits)
            ZK_LOG(LOG_DEBUG, UDP_MODULE, "Channel %d udp thread u32TotalBite is < 0, need to wait\n", ch);
        if (!waitUnlessStopped(control, kRateWaitMs)) return false;
        if (waits <= kMaxRateWaits && ++waits > kMaxRateWaits)
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d udp thread wait total-rate times failed\n", ch);
    }
}

// Opens the run, retrying while the stream is not there yet.
bool openRun(CONTROLCONTEXT *control, IOCONTEXT *io)
{
    const int ch = control->channel_id;
    *io = IOCONTEXT();
    for (int failures = 0;;) {
        if (!waitUnlessStopped(control, kOpenWaitMs)) return false;
        if (zkCCInit(control, io) == 0) {
            ZK_LOG(LOG_INFO, UDP_MODULE, "Channel %d WaitCnt %d zkCCInit sucess\n", ch, failures);
            return true;
        }
        if (++failures > kMaxOpenFailures) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d zkCCInit %d WaitCnt failed\n", ch, failures);
            return false;
        }
    }
}

// Asks the channel's thread to stop; the caller holds the channel's lock.
int stopFlagLocked(CONTROLCONTEXT *control)
{
    if (control->thread_status.load() == 1) {
        control->udp_switch = 0;
        control->cc_switch = 0;
    } else {
        ZK_LOG(LOG_DEBUG, UDP_MODULE, "channel id %d is already stoped\n", control->channel_id);
    }
    return 1;
}

int startLocked(CONTROLCONTEXT *control)
{
    if (control->thread_status.load() == 1) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "zkCCUdpStart is running!\n");
        return -1;
    }
    const int ch = control->channel_id;
    control->udp_switch = 1;
    control->cc_switch = zkCCUdp_GetCCSwitch((u8)ch);
    if (control->set_logic_output_ip != nullptr) control->set_logic_output_ip((u8)ch);
    // Claimed before the thread exists, so that no second start slips in
    // before the thread has set it itself.
    control->thread_status = 1;
    if (Thread_NewDetach(zkCCUdpMainThreadHandle, control, "zkCCUdpMainThreadHandle", __FILE__, __LINE__) == 0) {
        control->udp_switch = 0;
        control->cc_switch = 0;
        control->thread_status = 0;
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d remux thread could not be started\n", ch);
        return -1;
    }
    ZK_LOG(LOG_INFO, UDP_MODULE, "ZelkorCcUdpStart......\n");
    OS_Sleep(1);
    return 0;
}

int stopLocked(int channel)
{
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(channel);
    if (control != nullptr) stopFlagLocked(control);
    cclist_stop(channel);
    return 1;
}

}  // namespace

// ---- logic entries ----

int zkUdp_IPConfigure()
{
    for (int ch = 0; ch < kChannels; ++ch) FPGA_SetIP1Recv(kRecvEntry[ch], kRemuxGroup[ch], kRemuxPort[ch]);
    return 0;
}

void zkCCUDP_SetOutputIP(u8 channel)
{
    if (!validChannel(channel)) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "Error channel = %d! \n", channel);
        return;
    }
    zkCCUdpSetOutputIpMac(channel, kEncodedGroup, kEncodedPort[channel], kEncodedMacHigh, kEncodedMacLow);
}

int zkCCUdpSetOutputIpMac(u8 lutIndex, u32 ip, u16 port, u32 macHigh, u32 macLow)
{
    if (lutIndex > 1) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "lutIndex=%d is error\n", lutIndex);
        return -1;
    }
    auto strobe = [] {
        FPGA_REG_Write(REG_CPU_STROBE, 0);
        FPGA_REG_Write(REG_CPU_STROBE, 1);
        FPGA_REG_Write(REG_CPU_STROBE, 0);
    };
    FPGA_TSIP_CPU_MutexLock();
    FPGA_REG_Write(REG_CPU_ENTRY, kOutputIpEntry + lutIndex);
    FPGA_REG_Write(REG_CPU_DATA_HIGH, 0);
    FPGA_REG_Write(REG_CPU_DATA_LOW, ip);
    strobe();
    FPGA_REG_Write(REG_CPU_ENTRY, kOutputMacEntry + lutIndex);
    FPGA_REG_Write(REG_CPU_DATA_HIGH, macHigh);
    FPGA_REG_Write(REG_CPU_DATA_LOW, (macLow & 0xFFFF) << 16 | port);
    strobe();
    FPGA_TSIP_CPU_MutexUnlock();
    return 0;
}

int zkCCUdp_GetCCSwitch(u8 channel)
{
    if (!validChannel(channel)) return 0;
    const Encoder_Parameter *params = Parameter_GetParamsHandle();
    if (params->InputSourceType[channel].value == PE_INPUT_SDI) return 0;
    return (int)params->Status_HW_CCSwitch[channel].value;
}

// ---- start, stop, reset ----

int zkCCUdpStart(CONTROLCONTEXT *control)
{
    if (control == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "zkCCUdpStart parameters err\n");
        return -1;
    }
    if (validChannel(control->channel_id) && control == zkCCUDP_FindHandler(control->channel_id)) {
        std::lock_guard<std::mutex> lock(s_lifecycle[control->channel_id]);
        return startLocked(control);
    }
    return startLocked(control);
}

int zkCCUDP_StopFlag(int channel)
{
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(channel);
    if (control == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "channel id %d is wrong\n", channel);
        return 0;
    }
    std::lock_guard<std::mutex> lock(s_lifecycle[channel]);
    return stopFlagLocked(control);
}

int zkCCUDP_Stop(int channel)
{
    if (!validChannel(channel)) {
        zkCCUDP_StopFlag(channel);
        return 1;
    }
    std::lock_guard<std::mutex> lock(s_lifecycle[channel]);
    return stopLocked(channel);
}

int zkCCUDP_Reset(int channel)
{
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(channel);
    if (control == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "channel id %d is wrong\n", channel);
        return ZKCCUDP_RESET_NO_CHANNEL;
    }
    std::lock_guard<std::mutex> lock(s_lifecycle[channel]);
    stopFlagLocked(control);
    const int enable = zkCCUdp_GetCCSwitch((u8)channel);
    const u32 through = Encode_GetParamsThroughSwitch((u32)channel);
    for (int polls = 0; control->thread_status.load() != 0;) {
        OS_SleepMs(kResetPollMs);
        if (++polls > kMaxResetPolls) {
            ZK_LOG(LOG_ERROR, UDP_MODULE, "Error, reset udp thread[%d] failed > max(10),thread_status[%d]!\n", channel,
                   control->thread_status.load());
            return ZKCCUDP_RESET_NOT_STOPPED;
        }
    }
    const bool paved = EAS_IsChannelPave((u8)channel) != 0;
    if (!paved) TSP_WriteByPassOutputLUTInfo_ByPort(channel);
    if (through == 1 || paved) {
        cclist_stop(channel);
        return ZKCCUDP_RESET_DONE;
    }
    if (Parameter_GetRtmpOutputFlag()) {
        if (control->set_logic_output_ip != nullptr) control->set_logic_output_ip((u8)channel);
        zkRtmp_SetRtmpReset(channel, 1);
        return ZKCCUDP_RESET_DONE;
    }
    cclist_reset(channel, enable);
    OS_SleepMs(kStartSettleMs);
    startLocked(control);
    return ZKCCUDP_RESET_DONE;
}

void zkCCUDP_StopByUpgrade()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        std::lock_guard<std::mutex> lock(s_lifecycle[ch]);
        if (controlHandle(ch)->thread_status.load() != 1) continue;
        bUDPThreadRecover[ch] = 1;
        stopLocked(ch);
    }
}

void zkCCUDP_RecoverByUpgrade()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        if (bUDPThreadRecover[ch].load() != 1 || controlHandle(ch)->thread_status.load() != 0) continue;
        zkCCUDP_Reset(ch);
        bUDPThreadRecover[ch] = 0;
    }
}

// ---- records ----

CONTROLCONTEXT *zkCCUDP_FindHandler(int channel)
{
    for (int i = 0; i < kChannels; ++i)
        if (controlHandle(i)->channel_id == channel) return controlHandle(i);
    return nullptr;
}

// The input frame rate of a channel's video, for the caption capture's
// filler pairs.
int zkCCUDP_GetInputFrameRate(int channel)
{
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(channel);
    if (control == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "channel id %d is wrong\n", channel);
        return 0;
    }
    return control->framerate.load();
}

void zkCCUDP_get_udp_status(int channel)
{
    CONTROLCONTEXT *control = zkCCUDP_FindHandler(channel);
    if (control == nullptr) return;
    ZK_LOG(LOG_DEBUG, UDP_MODULE, "udp thread[%d] status = %d ! \r\n\n", channel, control->thread_status.load());
}

// ---- the thread ----

void *zkCCUdpMainThreadHandle(void *argument)
{
    CONTROLCONTEXT *control = static_cast<CONTROLCONTEXT *>(argument);
    if (control == nullptr) {
        ZK_LOG(LOG_ERROR, UDP_MODULE, "zkCCUdpMainThreadHandle parameters err\n");
        return nullptr;
    }
    control->thread_status = 1;
    const int ch = control->channel_id;
    IOCONTEXT io;
    if (waitForEncoderRate(control) && openRun(control, &io)) {
        if (zkCCWriteFrame(control, &io) != 0) ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d zkCCWriteFrame failed\n", ch);
        if (zkCCClose(&io) != 0) ZK_LOG(LOG_ERROR, UDP_MODULE, "Channel %d zkCCClose failed\n", ch);
    }
    // Everything of the run is closed before the record says the thread
    // has ended, so that a restart finds the sockets free.
    control->udp_switch = 0;
    control->cc_switch = 0;
    control->thread_status = 0;
    return nullptr;
}
