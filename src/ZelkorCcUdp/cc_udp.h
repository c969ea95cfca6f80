// The per-channel remux threads.
#pragma once

void zkCCUDP_StopByUpgrade();
void zkCCUDP_RecoverByUpgrade();
