#!/usr/bin/python3
"""Reference answers from Python's own codecs for the name converter tests.

  convert_reference.py tables
      one line per code a table defines: "<table> <code hex> <code point hex>
      <code hex that the codec writes for that character>", for every single
      byte and (for gb2312 and big5) every two-byte code.
  convert_reference.py utf_8 FILE | utf_16_be FILE
      FILE holds one hex string per line; answers one line per input: the
      code points of bytes.fromhex(line).decode(codec, 'replace') in hex,
      space-separated ("-" for none).
"""
import sys

SINGLE = ['iso8859_%d' % n for n in list(range(1, 12)) + [13, 14, 15]] + ['cp1251', 'cp1252']
DOUBLE = {
    'gb2312': (range(0xA1, 0xFF), range(0xA1, 0xFF)),
    'big5': (range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))),
}


def entries(codec, codes):
    for code in codes:
        try:
            text = code.decode(codec)
        except UnicodeDecodeError:
            continue
        if len(text) != 1:
            continue
        back = text.encode(codec)
        yield '%s %s %04x %s' % (codec, code.hex(), ord(text), back.hex())


def tables():
    out = []
    for codec in SINGLE:
        out.extend(entries(codec, (bytes([b]) for b in range(1, 256))))
    for codec, (leads, trails) in DOUBLE.items():
        out.extend(entries(codec, (bytes([a, b]) for a in leads for b in trails)))
    return out


def decode_lines(codec, path):
    out = []
    with open(path) as f:
        for line in f.read().split('\n'):
            if not line:
                continue
            text = bytes.fromhex(line).decode(codec, 'replace')
            out.append(' '.join('%x' % ord(c) for c in text) or '-')
    return out


def main():
    if sys.argv[1] == 'tables':
        lines = tables()
    else:
        lines = decode_lines(sys.argv[1], sys.argv[2])
    sys.stdout.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
