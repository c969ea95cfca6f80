// The two TS-over-IP outputs and the ARP thread of their unicast peers.
#include "Tsip/tsip.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "Comm/parameter/parameter_json.h"
#include "Comm/parameter/parameter_records.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/system.h"
#include "Driver/fpga.h"
#include "Driver/gpio.h"
#include "Driver/logic_access.h"
#include "OS/zk_platform.h"
#include "Params/params.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_lut.h"
#include "ZelkorCcUdp/cc_udp.h"

namespace {

// Drives the two transport-stream-over-IP outputs: it checks and mends stored settings, writes
// each output's IP and MAC entries and the input-table flag rows into FPGA registers, sets up the
// data port, and finds unicast peers by ARP. An apply copies the web record into the live one,
// programs both outputs and copies the result back. A unicast output with no given MAC gets an
// empty MAC entry until the ARP thread writes the peer's MAC and marks it resolved. Both paths
// share the live and web records under one mutex, with a busy flag and a generation counter that
// let the thread drop stale answers.
u32 g_u32LastIpAddr = 0;
u32 g_u32LastMask = 0;
u32 g_u32LastGate = 0;
// Starts at 1 while the other cached values start at 0, so a first call with an enabled card and
// an all-zero address, mask and gateway counts as unchanged and writes nothing.
u8 g_u8LastNetCardEnable = 1;
// 1 while new settings are applied: the ARP thread leaves the outputs alone.
std::atomic<u8> g_isSetTsipParameter{0};
// Steps at every apply, so that an ARP answer for settings that have been
// replaced meanwhile is dropped.
std::atomic<u32> s_applyGeneration{0};
// Serialises applies and ARP commits on the live and web records.
std::mutex s_tsipMutex;

// Always 1, so on boards whose type is not 1 the start-up takes the branch that configures the UDP
// path and enables soft-encoder output 3.
constexpr u32 SoftEncoderSwitchEnable = 1;
u32 debug_get_soft_switch_enable() { return SoftEncoderSwitchEnable; }

enum : u32 {
    kRegVlanMask = 352,
    kRegVlanStrobe = 353,
    kRegVlanAddr = 355,
    kRegVlanData = 356,
};

// Factory settings of the outputs and the data port.
constexpr u32 kDefaultGroup = 227u << 24 | 10u << 16 | 20u << 8 | 90u;
// Equal to the maximum, so both the defaults and a mended count fill each datagram with seven
// packets.
constexpr u16 kDefaultPackets = 7;
// The only protocol value the check accepts.
constexpr u8 kProtocolUdp = 0;
// The default gateway lies inside the default source's /24 subnet, so a record holding these three
// values passes the gateway check.
constexpr u32 kDefaultSource = 192u << 24 | 168u << 16 | 131u << 8 | 45u;
constexpr u32 kDefaultMask = 0xFFFFFF00u;
constexpr u32 kDefaultGate = 192u << 24 | 168u << 16 | 131u << 8 | 254u;

// Seven 188-byte packets (1316 bytes) are the most an Ethernet frame holds.
constexpr u16 kMaxPacketsPerDatagram = 7;
// Refused as a destination, as are 0 and any 127.x.x.x address.
constexpr u32 kLimitedBroadcast = 0xFFFFFFFFu;

// 14 Ethernet header bytes plus 28 ARP bytes make 42, and zero padding fills the rest up to 60.
constexpr int kArpFrameBytes = 60;
// Each try blocks up to the receive timeout, and a frame that is not the wanted reply also uses up
// a try.
constexpr int kArpReadTries = 5;

// A 0-1-0 pulse on a strobe register, written after the address and data registers it belongs to.
void strobe(u32 reg)
{
    REG_Write(reg, 0);
    REG_Write(reg, 1);
    REG_Write(reg, 0);
}

// A flag row of the input table (the caller needs no other lock).
void writeFlagRow(u32 logicChannel, u32 high, u32 low, bool slowStrobe)
{
    // Held across the address, high, low and strobe writes so that another row writer cannot
    // change the address register in the middle of the sequence.
    FPGA_TSIP_InputLUT_MutexLock();
    REG_Write(TSP_REG_INLUT_ADDR, logicChannel);
    REG_Write(TSP_REG_INLUT_HIGH, high);
    REG_Write(TSP_REG_INLUT_LOW, low);
    // The slow form waits 5 µs before and after the rising edge; start-up uses it for the rows it
    // reads back.
    if (slowStrobe) {
        REG_Write(TSP_REG_INLUT_STROBE, 0);
        OS_SleepUs(5);
        REG_Write(TSP_REG_INLUT_STROBE, 1);
        OS_SleepUs(5);
        REG_Write(TSP_REG_INLUT_STROBE, 0);
    } else {
        strobe(TSP_REG_INLUT_STROBE);
    }
    FPGA_TSIP_InputLUT_MutexUnlock();
}

// The multicast MAC of a group: 01:00:5E and the group's low 23 bits.
void multicastMac(u32 group, u32 *macHigh, u32 *macLow)
{
    *macHigh = 0x01005E00u | ((group >> 16) & 0x7F);
    *macLow = group & 0xFFFF;
}

// True for an output in unicast mode whose MAC is to be found automatically and for which ARP has
// not yet answered; such an output has an empty MAC entry.
bool isUnresolvedUnicast(const TsipOutput_Params *p, u8 c)
{
    return p->u8DestMACEnable[c] == 0 && p->u8CommMode[c] == 2 && p->U8UniCastFlag[c] == 0;
}

// Stores the live record: parameter image and JSON mirror.
void storeLive()
{
    PARAMS_SaveTsipParams(Parameter_GetTsipParamsHandle());
    DATA_Save();
}

// Per-channel start-up from the stored settings.
void setOutputInit(u8 lutIndex)
{
    // Called once per output at start-up; the network card is set on the first call, and the
    // second call finds the cache unchanged and writes nothing.
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    const u8 c = (u8)(lutIndex - TSP_LUT_INDEX_TSIP0);
    TSIP_SetTsipNetworkCard(live);
    ZK_LOG(LOG_DEBUG, "TSIP", "###### Channel:%d Vlan Tag Init\n\n", c);
    // On that board type the output is forced off in the live record, so it gets the disabled
    // entries below.
    if (ZKSYS_GetIsTrv900()) live->u8EnableChannel[c] = 0;
    if (!live->u8EnableChannel[c]) {
        TSIP_DisableOutputIp(c, lutIndex);
        return;
    }
    // The flag row is written only for an output that can send at once; an unresolved unicast
    // output has its row written later, when ARP succeeds and the bypass flags are set again.
    if (TSIP_IsOutputSending(live, c)) TSIP_SetInputLUTInfo(c, lutIndex);
    TSIP_SetOutputIpVlanTag(live, c, lutIndex);
    // The stored MAC is not trusted while ARP has not answered, so the entry stays empty and the
    // ARP thread fills it.
    if (isUnresolvedUnicast(live, c))
        TSIP_SetOutputMac(0, 0, live->u16DestPort[c], lutIndex);
    else
        TSIP_SetOutputMac(live->u32DestMAC0[c], live->u32DestMAC1[c], live->u16DestPort[c], lutIndex);
}

// Per-channel apply of the live settings.
void setOutputChannel(u8 lutIndex)
{
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    const u8 c = (u8)(lutIndex - TSP_LUT_INDEX_TSIP0);
    // A disabled output only has its two VLAN entries zeroed; its IP and MAC entries and stored
    // MAC are left as they were.
    if (!live->u8EnableChannel[c]) {
        TSIP_DisableOutputVlanTag(c);
        return;
    }
    TSIP_SetOutputIpVlanTag(live, c, lutIndex);
    // Starts from the stored MAC, so a manual MAC is written and stored back unchanged.
    u32 macHigh = live->u32DestMAC0[c], macLow = live->u32DestMAC1[c];
    if (live->u8DestMACEnable[c]) {
        ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel config mac manually\n", c);
        TSIP_SetOutputMac(macHigh, macLow, live->u16DestPort[c], lutIndex);
    } else {
        ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel config mac automatically\n", c);
        if (IsMulticastAddress(live->u32DestIP[c])) {
            ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel is a multicastAddress\n", c);
            live->u8CommMode[c] = 1;
            multicastMac(live->u32DestIP[c], &macHigh, &macLow);
            ZK_LOG(LOG_INFO, "TSIP", "###### Channel:%d Set Tsip Output Mac\n", c);
            TSIP_SetOutputMac(macHigh, macLow, live->u16DestPort[c], lutIndex);
        } else {
            ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel is a unicastAddress\n", c);
            // Mode 2 with a cleared flag is what makes the ARP thread take up this output.
            live->u8CommMode[c] = 2;
            ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel get destination MAC failed!\n", c);
            live->U8UniCastFlag[c] = 0;
            macHigh = macLow = 0;
            ZK_LOG(LOG_INFO, "TSIP", "###### Channel:%d disable ouput ip stream\n", c);
            // The previous peer's MAC must not receive the new stream: the
            // entry is emptied and the flag row stops feeding the output
            // until the ARP thread found the new peer.
            TSIP_SetOutputMac(0, 0, live->u16DestPort[c], lutIndex);
        }
    }
    ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel destination MAC: 0x%x-0x%x-0x%x-0x%x-0x%x-0x%x\n", c, macHigh >> 24,
           (macHigh >> 16) & 0xFF, (macHigh >> 8) & 0xFF, macHigh & 0xFF, (macLow >> 8) & 0xFF, macLow & 0xFF);
    // The stored MAC becomes the manual one, the group's, or zero for unicast, and the apply
    // copies it into the web record afterwards.
    live->u32DestMAC0[c] = macHigh;
    live->u32DestMAC1[c] = macLow;
}

}  // namespace

