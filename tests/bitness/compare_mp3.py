#!/usr/bin/env python3
"""Decodes two MP3 files with ffmpeg and requires the same length and the
same sound: the difference at least 30 dB below the signal."""
import math
import struct
import subprocess
import sys


def decode(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"],
                         check=True, capture_output=True).stdout
    return struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])


def main():
    a, b = decode(sys.argv[1]), decode(sys.argv[2])
    if not a:
        print("%s decodes to nothing" % sys.argv[1])
        return 1
    if len(a) != len(b):
        print("decoded lengths differ: %d and %d samples" % (len(a), len(b)))
        return 1
    signal = sum(x * x for x in a)
    noise = sum((x - y) ** 2 for x, y in zip(a, b))
    if signal == 0:
        print("%s decodes to silence" % sys.argv[1])
        return 1
    snr = math.inf if noise == 0 else 10 * math.log10(signal / noise)
    identical = open(sys.argv[1], "rb").read() == open(sys.argv[2], "rb").read()
    print("ok   %s: %d samples, %s" % (sys.argv[1], len(a),
          "identical bytes" if identical else "difference %.1f dB below the signal" % snr))
    return 0 if snr >= 30 else 1


if __name__ == "__main__":
    sys.exit(main())
