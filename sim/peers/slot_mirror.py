#!/usr/bin/python3
"""What an output board in another slot makes of the records the card routes
to it: the decoder of every record, and the board's mirror of the card's
routing, rebuilt from the frames a chassis_slot.py server recorded.

  slot_mirror.py decode CMD HEX
      The records of one payload of command CMD (259, 260, 261, 262, 263,
      274, 275) as JSON: a list of field dictionaries (275: one record).
  slot_mirror.py mirror --dir DIR
      Replays DIR/frames.log (accepted frames only, packets joined into
      messages) and prints the mirror, one sorted line per entry:
        TS <source channel> <output channel> <bypass>
        PROG <program id> <output channel>     (routed by itself)
        PID <output channel> <program id> <pid id> <kind> <pid>
      then "COUNT <command> <n>" for 264 and 271.
      A line {"note": "clear", "type": t, "keep": k, "words": [8 ints]} in
      frames.log stands for a clear this board asked of the card (266, 276,
      277): the board drops the same channels from its mirror.

Layouts are the wire layouts of the records, little-endian, packed."""
import json
import os
import struct
import sys

OUT_TS = ('<IIHHHBBHHHHHHHBBBBH6HBBBBHBB', 448)
TS_FIELDS = ['u32StructVersion', 'u32Length', 'u16NetworkID', 'u16TransportStreamID', 'u16OriginalNetworkID',
             'u8ValidFlag', 'u8SlotID', 'u16ChannelID', 'u16ProgramNum', 'u16ProgramIndex', 'u16OtherPIDNum',
             'u16OtherPIDIndex', 'u16EMMPIDNumber', 'u16EMMPIDIndex', 'u8VersionNumber', 'u8ChangeFlag',
             'u8BypassFlag', 'u8SrcSlotID', 'u16SrcChannelID', 'u16NITIndex', 'u16BATIndex', 'u16TDTIndex',
             'u16TOTIndex', 'u16OtherNITIndex', 'u16OtherSDTIndex', 'u8SDTVersionNumber', 'u8SDTChangeFlag',
             'u8CATVersionNumber', 'u8CATChangeFlag', 'u16SrcStreamID', 'u8SrcPort', 'u8Res']


def _u16s(raw, off, names, out):
    for i, n in enumerate(names):
        out[n] = struct.unpack_from('<H', raw, off + 2 * i)[0]


def decode_ts(raw):
    assert len(raw) == 448
    vals = struct.unpack_from(OUT_TS[0], raw, 0)
    out = dict(zip(TS_FIELDS, vals))
    out['reserved_zero'] = all(b == 0 for b in raw[56:])
    return out


def decode_program(raw):
    assert len(raw) == 920
    o = {}
    o['u32StructVersion'], o['u32Length'] = struct.unpack_from('<II', raw, 0)
    o['u8ValidFlag'], o['u8SourceSlotID'], o['u16SourceChannelID'] = struct.unpack_from('<BBH', raw, 8)
    o['u16ChannelID'], o['u8SlotID'], o['u8VersionNumber'] = struct.unpack_from('<HBB', raw, 12)
    _u16s(raw, 16, ['u16TSIndex', 'u16ProgramIndex', 'u16ProgramID', 'u16NextProgramIndex', 'u16PSECMPIDNumber',
                    'u16PSECMPIDIndex', 'u16OldServiceID', 'u16OldPCRPID', 'u16OldPMTPID', 'u16ServiceID',
                    'u16PCRPID', 'u16PMTPID', 'u16ESNumber', 'u16PCRIndex', 'u16PIDIndex'], o)
    o['u8ServiceNameLen'], o['u8ServiceProviderLen'] = raw[46], raw[47]
    o['aru8ServiceName'] = raw[48:80].hex()
    o['aru8ServiceProvider'] = raw[80:112].hex()
    (o['u8ServiceType'], o['u8RunningStatus'], o['u8FreeCAMode'], o['u8EITScheduleFlag'],
     o['u8EITPresentFollowingFlag'], o['u8Res']) = raw[112:118]
    o['u16ProgramInfoLength'], = struct.unpack_from('<H', raw, 118)
    o['aru8ProgramInfo'] = raw[120:308].hex()
    o['u16SDTInfoLength'], o['u16Res'] = struct.unpack_from('<HH', raw, 308)
    o['aru8SDTInfo'] = raw[312:500].hex()
    o['u8SrcPort'], o['u8Res2'] = raw[518], raw[519]
    o['u16WebChannel'], = struct.unpack_from('<H', raw, 520)
    o['reserved_zero'] = all(b == 0 for b in raw[500:518] + raw[519:520] + raw[522:])
    return o