// ---- register writers ----

void TSIP_SetInputLUTInfo(u8 channel, u8 lutIndex)
{
    // Only outputs 0 and 1 exist; any higher channel writes nothing.
    if (channel > 1) return;
    (void)lutIndex;
    const u32 logic = TSP_LOGIC_CHANNEL_ENC0 + channel;
    // Each output owns one bit of the row, offset by the first output's table index.
    const u32 mask = 1u << (channel + TSP_LUT_INDEX_TSIP0);
    writeFlagRow(logic, 1, mask, false);
    ZK_LOG(LOG_DEBUG, "TSIP", "lut-addr = 0x%x !\n", logic);
    ZK_LOG(LOG_DEBUG, "TSIP", "lut-data = 0x%x !\n", mask);
}

void TSIP_SetOutputIpAddr(u32 u32Ip, u8 lutIndex)
{
    // Shares the CPU mutex with the MAC writer, since both use the same address, high, low and
    // strobe registers.
    FPGA_TSIP_CPU_MutexLock();
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_IP_ENTRY | lutIndex);
    REG_Write(TSP_REG_CPU_HIGH, 0);
    REG_Write(TSP_REG_CPU_LOW, u32Ip);
    strobe(TSP_REG_CPU_STROBE);
    FPGA_TSIP_CPU_MutexUnlock();
}

