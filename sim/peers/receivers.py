#!/usr/bin/python3
"""The input receivers of a simulated card, laid out and driven from outside.

Usage:
  receivers.py --root ROOT layout --board 1|0
  receivers.py --root ROOT hdmi --port 0|1 --format FMT [--dvi] [--hdcp]
               [--no-cable] [--no-audio] [--rate 48|44.1|32]
  receivers.py --root ROOT sdi --port 0|1 --format FMT
  receivers.py --root ROOT cvbs --port 0|1 --standard ntsc|pal|none

FMT: 1080i60 1080i50 720p60 720p50 480i 576i 1080p60 1080p50 1080p24
1080p25 1080p30 480p 576p none.

HDMI card (board 1): each channel's ADV7842 is a set of register maps on the
simulated I2C bus of its port, $ROOT/sim/i2c-<port>/0x<7-bit>.regs (256
bytes each), held in reset by GPIO 44 or 45 ("0x<7-bit>.reset"). What the
receiver reports sits in its registers: the timing measurement in CP
0xB1-0xB4, the cable in IO 0x6F bit 1, HDMI mode and HDCP in HDMI 0x05 bits
7 and 6, audio presence in HDMI 0x18 bit 0, the sampling-frequency code in
HDMI 0x39, the EDID enable status in KSV 0x7D.

SDI/composite card (board 0): the composite decoders are
$ROOT/sim/adv7180/<chip>.regs (status register 0x10: bit 0 lock, bits 6..4
the standard); the SDI receivers' registers are kept by each encoder-module
simulator in $ROOT/sim/oxbin/ch<N>/gs2971.regs ("0xADDR 0xVALUE" lines).
"""
import argparse
import os
import sys

import gs2971_regs

# Map addresses (8-bit form) the card gives the ADV7842's register maps.
IO, SDP, SDPIO, AVLINK, CEC, INFOFRAME = 0x40, 0x90, 0x94, 0x84, 0x80, 0x7C
AFE, KSV, EDID, HDMI, CP, VDP = 0x4C, 0x64, 0x6C, 0x68, 0x44, 0x48
MAPS = (IO, SDP, SDPIO, AVLINK, CEC, INFOFRAME, AFE, KSV, EDID, HDMI, CP, VDP)
RESET_PIN = {0: 44, 1: 45}

# What the receiver measures for each format: block length (crystal clocks
# in 8 lines), lines in vertical sync, lines per field.
TIMINGS = {
    '1080i60': (0x1A84, 5, 562), '1080i50': (0x1FC9, 5, 562),
    '720p60': (0x13E3, 5, 750), '720p50': (0x17D4, 5, 750),
    '480i': (0x1BB0, 3, 262), '576i': (0x1BE0, 3, 312),
    '1080p60': (0x0D42, 5, 1125), '1080p50': (0x0FE0, 5, 1125),
    '1080p24': (0x1A14, 5, 1125), '1080p25': (0x1FC9, 5, 1125),
    '1080p30': (0x1A84, 5, 1125), '480p': (0x0DD8, 6, 525),
    '576p': (0x0DE0, 5, 625),
}

# SDI: standard code of DATA_FORMAT_DS1 (bits 13..8) and rate (0x022 bits
# 15..14, 2 = 3G).
SDI_STANDARDS = {
    '1080i60': (0x0A, 1), '1080i50': (0x0C, 1), '720p60': (0x20, 1),
    '720p50': (0x24, 1), '480i': (0x16, 0), '576i': (0x18, 0),
    '1080p60': (0x2B, 2), '1080p50': (0x2D, 2), '1080p24': (0x10, 1),
    '1080p25': (0x0D, 1), '1080p30': (0x0B, 1),
}

AUDIO_CODES = {'48': 2, '44.1': 0, '32': 3}
CVBS_STANDARDS = {'ntsc': 0, 'pal': 4}


def map_path(root, port, address, suffix='regs'):
    return os.path.join(root, 'sim', 'i2c-%d' % port, '0x%02x.%s' % (address >> 1, suffix))


def set_reg(path, reg, value):
    with open(path, 'r+b') as f:
        f.seek(reg)
        f.write(bytes([value & 0xFF]))


def get_reg(path, reg):
    with open(path, 'rb') as f:
        f.seek(reg)
        b = f.read(1)
    return b[0] if b else 0


def create(path, size=256):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(bytes(size))


