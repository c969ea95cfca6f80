#!/usr/bin/python3
"""Reader of the card's TS configuration file "TS.config".

Written from the file's published layout, apart from the card's code, so
that the card's writer and reader are checked against a second opinion.

    ts_config.py dump FILE
        -> JSON on stdout: the header counts, the size the counts imply and
           the real size, whether the CRC over the whole file is 0, every
           in-use record field by field (byte fields as hex strings), and
           the indexes of free records that are not all zero.
    ts_config.py recount FILE TS PROG PID TABLE DESC
        -> rewrites FILE with other pool counts: each pool cut or padded
           with zero records, the header's counts set, the CRC made valid.
    ts_config.py recrc FILE
        -> rewrites the last 4 bytes so that the CRC over the file is 0.

Layout: a 256-byte header (version word, then count and base address of
the TS, program, PID, table and descriptor pools, then 53 reserved words),
the five pools record by record in that order, and a CRC-32/MPEG-2 (start
0xFFFFFFFF, no reflection, no final inversion) of everything before it,
most significant byte first. All other fields are little-endian.

Needs Debian's python3-crcmod (/usr/bin/python3).
"""
import json
import struct
import sys

import crcmod.predefined

_crc32_mpeg = crcmod.predefined.mkCrcFun('crc-32-mpeg')
assert _crc32_mpeg(b'123456789') == 0x0376E6E7

HEADER_SIZE = 256