void TSIP_SetOutputIpVlanTag(const TsipOutput_Params *params, u8 u8Channel, u8 u8IpChannel)
{
    // Refuses channels above 1, since the record holds only two outputs.
    if (params == nullptr || u8Channel > 1) {
        ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel NULL Pointer\n", u8Channel);
        return;
    }
    // The high word is written as 0 too: whatever a previous writer left
    // there must not become part of the address entry.
    TSIP_SetOutputIpAddr(params->u32DestIP[u8Channel], u8IpChannel);
}

// The MAC's top four bytes go into the high word; the low word carries the last two bytes above
// the UDP port. Example: 00:11:22:33:44:55 with port 1234 writes 0x00112233 and 0x445504D2.
void TSIP_SetOutputMac(u32 macH, u32 macL, u16 port, u8 lutIndex)
{
    FPGA_TSIP_CPU_MutexLock();
    REG_Write(TSP_REG_CPU_ADDR, TSP_CPU_MAC_ENTRY | lutIndex);
    REG_Write(TSP_REG_CPU_HIGH, macH);
    REG_Write(TSP_REG_CPU_LOW, macL << 16 | port);
    strobe(TSP_REG_CPU_STROBE);
    FPGA_TSIP_CPU_MutexUnlock();
}

// Writes the output's flag row, then zeroes the IP entry and the MAC and port entry.
void TSIP_DisableOutputIp(u8 u8Channel, u8 u8LutIndex)
{
    TSIP_SetInputLUTInfo(u8Channel, u8LutIndex);
    TSIP_SetOutputIpAddr(0, u8LutIndex);
    TSIP_SetOutputMac(0, 0, 0, u8LutIndex);
}

void TSIP_DisableOutputVlanTag(u8 u8Channel)
{
    // Each output owns two adjacent VLAN entries, 2c and 2c+1, and both are zeroed.
    REG_Write(kRegVlanAddr, 2u * u8Channel);
    REG_Write(kRegVlanData, 0);
    strobe(kRegVlanStrobe);
    REG_Write(kRegVlanAddr, 2u * u8Channel + 1);
    REG_Write(kRegVlanData, 0);
    strobe(kRegVlanStrobe);
}

bool TSIP_IsOutputSending(const TsipOutput_Params *params, u8 channel)
{
    // False for a null record, a channel above 1, or a disabled output.
    if (params == nullptr || channel > 1 || !params->u8EnableChannel[channel]) return false;
    // A unicast output waiting for ARP is enabled but does not count as sending.
    return !isUnresolvedUnicast(params, channel);
}

int IsMulticastAddress(u32 u32DestIP_h) { return u32DestIP_h > 0xE0000000u && u32DestIP_h <= 0xEFFFFFFFu ? 1 : 0; }

// ---- what a receiver can use ----

namespace {

bool isLoopback(u32 ip) { return ip >> 24 == 127; }
bool isClassD(u32 ip) { return ip >> 28 == 0xE; }

// Group addresses pass here, so a destination may be unicast or multicast.
bool isUsableDestination(u32 ip) { return ip != 0 && ip != kLimitedBroadcast && !isLoopback(ip); }

// The data port's own address must also not be a class D address.
bool isHostAddress(u32 ip) { return isUsableDestination(ip) && !isClassD(ip); }

// Ones from the top, then zeros only.
bool isContiguousMask(u32 mask) { return (~mask & (~mask + 1)) == 0; }

// An output whose frames go to a router: on, its MAC found by ARP (not
// given, not a group's), its peer outside the port's subnet.
bool needsGateway(const TsipOutput_Params &p, u8 c)
{
    return p.u8EnableChannel[c] && !p.u8DestMACEnable[c] && !IsMulticastAddress(p.u32DestIP[c]) &&
           ((p.u32DestIP[c] ^ p.u32SourceIp) & p.u32MaskIP) != 0;
}

}  // namespace

