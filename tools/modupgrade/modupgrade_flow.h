// modupgrade's run: the encoder modules' firmware upgrade from the package
// that a card upgrade leaves under /var/upgrade/, without hostapp.
//
// The module link (lines, frames, transfer) is the product's own library;
// this tool sets its own reply schedule on it and sends its messages to
// its own log.
#pragma once

#include "Common/zk_types.h"

namespace modupgrade {

// Points the module link at this tool: the tool's reply schedule (every
// reply polled 100 times at 50 ms) and the tool's log.
void modupgrade_LinkSetup();

// Unpacks the package, sends the firmware to each module whose version
// differs from the package's and marks the pass done. 0 when there was no
// package or every module is now at the package's version (or was sent
// it); -1 when a module could not be read or upgraded, or the package was
// unusable.
int oxbin_Upgrade();

// The comparison and transfer of oxbin_Upgrade for both modules, without
// unpacking and without the done marker. 0, or -1 as above.
int oxbin_debug_Upgrade();

// The whole program after the platform check: log, lock, lines, upgrade.
// Its exit status.
int modupgrade_Main();

}  // namespace modupgrade
