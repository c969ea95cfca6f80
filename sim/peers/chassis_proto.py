#!/usr/bin/python3
"""The chassis protocols as the back board and the other slots speak them.

Shared by backboard.py and chassis_slot.py, and usable from the command line
to decode what the card sent:

  chassis_proto.py decode-record HEX      the 1024-byte resource record, as JSON
  chassis_proto.py decode-progress HEX    the 40-byte upgrade progress record
  chassis_proto.py decode-ipcomm HEX      one IPComm frame, as JSON
  chassis_proto.py build-ipcomm SLOT CMD HEX [CUR TOTAL [LENGTH|- [FAULT]]]
      one IPComm frame's wire image in hex; FAULT crc_over_padding or bad_crc

IPComm frame (TCP port 8000, one request and one reply per connection),
little-endian:
  0 u8 sender slot, 1 u8 reserved, 2 u16 command, 4 u32 packet index,
  8 u32 packet count, 12 u32 data length (0..1400), 16 data,
  zero padding to a multiple of 4, then u32 CRC over the header and the
  unpadded data.
Replies: command 1 (accepted) or 2 (data error), packet 0 of 1, no data.

UartComm frame (serial line), little-endian:
  0 "GGGG", 4 u8 slot of the card, 5 u8 code, 6 u16 data length, 8 data,
  then u32 CRC over slot, code, length and data.

Both CRCs are CRC-32/MPEG-2 (polynomial 0x04C11DB7, MSB first, no
reflection, no final XOR) started from 0x04C11DB7 instead of 0xFFFFFFFF.
"""
import json
import socket
import struct
import sys
import time

import crcmod.predefined

_crc32_mpeg = crcmod.predefined.mkCrcFun('crc-32-mpeg')
assert _crc32_mpeg(b'123456789') == 0x0376E6E7

CRC_START = 0x04C11DB7

IPCOMM_PORT = 8000
IPCOMM_HEADER = 16
IPCOMM_MAX_DATA = 1400
IPCOMM_SUCCESS = 1
IPCOMM_DATA_ERROR = 2

UART_HEADER = b'GGGG'

# IPComm command codes.
CMD = {
    'SUCCESS': 1, 'DATA_ERROR': 2, 'RESOUR': 257, 'SEND_DATA': 258, 'ADD_TS': 259,
    'ADD_PROG': 260, 'ADD_PID': 261, 'DEL_TS': 262, 'DEL_PROG': 263, 'DONE_FLAG': 264,
    'CLEAR_INPUT_TS': 265, 'CLEAR_OUTPUT_TS': 266, 'TSP_MUX_PROCESS': 271, 'DEL_PID': 274,
    'MONITOR_PID': 275, 'CLEAR_OUTPUTIP': 276, 'CLEAR_OUTPUTASI': 277, 'SUBPLUGFLAG': 513,
    'SEND_IP': 514, 'INDSTATUS': 515, 'BACKUPPARA': 516, 'EXPORTPARA': 517,
    'ALARM_REPORT': 521, 'ALARM_CONFIG': 522, 'USER_AUTHORITY': 524,
    'DEL_DESTCHANNEL': 2068, 'UPGRADE': 3841, 'REQ_REBOOT': 3842, 'FTP_UPGRADE': 3843,
    'IPERF3': 3846, 'PROCESS_UPGRADE': 3847, 'CLOCK': 3849, 'TEMPERATURE': 3850,
}


def crc32(data):
    return _crc32_mpeg(bytes(data), CRC_START)


def padded(length):
    return (length + 3) & ~3


# ---- IPComm ----

def build_ipcomm(slot, cmd, data=b'', cur=0, total=1, length=None, crc_over_padding=False,
                 bad_crc=False, reserved=0):
    """The wire image of one frame. `length` overrides the length field;
    `crc_over_padding` computes the CRC over the padding too (a fault)."""
    data = bytes(data)
    field = len(data) if length is None else length
    head = struct.pack('<BBHIII', slot & 0xFF, reserved, cmd & 0xFFFF, cur, total, field)
    pad = b'\0' * (padded(len(data)) - len(data))
    crc = crc32(head + data + (pad if crc_over_padding else b''))
    if bad_crc:
        crc ^= 0x1
    return head + data + pad + struct.pack('<I', crc)


