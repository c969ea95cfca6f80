#!/usr/bin/python3
"""What every chassis peer (back board, other slots) shares: the IPComm server
that records every frame and answers by policy, and the client commands that
push frames to the card.

Server state lives in a directory (the peer's "dir"):
  frames.log     one JSON object per received frame, appended and flushed:
                 the frame decoded by chassis_proto.parse_ipcomm, plus "t"
                 (time), "peer" (sender address) and "action" (the answer)
  policies.json  optional list of answer rules, re-read whenever it changes
                 (a changed file starts the rules afresh):
                 {"cmd": code or null for any, "skip": n, "count": n,
                  "action": kind, "delay_ms": n}
                 kinds: ack (the default), data_error, bad_crc (an accepting
                 reply with a wrong CRC), close (no reply), delay (ack after
                 delay_ms), silent (no reply; the connection is held until
                 the card closes it)
  ready          written once the server listens

A frame that does not pass the checks is answered with a data error.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

import chassis_proto as proto


class Rules:
    """Fault or answer rules from a JSON file, matched in order; a rule
    applies to the requests it matches after `skip` of them, `count` times
    (all of them when count is absent). A rule with "sequence": [kinds]
    gives its n-th matching request the n-th kind, and no more after the
    list ends."""

    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.rules = []
        self.seen = []
        self.lock = threading.Lock()

    def _reload(self):
        try:
            st = os.stat(self.path)
        except OSError:
            if self.mtime is not None:
                self.mtime, self.rules, self.seen = None, [], []
            return
        if st.st_mtime_ns == self.mtime:
            return
        try:
            with open(self.path) as f:
                rules = json.load(f)
        except (OSError, ValueError):
            return
        self.mtime = st.st_mtime_ns
        self.rules = rules if isinstance(rules, list) else []
        self.seen = [0] * len(self.rules)

    def match(self, cmd):
        with self.lock:
            self._reload()
            for i, rule in enumerate(self.rules):
                if rule.get('cmd') is not None and rule['cmd'] != cmd:
                    continue
                n = self.seen[i]
                self.seen[i] += 1
                sequence = rule.get('sequence')
                if sequence is not None:
                    if n < len(sequence):
                        return dict(rule, action=sequence[n], fault=sequence[n])
                    continue
                skip = rule.get('skip', 0)
                count = rule.get('count')
                if n < skip or (count is not None and n >= skip + count):
                    continue
                return rule
            return None


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, record):
        line = json.dumps(record, sort_keys=True) + '\n'
        with self.lock:
            with open(self.path, 'a') as f:
                f.write(line)
                f.flush()


class IPCommServer:
    def __init__(self, directory, slot, bind='0.0.0.0', handler=None):
        self.dir = directory
        self.slot = slot
        self.bind = bind
        self.policies = Rules(os.path.join(directory, 'policies.json'))
        self.log = Log(os.path.join(directory, 'frames.log'))
        self.handler = handler
        self.sock = None

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((self.bind, proto.IPCOMM_PORT))
        self.sock.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, addr = self.sock.accept()
            except OSError:
                time.sleep(0.05)
                continue
            threading.Thread(target=self._serve, args=(conn, addr[0]), daemon=True).start()

    def _reply(self, conn, cmd, bad_crc=False):
        try:
            conn.sendall(proto.build_ipcomm(self.slot, cmd, b'', 0, 1, bad_crc=bad_crc))
        except OSError:
            pass

    def _serve(self, conn, peer):
        with conn:
            wire, _closed = proto.recv_frame(conn, 5.0)
            # Bytes already behind the frame make it mis-sized.
            conn.setblocking(False)
            try:
                extra = conn.recv(4096)
                wire += extra
            except (BlockingIOError, OSError):
                pass
            conn.setblocking(True)
            frame = proto.parse_ipcomm(wire)
            frame['t'] = time.time()
            frame['peer'] = peer
            rule = self.policies.match(frame.get('cmd')) if frame['ok'] else None
            action = 'data_error' if not frame['ok'] else (rule or {}).get('action', 'ack')
            frame['action'] = action
            self.log.write(frame)
            if frame['ok'] and self.handler is not None:
                self.handler(frame)
            if action == 'ack':
                self._reply(conn, proto.IPCOMM_SUCCESS)
            elif action == 'data_error':
                self._reply(conn, proto.IPCOMM_DATA_ERROR)
            elif action == 'bad_crc':
                self._reply(conn, proto.IPCOMM_SUCCESS, bad_crc=True)
            elif action == 'delay':
                time.sleep(rule.get('delay_ms', 0) / 1000.0)
                self._reply(conn, proto.IPCOMM_SUCCESS)
            elif action == 'silent':
                conn.settimeout(60)
                try:
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass
            # close: nothing


# ---- client commands ----

def _hex(text):
    return bytes.fromhex(text) if text else b''


def _record_fields(pairs):
    fields = {}
    for pair in pairs or []:
        name, _, value = pair.partition('=')
        kind = proto.RECORD_FIELDS[name][1]
        if kind in ('u8', 'u16', 'u32'):
            fields[name] = int(proto.ip_value(value)) if '.' in value else int(value, 0)
        else:
            fields[name] = value
    return fields


_default_slot = [0]


def default_slot_of(args):
    return getattr(args, 'slot', None) if getattr(args, 'slot', None) is not None else _default_slot[0]


def add_client_commands(sub, default_slot):
    _default_slot[0] = default_slot
    s = sub.add_parser('send', help='one frame, printed reply')
    s.add_argument('--to', required=True)
    s.add_argument('--slot', type=int, default=default_slot)
    s.add_argument('--cmd', type=int, default=0)
    s.add_argument('--hex', default='')
    s.add_argument('--cur', type=int, default=0)
    s.add_argument('--total', type=int, default=1)
    s.add_argument('--length', type=int)
    s.add_argument('--crc-over-padding', action='store_true')
    s.add_argument('--bad-crc', action='store_true')
    s.add_argument('--raw', help='send these bytes as they are')
    s.add_argument('--half-close', action='store_true')
    s.add_argument('--split-at', type=int)
    s.add_argument('--split-ms', type=int, default=0)
    s.add_argument('--timeout', type=float, default=5.0)

    m = sub.add_parser('message', help='a payload in packets of 1400 bytes')
    m.add_argument('--to', required=True)
    m.add_argument('--slot', type=int, default=default_slot)
    m.add_argument('--cmd', type=int, required=True)
    m.add_argument('--hex', default='')
    m.add_argument('--timeout', type=float, default=5.0)

    b = sub.add_parser('batch', help='several frames in turn, each on its own connection')
    b.add_argument('--to', required=True)
    b.add_argument('--json', required=True,
                   help='a list of {"slot", "cmd", "hex", "cur", "total", "length", "fault", "raw"}')
    b.add_argument('--timeout', type=float, default=5.0)

    r = sub.add_parser('record', help='push a resource record (257)')
    r.add_argument('--to', required=True)
    r.add_argument('--slot', type=int, default=default_slot, help='sender slot of the frame')
    r.add_argument('--set', action='append', help='field=value (numbers, dotted addresses, hex, text)')
    r.add_argument('--timeout', type=float, default=5.0)


def run_client_command(args):
    if args.command == 'send':
        if args.raw:
            wire = bytes.fromhex(args.raw)
        else:
            wire = proto.build_ipcomm(args.slot, args.cmd, _hex(args.hex), args.cur, args.total, args.length,
                                      args.crc_over_padding, args.bad_crc)
        out = proto.exchange(args.to, wire, args.timeout, args.half_close, args.split_at, args.split_ms)
    elif args.command == 'batch':
        out = []
        for item in json.loads(args.json):
            if 'raw' in item:
                wire = bytes.fromhex(item['raw'])
            else:
                fault = item.get('fault', '')
                wire = proto.build_ipcomm(item.get('slot', default_slot_of(args)), item.get('cmd', 0),
                                          _hex(item.get('hex', '')), item.get('cur', 0), item.get('total', 1),
                                          item.get('length'), fault == 'crc_over_padding', fault == 'bad_crc')
            out.append(proto.exchange(args.to, wire, args.timeout))
    elif args.command == 'message':
        out = proto.send_message(args.to, args.slot, args.cmd, _hex(args.hex), args.timeout)
    elif args.command == 'record':
        fields = {'u8SlotID': args.slot}
        fields.update(_record_fields(args.set))
        raw = proto.encode_record(fields)
        out = proto.exchange(args.to, proto.build_ipcomm(args.slot, proto.CMD['RESOUR'], raw), args.timeout)
    else:
        return None
    print(json.dumps(out, sort_keys=True))
    sys.stdout.flush()
    return 0


def make_parser(description, default_slot):
    parser = argparse.ArgumentParser(description=description)
    sub = parser.add_subparsers(dest='command', required=True)
    add_client_commands(sub, default_slot)
    return parser, sub


def wait_forever():
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
