#!/usr/bin/python3
"""The chassis back board (slot 16), as the card meets it.

  backboard.py serve --root ZK_ROOT [--dir DIR] [--no-uart] [--no-tcp] [--services]
      The serial side: a pseudo-terminal whose slave end is linked at
      $ZK_ROOT/dev/ttyPS1 (the card's chassis UART), answering UartComm
      requests. The IP side: an IPComm server on port 8000 (run it inside
      the back board's network namespace) that records every frame and
      answers by policy (see chassis_peer.py). --services adds the FTP and
      iperf3 servers of backboard_services.py.
  backboard.py send|message|record ...     push frames to the card (chassis_peer.py)
  backboard.py plug --to CARD --bitmap N   occupied-slot bitmap (513)
  backboard.py ip --to CARD --bb A --own A --mask A --gw A --dns A   address change (514)
  backboard.py clock --to CARD --seconds N    clock (3849)
  backboard.py reboot --to CARD               reboot request (3842)
  backboard.py bbrecord --to CARD [--standard N] [--vlan N] [--ssh-off]
                [--language N] [--ip A]   the back board's own record (257)

State in DIR (default $ZK_ROOT/sim/backboard):
  config.json   optional, re-read whenever it changes:
                {"time": seconds since 1970 (default: now),
                 "slotmap": 17 numbers (default 0..16), "trv900": 0 or 1,
                 "bb_ip", "own_ip", "netmask", "gateway", "dns": dotted
                 addresses (defaults 198.51.100.2, .10, 255.255.255.0,
                 198.51.100.1, 198.51.100.1), "uart": false for silence}
  uart_faults.json  optional list of rules for the serial replies, re-read
                whenever it changes: {"cmd": request code or null, "skip": n,
                "count": n, "fault": kind, ...}; kinds:
                  silence        no reply
                  wrong_slot     the reply names slot ("slot", default card+1)
                  wrong_code     the reply carries code "code"
                  bad_crc, bad_header
                  oversize       a reply with "data_len" data bytes (default 130)
                  length_0x0100  length field 0x0100 and no data
                  short          the reply cut by "cut" bytes (default 3)
                  split          the reply in two writes "split_ms" apart
                  delay          the reply after "delay_ms"
  uart.log      one JSON object per request received: slot, code, len,
                data, crc_ok, t, and the fault applied
  frames.log, policies.json   the IP side (chassis_peer.py)
  ready         written once both sides are up
"""
import json
import os
import select
import struct
import sys
import threading
import time
import tty

import chassis_proto as proto
import chassis_peer as peer

SLOT_BB = 16
REPLY_OF = {2: 3, 4: 5, 6: 7, 8: 9, 10: 11, 12: 13, 14: 15}
DEFAULTS = {
    'bb_ip': '198.51.100.2', 'own_ip': '198.51.100.10', 'netmask': '255.255.255.0',
    'gateway': '198.51.100.1', 'dns': '198.51.100.1',
}


class Config:
    def __init__(self, path):
        self.path = path
        self.mtime = None
        self.values = {}

    def get(self):
        try:
            st = os.stat(self.path)
            if st.st_mtime_ns != self.mtime:
                with open(self.path) as f:
                    self.values = json.load(f)
                self.mtime = st.st_mtime_ns
        except (OSError, ValueError):
            pass
        return self.values


class SerialSide:
    def __init__(self, root, directory):
        self.dir = directory
        self.config = Config(os.path.join(directory, 'config.json'))
        self.faults = peer.Rules(os.path.join(directory, 'uart_faults.json'))
        self.log = peer.Log(os.path.join(directory, 'uart.log'))
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        link = os.path.join(root, 'dev', 'ttyPS1')
        os.makedirs(os.path.dirname(link), exist_ok=True)
        try:
            os.unlink(link)
        except OSError:
            pass
        os.symlink(os.ttyname(self.slave), link)
        self.buffer = b''

    def reply_data(self, code, slot):
        c = self.config.get()
        if code == 6:
            return struct.pack('<I', int(c.get('time', time.time())) & 0xFFFFFFFF)
        if code == 10:
            return bytes(c.get('slotmap', list(range(17))))
        if code == 14:
            return bytes([int(c.get('trv900', 0))])
        if code == 2:
            def addr(key):
                return proto.ip_value(c.get(key, DEFAULTS[key]))
            return struct.pack('<5I', addr('bb_ip'), addr('own_ip'), addr('netmask'), addr('gateway'),
                               addr('dns'))
        return b''

    def answer(self, request):
        code = request['code']
        slot = request['slot']
        rule = self.faults.match(code) or {}
        fault = rule.get('fault')
        request['fault'] = fault
        request['t'] = time.time()
        self.log.write(request)
        if self.config.get().get('uart', True) is False or fault == 'silence' or code not in REPLY_OF:
            return
        reply_code = REPLY_OF[code]
        data = self.reply_data(code, slot)
        kwargs = {}
        if fault == 'wrong_slot':
            slot = rule.get('slot', (slot + 1) & 0xFF)
        elif fault == 'wrong_code':
            reply_code = rule.get('code', reply_code)
        elif fault == 'bad_crc':
            kwargs['bad_crc'] = True
        elif fault == 'bad_header':
            kwargs['header'] = b'GGGH'
        elif fault == 'oversize':
            data = bytes(rule.get('data_len', 130))
        elif fault == 'length_0x0100':
            data = b''
            kwargs['length'] = 0x0100
        wire = proto.build_uart(slot, reply_code, data, **kwargs)
        if fault == 'short':
            wire = wire[:-rule.get('cut', 3)]
        if fault == 'delay':
            time.sleep(rule.get('delay_ms', 0) / 1000.0)
        if fault == 'split':
            half = len(wire) // 2
            os.write(self.master, wire[:half])
            time.sleep(rule.get('split_ms', 20) / 1000.0)
            os.write(self.master, wire[half:])
        else:
            os.write(self.master, wire)

    def run(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 1.0)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            self.buffer += chunk
            while True:
                frame, self.buffer = proto.take_uart_frame(self.buffer)
                if frame is None:
                    break
                self.answer(frame)


