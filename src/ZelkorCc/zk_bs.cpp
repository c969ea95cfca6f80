/*
 * A byte-pointer bit reader that reads most significant bit first, with a ue(v) decoder and a
 * self-test that drives the ZK_H264RBSP reader instead. `i_left` counts the bits not yet read in
 * the byte at `p`; when it reaches 0, `p` moves to the next byte and `i_left` goes back to 8.
 * Reads past `p_end` give zero bits, and bs_read_ue gives -1.
 */
#include "ZelkorCc/zk_bs.h"

#include <stdio.h>

#include "ZelkorCc/h264_parser.h"

void bs_init(bs_t *s, const void *data, int size)
{
    if (s == nullptr) return;
    const u8 *bytes = static_cast<const u8 *>(data);
    s->p_start = bytes;
    s->p = bytes;
    // A null buffer or a size of 0 or less makes an empty range (`p_end` equals `p`), so every
    // read sees the end at once.
    s->p_end = bytes != nullptr && size > 0 ? bytes + size : bytes;
    s->i_left = 8;
}

bool bs_eof(const bs_t *s) { return s == nullptr || s->p == nullptr || s->p >= s->p_end; }

u32 bs_read1(bs_t *s)
{
    if (bs_eof(s)) return 0;
    s->i_left--;
    u32 bit = (*s->p >> s->i_left) & 1u;
    if (s->i_left == 0) {
        s->p++;
        s->i_left = 8;
    }
    return bit;
}

u32 bs_read(bs_t *s, int n)
{
    if (n <= 0 || n > 32) return 0;
    u64 value = 0;
    while (n > 0) {
        if (bs_eof(s)) {
            // Bits missing past the end are filled with zeros below the bits already read: asking
            // for 8 with only 3 left gives those 3 bits followed by five zeros.
            value <<= n;
            break;
        }
        // Take as many bits of the current byte as are wanted.
        int take = n < s->i_left ? n : s->i_left;
        u32 mask = (1u << take) - 1u;
        value = (value << take) | ((*s->p >> (s->i_left - take)) & mask);
        s->i_left -= take;
        n -= take;
        if (s->i_left == 0) {
            s->p++;
            s->i_left = 8;
        }
    }
    return (u32)value;
}

s64 bs_read_ue(bs_t *s)
{
    int zeros = 0;
    for (;;) {
        if (bs_eof(s)) return -1;
        if (bs_read1(s)) break;
        if (++zeros > ZK_EXPGOLOMB_MAX_ZEROS) return -1;
    }
    if (zeros == 0) return 0;
    // The suffix must be there in full.
    long left = (long)(s->p_end - s->p) * 8 - (8 - s->i_left);
    if (left < zeros) return -1;
    // A prefix 001 with the suffix 01 gives (1 << 2) - 1 + 1 = 4.
    return (s64)((1ull << zeros) - 1 + bs_read(s, zeros));
}

int expGolobmTest()
{
    // 1 010 011 00100 00101 00110 00111 0001000 0001001 0001010: codes 0 to 9.
    static const u8 sample[6] = {0xA6, 0x42, 0x98, 0xE2, 0x04, 0x8A};
    ZK_H264RBSP rbsp;
    zk_rbspInit(&rbsp, CcBytes(sample, sizeof sample), 48);
    int decoded = 0;
    for (;;) {
        s64 code = zk_getExpGolobm(&rbsp);
        // Stops at the first negative result: -2 at the 48-bit limit, or -1 for a code that cannot
        // be read.
        if (code < 0) break;
        printf("ExpoColumb codeNum = %d\n", (int)code);
        ++decoded;
    }
    return decoded;
}