def parse_ipcomm(wire):
    """A dict describing a received frame; "ok" tells whether the card's own
    checks (length, padding, CRC) pass, "error" says why not."""
    wire = bytes(wire)
    out = {'wire_len': len(wire), 'ok': False}
    if len(wire) < 20:
        out['error'] = 'short'
        return out
    slot, res, cmd, cur, total, length = struct.unpack_from('<BBHIII', wire, 0)
    out.update({'slot': slot, 'res': res, 'cmd': cmd, 'cur': cur, 'total': total, 'len': length})
    if length > IPCOMM_MAX_DATA:
        out['error'] = 'length above 1400'
        return out
    if len(wire) != 20 + padded(length):
        out['error'] = 'size %d for length %d' % (len(wire), length)
        return out
    data = wire[16:16 + length]
    pad = wire[16 + length:16 + padded(length)]
    stored, = struct.unpack_from('<I', wire, len(wire) - 4)
    out['data'] = data.hex()
    out['pad_zero'] = all(b == 0 for b in pad)
    out['crc'] = stored
    out['crc_ok'] = stored == crc32(wire[:16 + length])
    if not out['crc_ok']:
        out['error'] = 'crc'
        return out
    out['ok'] = True
    return out


def recv_frame(conn, timeout):
    """Reads one IPComm frame: the header, then the length its header gives.
    Returns (bytes, closed) where closed tells the peer closed first."""
    conn.settimeout(timeout)
    buf = b''
    want = IPCOMM_HEADER
    try:
        while len(buf) < want:
            chunk = conn.recv(want - len(buf))
            if not chunk:
                return buf, True
            buf += chunk
            if want == IPCOMM_HEADER and len(buf) >= IPCOMM_HEADER:
                length, = struct.unpack_from('<I', buf, 12)
                if length > IPCOMM_MAX_DATA:
                    return buf, False
                want = 20 + padded(length)
    except socket.timeout:
        return buf, False
    except OSError:
        return buf, True
    return buf, False


def exchange(address, wire, timeout=5.0, half_close=False, split_at=None, split_ms=0):
    """Sends one request on a fresh connection to address:8000 and reads the
    reply. Returns a dict: connected, reply (parsed or null), closed, and
    the monotonic clock's microseconds when the request went out (sent_us)
    and when the reply was in (replied_us)."""
    out = {'connected': False, 'reply': None, 'closed': False}
    try:
        conn = socket.create_connection((address, IPCOMM_PORT), timeout=timeout)
    except OSError as e:
        out['error'] = str(e)
        return out
    out['connected'] = True
    with conn:
        out['sent_us'] = time.monotonic_ns() // 1000
        try:
            if split_at is not None and 0 < split_at < len(wire):
                conn.sendall(wire[:split_at])
                time.sleep(split_ms / 1000.0)
                conn.sendall(wire[split_at:])
            else:
                conn.sendall(wire)
            if half_close:
                conn.shutdown(socket.SHUT_WR)
        except OSError as e:
            out['error'] = str(e)
            return out
        reply, closed = recv_frame(conn, timeout)
        out['closed'] = closed
        if reply:
            out['replied_us'] = time.monotonic_ns() // 1000
            out['reply'] = parse_ipcomm(reply)
    return out


