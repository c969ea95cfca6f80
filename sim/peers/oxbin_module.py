#!/usr/bin/python3
"""One encoder module on the far side of its serial line.

Usage: oxbin_module.py --root ZK_ROOT --channel 0|1 [--boot-ms N] [--baud N]

The module is reached through a pseudo-terminal whose slave end is linked at
$ZK_ROOT/dev/ttyUL2 (channel 0) or ttyUL3 (channel 1), as the card's
module UART. It speaks the module's framed protocol:

  command frame, 20 bytes: 0x47, id, order, 16, addr u32 LE, value u32 LE,
      CRC u32 LE over bytes 0-11, 3 reserved bytes, 0xFF
  file frame, 144 bytes: 0x47, 7, order, 140, data length u32 LE, 128 data
      bytes, CRC u32 LE over bytes 0-135, 3 reserved bytes, 0xFF
  replies: 0x47, 5, echoed order, ... , 0xFF (8 bytes, or 70 for texts)

CRC-32/MPEG-2 (crcmod 'crc-32-mpeg'). Every frame is checked (start byte,
length byte, CRC, end byte); a bad one is dropped unanswered.

Everything a test drives or reads lives in $ZK_ROOT/sim/oxbin/ch<N>/:
  transcript.log  one line per event, appended and flushed
  config.json     optional: {"version": [maj, mid, min], "kernel": "text",
                  "driver": "text", "state": [video lock, audio lock, flags],
                  "bitrate": n, "boot_ms": n, "baud": n, "reply_delay_ms": n,
                  "log_file_parts": false to keep file parts out of the log}
                  re-read whenever it changes
  faults.json     optional list of fault rules, re-read whenever it changes
                  (a changed file starts the rules afresh):
                  {"cmd": id or null, "skip": n, "count": n, "fault": kind,
                   "delay_ms": n, "split_ms": n, "garbage": n, "short": n}
                  kinds: silence, nack, wrong_order, bad_header, bad_id,
                  bad_end, short, split, garbage, late (after delay_ms),
                  late_retry (held until the next frame, the card's retry,
                  has come: later than any reply budget)
  gs2971.regs     the SDI receiver's registers behind the module, lines
                  "0xADDR 0xVALUE"; read when changed, rewritten on writes
                  (under an flock of gs2971.regs.lock, which receivers.py
                  also takes, so that neither loses the other's change)
  firmware.bin    the last file transfer, written at its end
  ready           written once the line is up

The module follows its reset line (card GPIO 27 for channel 0, 39 for
channel 1, sysfs number + 906) as a reset input does: a low phase followed
by a high one resets it. It is silent while the line is low and for boot_ms
after the high; a high with no low before it resets nothing. The card's
writes to the pin are taken from its GPIO journal, $ZK_ROOT/sim/gpio.journal
(every write, stamped by the card as it made it), when the card keeps one:
a low phase a busy machine would hide between two looks at the pin is never
missed, and the boot counts from the card's own stamp. Otherwise the pin's
value file under $ZK_ROOT/sys/class/gpio is looked at every millisecond.
The "out" the card writes to the pin's direction before it drives a level
starts the line low only until that next write: a glitch, which the reset
input does not take.
A frame whose (command, order number) equals the previous accepted frame's
is a retransmission: answered again, not applied again.
"""
import argparse
import hashlib
import json
import os
import select
import signal
import struct
import sys
import time
import tty

import crcmod.predefined

import gs2971_regs

_crc = crcmod.predefined.mkCrcFun('crc-32-mpeg')
assert _crc(b'123456789') == 0x0376E6E7

START = 0x47
END = 0xFF
ID_RETURN = 5
ID_FILE_DATA = 7
CMD_LEN = 16
FILE_LEN = 140
TEXT_REPLY_LEN = 70
TEXT_LEN = 32

RESET_PIN = {0: 27, 1: 39}
GPIO_BASE = 906

# A frame whose remaining bytes do not come within this time is dropped.
PARTIAL_TIMEOUT_S = 0.5

# How much of the GPIO journal read last is kept to know it again (its lines
# begin with the card's microsecond stamps).
JOURNAL_TAIL = 64


def cmd_logged(module, reply):
    """Replies to file parts are not logged when their frames are not."""
    return module.config.get('log_file_parts', True) or module.current_cmd != ID_FILE_DATA


def crc32(data):
    return _crc(data)


def now_ms():
    return time.monotonic() * 1000.0


