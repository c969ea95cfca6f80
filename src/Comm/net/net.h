// Network utilities of the card: addresses of its interfaces, a TCP probe,
// an ICMP echo probe, small interface settings through the shell, and the
// network test the back board orders.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

// Interfaces the table keeps from one query.
constexpr int NET_INTERFACE_MAX = 16;

// Refreshes the interface table (name and IPv4 address of each interface
// that has one): 0, or 1 when the kernel could not be asked.
zkErrCode Net_GetInterfaceInfo();
// Index of the interface `eth_name` in the table, or -1.
int Net_FindInterface(const char *eth_name);
// The IPv4 address of `eth_name` in host order: 0; 1 when the card has no
// such interface; 4 for a missing argument.
zkErrCode Net_GetIpAddr(const char *eth_name, u32 *ip);
// The same as dotted text in `ip_buf` (16 characters hold every address).
zkErrCode Net_GetIpAddrStr(const char *eth_name, char *ip_buf, u32 buf_size);

// Interface settings through the shell; outcomes are not looked at.
zkErrCode Net_SetIpAddr(const char *eth_name, const char *ip_buf, u32 buf_size);
zkErrCode Net_SetMacAddr(const char *eth_name, const u8 *mac_buf, u32 buf_size);
zkErrCode Net_GetIpAddrWithDHCP(const char *eth_name);

// Binds the socket `*sockfd` to the interface: 0, 1 when the kernel refuses.
zkErrCode Net_BindInterface(const int *sockfd, const char *eth_name);
// Netmask of the interface as dotted text; `str_len` at least 16.
zkErrCode Net_GetLocalNetMask(const char *eth_name, char *net_mask_str, u32 str_len);
// Hardware address of the interface, `str_len` raw bytes (6 to 14).
zkErrCode Net_GetLocalMac(const char *eth_name, u8 *mac_addr, u32 str_len);
// Gateway of the default route as text; `str_len` at least 16. With no
// default route the text is empty and the result still 0.
zkErrCode Net_GetGateWay(char *gateway_str, u32 str_len);
// 1 when the interface's operational state is "up" (in either case), else 0.
int Net_PhyisLinkup(const char *netcardName);

// TCP probe of a dotted IPv4 address: 0 reachable, 1 not, 4 missing host.
// `timeout` in whole seconds, 0 for no limit.
zkErrCode Net_connect_timeout(const char *host, u16 port, u32 timeout);
// One ICMP echo probe, `timeout` in milliseconds: 0 answered, 1 not, 4 for
// a missing address.
zkErrCode Net_PingIP(const char *ips, u32 timeout);
// Up to six probes of 2 s: 0 once two in a row were answered, else 1.
zkErrCode Net_Ping(const char *pu8IP);

// Runs the three iperf3 tests of the back board's command line (the tool's
// name, then its options) one after the other, without a shell: 0; 4
// without a command.
zkErrCode NetWorkQualityTest(const char *pu8Command);
