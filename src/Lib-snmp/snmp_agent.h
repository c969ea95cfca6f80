// The SNMP agent: one thread of hostapp that runs net-snmp's agent with the
// device MIB and the standard agent groups.
#pragma once

// The agent thread (started by snmp_start as "Snmpd_Server"). Returns once
// the agent has been told to stop (SIGTERM, SIGINT), or at once with a log
// line when it cannot start; it never ends the process.
void *Snmpd_Server(void *argument);
// True from the agent's coldStart trap until its shutdown trap has been sent.
bool Snmpd_IsUp();

// The files of the agent, as card paths.
#define SNMP_LOG_FILE "/var/log/snmpd.log"
#define SNMP_PERSISTENT_DIR "/var/net-snmp"
#define SNMP_MIB_DIR "/zelkor_app/bin/MIBs"
