// The card of stand-ins under the settings fuzz target: the board it plays
// and the chassis around it.
#pragma once

#include "Common/zk_types.h"

namespace fuzzsettings {

// The card's own slot and the output boards the chassis holds.
constexpr u8 OWN_SLOT = 4;
constexpr u8 OUTPUT_SLOTS[] = {3, 5, 6};

// The board the logic and the version pins report: 1 the HDMI card, 0 the
// SDI/composite card; the hardware version 0..7.
void SetBoard(u32 boardType, u32 hwVersion);

}  // namespace fuzzsettings
