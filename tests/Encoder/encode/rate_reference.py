#!/usr/bin/python3
"""The remux's output-rate estimate of a channel, computed independently.

Reads lines "video_kbps audio1_code audio2_code audio2_on" on standard input
and prints, per line, the estimated output rate in bit/s.

The estimate works in signed 32-bit integers whose divisions truncate
toward zero, with one step in double precision:

  1. v = video * 180 / 188
  2. m = 200 for 2000 < v <= 2476, -200 for 2476 < v <= 3999, else 0
  3. v = v - v / 14 - 300 when v > 2000, else v - v / 14 - 200
  4. a1, a2 = kbit/s of the audio rate codes (a2 = 0 with audio 2 off)
  5. t = trunc((v + 52 + a1 + a2) * 1.022)
  6. t += 1000 when v > 2000 else 500; t += m; t += (t / 10000) * 500;
     t += 10000 when t > 100000; t *= 1000
  7. n = 150400000000 / t (64-bit, kept as 32 bits);
     result = 150400000000 / n (kept as 32 bits)
"""
import sys

AUDIO_KBPS = [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448]
REFERENCE = 150400000000


def tdiv(a, b):
    """Integer division truncating toward zero, as the card's C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def audio_kbps(code):
    return AUDIO_KBPS[code] if 0 <= code < len(AUDIO_KBPS) else 196


def estimate(video, code1, code2, audio2_on):
    v = tdiv(video * 180, 188)
    if 2000 < v <= 2476:
        m = 200
    elif 2476 < v <= 3999:
        m = -200
    else:
        m = 0
    if v > 2000:
        v = v - tdiv(v, 14) - 300
    else:
        v = v - tdiv(v, 14) - 200
    a1 = audio_kbps(code1)
    a2 = audio_kbps(code2) if audio2_on else 0
    t = int(float(v + 52 + a1 + a2) * 1.022)
    t += 1000 if v > 2000 else 500
    t += m
    t += tdiv(t, 10000) * 500
    if t > 100000:
        t += 10000
    t *= 1000
    n = (REFERENCE // t) & 0xFFFFFFFF
    return (REFERENCE // n) & 0xFFFFFFFF


def main():
    for line in sys.stdin:
        fields = line.split()
        if len(fields) != 4:
            continue
        video, code1, code2, on = (int(f) for f in fields)
        print(estimate(video, code1, code2, on != 0))


if __name__ == '__main__':
    main()