# (name, code): code is a struct code with an optional count; 'pad' entries
# are padding bytes.
TS_FIELDS = [
    ('u32StructVersion', 'I'), ('u8ValidFlag', 'B'), ('u8SlotID', 'B'), ('u16ChannelID', 'H'),
    ('u16Index', 'H'), ('u16NetworkID', 'H'), ('u16TransportStreamID', 'H'),
    ('u16OriginalNetworkID', 'H'), ('u16ProgramNum', 'H'), ('u16ProgramIndex', 'H'),
    ('u16OtherPIDNum', 'H'), ('u16OtherPIDIndex', 'H'), ('u16EMMPIDNumber', 'H'),
    ('u16EMMPIDIndex', 'H'), ('u16NITIndex', 'H'), ('u16BATIndex', 'H'), ('u16TDTIndex', 'H'),
    ('u16TOTIndex', 'H'), ('u16OtherNITIndex', 'H'), ('u16OtherSDTIndex', 'H'),
    ('aru8DestSlot', '4s'), ('aru32DestChannel', '32I'), ('aru32BypassFlag', '32I'),
    ('u16BackupTSIndex', 'H'), ('u16BackupGroup', 'H'), ('u8BackupFlag', 'B'),
    ('u8SDTChangeFlag', 'B'), ('u8SDTVersionNumber', 'B'), ('u8PATChangeFlag', 'B'),
    ('u8PATVersionNumber', 'B'), ('pad', '1x'), ('aru16Res', 'H'), ('aru8Res', 'B'),
    ('pad', '3x'), ('aru32Res', '99I'),
]
PROGRAM_FIELDS = [
    ('u32StructVersion', 'I'), ('u8ValidFlag', 'B'), ('u8SlotID', 'B'), ('u16ChannelID', 'H'),
    ('u16Index', 'H'), ('u16NextIndex', 'H'), ('u16TSIndex', 'H'), ('u16PSECMPIDNumber', 'H'),
    ('u16PSECMPIDIndex', 'H'), ('u16ServiceID', 'H'), ('u16PMTPID', 'H'), ('u16PCRPID', 'H'),
    ('u16PCRIndex', 'H'), ('u16ESNumber', 'H'), ('u16PIDIndex', 'H'), ('u8FunctionFlag', 'B'),
    ('u8CAMIndex', 'B'), ('aru8ServiceName', '32s'), ('aru8ServiceProvider', '32s'),
    ('u8ServiceNameLen', 'B'), ('u8ServiceProviderLen', 'B'), ('u8ServiceType', 'B'),
    ('u8RunningStatus', 'B'), ('u8FreeCAMode', 'B'), ('u8EITScheduleFlag', 'B'),
    ('u8EITPresentFollowingFlag', 'B'), ('u8VersionNumber', 'B'), ('aru8ProgramInfo', '188s'),
    ('aru8SDTInfo', '188s'), ('u16ProgramInfoLength', 'H'), ('u16SDTInfoLength', 'H'),
    ('u16ProgramInfoDescriptorIndex', 'H'), ('u16SDTInfoDescriptorIndex', 'H'),
    ('u16MajorChannelNum', 'H'), ('u16MinorChannelNum', 'H'), ('u32CarrierFrequency', 'I'),
    ('u16ChannelTSID', 'H'), ('u16SourceId', 'H'), ('u8ModulationMode', 'B'), ('u8VCTType', 'B'),
    ('u8PMTChangeFlag', 'B'), ('u8PMTVersionNumber', 'B'), ('u16BackupProgramIndex', 'H'),
    ('u16BackupGroup', 'H'), ('u8BackupFlag', 'B'), ('aru8Res', '3s'), ('aru8DestSlot', '4s'),
    ('aru32DestChannel', '32I'), ('aru32Res', '100I'),
]
PID_FIELDS = [
    ('u32StructVersion', 'I'), ('u8ValidFlag', 'B'), ('u8SlotID', 'B'), ('u16ChannelID', 'H'),
    ('u16Index', 'H'), ('u16NextIndex', 'H'), ('u16TSIndex', 'H'), ('u16ProgramIndex', 'H'),
    ('u16PIDIndex', 'H'), ('u16ESECMPIDNumber', 'H'), ('u16ESECMPIDIndex', 'H'), ('u16Res', 'H'),
    ('u8PIDType', 'B'), ('u8StreamType', 'B'), ('u8FunctionFlag', 'B'), ('u8CAMIndex', 'B'),
    ('u16PID', 'H'), ('u16CASID', 'H'), ('aru8DestSlot', '4s'), ('aru32DestChannel', '32I'),
    ('aru8ESInfo', '188s'), ('u16ESInfoLength', 'H'), ('u16ESInfoDescriptorIndex', 'H'),
    ('u16BackupPIDIndex', 'H'), ('u16BackupGroup', 'H'), ('u8BackupFlag', 'B'), ('aru8Res', '3s'),
    ('aru32Res2', '32I'),
]
TABLE_FIELDS = [
    ('u32StructVersion', 'I'), ('u32Length', 'I'), ('u8ValidFlag', 'B'), ('u8SlotID', 'B'),
    ('u16ChannelID', 'H'), ('u16Index', 'H'), ('u16NextIndex', 'H'), ('u16TSIndex', 'H'),
    ('u8TableType', 'B'), ('pad', '1x'), ('u16PID', 'H'), ('u16TableID', 'H'),
    ('u16SectionNumber', 'H'), ('u16LastSectionNumber', 'H'), ('u16TableInfoLen', 'H'),
    ('aru8TableInfo', '1024s'), ('pad', '2x'), ('aru32Res', '32I'),
]
DESCRIPTOR_FIELDS = [
    ('u32StructVersion', 'I'), ('u32Length', 'I'), ('u8ValidFlag', 'B'), ('u8SlotID', 'B'),
    ('u16ChannelID', 'H'), ('u16ProgramIndex', 'H'), ('aru8DescriptorInfo', '1024s'),
    ('pad', '2x'), ('aru32Res', '32I'),
]
HEADER_FIELDS = [
    ('u32StructVersion', 'I'), ('u32TSNumber', 'I'), ('u32TSBaseAddress', 'I'),
    ('u32ProgramNumber', 'I'), ('u32ProgramBaseAddress', 'I'), ('u32PIDNumber', 'I'),
    ('u32PIDBaseAddress', 'I'), ('u32TableNumber', 'I'), ('u32TableBaseAddress', 'I'),
    ('u32DescriptorNumber', 'I'), ('u32DescriptorBaseAddress', 'I'), ('aru32Res', '53I'),
]


