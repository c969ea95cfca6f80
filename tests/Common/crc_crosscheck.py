#!/usr/bin/python3
"""CRC-32/MPEG-2 of test records, computed by Debian's python3-crcmod.

Input file: records of <start u32 LE> <length u32 LE> <bytes>. Output: one
line per record, the CRC in 8 hex digits, computed over the bytes starting
from the register value `start` (no mapping of 0: that is the card's
convention, which the test applies on its side).
"""
import struct
import sys

import crcmod.predefined


def main():
    crc32_mpeg = crcmod.predefined.mkCrcFun('crc-32-mpeg')
    # The predefined function has no final XOR, so its second argument is the
    # register itself: check that before trusting it.
    assert crc32_mpeg(b'123456789') == 0x0376E6E7
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    pos = 0
    out = []
    while pos < len(data):
        start, length = struct.unpack_from('<II', data, pos)
        pos += 8
        out.append('%08x' % crc32_mpeg(data[pos:pos + length], start))
        pos += length
    sys.stdout.write('\n'.join(out) + ('\n' if out else ''))


if __name__ == '__main__':
    main()