class Module:
    def __init__(self, root, channel, boot_ms, baud):
        self.root = root
        self.channel = channel
        self.dir = os.path.join(root, 'sim', 'oxbin', 'ch%d' % channel)
        os.makedirs(self.dir, exist_ok=True)
        self.t0 = now_ms()
        self.transcript = open(os.path.join(self.dir, 'transcript.log'), 'a', buffering=1)
        self.config = {'version': [1, 0, 0], 'kernel': 'Linux module %d' % channel,
                       'driver': 'driver %d' % channel, 'state': [1, 1, 3],
                       'bitrate': 0x123456, 'boot_ms': boot_ms, 'baud': baud,
                       'reply_delay_ms': 0, 'log_file_parts': True}
        self.config_stamp = None
        self.rules = []
        self.faults_stamp = None
        self.regs = {}
        self.regs_stamp = None
        self.pin_name = 'gpio%d' % (GPIO_BASE + RESET_PIN[channel])
        self.pin_path = os.path.join(root, 'sys', 'class', 'gpio', self.pin_name, 'value')
        self.pin_stamp = None
        # The line as the module sees it: 0, 1, or None (not driven).
        self.level = None
        self.silent_until = 0.0
        # The card's GPIO journal: what was in it before the module was up
        # is not its business.
        self.journal_path = os.path.join(root, 'sim', 'gpio.journal')
        self.journal_file = None
        self.journal_pos = 0
        self.journal_tail = b''  # the last bytes read, to know the journal again
        self.journal_rest = b''  # a line not yet whole
        self.journal_kept = False
        try:
            with open(self.journal_path, 'rb') as f:
                st = os.fstat(f.fileno())
                self.journal_file = (st.st_dev, st.st_ino)
                self.journal_pos = max(0, st.st_size - JOURNAL_TAIL)
                f.seek(self.journal_pos)
                self.journal_tail = f.read(JOURNAL_TAIL)
                self.journal_pos += len(self.journal_tail)
            self.journal_kept = True
        except FileNotFoundError:
            pass
        # Module state that a reset clears.
        self.last_key = None
        self.file = None
        self.params = []
        self.current_cmd = 0
        self.held_reply = None
        # Serial pacing: when the last received byte has fully arrived.
        self.rx_done = 0.0
        self.rx = bytearray()
        self.rx_since = 0.0
        self.reload()

    # ---- transcript ----
    def log(self, text):
        self.transcript.write('%.1f %s\n' % (now_ms() - self.t0, text))

    # ---- files the tests drive ----
    def _stamp(self, path):
        try:
            st = os.stat(path)
            return (st.st_mtime_ns, st.st_size, st.st_ino)
        except FileNotFoundError:
            return None

    def reload(self):
        path = os.path.join(self.dir, 'config.json')
        stamp = self._stamp(path)
        if stamp != self.config_stamp:
            self.config_stamp = stamp
            if stamp is not None:
                try:
                    with open(path) as f:
                        self.config.update(json.load(f))
                    self.log('config read')
                except (ValueError, OSError) as e:
                    self.log('config unreadable %s' % e)
        path = os.path.join(self.dir, 'faults.json')
        stamp = self._stamp(path)
        if stamp != self.faults_stamp:
            self.faults_stamp = stamp
            self.rules = []
            if stamp is not None:
                try:
                    with open(path) as f:
                        self.rules = [dict(r) for r in json.load(f)]
                except (ValueError, OSError) as e:
                    self.log('faults unreadable %s' % e)
            self.log('faults %d' % len(self.rules))
        self.read_regs()

    def read_regs(self):
        path = os.path.join(self.dir, 'gs2971.regs')
        stamp = self._stamp(path)
        if stamp != self.regs_stamp:
            self.regs_stamp = stamp
            if stamp is not None:
                try:
                    self.regs = gs2971_regs.read(path)
                    self.log('regs read')
                except (ValueError, OSError) as e:
                    self.log('regs unreadable %s' % e)

    def write_reg(self, addr, value):
        """The card's write of one receiver register. The file is taken
        again under its lock first: registers a test set since the last
        look (receivers.py) are kept, not overwritten with older ones."""
        path = os.path.join(self.dir, 'gs2971.regs')
        with gs2971_regs.locked(path):
            self.read_regs()
            self.regs[addr & 0xFFFF] = value & 0xFFFF
            gs2971_regs.write(path, self.regs)
            self.regs_stamp = self._stamp(path)

    # ---- reset pin ----
    def follow_pin(self):
        """Takes what the card did to the reset line since the last look."""
        if not self.follow_journal():
            self.follow_value_file()

    def follow_journal(self):
        """The card's writes to the pin from its GPIO journal; False when
        the card keeps none."""
        try:
            # A look per frame: one stat while nothing changed.
            st = os.stat(self.journal_path)
            if st.st_size == self.journal_pos and (st.st_dev, st.st_ino) == self.journal_file:
                return True
            f = open(self.journal_path, 'rb')
        except FileNotFoundError:
            return self.journal_kept
        with f:
            self.journal_kept = True
            st = os.fstat(f.fileno())
            same = (st.st_dev, st.st_ino) == self.journal_file
            if same and st.st_size == self.journal_pos:
                return True
            data = None
            if same and st.st_size > self.journal_pos:
                f.seek(self.journal_pos - len(self.journal_tail))
                data = f.read()
                # The bytes read last must still stand before the new ones.
                data = data[len(self.journal_tail):] if data.startswith(self.journal_tail) else None
            if data is None:
                # A journal begun afresh (a new file, or one emptied) since
                # the last look: all of it is new.
                self.journal_file = (st.st_dev, st.st_ino)
                self.journal_tail = self.journal_rest = b''
                f.seek(0)
                data = f.read()
            self.journal_pos = f.tell()
        self.journal_tail = (self.journal_tail + data)[-JOURNAL_TAIL:]
        lines = (self.journal_rest + data).split(b'\n')
        self.journal_rest = lines.pop()
        for line in lines:
            # "<monotonic us> gpio<N> <attribute> [<word>]"
            parts = line.decode('ascii', 'replace').split()
            if len(parts) < 3 or parts[1] != self.pin_name or not parts[0].isdigit():
                continue
            word = parts[3] if len(parts) > 3 else ''
            at_ms = int(parts[0]) / 1000.0
            if parts[2] == 'value':
                self.drive(0 if word == '0' else 1, at_ms)
            elif parts[2] == 'direction' and word in ('low', 'high'):
                self.drive(0 if word == 'low' else 1, at_ms)
            elif parts[2] == 'export' or (parts[2] == 'direction' and word == 'in'):
                self.drive(None, at_ms)
        return True

    def follow_value_file(self):
        stamp = self._stamp(self.pin_path)
        if stamp == self.pin_stamp:
            return
        self.pin_stamp = stamp
        if stamp is None:
            return
        try:
            with open(self.pin_path, 'rb') as f:
                value = f.read(1)
        except OSError:
            return
        self.drive(0 if value == b'0' else 1, now_ms())

    def drive(self, level, at_ms):
        """The line goes to `level` (None: nobody drives it) at `at_ms`."""
        if level == 0 and self.level != 0:
            self.log('reset low')
            self.forget()
        elif level == 1 and self.level == 0:
            boot_ms = float(self.config.get('boot_ms', 0))
            self.silent_until = at_ms + boot_ms
            self.log('reset high boot_ms=%d' % int(boot_ms))
            self.forget()
        elif level == 1 and self.level != 1:
            self.log('pin high, no reset: no low phase before it')
        self.level = level

    def forget(self):
        """What a reset clears."""
        self.last_key = None
        self.file = None
        self.params = []
        self.held_reply = None

    def silent(self):
        return self.level == 0 or now_ms() < self.silent_until

    # ---- line pacing ----
    def byte_time_s(self):
        baud = int(self.config.get('baud', 0) or 0)
        return 10.0 / baud if baud > 0 else 0.0

    def wait_wire(self, count):
        """Sleeps as long as `count` bytes take on the wire."""
        bt = self.byte_time_s()
        if bt > 0 and count > 0:
            time.sleep(bt * count)

    # ---- frames ----
    def take_frames(self):
        """Yields complete, checked frames from the receive buffer."""
        while self.rx:
            if self.rx[0] != START:
                skip = 1
                while skip < len(self.rx) and self.rx[skip] != START:
                    skip += 1
                self.log('bad head drop=%d' % skip)
                del self.rx[:skip]
                continue
            if len(self.rx) < 4:
                return
            cmd, length = self.rx[1], self.rx[3]
            want = FILE_LEN if cmd == ID_FILE_DATA else CMD_LEN
            if length != want:
                self.log('bad len cmd=%d len=%d' % (cmd, length))
                del self.rx[:1]
                continue
            total = length + 4
            if len(self.rx) < total:
                return
            frame = bytes(self.rx[:total])
            if frame[-1] != END:
                self.log('bad end cmd=%d byte=0x%02x' % (cmd, frame[-1]))
                del self.rx[:total]
                continue
            got = struct.unpack_from('<I', frame, total - 8)[0]
            if crc32(frame[:total - 8]) != got:
                self.log('bad crc cmd=%d' % cmd)
                del self.rx[:total]
                continue
            del self.rx[:total]
            yield frame

    def drop_stale_partial(self):
        if self.rx and now_ms() - self.rx_since > PARTIAL_TIMEOUT_S * 1000:
            self.log('bad short drop=%d' % len(self.rx))
            self.rx.clear()

    # ---- faults ----
    def pick_fault(self, cmd):
        for rule in self.rules:
            if rule.get('count', 1) <= 0:
                continue
            want = rule.get('cmd')
            if want is not None and want != cmd:
                continue
            if rule.get('skip', 0) > 0:
                rule['skip'] -= 1
                return None
            rule['count'] = rule.get('count', 1) - 1
            return rule
        return None

    # ---- replies ----
    def reply8(self, order, b4=0, b5=0, b6=0):
        return bytes([START, ID_RETURN, order, 4, b4 & 0xFF, b5 & 0xFF, b6 & 0xFF, END])

    def reply_text(self, order, text):
        raw = text.encode('latin-1', 'replace')[:TEXT_LEN]
        body = bytearray(TEXT_REPLY_LEN)
        body[0:4] = bytes([START, ID_RETURN, order, TEXT_REPLY_LEN - 4])
        body[5:5 + len(raw)] = raw
        body[TEXT_REPLY_LEN - 1] = END
        return bytes(body)

    def send(self, fd, reply, rule):
        kind = rule.get('fault') if rule else None
        reply = bytearray(reply)
        if kind == 'silence':
            self.log('fault silence')
            return
        if kind == 'late_retry':
            # Held back until the card has given up and sent the frame again.
            self.held_reply = bytes(reply)
            self.log('fault late_retry')
            return
        if kind == 'nack':
            reply[4] = rule.get('status', 1)
        elif kind == 'wrong_order':
            reply[2] = (reply[2] + 1) & 0xFF
        elif kind == 'bad_header':
            reply[0] = 0x48
        elif kind == 'bad_id':
            reply[1] = 6
        elif kind == 'bad_end':
            reply[-1] = 0xFE
        elif kind == 'short':
            reply = reply[:rule.get('short', 5)]
        elif kind == 'garbage':
            reply = bytearray(b'\x55' * rule.get('garbage', 3)) + reply
        delay = float(self.config.get('reply_delay_ms', 0) or 0)
        if kind == 'late':
            delay += float(rule.get('delay_ms', 0))
        if delay > 0:
            time.sleep(delay / 1000.0)
        if kind:
            self.log('fault %s' % kind)
        if kind == 'split':
            cut = rule.get('at', 3)
            self.write(fd, bytes(reply[:cut]))
            time.sleep(float(rule.get('split_ms', 20)) / 1000.0)
            self.write(fd, bytes(reply[cut:]))
        else:
            self.write(fd, bytes(reply))
        if cmd_logged(self, reply):
            self.log('tx len=%d order=%d' % (len(reply), reply[2] if len(reply) > 2 else -1))

    def write(self, fd, data):
        self.wait_wire(len(data))
        view = memoryview(data)
        while view:
            try:
                n = os.write(fd, view)
            except BlockingIOError:
                select.select([], [fd], [], 0.05)
                continue
            view = view[n:]

    # ---- commands ----
    def handle(self, fd, frame):
        cmd, order = frame[1], frame[2]
        self.current_cmd = cmd
        if cmd == ID_FILE_DATA:
            addr = struct.unpack_from('<I', frame, 4)[0]
            value = 0
        else:
            addr, value = struct.unpack_from('<II', frame, 4)
        retx = (cmd, order) == self.last_key
        if self.held_reply is not None:
            self.write(fd, self.held_reply)
            self.log('tx held len=%d order=%d' % (len(self.held_reply), self.held_reply[2]))
            self.held_reply = None
        if self.silent():
            self.log('silent cmd=%d order=%d' % (cmd, order))
            return
        rule = self.pick_fault(cmd)
        rejected = rule is not None and rule.get('fault') == 'nack'
        if cmd == ID_FILE_DATA:
            if self.config.get('log_file_parts', True) or retx:
                self.log('rx cmd=7 order=%d len=%d%s' % (order, addr, ' retx' if retx else ''))
        else:
            self.log('rx cmd=%d order=%d addr=0x%x value=0x%x%s'
                     % (cmd, order, addr, value, ' retx' if retx else ''))
        reply = self.reply8(order)
        status_ok = True
        if retx and cmd in (1, 2, 3, 4, 6, 7, 8, 11, 12):
            # Already applied: only the answer went astray.
            pass
        elif cmd == 1:
            if not retx and not rejected:
                self.params = []
        elif cmd == 2 or cmd == 4 or cmd == 11:
            pass
        elif cmd == 3:
            if not retx and not rejected:
                self.params.append((addr, value))
        elif cmd == 6:
            if not retx and not rejected:
                self.file = bytearray()
        elif cmd == ID_FILE_DATA:
            if self.file is None or not 1 <= addr <= 128:
                status_ok = False
            elif not retx and not rejected:
                self.file += frame[8:8 + addr]
        elif cmd == 8:
            if self.file is None:
                status_ok = False
            elif not retx and not rejected:
                data = bytes(self.file)
                path = os.path.join(self.dir, 'firmware.bin')
                with open(path + '.tmp', 'wb') as f:
                    f.write(data)
                os.replace(path + '.tmp', path)
                self.log('file end size=%d sha256=%s' % (len(data), hashlib.sha256(data).hexdigest()))
                self.file = None
        elif cmd == 9:
            v = self.config.get('version', [1, 0, 0])
            reply = self.reply8(order, v[0], v[1], v[2])
        elif cmd == 12:
            if not retx and not rejected:
                self.write_reg(addr, value)
        elif cmd == 13:
            v = self.regs.get(addr & 0xFFFF, 0)
            # Byte 5 is not the card's business: fill it with something else.
            reply = self.reply8(order, v >> 8, ~v & 0xFF, v & 0xFF)
        elif cmd == 14:
            reply = self.reply_text(order, str(self.config.get('driver', '')))
        elif cmd == 15:
            reply = self.reply_text(order, str(self.config.get('kernel', '')))
        elif cmd == 16:
            s = self.config.get('state', [0, 0, 0])
            reply = self.reply8(order, s[0], s[1], s[2])
        elif cmd == 17:
            r = int(self.config.get('bitrate', 0)) & 0xFFFFFF
            reply = self.reply8(order, r >> 16, r >> 8, r)
        else:
            status_ok = False
        if not status_ok:
            reply = bytearray(reply)
            reply[4] = 1
            reply = bytes(reply)
            self.log('refused cmd=%d' % cmd)
        elif not rejected:
            self.last_key = (cmd, order)
        self.send(fd, reply, rule)

    # ---- main loop ----
    def run(self, fd):
        next_reload = next_pin = 0.0
        while True:
            # The files are looked at on a schedule, not per frame: a large
            # transfer is tens of thousands of frames.
            t = time.monotonic()
            if t >= next_reload:
                self.reload()
                next_reload = t + 0.02
            if t >= next_pin:
                self.follow_pin()
                next_pin = t + 0.001
            r, _, _ = select.select([fd], [], [], 0.001)
            if r:
                try:
                    data = os.read(fd, 4096)
                except BlockingIOError:
                    data = b''
                except OSError:
                    # No card has the line open right now.
                    time.sleep(0.005)
                    continue
                if data:
                    t = now_ms()
                    if not self.rx:
                        self.rx_since = t
                    self.rx += data
                    # The bytes arrive at the line's pace.
                    self.rx_done = max(self.rx_done, t / 1000.0) + self.byte_time_s() * len(data)
            for frame in self.take_frames():
                wait = self.rx_done - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.follow_pin()
                self.handle(fd, frame)
                self.rx_since = now_ms()
            self.drop_stale_partial()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.environ.get('ZK_ROOT'))
    ap.add_argument('--channel', type=int, choices=(0, 1), required=True)
    ap.add_argument('--boot-ms', type=float, default=0.0)
    ap.add_argument('--baud', type=int, default=0)
    args = ap.parse_args()
    if not args.root:
        sys.exit('oxbin_module: no --root and no ZK_ROOT')

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    master, slave = os.openpty()
    # Raw from the start: no echo of the replies back to us before the card
    # has set the line up itself.
    tty.setraw(slave)
    os.set_blocking(master, False)
    os.set_inheritable(master, False)
    os.set_inheritable(slave, False)

    module = Module(args.root, args.channel, args.boot_ms, args.baud)
    devdir = os.path.join(args.root, 'dev')
    os.makedirs(devdir, exist_ok=True)
    link = os.path.join(devdir, 'ttyUL%d' % (2 + args.channel))
    tmp = link + '.tmp%d' % os.getpid()
    os.symlink(os.ttyname(slave), tmp)
    os.replace(tmp, link)
    module.log('up %s' % os.ttyname(slave))
    with open(os.path.join(module.dir, 'ready'), 'w') as f:
        f.write('%d\n' % os.getpid())
    try:
        # The slave end stays open here, so the line survives the card
        # closing and reopening it.
        module.run(master)
    finally:
        try:
            if os.readlink(link) == os.ttyname(slave):
                os.unlink(link)
        except OSError:
            pass


if __name__ == '__main__':
    main()