class Record:
    def __init__(self, fields, size):
        self.fields = fields
        self.fmt = '<' + ''.join(code for _, code in fields)
        self.size = struct.calcsize(self.fmt)
        assert self.size == size, (self.size, size)

    def unpack(self, data):
        values = list(struct.unpack(self.fmt, data))
        out = {}
        for name, code in self.fields:
            if name == 'pad':
                continue
            if code.endswith('s'):
                out[name] = values.pop(0).hex()
            elif code[:-1].isdigit():
                n = int(code[:-1])
                out[name] = values[:n]
                del values[:n]
            else:
                out[name] = values.pop(0)
        return out


HEADER = Record(HEADER_FIELDS, 256)
# Pools in file order: (JSON key, header count field, record layout).
POOLS = [
    ('ts', 'u32TSNumber', Record(TS_FIELDS, 712)),
    ('programs', 'u32ProgramNumber', Record(PROGRAM_FIELDS, 1044)),
    ('pids', 'u32PIDNumber', Record(PID_FIELDS, 492)),
    ('tables', 'u32TableNumber', Record(TABLE_FIELDS, 1184)),
    ('descriptors', 'u32DescriptorNumber', Record(DESCRIPTOR_FIELDS, 1168)),
]


def expected_size(header):
    return HEADER_SIZE + sum(header[count] * rec.size for _, count, rec in POOLS) + 4


def dump(path):
    data = open(path, 'rb').read()
    out = {'size': len(data)}
    if len(data) < HEADER_SIZE + 4:
        out['error'] = 'short'
        return out
    header = HEADER.unpack(data[:HEADER_SIZE])
    out['header'] = {k: v for k, v in header.items() if k != 'aru32Res'}
    out['header_reserved_zero'] = not any(header['aru32Res'])
    out['expected_size'] = expected_size(header)
    out['crc_ok'] = _crc32_mpeg(data) == 0
    out['stored_crc'] = struct.unpack('>I', data[-4:])[0]
    out['crc_of_body'] = _crc32_mpeg(data[:-4])
    if out['expected_size'] != len(data):
        out['error'] = 'size'
        return out
    pos = HEADER_SIZE
    out['free_not_zero'] = {}
    for key, count, rec in POOLS:
        records = []
        dirty = []
        for i in range(header[count]):
            raw = data[pos:pos + rec.size]
            pos += rec.size
            if raw[_valid_offset(rec)] == 1:
                fields = rec.unpack(raw)
                fields['index'] = i
                records.append(fields)
            elif any(raw):
                dirty.append(i)
        out[key] = records
        out['free_not_zero'][key] = dirty
    return out


def _valid_offset(rec):
    # Offset of u8ValidFlag: the struct size of the fields before it.
    fmt = '<'
    for name, code in rec.fields:
        if name == 'u8ValidFlag':
            return struct.calcsize(fmt)
        fmt += code
    raise KeyError('u8ValidFlag')


def _header_offset(name):
    fmt = '<'
    for field, code in HEADER_FIELDS:
        if field == name:
            return struct.calcsize(fmt)
        fmt += code
    raise KeyError(name)


def recount(path, counts):
    data = open(path, 'rb').read()
    header = HEADER.unpack(data[:HEADER_SIZE])
    body = bytearray(data[:HEADER_SIZE])
    pos = HEADER_SIZE
    for (key, count, rec), new in zip(POOLS, counts):
        old = header[count]
        pool = data[pos:pos + old * rec.size]
        pos += old * rec.size
        pool = pool[:new * rec.size].ljust(new * rec.size, b'\0')
        body += pool
        struct.pack_into('<I', body, _header_offset(count), new)
    body += struct.pack('>I', _crc32_mpeg(bytes(body)))
    open(path, 'wb').write(bytes(body))


def recrc(path):
    data = bytearray(open(path, 'rb').read())
    data[-4:] = struct.pack('>I', _crc32_mpeg(bytes(data[:-4])))
    open(path, 'wb').write(bytes(data))


def main(argv):
    if len(argv) == 3 and argv[1] == 'dump':
        json.dump(dump(argv[2]), sys.stdout)
        sys.stdout.write('\n')
        return 0
    if len(argv) == 8 and argv[1] == 'recount':
        recount(argv[2], [int(v, 0) for v in argv[3:8]])
        return 0
    if len(argv) == 3 and argv[1] == 'recrc':
        recrc(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