def send_message(address, slot, cmd, data, timeout=5.0):
    """A payload cut into packets of at most 1400 bytes, each on its own
    connection, as the chassis sends messages. The list of exchanges."""
    data = bytes(data)
    total = max(1, (len(data) + IPCOMM_MAX_DATA - 1) // IPCOMM_MAX_DATA)
    results = []
    for i in range(total):
        part = data[i * IPCOMM_MAX_DATA:(i + 1) * IPCOMM_MAX_DATA]
        results.append(exchange(address, build_ipcomm(slot, cmd, part, i, total), timeout))
    return results


# ---- UartComm ----

def build_uart(slot, code, data=b'', length=None, bad_crc=False, header=UART_HEADER):
    data = bytes(data)
    field = len(data) if length is None else length
    body = struct.pack('<BBH', slot & 0xFF, code & 0xFF, field & 0xFFFF) + data
    crc = crc32(body)
    if bad_crc:
        crc ^= 0x1
    return bytes(header) + body + struct.pack('<I', crc)


def take_uart_frame(buf):
    """Finds the first whole frame in `buf`: (frame dict or None, rest)."""
    start = buf.find(UART_HEADER)
    if start < 0:
        return None, buf[-3:]
    buf = buf[start:]
    if len(buf) < 8:
        return None, buf
    slot, code, length = struct.unpack_from('<BBH', buf, 4)
    size = 12 + length
    if length > 128:
        # No request is that long: skip this header and look further.
        return None, buf[4:]
    if len(buf) < size:
        return None, buf
    data = buf[8:8 + length]
    stored, = struct.unpack_from('<I', buf, 8 + length)
    frame = {'slot': slot, 'code': code, 'len': length, 'data': data.hex(),
             'crc_ok': stored == crc32(buf[4:8 + length])}
    return frame, buf[size:]


# ---- the resource record ----

RECORD_SIZE = 1024
# name: (offset, kind, size); kinds u8, u16, u32, bytes, text.
RECORD_FIELDS = {
    'u32Version': (0, 'u32', 4),
    'u8UserNum': (4, 'u32', 4),
    'User': (8, 'bytes', 264),
    'u8SlotID': (272, 'u8', 1),
    'u8BoardType': (273, 'u8', 1),
    'u8MACAddress': (274, 'bytes', 6),
    'u32SoftVersion': (280, 'u32', 4),
    'u32LogicVersion': (284, 'u32', 4),
    'u32HardVersion': (288, 'u32', 4),
    'u32IPAddress': (292, 'u32', 4),
    'u8BoardDescriptor': (296, 'text', 20),
    'u8ChangeStatus': (316, 'u8', 1),
    'u8OldBoardType': (317, 'u8', 1),
    'u8OldMACAddress': (318, 'bytes', 6),
    'u32OldSoftVersion': (324, 'u32', 4),
    'u32OldLogicVersion': (328, 'u32', 4),
    'u32OldHardVersion': (332, 'u32', 4),
    'u32OldIPAddress': (336, 'u32', 4),
    'u8PortNum': (340, 'u8', 1),
    'u8Res341': (341, 'u8', 1),
    'u8BoardFunctionType': (342, 'u8', 1),
    'u8Standard': (343, 'u8', 1),
    'u16InputChannelNum': (344, 'u16', 2),
    'u16OutputChannelNum': (346, 'u16', 2),
    'u8OutputChannelStatus': (348, 'bytes', 256),
    'u32UpgradeTime': (604, 'u32', 4),
    'u8Language': (608, 'u8', 1),
    'u8FTPUpgrade': (609, 'u8', 1),
    'u8RebootEnable': (610, 'u8', 1),
    'u8MuxPIDEnable': (611, 'u8', 1),
    'u8NTPZone': (612, 'u8', 1),
    'u8DayLightFlag': (613, 'u8', 1),
    'u16GPSOffset': (614, 'u16', 2),
    'u8Res616': (616, 'bytes', 10),
    'u8VlanEnable': (626, 'u8', 1),
    'u8DisableSSH': (627, 'u8', 1),
    'u8HeartBeatEnable': (628, 'u8', 1),
    'u8SNMPEnable': (629, 'u8', 1),
    'u8EncodingMode': (630, 'u8', 1),
    'u8isProxy': (631, 'u8', 1),
    'u32SoftBuildVersion': (632, 'u32', 4),
    'aru32ChipId': (636, 'bytes', 8),
    'u16EnableTrap1': (644, 'u16', 2),
    'u16EnableTrap2': (646, 'u16', 2),
    'u32TrapIPAdd1': (648, 'u32', 4),
    'u32TrapIPAdd2': (652, 'u32', 4),
    'u8EitEnable': (656, 'u8', 1),
    'u8isDelChannelProg': (657, 'u8', 1),
    'u8Res1': (658, 'bytes', 65),
    'u8SoftVersionTag': (723, 'text', 20),
    'u8SoftBuildVersionTag': (743, 'text', 20),
    'u8Res2': (763, 'bytes', 261),
}
_FMT = {'u8': '<B', 'u16': '<H', 'u32': '<I'}


def decode_record(raw):
    raw = bytes(raw)
    if len(raw) != RECORD_SIZE:
        raise ValueError('a record is %d bytes, not %d' % (RECORD_SIZE, len(raw)))
    out = {}
    for name, (offset, kind, size) in RECORD_FIELDS.items():
        chunk = raw[offset:offset + size]
        if kind in _FMT:
            out[name] = struct.unpack(_FMT[kind], chunk)[0]
        elif kind == 'text':
            out[name] = chunk.split(b'\0', 1)[0].decode('latin-1')
            out[name + '_raw'] = chunk.hex()
        else:
            out[name] = chunk.hex()
    return out


def encode_record(fields):
    """A record from a dict of field values (numbers, hex for bytes, text);
    fields not given are zero."""
    raw = bytearray(RECORD_SIZE)
    for name, value in fields.items():
        offset, kind, size = RECORD_FIELDS[name]
        if kind in _FMT:
            raw[offset:offset + size] = struct.pack(_FMT[kind], int(value))
        elif kind == 'text':
            text = value.encode('latin-1')[:size]
            raw[offset:offset + size] = text + b'\0' * (size - len(text))
        else:
            chunk = bytes.fromhex(value) if isinstance(value, str) else bytes(value)
            raw[offset:offset + size] = chunk[:size] + b'\0' * (size - len(chunk[:size]))
    return bytes(raw)


PROGRESS_FIELDS = [
    ('u8SlotID', 0, '<B'), ('u32TmpVersion', 4, '<I'), ('u32ErrorCode', 8, '<I'), ('u16CMD', 12, '<H'),
    ('u8CurUpgradeProFlag', 14, '<B'), ('u8SumUpgradeProFlag', 15, '<B'), ('u8CommStatusFlag', 16, '<B'),
    ('u8UpgradeStatusFlag', 17, '<B'), ('u32BoardSoftVersion', 20, '<I'), ('u32BoardLogicVersion', 24, '<I'),
    ('u32FileSoftVersion', 28, '<I'), ('u32FileLogicVersion', 32, '<I'), ('u8BoardType', 36, '<B'),
]


def decode_progress(raw):
    raw = bytes(raw)
    if len(raw) != 40:
        raise ValueError('a progress record is 40 bytes')
    return {name: struct.unpack_from(fmt, raw, off)[0] for name, off, fmt in PROGRESS_FIELDS}


def ip_value(text):
    a, b, c, d = (int(x) for x in text.split('.'))
    return a << 24 | b << 16 | c << 8 | d


def ip_text(value):
    return '%d.%d.%d.%d' % (value >> 24 & 255, value >> 16 & 255, value >> 8 & 255, value & 255)


def main(argv):
    if len(argv) == 3 and argv[1] == 'decode-record':
        print(json.dumps(decode_record(bytes.fromhex(argv[2]))))
    elif len(argv) == 3 and argv[1] == 'decode-progress':
        print(json.dumps(decode_progress(bytes.fromhex(argv[2]))))
    elif len(argv) == 3 and argv[1] == 'decode-ipcomm':
        print(json.dumps(parse_ipcomm(bytes.fromhex(argv[2]))))
    elif 5 <= len(argv) <= 9 and argv[1] == 'build-ipcomm':
        cur = int(argv[5]) if len(argv) > 5 else 0
        total = int(argv[6]) if len(argv) > 6 else 1
        length = int(argv[7]) if len(argv) > 7 and argv[7] != '-' else None
        fault = argv[8] if len(argv) > 8 else ''
        wire = build_ipcomm(int(argv[2]), int(argv[3]), bytes.fromhex(argv[4]), cur, total, length,
                            crc_over_padding=fault == 'crc_over_padding', bad_crc=fault == 'bad_crc')
        print(wire.hex())
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
