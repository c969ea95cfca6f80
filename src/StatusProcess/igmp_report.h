// Unsolicited IGMPv2 membership reports for the EAS group, so that the
// network keeps forwarding the EAS control messages to the card's
// TS-over-IP port. Resource_IGMPReportStart (status.h) starts the reporter.
#pragma once

#include "Common/zk_types.h"

// Length of a version 2 membership report.
constexpr u32 IGMP_V2_REPORT_LEN = 8;
// Seconds between two passes of the reporter.
constexpr u32 IGMP_REPORT_PERIOD_S = 15;

// Body of the reporter thread: a pass every 15 s, forever.
void *IgmpAutoReport(void *arg);
// One pass: 0; -1 when the socket cannot be opened or bound; -2 without
// the TS-over-IP parameters. Sends a report only when the EAS source
// address is a multicast group.
int igmp_auto_report();
// Builds the report for `u32Group` (host order) in `buffer` (`size` bytes,
// at least 8) and sends it on `sock` to the group itself: 0, or -1 when
// the buffer is short or the send fails.
int igmp_V2_send(int sock, u8 *buffer, u32 size, u32 u32Group);
// The Internet checksum (RFC 1071) over 16-bit words, an odd last byte
// counting as the high byte of a word; in network byte order.
u16 igmp_cksum(const u8 *buffer, u32 len);