def decode_pid(raw):
    assert len(raw) == 372
    o = {}
    o['u32StructVersion'], o['u32Length'] = struct.unpack_from('<II', raw, 0)
    o['u8ValidFlag'], o['u8SourceSlotID'], o['u16SourceChannelID'] = struct.unpack_from('<BBH', raw, 8)
    o['u8SlotID'], o['u8Res'], o['u16ChannelID'] = struct.unpack_from('<BBH', raw, 12)
    o['u32TSIndex'], o['u32ProgramIndex'], o['u32PIDIndex'] = struct.unpack_from('<III', raw, 16)
    o['u16ProgramID'], o['u16PIDID'], o['u32NextPIDIndex'] = struct.unpack_from('<HHI', raw, 28)
    o['u16ESECMPIDNumber'], o['u16ESECMPIDIndex'] = struct.unpack_from('<HH', raw, 36)
    o['u8PIDType'], o['u8StreamType'] = raw[40], raw[41]
    _u16s(raw, 42, ['u16OldPID', 'u16PID', 'u16CASID', 'u16ESInfoLength', 'u16SrcStreamID'], o)
    o['aru8ESInfo'] = raw[52:240].hex()
    o['reserved_zero'] = all(b == 0 for b in raw[240:])
    return o


def decode_delete(cmd, raw):
    assert len(raw) == 8
    if cmd == 262:
        a, res, res16, src, ch = struct.unpack('<BBHHH', raw)
        return {'u8SourceSlotID': a, 'u8Res': res, 'u16Res': res16, 'u16SourceChannelID': src, 'u16ChannelID': ch}
    if cmd == 263:
        a, res, src, ch, prog = struct.unpack('<BBHHH', raw)
        return {'u8SourceSlotID': a, 'u8Res': res, 'u16SourceChannelID': src, 'u16ChannelID': ch,
                'u16ProgramID': prog}
    a, flag, src, ch, pid = struct.unpack('<BBHHH', raw)
    return {'u8SourceSlotID': a, 'u8PIDFilterFlag': flag, 'u16SourceChannelID': src, 'u16ChannelID': ch,
            'u16PIDID': pid}


def decode_monitor(raw):
    assert len(raw) == 208
    o = {}
    o['u8PIDType'], o['u8StreamType'], o['u16OldPID'], o['u16NewPID'] = struct.unpack_from('<BBHH', raw, 0)
    o['u8SrcSlot'], o['pad'] = raw[6], raw[7]
    _u16s(raw, 8, ['u16SrcChannel', 'u16DestChannel', 'u16PIDID', 'u16CASID'], o)
    o['aru8DescriptorInfo'] = raw[16:204].hex()
    o['u16DescriptorInfoLength'], o['u16DescriptorIndex'] = struct.unpack_from('<HH', raw, 204)
    return o


SIZES = {259: (448, decode_ts), 260: (920, decode_program), 261: (372, decode_pid),
         262: (8, None), 263: (8, None), 274: (8, None)}


def decode(cmd, payload):
    """The records of one message; raises ValueError when the payload does
    not have the size its count byte gives."""
    if cmd == 275:
        if len(payload) != 208:
            raise ValueError('275 payload of %d bytes' % len(payload))
        return [decode_monitor(payload)]
    size, fn = SIZES[cmd]
    if not payload or payload[0] == 0 or len(payload) != 1 + payload[0] * size:
        raise ValueError('cmd %d: %d bytes for count %d' % (cmd, len(payload), payload[0] if payload else -1))
    recs = [payload[1 + i * size:1 + (i + 1) * size] for i in range(payload[0])]
    return [fn(r) if fn else decode_delete(cmd, r) for r in recs]


