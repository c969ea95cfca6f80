#pragma once
int Iperf3SoftwareInit();
