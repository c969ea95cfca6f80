// The EDID that the HDMI receivers offer to the equipment feeding the card.
//
// One EDID is kept on flash for both channels. When the file is missing it
// is made from a built-in image chosen by the channels' audio preference; a
// file that carries the signature of an older built-in image is discarded
// and made again. The web exports the stored file for download and imports
// a new one, which the receivers load at their next HDMI configuration.
#pragma once

#include "Common/err.h"
#include "Common/zk_types.h"

#define EDID_FILE "/zelkor_data/edid.bin"
#define EDID_DOWNLOAD_DIR "/zelkor_app/web/download/"
#define EDID_DOWNLOAD_FILE "/zelkor_app/web/download/edid.bin"
#define EDID_DOWNLOAD_LINK "download/edid.bin"

constexpr u32 EDID_BLOCK_SIZE = 128;
// Base block and one extension: what a receiver holds and what is stored.
constexpr u32 EDID_SIZE = 256;
// The caller's buffer of the export link.
constexpr u32 EDID_LINK_MAX = 512;

// Built-in images: AC-3 first (used when IsAC3PassthroughPriority is 1) and
// linear PCM. They differ only in their audio descriptor and the extension
// checksum.
extern const u8 u8EDIDTable[EDID_SIZE];
extern const u8 u8EDIDTable_PcmDef[EDID_SIZE];
// The ADV7611 driver's default.
extern const u8 (&u8EDIDTable_bak)[EDID_SIZE];

// Whether a 128-byte block's bytes sum to 0 modulo 256.
bool EDID_BlockChecksumOk(const u8 *block);
// Whether the first 256 bytes carry the older built-in image's signature.
bool EDID_IsOldImage(const u8 *edid);

// The stored file's rules, shared by the receivers: an old image is
// deleted, a missing file is made from `image`. Fills `edid` with the
// first 256 bytes and returns true when the file holds at least that many;
// false (nothing to load) otherwise, every problem logged.
bool EDID_PrepareStoredFile(const u8 *image, u8 (&edid)[EDID_SIZE]);

// Copies the stored file into the web's download directory and writes the
// relative link into `link` (EDID_LINK_MAX bytes): 0; 4 for a null buffer;
// 6 when the file is missing or the copy failed; 780 when the directory
// cannot be made.
zkErrCode ADV7611_ExportEDID(char *link);
// Unwraps an uploaded file and, when what remains is one complete 256-byte
// EDID with both checksums right, replaces the stored file with it in one
// step: 0; 4 for a null path, a bad wrapper or an unfit EDID; 6 when the
// stored file could not be written.
zkErrCode ADV7611_ImportEDID(const char *path);
