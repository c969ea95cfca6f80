#!/usr/bin/python3
"""Module frames built independently of the card's code, CRC by crcmod.

Input (argv[1]): one request per line:
  cmd ID ORDER ADDR VALUE      a 20-byte command frame
  file ORDER HEXDATA           a 144-byte file frame (1..128 data bytes)
Output: one line per request, the frame in lower-case hex.
"""
import struct
import sys

import crcmod.predefined

crc32 = crcmod.predefined.mkCrcFun('crc-32-mpeg')
assert crc32(b'123456789') == 0x0376E6E7


def command(cmd, order, addr, value):
    head = struct.pack('<BBBBII', 0x47, cmd, order, 16, addr, value)
    return head + struct.pack('<I', crc32(head)) + b'\x00\x00\x00\xff'


def file_part(order, data):
    assert 1 <= len(data) <= 128
    head = struct.pack('<BBBBI', 0x47, 7, order, 140, len(data)) + data.ljust(128, b'\x00')
    return head + struct.pack('<I', crc32(head)) + b'\x00\x00\x00\xff'


def main():
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] == 'cmd':
                out.append(command(*(int(x, 0) for x in p[1:5])).hex())
            elif p[0] == 'file':
                out.append(file_part(int(p[1], 0), bytes.fromhex(p[2])).hex())
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
