#!/usr/bin/python3
"""Reader and writer of the card's parameter image "KV_QV_4.conf".

Written from the image's published layout, apart from the card's code, so
that the card's reader and writer are checked against a second opinion.

    param_image.py dump IMAGE            -> JSON description on stdout
    param_image.py build DESC.json IMAGE -> image from a description
    param_image.py defaults --board-type N [--hw-version V] [--advanced coded|zero]
                   [--rtmp-url URL] IMAGE -> the factory image

A description holds "cells" (271 [address, value] pairs), "tsip" and "rtmp"
(the two records field by field; byte fields as hex strings) and, optionally,
"version". dump adds the tags, both CRCs and whether each CRC is right.

Needs Debian's python3-crcmod (/usr/bin/python3).
"""
import argparse
import json
import struct
import sys

import crcmod.predefined

IMAGE_SIZE = 7352
START_TAG = 0x50415241
VERSION = 0x20170310
QV4_START_TAG = 0x43564254
END_TAG = 0x54454E44
CRC_INITIAL = 0x04C11DB7
CELLS = 271

_crc32_mpeg = crcmod.predefined.mkCrcFun('crc-32-mpeg')
assert _crc32_mpeg(b'123456789') == 0x0376E6E7


def crc(data):
    # MSB first, no reflection, no final inversion, register started from
    # the polynomial itself.
    return _crc32_mpeg(data, CRC_INITIAL)


# TsipOutput_Params, 152 bytes: (name, struct code, count); 'pad' entries are zero.
TSIP_FIELDS = [
    ('u8EnableChannel', 'B', 2), ('u16SourcePort', 'H', 2), ('pad', 'x', 2),
    ('u32DestIP', 'I', 2), ('u16DestPort', 'H', 2), ('u8Protocal', 'B', 2),
    ('u16EncapNumTSPackets', 'H', 2), ('u16ConstantRate', 'H', 2), ('u8DestMACEnable', 'B', 2),
    ('u32DestMAC0', 'I', 2), ('u32DestMAC1', 'I', 2), ('u16PSIInterval', 'H', 1),
    ('u8CommMode', 'B', 2), ('U8UniCastFlag', 'B', 2), ('u8NetWorkCardEnable', 'B', 1),
    ('pad', 'x', 1), ('u32SourceIp', 'I', 1), ('u32MaskIP', 'I', 1), ('u32GateIp', 'I', 1),
    ('u8Res', 's', 81), ('pad', 'x', 3),
]
# Rtmp_Params, 5004 bytes.
RTMP_FIELDS = [
    ('u8Enable', 'B', 2), ('u8FMSURL', 's1024', 2), ('u8StreamName', 's1024', 2),
    ('u16Port', 'H', 2), ('u8Encryt', 'B', 2), ('u8UserName', 's200', 2),
    ('u8Password', 's200', 2), ('u8Res', 's', 100),
]


def _fmt(fields):
    out = '<'
    for _, code, count in fields:
        if code.startswith('s') and len(code) > 1:
            out += (code[1:] + 's') * count
        else:
            out += '%d%s' % (count, code)
    return out


TSIP_FMT = _fmt(TSIP_FIELDS)
RTMP_FMT = _fmt(RTMP_FIELDS)
assert struct.calcsize(TSIP_FMT) == 152
assert struct.calcsize(RTMP_FMT) == 5004


def _unpack(fields, fmt, data):
    values = list(struct.unpack(fmt, data))
    out = {}
    for name, code, count in fields:
        if code == 'x':
            continue
        if code == 's':
            out[name] = values.pop(0).hex()
        elif code.startswith('s'):
            out[name] = [values.pop(0).hex() for _ in range(count)]
        elif count == 1:
            out[name] = values.pop(0)
        else:
            out[name] = [values.pop(0) for _ in range(count)]
    return out


def _pack(fields, fmt, record):
    values = []
    for name, code, count in fields:
        if code == 'x':
            continue
        if code == 's':
            values.append(bytes.fromhex(record[name]))
        elif code.startswith('s'):
            size = int(code[1:])
            for item in record[name]:
                values.append(bytes.fromhex(item).ljust(size, b'\0'))
        elif count == 1:
            values.append(record[name])
        else:
            values.extend(record[name])
    return struct.pack(fmt, *values)