// Reports only the first fault, in this order: packets, protocol and destination of output 0, then
// the same for output 1, then source, mask and gateway.
TsipFault TSIP_CheckOutputParameter(const TsipOutput_Params &p)
{
    for (u8 c = 0; c < 2; ++c) {
        if (p.u16EncapNumTSPackets[c] < 1 || p.u16EncapNumTSPackets[c] > kMaxPacketsPerDatagram)
            return {TSIP_FIELD_PACKETS, c};
        if (p.u8Protocal[c] != kProtocolUdp) return {TSIP_FIELD_PROTOCOL, c};
        if (!isUsableDestination(p.u32DestIP[c])) return {TSIP_FIELD_DEST, c};
    }
    // Faults of the card-wide fields carry the card-wide marker in place of a channel.
    if (!isHostAddress(p.u32SourceIp)) return {TSIP_FIELD_SOURCE, TSIP_CARD_WIDE};
    if (!isContiguousMask(p.u32MaskIP)) return {TSIP_FIELD_MASK, TSIP_CARD_WIDE};
    if (p.u32GateIp != 0) {
        if (((p.u32GateIp ^ p.u32SourceIp) & p.u32MaskIP) != 0) return {TSIP_FIELD_GATEWAY, TSIP_CARD_WIDE};
    } else if (p.u8NetWorkCardEnable) {
        // Without the port, ARP goes by the card's own address and gateway.
        for (u8 c = 0; c < 2; ++c)
            if (needsGateway(p, c)) return {TSIP_FIELD_GATEWAY, c};
    }
    return {TSIP_FIELD_NONE, TSIP_CARD_WIDE};
}

// Used in log lines; no fault and any unknown value both read as "none".
const char *TSIP_FieldName(TsipField field)
{
    switch (field) {
    case TSIP_FIELD_PACKETS: return "TS packets per datagram";
    case TSIP_FIELD_PROTOCOL: return "protocol";
    case TSIP_FIELD_DEST: return "destination";
    case TSIP_FIELD_SOURCE: return "data-port address";
    case TSIP_FIELD_MASK: return "netmask";
    case TSIP_FIELD_GATEWAY: return "gateway";
    default: return "none";
    }
}

// Mends the record in place, field by field, until the check passes; the copy name only labels the
// log line.
void TSIP_MendOutputParameter(TsipOutput_Params *p, const char *copy)
{
    if (p == nullptr) return;
    // Each pass puts one field right; a mended field passes, so every field
    // is mended at most once.
    for (int pass = 0; pass < 16; ++pass) {
        const TsipFault fault = TSIP_CheckOutputParameter(*p);
        if (fault.field == TSIP_FIELD_NONE) return;
        const u8 c = fault.channel;
        u32 was = 0;
        switch (fault.field) {
        case TSIP_FIELD_PACKETS:
            was = p->u16EncapNumTSPackets[c];
            p->u16EncapNumTSPackets[c] = kDefaultPackets;
            break;
        case TSIP_FIELD_PROTOCOL:
            was = p->u8Protocal[c];
            p->u8Protocal[c] = kProtocolUdp;
            break;
        case TSIP_FIELD_DEST:
            // Sending to some other group than the stored one is no mend.
            was = p->u32DestIP[c];
            p->u32DestIP[c] = kDefaultGroup;
            // A destination replaced by the default group is also switched off, so it does not
            // send until it is set again.
            p->u8EnableChannel[c] = 0;
            break;
        case TSIP_FIELD_SOURCE:
            was = p->u32SourceIp;
            p->u32SourceIp = kDefaultSource;
            break;
        case TSIP_FIELD_MASK:
            was = p->u32MaskIP;
            p->u32MaskIP = kDefaultMask;
            break;
        // Gateway trace: a gateway outside the subnet is cleared first (a card-wide fault). If the
        // card is on and an output still needs a router, the next pass reports that output, so the
        // card is switched off, and after that the gateway is no longer checked.
        default:
            was = p->u32GateIp;
            p->u32GateIp = 0;
            if (c != TSIP_CARD_WIDE) p->u8NetWorkCardEnable = 0;
            break;
        }
        ZK_LOG(LOG_WARNING, "TSIP", "stored %s settings: %s 0x%x (channel %d) is not usable, mended\n", copy,
               TSIP_FieldName(fault.field), was, c == TSIP_CARD_WIDE ? -1 : (int)c);
    }
}

// ---- network card ----

