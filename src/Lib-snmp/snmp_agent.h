#pragma once
void *Snmpd_Server(void *argument);