def read_image(data):
    if len(data) != IMAGE_SIZE:
        raise ValueError('image is %d bytes, not %d' % (len(data), IMAGE_SIZE))
    start, version, qv4_start = struct.unpack_from('<III', data, 0)
    cells = [list(struct.unpack_from('<II', data, 12 + 8 * i)) for i in range(CELLS)]
    tsip = _unpack(TSIP_FIELDS, TSIP_FMT, data[2180:2332])
    rtmp = _unpack(RTMP_FIELDS, RTMP_FMT, data[2332:7336])
    qv4_crc, qv4_end, image_crc, end = struct.unpack_from('<IIII', data, 7336)
    return {
        'start_tag': start, 'version': version, 'qv4_start_tag': qv4_start,
        'qv4_crc': qv4_crc, 'qv4_crc_ok': crc(data[8:7336]) == qv4_crc, 'qv4_end_tag': qv4_end,
        'crc': image_crc, 'crc_ok': crc(data[0:7344]) == image_crc, 'end_tag': end,
        'cells': cells, 'tsip': tsip, 'rtmp': rtmp,
    }


def write_image(desc):
    cells = desc['cells']
    if len(cells) != CELLS:
        raise ValueError('%d cells, not %d' % (len(cells), CELLS))
    inner = struct.pack('<I', QV4_START_TAG)
    inner += b''.join(struct.pack('<II', a, v) for a, v in cells)
    inner += _pack(TSIP_FIELDS, TSIP_FMT, desc['tsip'])
    inner += _pack(RTMP_FIELDS, RTMP_FMT, desc['rtmp'])
    inner += struct.pack('<I', crc(inner))
    inner += struct.pack('<I', END_TAG)
    image = struct.pack('<II', START_TAG, desc.get('version', VERSION)) + inner
    image += struct.pack('<II', crc(image), END_TAG)
    assert len(image) == IMAGE_SIZE
    return image


# ---- factory defaults ----