def push_commands(sub):
    p = sub.add_parser('plug')
    p.add_argument('--to', required=True)
    p.add_argument('--bitmap', required=True)
    i = sub.add_parser('ip')
    i.add_argument('--to', required=True)
    i.add_argument('--slot', type=int, default=SLOT_BB)
    for name in ('bb', 'own', 'mask', 'gw', 'dns'):
        i.add_argument('--' + name, required=True)
    c = sub.add_parser('clock')
    c.add_argument('--to', required=True)
    c.add_argument('--seconds', type=int, required=True)
    r = sub.add_parser('reboot')
    r.add_argument('--to', required=True)
    b = sub.add_parser('bbrecord')
    b.add_argument('--to', required=True)
    b.add_argument('--standard', type=int, default=0)
    b.add_argument('--vlan', type=int, default=0)
    b.add_argument('--ssh-off', action='store_true')
    b.add_argument('--language', type=int, default=1)
    b.add_argument('--ip', default=DEFAULTS['bb_ip'])
    for sp in (p, i, c, r, b):
        sp.add_argument('--timeout', type=float, default=10.0)


def run_push(args):
    if args.command == 'plug':
        wire = proto.build_ipcomm(SLOT_BB, proto.CMD['SUBPLUGFLAG'], struct.pack('<H', int(args.bitmap, 0)))
    elif args.command == 'ip':
        data = struct.pack('<5I', *(proto.ip_value(getattr(args, n)) for n in ('bb', 'own', 'mask', 'gw', 'dns')))
        wire = proto.build_ipcomm(args.slot, proto.CMD['SEND_IP'], data)
    elif args.command == 'clock':
        wire = proto.build_ipcomm(SLOT_BB, proto.CMD['CLOCK'], struct.pack('>I', args.seconds))
    elif args.command == 'reboot':
        wire = proto.build_ipcomm(SLOT_BB, proto.CMD['REQ_REBOOT'])
    elif args.command == 'bbrecord':
        record = proto.encode_record({
            'u8SlotID': SLOT_BB, 'u8Standard': args.standard, 'u8VlanEnable': args.vlan,
            'u8DisableSSH': 1 if args.ssh_off else 0, 'u8Language': args.language,
            'u32IPAddress': proto.ip_value(args.ip), 'u8BoardDescriptor': 'BACKBOARD',
        })
        wire = proto.build_ipcomm(SLOT_BB, proto.CMD['RESOUR'], record)
    else:
        return None
    print(json.dumps(proto.exchange(args.to, wire, args.timeout), sort_keys=True))
    return 0


def serve(args):
    directory = args.dir or os.path.join(args.root, 'sim', 'backboard')
    os.makedirs(directory, exist_ok=True)
    ready = os.path.join(directory, 'ready')
    try:
        os.unlink(ready)
    except OSError:
        pass
    if not args.no_uart:
        serial = SerialSide(args.root, directory)
        threading.Thread(target=serial.run, daemon=True).start()
    if not args.no_tcp:
        server = peer.IPCommServer(directory, SLOT_BB, args.bind)
        server.start()
    if args.services:
        import backboard_services
        services = backboard_services.Services(directory, bind=args.bind)
        if not services.start():
            services.stop()
            return 1
    with open(ready, 'w') as f:
        f.write('%d\n' % os.getpid())
    peer.wait_forever()
    return 0


def main():
    parser, sub = peer.make_parser('The chassis back board', SLOT_BB)
    s = sub.add_parser('serve')
    s.add_argument('--root', required=True)
    s.add_argument('--dir')
    s.add_argument('--bind', default='0.0.0.0')
    s.add_argument('--no-uart', action='store_true')
    s.add_argument('--no-tcp', action='store_true')
    s.add_argument('--services', action='store_true', help='FTP and iperf3 servers too')
    push_commands(sub)
    args = parser.parse_args()
    if args.command == 'serve':
        return serve(args)
    result = peer.run_client_command(args)
    if result is None:
        result = run_push(args)
    return result


if __name__ == '__main__':
    sys.exit(main())
