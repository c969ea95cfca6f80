#!/usr/bin/python3
"""The emergency-alert source board: control messages by UDP multicast.

Run it inside the source's own network namespace. Every message is 44
bytes, multi-byte fields little-endian:

   0 u32 header 0x74747474     4 u32 command (0 start, 1 stop, 2 heartbeat)
   8 u16 index                10 u16 reserved
  12 u32 video type (0 H.264, 1 MPEG-2, 2 H.265)
  16 u32 audio type (0 off, 1 AC-3, 2 MPEG-1 L2, 3 MPEG-2 AAC, 4 MPEG-4 AAC,
                     5 MPEG-2 HE-AAC v2, 6 MPEG-4 HE-AAC v2)
  20 u32 PCR PID   24 u32 video PID   28 u32 audio PID
  32 u32 video rate (the receiver's DDR read rate)
  36 u16 event id  38 two bytes of padding
  40 u32 CRC-32 (MPEG-2 CRC over bytes 0..39, little-endian like the rest)

  eas_source.py send start|stop|heartbeat|short|garbage [options]
      One kind of datagram, --count times, --interval seconds apart.
      "short" is a start cut to --length bytes (default 43); "garbage" is
      --length bytes of another header.
  eas_source.py run [options]
      An alert as the board sends it: a start, then heartbeats every
      --interval seconds; after --heartbeats heartbeats (-1: for ever)
      it falls silent (--no-stop) or sends a stop.
      Writes one line per datagram to --log when given.

Common options: --group 227.10.50.60 --port 1235 --ttl 8 --ifaddr ADDRESS
(the interface to send from), --pcr, --video, --audio PIDs, --video-type,
--audio-type, --rate, --index, --event.
"""
import argparse
import socket
import struct
import sys
import time

import crcmod.predefined

HEADER = 0x74747474
START, STOP, HEARTBEAT = 0, 1, 2
MESSAGE_BYTES = 44

_crc32 = crcmod.predefined.mkCrcFun('crc-32-mpeg')


def message(command, args):
    body = struct.pack('<IIHHIIIIIIHH', HEADER, command, args.index & 0xFFFF, 0, args.video_type, args.audio_type,
                       args.pcr, args.video, args.audio, args.rate, args.event & 0xFFFF, 0)
    return body + struct.pack('<I', _crc32(body))


def datagram(kind, args):
    if kind == 'start':
        return message(START, args)
    if kind == 'stop':
        return message(STOP, args)
    if kind == 'heartbeat':
        return message(HEARTBEAT, args)
    if kind == 'short':
        return message(START, args)[:args.length if args.length is not None else MESSAGE_BYTES - 1]
    if kind == 'garbage':
        n = args.length if args.length is not None else MESSAGE_BYTES
        return (b'\x47\x47\x47\x47' + bytes(range(256)) * 4)[:n]
    raise ValueError(kind)


class Sender:
    def __init__(self, args):
        self.args = args
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, args.ttl)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        if args.ifaddr:
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.ifaddr))
        self.log = open(args.log, 'a', buffering=1) if args.log else None

    def send(self, kind):
        data = datagram(kind, self.args)
        self.sock.sendto(data, (self.args.group, self.args.port))
        if self.log:
            self.log.write('%s %d\n' % (kind, len(data)))


def main():
    p = argparse.ArgumentParser(description='The emergency-alert source board')
    p.add_argument('mode', choices=['send', 'run'])
    p.add_argument('kind', nargs='?', default='start',
                   choices=['start', 'stop', 'heartbeat', 'short', 'garbage'])
    p.add_argument('--group', default='227.10.50.60')
    p.add_argument('--port', type=int, default=1235)
    p.add_argument('--ttl', type=int, default=8)
    p.add_argument('--ifaddr')
    p.add_argument('--pcr', type=lambda v: int(v, 0), default=0x31)
    p.add_argument('--video', type=lambda v: int(v, 0), default=0x31)
    p.add_argument('--audio', type=lambda v: int(v, 0), default=0x34)
    p.add_argument('--video-type', type=int, default=0)
    p.add_argument('--audio-type', type=int, default=3)
    p.add_argument('--rate', type=int, default=2000000)
    p.add_argument('--index', type=int, default=1)
    p.add_argument('--event', type=int, default=7)
    p.add_argument('--length', type=int)
    p.add_argument('--count', type=int, default=1)
    p.add_argument('--interval', type=float, default=1.0)
    p.add_argument('--heartbeats', type=int, default=-1)
    p.add_argument('--no-stop', action='store_true', help='fall silent instead of sending a stop')
    p.add_argument('--log')
    args = p.parse_args()
    sender = Sender(args)
    if args.mode == 'send':
        for i in range(args.count):
            if i:
                time.sleep(args.interval)
            sender.send(args.kind)
        return 0
    sender.send('start')
    sent = 0
    while args.heartbeats < 0 or sent < args.heartbeats:
        time.sleep(args.interval)
        sender.send('heartbeat')
        sent += 1
    if not args.no_stop:
        sender.send('stop')
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
