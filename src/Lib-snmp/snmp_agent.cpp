#include "Lib-snmp/snmp_agent.h"

#include "OS/zk_platform.h"

// The agent's loop arrives with the SNMP agent; the thread idles until then.
void *Snmpd_Server(void *)
{
    for (;;) OS_Sleep(1);
    return nullptr;
}