void TSIP_SetTsipNetworkCard(const TsipOutput_Params *p)
{
    if (p == nullptr) {
        ZK_LOG(LOG_ERROR, "TSIP", "####### Input Parameter is Err\n");
        return;
    }
    // Skips everything when address, mask, gateway and enable match the last settings this
    // function wrote.
    if (p->u32SourceIp == g_u32LastIpAddr && p->u32MaskIP == g_u32LastMask && p->u32GateIp == g_u32LastGate &&
        p->u8NetWorkCardEnable == g_u8LastNetCardEnable) {
        ZK_LOG(LOG_DEBUG, "TSIP", "****** NetworkCard is invariant\n");
        return;
    }
    // With the card on, the FPGA takes the configured source address and the alias command is
    // built and logged.
    if (p->u8NetWorkCardEnable) {
        FPGA_Set_IP0(p->u32SourceIp);
        const u32 ip = p->u32SourceIp, m = p->u32MaskIP;
        char cmd[128];
        snprintf(cmd, sizeof cmd, "ifconfig eth0:1 %d.%d.%d.%d netmask %d.%d.%d.%d up", ip >> 24, (ip >> 16) & 0xFF,
                 (ip >> 8) & 0xFF, ip & 0xFF, m >> 24, (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF);
        ZK_LOG(LOG_DEBUG, "TSIP", "****** u8Cmd = %s *****\n", cmd);
    } else {
        ZK_LOG(LOG_DEBUG, "TSIP", "****** disable eth0:1 network card *****\n");
        // With the card off, the alias is brought down and the FPGA falls back to the board's
        // address for its slot.
        ZK_Shell("ifconfig eth0:1 down");
        FPGA_Set_IP0(Resource_getBoardIPAddress(PIN_GetSlot()));
    }
    // The cache is updated only after the card has been handled, and only on this path, so a null
    // record leaves it unchanged.
    g_u32LastIpAddr = p->u32SourceIp;
    g_u32LastMask = p->u32MaskIP;
    g_u32LastGate = p->u32GateIp;
    g_u8LastNetCardEnable = p->u8NetWorkCardEnable;
}

// ---- start-up, defaults, apply ----

int TSIP_InitializeParameter()
{
    // The DDR rate is set for all ten channels before any table rows are written.
    for (u32 channel = 0; channel < 10; ++channel) FPGA_SetDDRRate(channel, true);
    for (u32 i = 0; i < 2; ++i) {
        // The first pair of rows, one per output, gets bits 6 and 7 with the quick strobe.
        const u32 logic = 252 + i, mask = 1u << (6 + i);
        writeFlagRow(logic, 1, mask, false);
        ZK_LOG(LOG_DEBUG, "TSIP", "[%s] lut-addr = 0x%x !\n", __FUNCTION__, logic);
        ZK_LOG(LOG_DEBUG, "TSIP", "[%s] lut-data = 0x%x !\n", __FUNCTION__, mask);
    }
    for (u32 i = 0; i < 2; ++i) {
        // The second pair gets bits 8 and 9 with the slow strobe and is read back once.
        const u32 logic = 250 + i, mask = 1u << (8 + i);
        writeFlagRow(logic, 1, mask, true);
        FPGA_TSIP_InputLUT_MutexLock();
        REG_Write(TSP_REG_INLUT_ADDR, logic);
        // A zero in either read word means the row did not take, and it is written a second time;
        // the readback after that is only logged.
        const bool lost = REG_Read(TSP_REG_INLUT_READ0) == 0 || REG_Read(TSP_REG_INLUT_READ1) == 0;
        FPGA_TSIP_InputLUT_MutexUnlock();
        // The PCR path's rows have been seen not to take at power-up.
        if (lost) writeFlagRow(logic, 1, mask, true);
        FPGA_TSIP_InputLUT_MutexLock();
        REG_Write(TSP_REG_INLUT_ADDR, logic);
        const u32 v1 = REG_Read(TSP_REG_INLUT_ADDR), v2 = REG_Read(TSP_REG_INLUT_READ0),
                  v3 = REG_Read(TSP_REG_INLUT_READ1);
        FPGA_TSIP_InputLUT_MutexUnlock();
        ZK_LOG(LOG_INFO, "TSIP", "FAFB,i[%d],logicChan[0x%x],u32Val1[0x%x],u32Val2[0x%x],u32Val3[0x%x]\n", i, logic, v1,
               v2, v3);
    }
    if (FPGA_GetBoardType() == 1) {
        zkUdp_IPConfigure();
    } else if (debug_get_soft_switch_enable() == 1) {
        zkUdp_IPConfigure();
        FPGA_EnableSoftEncodeOutput(3);
    } else {
        FPGA_EnableSoftEncodeOutput(0);
    }
    {
        // Both records are mended before any output is programmed, so setOutputInit works only on
        // values that pass the check.
        std::lock_guard<std::mutex> lock(s_tsipMutex);
        TSIP_MendOutputParameter(Parameter_GetTsipParamsHandle(), "live");
        TSIP_MendOutputParameter(Parameter_GetTsipParamsHandle_Web(), "web");
    }
    for (u8 lut = TSP_LUT_INDEX_TSIP0; lut <= TSP_LUT_INDEX_TSIP0 + 1; ++lut) {
        printf("[TSIP_InitializeParameter]:Initialize the tsip parameters \r");
        // The lock is taken per output, so the ARP thread may run between the two.
        std::lock_guard<std::mutex> lock(s_tsipMutex);
        setOutputInit(lut);
    }
    // Bypass output rows of both ports are written last, after both outputs have their entries.
    TSP_WriteByPassOutputLUTInfo_ByPort(0);
    TSP_WriteByPassOutputLUTInfo_ByPort(1);
    return 0;
}

int TSIP_InitDefaultParameter()
{
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    TsipOutput_Params *web = Parameter_GetTsipParamsHandle_Web();
    if (live == nullptr || web == nullptr) return ZK_ERR_PARAMS;
    std::lock_guard<std::mutex> lock(s_tsipMutex);
    // Zeroing leaves both outputs disabled, with automatic MAC, mode 0 and the card off; then only
    // the fields below get non-zero defaults.
    memset(live, 0, sizeof *live);
    for (u32 ch = 0; ch < 2; ++ch) {
        live->u32DestIP[ch] = kDefaultGroup;
        // Output 0 gets port 1234 and output 1 gets port 1235.
        live->u16DestPort[ch] = (u16)(1234 + ch);
        live->u16EncapNumTSPackets[ch] = kDefaultPackets;
    }
    live->u32SourceIp = kDefaultSource;
    live->u32MaskIP = kDefaultMask;
    live->u32GateIp = kDefaultGate;
    *web = *live;
    return 0;
}

int TSIP_ModfiyOutputParameter(TsipOutput_Params *pstTsipParams_web)
{
    TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
    if (pstTsipParams_web == nullptr || live == nullptr) return ZK_ERR_PARAMS;
    ZK_LOG(LOG_INFO, "TSIP", "######## Modfied the tsip output parameters \r\n\n");
    {
        std::lock_guard<std::mutex> lock(s_tsipMutex);
        // The card is set from the incoming record before it is copied, and the same cache decides
        // whether anything is rewritten.
        TSIP_SetTsipNetworkCard(pstTsipParams_web);
        // Set before the live record changes, so the ARP thread skips both outputs until the apply
        // ends.
        g_isSetTsipParameter = 1;
        // Any ARP exchange that started before this point will find the generation changed and
        // drop its answer.
        s_applyGeneration++;
        // The incoming record may be the live record itself, and then no copy is made.
        if (pstTsipParams_web != live) *live = *pstTsipParams_web;
        setOutputChannel(TSP_LUT_INDEX_TSIP0);
        setOutputChannel(TSP_LUT_INDEX_TSIP0 + 1);
    }
    // Called outside the mutex, between the two locked parts; the busy flag keeps the ARP thread
    // away meanwhile.
    TSP_SetBypassAndMUXFlag(TSP_GetTSParamHandle());
    {
        std::lock_guard<std::mutex> lock(s_tsipMutex);
        storeLive();
        // Copying live back carries the modes, MACs and cleared unicast flags set by
        // setOutputChannel into the caller's record and the web record.
        if (pstTsipParams_web != live) *pstTsipParams_web = *live;
        *Parameter_GetTsipParamsHandle_Web() = *live;
        // Cleared only after storing, so the ARP thread sees an output waiting for ARP only once
        // the records are settled.
        g_isSetTsipParameter = 0;
    }
    return 0;
}

// ---- ARP ----

int net_GetIfi(const char *dev, u8 *mac, int macln, struct in_addr *lc_addr, int ipln)
{
    // Returns 0 on bad arguments; 1 only when both the hardware and IPv4 address calls succeed,
    // though the MAC may already be copied when the address call fails.
    if (dev == nullptr || mac == nullptr || lc_addr == nullptr || macln < 6 || ipln < (int)sizeof(in_addr)) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ZK_LOG(LOG_ERROR, "TSIP", "socket creat fail\n");
        return 0;
    }
    struct ifreq req;
    memset(&req, 0, sizeof req);
    // Names longer than the request's name field are cut short.
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", dev);
    int ok = 0;
    if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
        memcpy(mac, req.ifr_hwaddr.sa_data, 6);
        if (ioctl(fd, SIOCGIFADDR, &req) == 0) {
            *lc_addr = reinterpret_cast<struct sockaddr_in *>(&req.ifr_addr)->sin_addr;
            ok = 1;
        }
    }
    close(fd);
    return ok;
}

