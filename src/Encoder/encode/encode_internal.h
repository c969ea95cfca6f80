// What the files of the encoder control share among themselves and with
// their tests; nothing outside src/Encoder/encode includes it.
#pragma once

#include "Comm/parameter/parameter.h"
#include "Common/zk_types.h"

constexpr u32 ENCODE_CHANNEL_NUM = 2;
// The input format that means "no video".
constexpr u32 ENCODE_NO_VIDEO = 12;
// Logic board types.
constexpr u32 ENCODE_BOARD_SDI = 0;
constexpr u32 ENCODE_BOARD_HDMI = 1;

bool Encode_IsHdmiCard();
bool Encode_IsSdiCard();

// Parameter cells are read and written by several threads; each access is
// one word.
inline u32 Encode_Cell(const Parameter_Common &cell) { return __atomic_load_n(&cell.value, __ATOMIC_RELAXED); }
inline void Encode_SetCell(Parameter_Common &cell, u32 value) { __atomic_store_n(&cell.value, value, __ATOMIC_RELAXED); }

// Raises (1) or clears (0) an alarm of the channel at the encoder location.
void Encode_Alarm(u32 event, u32 active, u32 channel);

// ---- the card clock ----
// Milliseconds of card time (scaled like every sleep) from a monotonic
// origin; tests may install a clock of their own (null: the default).
typedef u64 (*EncodeClock)();
u64 Encode_CardNowMs();
void Encode_SetClock(EncodeClock clock);

// ---- between the status refresh and the supervision ----
// Counts the rate samples the main loop took for the channel.
u32 Encode_RateSampleCount(u32 channel);
struct TsPid;
// A copy of the channel's PIDs (channel 0 or 1).
TsPid Encode_PidsOf(u32 channel);

// ---- the supervision ----
// One pass of the supervision thread: both checks, the recoveries and the
// pending starts (without the pass's sleep or the upgrade pause).
void Encode_SupervisionPass();
// Whether the channel's module is being recovered.
bool Encode_IsRecovering(u32 channel);
