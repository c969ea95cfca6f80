// A second, byte-pointer bit reader and an exp-Golomb self-test. Carried
// beside the caption parser; nothing calls them.
#pragma once

#include "Common/zk_types.h"

typedef struct bs_s {
    const u8 *p_start;
    const u8 *p;      // current byte
    const u8 *p_end;
    int i_left;       // bits left in the current byte, 8..1
} bs_t;

void bs_init(bs_t *s, const void *data, int size);
// n bits (0..32), most significant first; bits past the end read as 0.
u32 bs_read(bs_t *s, int n);
// One bit; 0 at the end.
u32 bs_read1(bs_t *s);
// ue(v); -1 at the end or for a code of more than 31 leading zeros.
s64 bs_read_ue(bs_t *s);
// Whether the reader has reached the end of its bytes.
bool bs_eof(const bs_t *s);

// Decodes a fixed six-byte sample of codes 0 to 9 with zk_getExpGolobm and
// prints "ExpoColumb codeNum = %d" for each; returns the number decoded.
int expGolobmTest();