namespace {

// The request frame, 60 bytes with its padding.
void buildArpRequest(u8 *frame, const u8 *ownMac, u32 ownIpNet, u32 targetNet)
{
    // Zeroing first leaves the target MAC and the padding at zero.
    memset(frame, 0, kArpFrameBytes);
    memset(frame, 0xFF, 6);
    memcpy(frame + 6, ownMac, 6);
    // Ethernet type ARP, then hardware type 1 (Ethernet), protocol IPv4, address lengths 6 and 4,
    // and operation 1 (request).
    frame[12] = 0x08, frame[13] = 0x06;
    frame[14] = 0x00, frame[15] = 0x01;
    frame[16] = 0x08, frame[17] = 0x00;
    frame[18] = 6, frame[19] = 4;
    frame[20] = 0x00, frame[21] = 0x01;
    memcpy(frame + 22, ownMac, 6);
    // Both addresses are copied as they are and must already be in network byte order.
    memcpy(frame + 28, &ownIpNet, 4);
    memcpy(frame + 38, &targetNet, 4);
}

// Closes the socket on every path.
struct Fd {
    // Closed by the destructor, so every return after the socket is created releases it.
    int fd;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

// Returns 1 and fills the MAC when an ARP reply for the target arrives, and 0 on any failure. It
// blocks for up to five receive timeouts.
int net_GetPeerMac(const u8 *pU8Ip, u8 *pU8Mac, u8 u8channel)
{
    const TsipOutput_Params *tsip = Parameter_GetTsipParamsHandle();
    const TResource_TS *self = Resource_getSelfHandle();
    if (tsip == nullptr || self == nullptr) return 0;
    if (pU8Ip == nullptr || pU8Mac == nullptr) {
        ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel NULL Pointer\n", u8channel);
        return 0;
    }
    // Raw frames leave only from the card's own network.
    if (!ZK_NetIsPrivate()) return 0;
    Fd sock{socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP))};
    if (sock.fd < 0) {
        printf("Socket error: %s\n", strerror(errno));
        return 0;
    }
    // The receive timeout is 3 s passed through the platform's time scale.
    const u64 timeoutUs = ZK_ScaleUs(3000000);
    struct timeval tv;
    tv.tv_sec = (time_t)(timeoutUs / 1000000);
    tv.tv_usec = (suseconds_t)(timeoutUs % 1000000);
    if (setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        ZK_LOG(LOG_ERROR, "TSIP", "######## Channel:%d set time out fail\n", u8channel);
        return 0;
    }
    u8 ownMac[6];
    struct in_addr ownIp;
    // The request always leaves through eth0, with that interface's own MAC and address as sender.
    if (!net_GetIfi("eth0", ownMac, sizeof ownMac, &ownIp, sizeof ownIp)) {
        ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel get host's information failed\n", u8channel);
        return 0;
    }
    char text[INET_ADDRSTRLEN];
    ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel host MAC is: %02x:%02x:%02x:%02x:%02x:%02x\n", u8channel, ownMac[0],
           ownMac[1], ownMac[2], ownMac[3], ownMac[4], ownMac[5]);
    ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel host IP is: %s\n", u8channel,
           inet_ntop(AF_INET, &ownIp, text, sizeof text));

    u8 src[4], mask[4], gate[4];
    // With the data port on, its settings decide the segment; otherwise the board's own address is
    // used with the global mask and gateway bytes.
    if (tsip->u8NetWorkCardEnable) {
        for (int i = 0; i < 4; ++i) {
            src[i] = (u8)(tsip->u32SourceIp >> (24 - 8 * i));
            mask[i] = (u8)(tsip->u32MaskIP >> (24 - 8 * i));
            gate[i] = (u8)(tsip->u32GateIp >> (24 - 8 * i));
        }
    } else {
        const u32 own = self->u32IPAddress;
        for (int i = 0; i < 4; ++i) {
            src[i] = (u8)(own >> (24 - 8 * i));
            mask[i] = g_U8MaskIP[i];
            gate[i] = g_U8GateIP[i];
        }
    }
    ZK_LOG(LOG_INFO, "TSIP", "SrcIp:%hhu.%hhu.%hhu.%hhu DstIp:%hhu.%hhu.%hhu.%hhu Mask:%hhu.%hhu.%hhu.%hhu\n\n", src[0],
           src[1], src[2], src[3], pU8Ip[0], pU8Ip[1], pU8Ip[2], pU8Ip[3], mask[0], mask[1], mask[2], mask[3]);
    u8 target[4];
    memcpy(target, pU8Ip, 4);
    bool offSegment = false;
    for (int i = 0; i < 4; ++i)
        if ((pU8Ip[i] ^ src[i]) & mask[i]) offSegment = true;
    if (offSegment) {
        memcpy(target, gate, 4);
        ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel the different network segment with host!\n", u8channel);
        ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel destination Ip change into route's IP: %s\n", u8channel,
               inet_ntop(AF_INET, target, text, sizeof text));
    } else {
        ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel the same network segment with host!\n", u8channel);
    }

    u8 frame[kArpFrameBytes];
    u32 targetNet;
    memcpy(&targetNet, target, 4);
    buildArpRequest(frame, ownMac, ownIp.s_addr, targetNet);
    struct sockaddr_ll to;
    memset(&to, 0, sizeof to);
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    // The link address is the broadcast MAC, the same as the frame's destination.
    to.sll_ifindex = (int)if_nametoindex("eth0");
    to.sll_halen = 6;
    memset(to.sll_addr, 0xFF, 6);
    const ssize_t sent =
        sendto(sock.fd, frame, sizeof frame, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel sendto error!\n", u8channel);
        return 0;
    }
    ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel broadcast arp request of %s, %d bytes be sent!\n", u8channel,
           inet_ntop(AF_INET, target, text, sizeof text), (int)sent);
    // Errors and non-matching frames both use up a try, with a 1 ms pause after each.
    for (int tries = 0; tries < kArpReadTries; ++tries) {
        u8 reply[1600];
        const ssize_t got = recv(sock.fd, reply, sizeof reply, 0);
        if (got < 0) {
            ZK_LOG(LOG_ERROR, "TSIP", "The ###%d### channel sendto error!\n", u8channel);
        } else if (got >= 42 && reply[12] == 0x08 && reply[13] == 0x06 && reply[20] == 0 && reply[21] == 2 &&
                   memcmp(reply + 28, target, 4) == 0) {
            ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel response from %s, %d bytes received\n", u8channel,
                   inet_ntop(AF_INET, reply + 28, text, sizeof text), (int)got);
            ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel peer IP is: %s\n", u8channel, text);
            // The sender hardware address at offset 22 is the peer's MAC.
            memcpy(pU8Mac, reply + 22, 6);
            ZK_LOG(LOG_INFO, "TSIP", "The ###%d### channel peer MAC is: %02x:%02x:%02x:%02x:%02x:%02x\n", u8channel,
                   pU8Mac[0], pU8Mac[1], pU8Mac[2], pU8Mac[3], pU8Mac[4], pU8Mac[5]);
            return 1;
        }
        OS_SleepMs(1);
    }
    return 0;
}

