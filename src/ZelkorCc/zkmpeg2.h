// MPEG-2 caption carriage: CEA-608 pairs as ATSC A/53 user data ("GA94") in
// front of a picture's first slice, and the picture type and temporal
// reference that the caption choice uses as display order.
#pragma once

#include "ZelkorCc/cc_bytes.h"
#include "ZelkorCc/zkcc.h"

extern const ZK_CC_Handle mp2CCHandle;

// Start-code values (the byte after 00 00 01).
enum {
    MP2_PICTURE_START_CODE = 0x00,
    MP2_SLICE_START_CODE_FIRST = 0x01,
    MP2_SLICE_START_CODE_LAST = 0xAF,
    MP2_USER_DATA_START_CODE = 0xB2,
    MP2_SEQUENCE_HEADER_CODE = 0xB3,
    MP2_EXTENSION_START_CODE = 0xB5,
    MP2_SEQUENCE_END_CODE = 0xB7,
    MP2_GROUP_START_CODE = 0xB8,
};

// Next start code at or after `pos` (see cc_FindStartCode); start with state 0xFFFFFFFF.
size_t mp2_find_start_code(CcBytes bytes, size_t pos, u32 *state);
// Offset of the byte after the first start code with value `code`; 1 when found.
int mp2_findChunk(zk_encodedFrame *frame, int code, int *offset);

int mp2_findCCOffset(zk_encodedFrame *frame, int *offset);
int mp2_GetCCContent(const u8 *chunk, int chunkLen, u8 *out, int outLen, int *len);
int mp2_findCCInsertOffset(zk_encodedFrame *frame, int *offset);
int mp2_constructCCChunk(const u8 *cc, int ccLen, u8 *chunk, int chunkBufLen, int *chunkLen, int framerate);
int mp2_GetPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type);
int mp2_GetPictureDisplayOrder(zk_encodedFrame *frame, int *order);
