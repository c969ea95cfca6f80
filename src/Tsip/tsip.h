// The two TS-over-IP outputs: their address entries in the logic's engine,
// the flag rows that feed them, the card's source address for them, and the
// ARP thread that finds the MAC of a unicast peer.
#pragma once

#include <netinet/in.h>

#include "Common/err.h"
#include "Common/zk_types.h"

struct TsipOutput_Params;

// Start-up: DDR rates, the fixed rows of the processor and PCR paths, both
// outputs from the stored settings, and the output table's bypass rows.
int TSIP_InitializeParameter();
// Body of the unicast ARP thread; never returns.
void *TSIP_UniCastARPRequest_Start(void *argument);
// Factory defaults of the TS-over-IP records (live, then copied to web);
// nothing is written to the logic.
int TSIP_InitDefaultParameter();
// Applies a full set of TS-over-IP output settings (network card, live copy,
// address entries, flag rows, stored parameters, web copy); on return the
// caller's record holds the settings as applied. 0, or 4 for a null record.
int TSIP_ModfiyOutputParameter(TsipOutput_Params *pstTsipParams_web);

// One ARP exchange on "eth0" for a destination given as four octets in
// network order: 1 and the peer's MAC, or 0.
int net_GetPeerMac(const u8 *pU8Ip, u8 *pU8Mac, u8 u8channel);
// Hardware and IPv4 address of an interface: 1, or 0.
int net_GetIfi(const char *dev, u8 *mac, int macln, struct in_addr *lc_addr, int ipln);
// 1 for 224.0.0.1 through 239.255.255.255 (host order).
int IsMulticastAddress(u32 u32DestIP_h);

// Register writers, one step each.
void TSIP_SetInputLUTInfo(u8 channel, u8 lutIndex);
void TSIP_SetOutputIpAddr(u32 u32Ip, u8 lutIndex);
void TSIP_SetOutputIpVlanTag(const TsipOutput_Params *params, u8 u8Channel, u8 u8IpChannel);
void TSIP_SetOutputMac(u32 macH, u32 macL, u16 port, u8 lutIndex);
void TSIP_DisableOutputIp(u8 u8Channel, u8 u8LutIndex);
void TSIP_DisableOutputVlanTag(u8 u8Channel);
void TSIP_SetTsipNetworkCard(const TsipOutput_Params *params);

// What an output record must hold so that a receiver can use its streams,
// judged alike for the web page and the device MIB before anything is
// applied: 1 to 7 TS packets per datagram (seven 188-byte packets fill an
// Ethernet frame); the one protocol the engine sends (plain UDP, 0); a
// unicast or multicast destination (not 0.0.0.0, the limited broadcast or
// loopback); a data-port address that is a host's (not 0.0.0.0, multicast,
// the limited broadcast or loopback); a netmask of contiguous ones; a
// gateway inside the port's subnet, or 0.0.0.0 for none unless the port is
// on and an output on it has to reach its unicast peer through a router
// (automatic MAC, destination off the port's subnet).
enum TsipField : u8 {
    TSIP_FIELD_NONE,
    TSIP_FIELD_PACKETS,   // u16EncapNumTSPackets[channel]
    TSIP_FIELD_PROTOCOL,  // u8Protocal[channel]
    TSIP_FIELD_DEST,      // u32DestIP[channel]
    TSIP_FIELD_SOURCE,    // u32SourceIp
    TSIP_FIELD_MASK,      // u32MaskIP
    TSIP_FIELD_GATEWAY,   // u32GateIp (channel: the output that needs it)
};
struct TsipFault {
    TsipField field;
    u8 channel;  // of a per-channel field; TSIP_CARD_WIDE for the port's own
};
constexpr u8 TSIP_CARD_WIDE = 0xFF;
// The first field the record may not hold; TSIP_FIELD_NONE when it is usable.
TsipFault TSIP_CheckOutputParameter(const TsipOutput_Params &params);
// The field's name for a log line.
const char *TSIP_FieldName(TsipField field);
// A stored record (an image of an earlier version) may hold what the check
// refuses: each such field is put right in memory, logged, and stored with
// the next apply: a datagram size or protocol takes its default, an output
// with an unusable destination is switched off with the default group, a
// data-port address or mask takes its default and a gateway outside the
// subnet becomes "none". The rest of the record stays as stored.
void TSIP_MendOutputParameter(TsipOutput_Params *params, const char *copy);

// Whether the output of `channel` may be fed by the logic: it is on and,
// for a unicast peer found by ARP, the peer's MAC is known.
bool TSIP_IsOutputSending(const TsipOutput_Params *params, u8 channel);