// Runs forever, checking each output about once a second and asking ARP for each enabled unicast
// output with an automatic MAC that has not been answered yet.
void *TSIP_UniCastARPRequest_Start(void *)
{
    for (;;) {
        for (u8 c = 0; c < 2; ++c) {
            TsipOutput_Params *live = Parameter_GetTsipParamsHandle();
            // A quick look at the busy flag without the lock; the locked check below and the
            // generation test after the exchange cover an apply that starts later.
            if (live == nullptr || g_isSetTsipParameter) continue;
            u32 dest = 0;
            u32 generation = 0;
            {
                std::lock_guard<std::mutex> lock(s_tsipMutex);
                if (!live->u8EnableChannel[c] || live->u8DestMACEnable[c] || live->u8CommMode[c] != 2 ||
                    live->U8UniCastFlag[c] != 0)
                    continue;
                // The destination and generation are taken under the lock, and the lock is
                // released for the ARP exchange, which can block for seconds.
                dest = live->u32DestIP[c];
                generation = s_applyGeneration;
            }
            const u8 ip[4] = {(u8)(dest >> 24), (u8)(dest >> 16), (u8)(dest >> 8), (u8)dest};
            u8 mac[6];
            if (!net_GetPeerMac(ip, mac, c)) {
                ZK_LOG(LOG_ERROR, "TSIP", "####### Channel:%d get destination MAC failed!\n", c);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(s_tsipMutex);
                // Settings applied during the exchange: this answer belongs
                // to a destination that may no longer be the output's.
                if (generation != s_applyGeneration || g_isSetTsipParameter || live->u32DestIP[c] != dest ||
                    live->u8CommMode[c] != 2 || !live->u8EnableChannel[c])
                    continue;
                ZK_LOG(LOG_ERROR, "TSIP", "####### Channel:%d get destination MAC Sucess!\n", c);
                // Setting the flag stops further requests for this output until an apply clears
                // it.
                live->U8UniCastFlag[c] = 1;
                const u8 lut = (u8)(TSP_LUT_INDEX_TSIP0 + c);
                // Example: 00:11:22:33:44:55 packs into 0x00112233 and 0x4455, in the same layout
                // setOutputChannel stores.
                const u32 macHigh = (u32)mac[0] << 24 | (u32)mac[1] << 16 | (u32)mac[2] << 8 | mac[3];
                const u32 macLow = (u32)mac[4] << 8 | mac[5];
                // The IP entry is written again next to the new MAC and port entry.
                TSIP_SetOutputIpVlanTag(live, c, lut);
                TSIP_SetOutputMac(macHigh, macLow, live->u16DestPort[c], lut);
                live->u32DestMAC0[c] = macHigh;
                live->u32DestMAC1[c] = macLow;
                // Only the MAC and the flag are copied into the web record, so the rest of it
                // keeps what the last apply left there.
                TsipOutput_Params *web = Parameter_GetTsipParamsHandle_Web();
                web->u32DestMAC0[c] = macHigh;
                web->u32DestMAC1[c] = macLow;
                web->U8UniCastFlag[c] = 1;
                storeLive();
            }
            // The output bit joins the channel's slot routing in its row.
            TSP_SetBypassAndMUXFlag(TSP_GetTSParamHandle());
        }
        // One round over both outputs, then a pause before the next.
        OS_Sleep(1);
    }
    return nullptr;
}