def messages(directory):
    """Accepted messages in arrival order: (cmd, payload) or ('note', dict)."""
    pending = {}
    path = os.path.join(directory, 'frames.log')
    if not os.path.exists(path):
        return  # nothing received yet
    with open(path) as f:
        for line in f:
            rec = json.loads(line)
            if 'note' in rec:
                yield ('note', rec)
                continue
            if not rec.get('ok') or rec.get('action') not in ('ack', 'delay'):
                continue
            cmd, cur, total = rec['cmd'], rec['cur'], rec['total']
            data = bytes.fromhex(rec.get('data', ''))
            if total <= 1:
                yield (cmd, data)
                continue
            if cur == 0:
                pending[cmd] = [data, 0]
            elif cmd in pending and pending[cmd][1] == cur - 1:
                pending[cmd][0] += data
                pending[cmd][1] = cur
            if cur == total - 1 and cmd in pending:
                yield (cmd, pending.pop(cmd)[0])


def keep_channel(note, ch):
    kind, keep, words = note['type'], note.get('keep', 0), note.get('words', [0] * 8)
    if kind == 0:
        return False
    if keep:
        return bool(words[ch // 32] >> (ch % 32) & 1)
    return ch == 0 if kind == 1 else ch != 0


class Mirror:
    def __init__(self):
        self.ts = {}          # (source channel, output channel) -> bypass
        self.progs = set()    # (program id, output channel) routed by itself
        self.ts_progs = {}    # (program id, output channel) -> source channel
        self.pids = {}        # (output channel, program id, pid id, kind) -> pid
        self.counts = {264: 0, 271: 0}

    def _drop_prog(self, prog, ch):
        self.progs.discard((prog, ch))
        self.ts_progs.pop((prog, ch), None)
        for k in [k for k in self.pids if k[0] == ch and k[1] == prog]:
            del self.pids[k]

    def apply(self, cmd, payload):
        if cmd in self.counts:
            self.counts[cmd] += 1
            return
        if cmd == 'note':
            self.clear(payload)
            return
        if cmd not in SIZES and cmd != 275:
            return
        for r in decode(cmd, payload):
            if cmd == 259:
                self.ts[(r['u16SrcChannelID'], r['u16ChannelID'])] = r['u8BypassFlag']
            elif cmd == 260:
                key = (r['u16ProgramID'], r['u16ChannelID'])
                if (r['u16SourceChannelID'], r['u16ChannelID']) in self.ts:
                    self.ts_progs[key] = r['u16SourceChannelID']
                else:
                    self.progs.add(key)
            elif cmd == 261:
                self.pids[(r['u16ChannelID'], r['u16ProgramID'], r['u16PIDID'], r['u8PIDType'])] = r['u16PID']
            elif cmd == 262:
                src, ch = r['u16SourceChannelID'], r['u16ChannelID']
                self.ts.pop((src, ch), None)
                for (prog, c), s in list(self.ts_progs.items()):
                    if c == ch and s == src:
                        self._drop_prog(prog, ch)
            elif cmd == 263:
                self._drop_prog(r['u16ProgramID'], r['u16ChannelID'])
            elif cmd == 274:
                for k in [k for k in self.pids if k[0] == r['u16ChannelID'] and k[2] == r['u16PIDID']]:
                    del self.pids[k]
            elif cmd == 275:
                for k in self.pids:
                    if k[0] == r['u16DestChannel'] and k[2] == r['u16PIDID'] and r['u8PIDType'] != 1:
                        self.pids[k] = r['u16NewPID']

    def clear(self, note):
        self.ts = {k: v for k, v in self.ts.items() if keep_channel(note, k[1])}
        self.progs = {k for k in self.progs if keep_channel(note, k[1])}
        self.ts_progs = {k: v for k, v in self.ts_progs.items() if keep_channel(note, k[1])}
        self.pids = {k: v for k, v in self.pids.items() if keep_channel(note, k[0])}

    def lines(self):
        out = ['TS %d %d %d' % (s, c, b) for (s, c), b in self.ts.items()]
        out += ['PROG %d %d' % k for k in self.progs]
        out += ['PID %d %d %d %d %d' % (k + (v,)) for k, v in self.pids.items()]
        out.sort()
        out += ['COUNT %d %d' % kv for kv in sorted(self.counts.items())]
        return out


def main(argv):
    if len(argv) >= 3 and argv[0] == 'decode':
        try:
            print(json.dumps(decode(int(argv[1]), bytes.fromhex(argv[2]))))
        except (ValueError, KeyError) as e:
            print(json.dumps({'error': str(e)}))
            return 1
        return 0
    if len(argv) >= 3 and argv[0] == 'mirror' and argv[1] == '--dir':
        m = Mirror()
        for cmd, payload in messages(argv[2]):
            m.apply(cmd, payload)
        print('\n'.join(m.lines()))
        return 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
