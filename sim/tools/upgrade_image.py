#!/usr/bin/python3
"""Builds firmware upgrade images of the card for tests: a 256-byte header
followed by the payload, a tar archive.

  upgrade_image.py build --out FILE (--payload-dir DIR | --payload FILE)
        [--board 55|56] [--machine 26] [--version TEXT] [--sync N]
        [--data-length N] [--crc N] [--cut N]
      Packs DIR's entries (at the archive's top level) or takes FILE's bytes
      as the payload, writes the image and prints {"length", "crc",
      "payload_length"} as JSON. --data-length and --crc replace the true
      values in the header; --cut drops that many bytes from the end of the
      image.
  upgrade_image.py crc FILE
      The payload CRC of FILE's bytes, in hexadecimal.

Header (little-endian u32 unless noted): 0 SyncFlag 0x99999999, 4
HeaderVersion, 8 HeaderLength, 12 BoardType (55 HDMI card, 56 SDI card), 16
DataMaxSize, 20 DataTimestamp, 24 DataLength, 28 PlatformType, 32 DataCRC32,
36 ucFirmwareVersion (20 bytes of text), 56 FirmwareLength, 60
ucSoftwareVersion (20 bytes, "V<big>.<mid>.<min>.<tag>"), 80 SoftwareLength,
84 ucHardwareVersion, 88 MachineType (26), 92 u32SWFunction, 96 u32OrgSize,
100 and 101 two u8 flags, 102 two reserved bytes, 104 and 124 two 20-byte
texts, 144 u32OrgFirmSize, 148 26 reserved u32, 252 HeaderCRC32.

The payload CRC is CRC-32 with polynomial 0x04C11DB7, most significant bit
first, initial value 0xFFFFFFFF, no reflection and no final inversion.
Needs Debian's python3-crcmod (/usr/bin/python3).
"""
import argparse
import io
import json
import os
import struct
import sys
import tarfile

import crcmod

HEADER_LEN = 256
SYNC = 0x99999999
payload_crc = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)


def text_field(text, size=20):
    raw = text.encode('latin-1')[:size]
    return raw + b'\0' * (size - len(raw))


def header(board, machine, version, sync, data_length, crc):
    h = struct.pack('<9I', sync, 1, HEADER_LEN, board, data_length, 0, data_length, 0, crc)
    h += text_field('FW')
    h += struct.pack('<I', 0)
    h += text_field(version)
    h += struct.pack('<5I', 0, 0, machine, 0, data_length)
    h += struct.pack('<BB2s', 0, 0, b'\0\0')
    h += text_field('') + text_field('')
    h += struct.pack('<I', 0)
    h += b'\0' * (26 * 4)
    h += struct.pack('<I', 0)
    assert len(h) == HEADER_LEN
    return h


def tar_of(directory):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode='w', format=tarfile.GNU_FORMAT) as tar:
        for name in sorted(os.listdir(directory)):
            tar.add(os.path.join(directory, name), arcname=name)
    return out.getvalue()


def build(args):
    if args.payload_dir:
        payload = tar_of(args.payload_dir)
    else:
        with open(args.payload, 'rb') as f:
            payload = f.read()
    crc = payload_crc(payload)
    length = len(payload) if args.data_length is None else args.data_length
    image = header(args.board, args.machine, args.version, args.sync, length,
                   crc if args.crc is None else args.crc) + payload
    if args.cut:
        image = image[:-args.cut]
    with open(args.out, 'wb') as f:
        f.write(image)
    print(json.dumps({'length': len(image), 'crc': crc, 'payload_length': len(payload)}, sort_keys=True))
    return 0


def main():
    parser = argparse.ArgumentParser(description='Upgrade images of the card')
    sub = parser.add_subparsers(dest='command', required=True)
    b = sub.add_parser('build')
    b.add_argument('--out', required=True)
    src = b.add_mutually_exclusive_group(required=True)
    src.add_argument('--payload-dir')
    src.add_argument('--payload')
    b.add_argument('--board', type=int, default=56)
    b.add_argument('--machine', type=int, default=26)
    b.add_argument('--version', default='V1.6.0.test')
    b.add_argument('--sync', type=lambda v: int(v, 0), default=SYNC)
    b.add_argument('--data-length', type=int)
    b.add_argument('--crc', type=lambda v: int(v, 0))
    b.add_argument('--cut', type=int, default=0)
    c = sub.add_parser('crc')
    c.add_argument('file')
    args = parser.parse_args()
    if args.command == 'build':
        return build(args)
    with open(args.file, 'rb') as f:
        print('%08x' % payload_crc(f.read()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
