// Caption capture and the per-channel caption lists.
//
// One capture thread per channel reads the CEA-608 byte pairs that the caption
// chip delivers, one per video frame, and appends them to the channel's list
// with a running index (0..5999). The remux thread picks, for each encoded
// picture, the pair that belongs to it: by anchoring on an I picture and then
// by index (cclist_get_ccdata).
#pragma once

#include "Common/zk_types.h"

#define CCLIST_CHANNELS 2
// Indexes run 0..5999 and wrap.
#define CCLIST_INDEX_MODULO 6000
// A list holding more than this many nodes drops its oldest CCLIST_TRIM_NODES.
#define CCLIST_MAX_NODES 1800
#define CCLIST_TRIM_NODES 1200
// Lookups visit at most this many nodes.
#define CCLIST_SEARCH_WINDOW 180
// The CEA-608 null pair (both bytes 0x00 with odd parity).
#define CCLIST_FILLER_BYTE 0x80

// The caption chip's operations: `init` resets the chip of a channel,
// `config` sets up its composite input, `get_ccdata` gives the next caption
// pair of the channel (0 on success).
struct CCGetChip {
    int (*init)(int port);
    int (*config)(int port);
    int (*get_ccdata)(int port, u8 *cc1, u8 *cc2);
};

// The analogue decoder's table, defined by the decoder driver.
extern const CCGetChip CC_ADV7180;

// What a lookup gives.
struct CCData {
    u32 time;
    u32 index;
    u8 cc1;
    u8 cc2;
};

// Installs the chip table used by capture; 4 ("chip = NULL!") when any
// operation is missing, else 0.
int cclist_ccChip_init(const CCGetChip *chip);

// What the caption list asks of the rest of the card. Tests put their own in
// place before the list starts; nullptr restores the card's.
struct CcListEnv {
    int (*inputFrameRate)(int channel);
    u32 (*inputSource)(u32 port);
    const CCGetChip *chip;
};
void cclist_SetEnv(const CcListEnv *env);

// Stops the channel's capture and empties its list, then starts capture again
// when `enable` is non-zero. 0 or the start's result (-1 when the thread could
// not be started); 4 for a channel other than 0 or 1.
int cclist_reset(int ch, int enable);
// Stops the channel's capture and empties its list. 0; 4 for a channel other than 0 or 1.
int cclist_stop(int ch);

// The pair that belongs to a picture. With IFrame set, `ccIndex` is an offset
// from the first pair not handed out yet; otherwise it is the index of the
// pair. Results: 1 found; 0 not found (`data` = filler pair with that index);
// 4 empty list or no read position (`data` unchanged); -1 list not running,
// null `data` or bad channel. `Itime` is not used.
int cclist_get_ccdata(int ch, CCData *data, int IFrame, u32 Itime, int ccIndex);

// Appends a pair to the channel's running list: 0; 1 when the list could not
// be trimmed; 4 out of memory; -1 when the list is not running.
int cclist_add_node(int ch, u8 cc1, u8 cc2);
// Nodes the channel's list holds now.
u32 cclist_get_node_count(int ch);

// Thread body started once at start-up (thread name
// "cclist_timer_reset_ccChip"): every hour resets and reconfigures the caption
// chip of each channel whose input is not SDI. Never returns, unless the chip
// table is incomplete.
void *cclist_timer_reset_ccChip(void *argument);