ADV = 'advanced'
# The channel record in order: (name, cells per channel or 'card', item, default ch0, default ch1, kind).
# 'reserved' rows are single cells that hold no setting.
RECORD = [
    ('Status_EncoderSwitch', 2, 1, 1, 1, ''), ('Status_SW_AudioSwitch', 2, 2, 0, 0, ''),
    ('Status_EncodeCheckRateSwitch', 2, 3, 0, 0, ''),
    ('reserved', 1, None, 0, 0, ''), ('reserved', 1, None, 0, 0, ''), ('reserved', 1, None, 0, 0, ''),
    ('TransportStreamID', 2, 16, 0, 1, ''), ('TS_ProgramNumber', 2, 17, 1, 1, ''),
    ('TS_ProviderName', 'name', 48, None, None, ''), ('TS_ProgramName', 'name', 56, None, None, ''),
    ('TS_PMT_PID', 2, 18, 100, 200, ''), ('TS_PCR_PID', 2, 19, 101, 201, ''),
    ('TS_PCR_INTERVAL', 2, 23, 10, 10, ''), ('TS_Video_PID', 2, 20, 101, 201, ''),
    ('TS_HW_Audio_PID', 2, 21, 103, 203, ''), ('TS_SW_Audio_PID', 2, 22, 104, 204, ''),
    ('VID_GOP_Struct', 2, 80, 0, 0, ''), ('VID_GOP_Size', 2, 81, 18, 18, ''),
    ('VID_GOP_Close', 2, 82, 0, 0, ''), ('VID_EncoderType', 2, 83, 1, 1, ''),
    ('VID_EncoderMode', 2, 84, 0, 0, ''), ('VID_EncodeRate', 2, 85, 10000, 10000, ''),
    ('VID_EncodeMaxRate', 2, 86, 8000, 8000, ''), ('VID_EncodeMinRate', 2, 87, 3000, 3000, ''),
    ('VID_StandardMode', 2, 88, 0, 0, ''), ('VID_FrameRate', 2, 89, 0, 0, ''),
    ('VID_VLCMode', 2, 90, 0, 0, ''), ('VID_H264_Profile', 2, 91, 0, 0, ''),
    ('VID_H264_LEVEL', 2, 92, 3, 3, ''), ('AspectRatio', 2, 93, 0, 0, ''),
    ('EIA_708_Switch', 2, 94, 0, 0, ''), ('HW_AudioEncoderType', 2, 112, 3, 3, ''),
    ('HW_AC3_Mode', 2, 118, 0, 0, ''), ('HW_AudioEncoderRate', 2, 115, 9, 9, ''),
    ('HW_AudioSampleRate', 2, 114, 0, 0, ''), ('HW_AudioVolume', 2, 116, 0, 0, ''),
    ('HW_AudioDelay', 2, 117, 0, 0, ''), ('SW_AudioEncoderType', 2, 128, 3, 3, ''),
    ('SW_AC3_Mode', 2, 134, 0, 0, ''), ('SW_AudioEncoderRate', 2, 131, 9, 9, ''),
    ('SW_AudioSampleRate', 2, 130, 0, 0, ''), ('SW_AudioVolume', 2, 132, 0, 0, ''),
    ('SW_AudioDelay', 2, 133, 0, 0, ''), ('VID_InputResolution', 2, 146, 12, 12, ''),
    ('AUD_FWType', 2, 144, 1, 1, ''), ('PCR_Follow_VideoPID', 2, 145, 0, 0, ''),
    ('InputHDMISignalType', 2, 147, 0, 0, ''), ('InputHDMISignalEncrypt', 2, 148, 0, 0, ''),
    ('InputSourceType', 2, 7, 'source', 'source', ''),
    ('reserved', 1, None, 0, 0, ''), ('reserved', 1, None, 0, 0, ''),
    ('Status_HW_CCSwitch', 2, 11, 1, 1, ''), ('VID_GOP_NUM_PFrame', 2, 95, 9, 9, ''),
    ('reserved', 1, None, 0, 0, ''),
    ('HW_Audio1_Source', 2, 160, 'audio1', 'audio1', ''), ('HW_Audio2_Source', 2, 161, 0, 0, ''),
    ('TS_HW_Audio2_PID', 2, 162, 104, 204, ''), ('HW_Audio2EncoderType', 2, 163, 1, 1, ''),
    ('HW_Audio2EncoderRate', 2, 164, 9, 9, ''), ('HW_Audio2Volume', 2, 165, 0, 0, ''),
    ('HDCP_SWITCH', 'card', 13, 0, None, ''), ('Through_Switch', 'card', 14, 'through', None, ''),
    ('Comb_Dot_Crawl_Detect', 2, 176, 0, 0, ADV), ('Comb_Luma_Motion', 2, 177, 0, 0, ADV),
    ('Comb_Chroma_Motion', 2, 178, 0, 0, ADV), ('Comb_Response', 2, 179, 0, 0, ADV),
    ('Temporal_Loma_Motion', 2, 180, 0, 0, ADV), ('Temporal_Chroma_Motion', 2, 181, 0, 0, ADV),
    ('Spatial_Luma_Edge', 2, 182, 0, 0, ADV), ('Spatial_Chroma_Edge', 2, 183, 0, 0, ADV),
    ('Spatial_Strength', 2, 184, 0, 0, ADV), ('Filters', 2, 185, 2, 2, ADV),
    ('TBCEnableInput', 2, 186, 0, 0, ADV), ('MbDCTtype', 2, 187, 0, 0, ADV),
    ('Low_Latency', 2, 188, 0, 0, ADV), ('Dvo_Delay', 2, 189, 0, 0, ADV),
    ('Dts_Delay_From_Pcr', 2, 190, 0, 0, ADV), ('MaxVideoPESSize', 2, 191, 2, 2, ADV),
    ('PCR_Output_Interval', 2, 192, 20, 20, ADV), ('InsertNullPackets', 2, 193, 1, 1, ADV),
    ('PeakToAverage', 2, 208, 150, 150, ADV), ('HighQualityPvr', 2, 209, 1, 1, ADV),
    ('EnableDynamicVideoOutput', 2, 210, 0, 0, ADV), ('AvcHrdBitRate', 2, 224, 0, 0, ADV),
    ('AvcSpsInsertionMode', 2, 225, 0, 0, ADV), ('AvcDTSDelayOffset', 2, 226, 0, 0, ADV),
    ('BRefPattern', 2, 227, 0, 0, ADV), ('OutputSmoothing_Mode', 2, 240, 0, 0, ADV),
    ('CombFilter', 2, 241, 0, 0, ADV), ('NullPacket_Output_Interval', 2, 242, 0, 0, ADV),
    ('Scaling_Detail_Level', 2, 243, 2, 2, ADV), ('Sharpness', 2, 244, 0, 0, ADV),
    ('LowModeSwitch', 2, 245, 0, 0, ADV), ('Avc_CpbSize', 2, 246, 0, 0, ADV),
    ('Avc_QualityIndex', 2, 247, 0, 0, ADV), ('PvrMode', 2, 248, 1, 1, ADV),
    ('Agc_Switch', 2, 249, 0, 0, ADV), ('Agc_MaxSampleValue', 2, 250, 0, 0, ADV),
    ('TelecineDetect', 2, 251, 0, 0, ADV), ('OutputFlowCtrlThrottle', 2, 252, 0, 0, ADV),
    ('AVCCtrlHighToAvePresent', 2, 253, 0, 0, ADV), ('AVCCtrlHighToAve', 2, 254, 0, 0, ADV),
    ('AVCOutMVOptimization', 2, 255, 0, 0, ADV),
    ('OutputVideoResWidth', 2, 96, 1920, 1920, ''), ('OutputVideoResHeighth', 2, 97, 1080, 1080, ''),
    ('OutputVideoResFrameRate', 2, 98, 30, 30, ''), ('OutputVideoResScanType', 2, 99, 0, 0, ''),
    ('PSI_Output_Interval', 2, 194, 80, 80, ADV),
    ('HW_AUD_AAC_FORMAT_1', 2, 119, 0, 0, ''), ('HW_AUD_AAC_FORMAT_2', 2, 166, 0, 0, ''),
    ('HW_AUD_AAC_PROFILE_1', 2, 120, 0, 0, ''), ('HW_AUD_AAC_PROFILE_2', 2, 167, 0, 0, ''),
    ('DelVideoNullPacket', 2, 195, 0, 0, ADV), ('OutputBitrateFlag', 2, 100, 1, 1, ''),
    ('IsAC3PassthroughPriority', 'card', 135, 0, None, ''),
    ('InputAudioFormat', 2, 149, 255, 255, ''),
    ('ReservedArray', 20, None, None, None, ''),
]


