#include "ZelkorCcUdp/cc_udp.h"

// No remux thread runs yet, so there is nothing to stop or recover.
void zkCCUDP_StopByUpgrade() {}
void zkCCUDP_RecoverByUpgrade() {}
