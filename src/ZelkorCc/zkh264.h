// H.264 caption carriage: CEA-608 pairs in an ATSC A/53 caption SEI message
// (registered user data, ITU-T T.35), and the picture type and display order
// that the caption choice needs.
#pragma once

#include "ZelkorCc/cc_bytes.h"
#include "ZelkorCc/zkcc.h"

extern const ZK_CC_Handle h264CCHandle;

// cc_count of the SEI for a whole frame rate; 0 for a rate we carry no captions at.
int h264_get_nalu_count(int framerate);

// Next start code at or after `pos` (see cc_FindStartCode); start with state 0xFFFFFFFF.
size_t h264_find_start_code(CcBytes bytes, size_t pos, u32 *state);
// Offset of the byte after the header of the first NAL unit of `type`; 0 when there is none.
int h264_findNal(zk_encodedFrame *frame, int type, int *offset);
// The NAL payload from `offset` (the byte after the header) up to the next
// start code, or its first `maxLen` bytes.
CcBytes h264_nalPayload(CcBytes au, size_t offset, size_t maxLen = SIZE_MAX);
// NAL type, slice type and payload offset of the first slice of the access unit.
int h264_GetPicNalInfo(zk_encodedFrame *frame, int *nalType, int *sliceType, int *offset);

int h264_findCCOffset(zk_encodedFrame *frame, int *offset);
int h264_GetCCContent(const u8 *chunk, int chunkLen, u8 *out, int outLen, int *len);
int h264_findCCInsertOffset(zk_encodedFrame *frame, int *offset);
int h264_constructCCChunk(const u8 *cc, int ccLen, u8 *chunk, int chunkBufLen, int *chunkLen, int framerate);
int h264_InitParserCtx(zk_encodedFrame *frame);
int h264_DelParserCtx(zk_encodedFrame *frame);
int h264_GetPictureType(zk_encodedFrame *frame, ZK_PICTURE_TYPE *type);
int h264_GetPictureDisplayOrder(zk_encodedFrame *frame, int *order);
