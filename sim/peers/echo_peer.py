#!/usr/bin/python3
"""A host that answers ICMP echo requests by rule, for the card's ping
probes. Run it inside a network namespace whose kernel does not answer
echoes itself (sysctl net.ipv4.icmp_echo_ignore_all=1 there).

  echo_peer.py serve --dir DIR [--every N]
      Answers the 1st, (N+1)th, (2N+1)th ... echo request (every request
      with N = 1, none with N = 0). Logs one JSON object per request to
      DIR/echo.log ({"from", "id", "seq", "answered"}) and writes
      DIR/echo.ready once it listens.
"""
import argparse
import json
import os
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def serve(args):
    os.makedirs(args.dir, exist_ok=True)
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    with open(os.path.join(args.dir, 'echo.ready'), 'w') as f:
        f.write('%d\n' % os.getpid())
    seen = 0
    while True:
        packet, (sender, _) = sock.recvfrom(4096)
        header_len = (packet[0] & 0x0F) * 4
        icmp = packet[header_len:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        ident, seq = struct.unpack('!HH', icmp[4:8])
        answer = args.every > 0 and seen % args.every == 0
        seen += 1
        # Logged before the answer goes out, so a test that reads the log
        # once the card has its answer finds the request there.
        with open(os.path.join(args.dir, 'echo.log'), 'a') as f:
            f.write(json.dumps({'from': sender, 'id': ident, 'seq': seq, 'answered': answer}) + '\n')
        if answer:
            reply = bytearray(icmp)
            reply[0] = 0
            reply[2:4] = b'\0\0'
            reply[2:4] = struct.pack('!H', checksum(bytes(reply)))
            sock.sendto(bytes(reply), (sender, 0))


def main():
    parser = argparse.ArgumentParser(description='ICMP echo by rule')
    sub = parser.add_subparsers(dest='command', required=True)
    s = sub.add_parser('serve')
    s.add_argument('--dir', required=True)
    s.add_argument('--every', type=int, default=1)
    args = parser.parse_args()
    return serve(args)


if __name__ == '__main__':
    sys.exit(main())