def layout(root, board):
    if board == 1:
        for port in (0, 1):
            for address in MAPS:
                create(map_path(root, port, address))
                with open(map_path(root, port, address, 'reset'), 'w') as f:
                    f.write('%d\n' % RESET_PIN[port])
            set_reg(map_path(root, port, KSV), 0x7D, 0x0C)
            hdmi(root, port, '1080p60', dvi=False, hdcp=False, cable=True, audio=True, rate='48')
    elif board == 0:
        for chip in (0, 1):
            create(os.path.join(root, 'sim', 'adv7180', '%d.regs' % chip))
            cvbs(root, chip, 'ntsc')
            sdi(root, chip, '1080i50')


def set_bit(path, reg, bit, on):
    value = get_reg(path, reg)
    set_reg(path, reg, (value | bit) if on else (value & ~bit))


def hdmi(root, port, fmt, dvi, hdcp, cable, audio, rate):
    cp = map_path(root, port, CP)
    timing = TIMINGS.get(fmt) if cable else None
    if timing:
        bl, lcvs, lcf = timing
        set_reg(cp, 0xB1, 0x80 | (bl >> 8) & 0x3F)
        set_reg(cp, 0xB2, bl)
        set_reg(cp, 0xB3, (lcvs & 0x1F) << 3 | (lcf >> 8) & 0x07)
        set_reg(cp, 0xB4, lcf)
    else:
        for reg in (0xB1, 0xB2, 0xB3, 0xB4):
            set_reg(cp, reg, 0)
    hd = map_path(root, port, HDMI)
    set_bit(map_path(root, port, IO), 0x6F, 0x02, cable)
    set_bit(hd, 0x05, 0x80, cable and not dvi)
    set_bit(hd, 0x05, 0x40, cable and hdcp)
    set_bit(hd, 0x18, 0x01, cable and audio)
    set_reg(hd, 0x39, (get_reg(hd, 0x39) & 0xF0) | AUDIO_CODES[rate])


def sdi(root, port, fmt):
    path = os.path.join(root, 'sim', 'oxbin', 'ch%d' % port, 'gs2971.regs')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # The module simulator rewrites the file when the card writes a
    # register; the lock keeps either from writing over the other's change.
    with gs2971_regs.locked(path):
        regs = gs2971_regs.read(path) if os.path.exists(path) else {}
        code = SDI_STANDARDS.get(fmt)
        regs[0x006] = (code[0] << 8) if code else 0x1DFF
        regs[0x022] = (code[1] << 14) if code else 0
        gs2971_regs.write(path, regs)


def cvbs(root, chip, standard):
    path = os.path.join(root, 'sim', 'adv7180', '%d.regs' % chip)
    status = 0 if standard == 'none' else (CVBS_STANDARDS[standard] << 4 | 0x01)
    set_reg(path, 0x10, status)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.environ.get('ZK_ROOT'))
    sub = ap.add_subparsers(dest='cmd', required=True)
    p = sub.add_parser('layout')
    p.add_argument('--board', type=int, choices=(0, 1), required=True)
    p = sub.add_parser('hdmi')
    p.add_argument('--port', type=int, choices=(0, 1), required=True)
    p.add_argument('--format', choices=sorted(TIMINGS) + ['none'], required=True)
    p.add_argument('--dvi', action='store_true')
    p.add_argument('--hdcp', action='store_true')
    p.add_argument('--no-cable', action='store_true')
    p.add_argument('--no-audio', action='store_true')
    p.add_argument('--rate', choices=sorted(AUDIO_CODES), default='48')
    p = sub.add_parser('sdi')
    p.add_argument('--port', type=int, choices=(0, 1), required=True)
    p.add_argument('--format', choices=sorted(SDI_STANDARDS) + ['none'], required=True)
    p = sub.add_parser('cvbs')
    p.add_argument('--port', type=int, choices=(0, 1), required=True)
    p.add_argument('--standard', choices=sorted(CVBS_STANDARDS) + ['none'], required=True)
    args = ap.parse_args()
    if not args.root:
        sys.exit('receivers.py: no root (--root or ZK_ROOT)')
    if args.cmd == 'layout':
        layout(args.root, args.board)
    elif args.cmd == 'hdmi':
        hdmi(args.root, args.port, args.format, args.dvi, args.hdcp, not args.no_cable, not args.no_audio,
             args.rate)
    elif args.cmd == 'sdi':
        sdi(args.root, args.port, args.format)
    else:
        cvbs(args.root, args.port, args.standard)


if __name__ == '__main__':
    main()
