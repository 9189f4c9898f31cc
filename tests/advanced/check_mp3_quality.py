#!/usr/bin/env python3
"""Checks the MP3 files of the quality tests against their .quality notes:
constant rates by ffprobe's bit rate and an "Info" tag, variable qualities by
a "Xing" tag carrying that quality and by their average rates falling as the
quality number rises, and every file by its decoded length (ffmpeg)."""
import glob
import json
import os
import struct
import subprocess
import sys


def tag_of(data):
    """("Xing" or "Info", VBR quality number or None) of the first frame."""
    for name in (b"Xing", b"Info"):
        at = data.find(name, 0, 200)
        if at < 0:
            continue
        flags = struct.unpack(">I", data[at + 4:at + 8])[0]
        pos = at + 8
        pos += 4 if flags & 1 else 0
        pos += 4 if flags & 2 else 0
        pos += 100 if flags & 4 else 0
        quality = struct.unpack(">I", data[pos:pos + 4])[0] if flags & 8 else None
        return name.decode(), quality
    return None, None


def main(folder):
    notes = sorted(glob.glob(os.path.join(folder, "*.quality")))
    if len(notes) < 10:
        print("only %d notes in %s" % (len(notes), folder))
        return 1
    problems = []
    vbr_rates = {}
    for note in notes:
        expect = {}
        with open(note, encoding="utf-8") as f:
            for line in f:
                key, value = line.rstrip("\n").split(" ", 1)
                expect[key] = value
        mp3 = os.path.join(folder, expect["file"])
        mode, value = int(expect["mode"]), int(expect["value"])
        rate, frames = int(expect["rate"]), int(expect["frames"])
        label = os.path.basename(note)
        if not os.path.exists(mp3):
            problems.append("%s: no file %s" % (label, expect["file"]))
            continue
        with open(mp3, "rb") as f:
            data = f.read()
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", mp3],
            check=True, capture_output=True).stdout)
        stream = probe["streams"][0]
        if stream["codec_name"] != "mp3" or int(stream["sample_rate"]) != rate:
            problems.append("%s: %s at %s Hz" % (label, stream["codec_name"], stream["sample_rate"]))
        tag, quality = tag_of(data)
        if mode == 1:
            if int(stream.get("bit_rate", 0)) != value * 1000:
                problems.append("%s: bit rate %s, expected %d000" % (label, stream.get("bit_rate"), value))
            if tag != "Info":
                problems.append("%s: tag %s, expected Info (constant rate)" % (label, tag))
        elif mode == 2:
            if tag != "Xing" or quality is None or (100 - quality) // 10 != value:
                problems.append("%s: tag %s quality %s, expected Xing for V%d" % (label, tag, quality, value))
            vbr_rates[value] = float(probe["format"]["bit_rate"])
        elif tag is None:
            problems.append("%s: no info tag" % label)
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                             check=True, capture_output=True).stdout
        decoded = len(raw) // 4
        if abs(decoded - frames) > 1152:
            problems.append("%s: %d frames decoded, expected %d" % (label, decoded, frames))
        print("%s: bit rate %s, tag %s %s, %d frames" % (label, probe["format"].get("bit_rate"), tag, quality, decoded))
    qualities = sorted(vbr_rates)
    for better, worse in zip(qualities, qualities[1:]):
        if not vbr_rates[better] > vbr_rates[worse]:
            problems.append("V%d averages %.0f bit/s, not above V%d's %.0f" %
                            (better, vbr_rates[better], worse, vbr_rates[worse]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
