// The system-log seam of modupgrade's log (private to it).
//
// On the card: syslog(3) under the identity "[4U_4QV]" with the process id
// and the user facility; syslogd writes the log file. In the host build no
// syslog daemon is talked to: the lines go straight into the log file under
// ZK_ROOT, in the layout of the card's BusyBox syslogd.
#pragma once

#include <string>

#include "Common/zk_types.h"

namespace modupgrade {

enum MuSyslogPriority { MU_PRIO_INFO = 6, MU_PRIO_DEBUG = 7 };

// `cardPath`: the log file syslogd was started on; `sizeKb`: its size limit.
void MuSyslog_Open(const std::string &cardPath, u32 sizeKb);
void MuSyslog_Write(int priority, const char *text);
void MuSyslog_Close();
bool MuSyslog_IsOpen();

}  // namespace modupgrade