def _addr(port, item):
    return 0x2000 + port * 0x100 + item


def _name_cells(port, first_item, text):
    raw = text.encode('ascii').ljust(32, b'\0')[:32]
    return [[_addr(port, first_item + i), struct.unpack_from('<I', raw, 4 * i)[0]] for i in range(8)]


def default_cells(board_type, hw_version, advanced):
    hdmi = board_type == 1
    source, audio1 = 1, 1
    if not hdmi:
        if hw_version in (0, 1, 2, 3, 6):
            source = 4
        elif hw_version in (4, 7):
            source, audio1 = 3, 2
        else:
            source = 0
    special = {'source': source, 'audio1': audio1, 'through': 0 if hdmi else 1}
    cells = []
    for name, count, item, d0, d1, kind in RECORD:
        if name == 'reserved':
            cells.append([0, 0])
        elif name == 'ReservedArray':
            cells.append([0xFFFFFFFF, 0xFFFFFFFF])
            cells.extend([[0, 0]] * 19)
        elif count == 'card':
            cells.append([_addr(0, item), special.get(d0, d0)])
        elif count == 'name':
            for ch in (0, 1):
                text = 'Encoder ' if name == 'TS_ProviderName' else 'Program-%d  ' % (ch + 1)
                cells.extend(_name_cells(ch, item, text))
        else:
            for ch, d in ((0, d0), (1, d1)):
                value = special.get(d, d)
                if kind == ADV and advanced == 'zero':
                    value = 0
                cells.append([_addr(ch, item), value])
    assert len(cells) == CELLS, len(cells)
    return cells


def default_tsip():
    def ip(a, b, c, d):
        return a << 24 | b << 16 | c << 8 | d
    return {
        'u8EnableChannel': [0, 0], 'u16SourcePort': [0, 0],
        'u32DestIP': [ip(227, 10, 20, 90)] * 2, 'u16DestPort': [1234, 1235],
        'u8Protocal': [0, 0], 'u16EncapNumTSPackets': [7, 7], 'u16ConstantRate': [0, 0],
        'u8DestMACEnable': [0, 0], 'u32DestMAC0': [0, 0], 'u32DestMAC1': [0, 0],
        'u16PSIInterval': 0, 'u8CommMode': [0, 0], 'U8UniCastFlag': [0, 0],
        'u8NetWorkCardEnable': 0, 'u32SourceIp': ip(192, 168, 131, 45),
        'u32MaskIP': ip(255, 255, 255, 0), 'u32GateIp': ip(192, 168, 131, 254),
        'u8Res': '00' * 81,
    }


def default_rtmp(url):
    def text(s):
        return s.encode('ascii').hex()
    return {
        'u8Enable': [0, 0], 'u8FMSURL': [text(url)] * 2,
        'u8StreamName': [text('live_stream0'), text('live_stream1')],
        'u16Port': [1935, 1935], 'u8Encryt': [0, 0],
        'u8UserName': [text('qzmvt')] * 2, 'u8Password': [text('qzmvt')] * 2,
        'u8Res': '00' * 100,
    }


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('dump')
    p.add_argument('image')
    p = sub.add_parser('build')
    p.add_argument('desc')
    p.add_argument('image')
    p = sub.add_parser('defaults')
    p.add_argument('--board-type', type=int, required=True)
    p.add_argument('--hw-version', type=int, default=0)
    p.add_argument('--advanced', choices=['coded', 'zero'], default='coded')
    p.add_argument('--rtmp-url', default='rtmp://192.0.2.1/live')
    p.add_argument('image')
    args = parser.parse_args()
    if args.command == 'dump':
        with open(args.image, 'rb') as f:
            json.dump(read_image(f.read()), sys.stdout)
        sys.stdout.write('\n')
    elif args.command == 'build':
        with open(args.desc) as f:
            desc = json.load(f)
        with open(args.image, 'wb') as f:
            f.write(write_image(desc))
    else:
        desc = {
            'cells': default_cells(args.board_type, args.hw_version, args.advanced),
            'tsip': default_tsip(), 'rtmp': default_rtmp(args.rtmp_url),
        }
        with open(args.image, 'wb') as f:
            f.write(write_image(desc))


if __name__ == '__main__':
    main()
