#!/usr/bin/env python3
"""Decodes every MP3 file the capture tests left in a folder with real
decoders (ffmpeg, and mpg123 as a second opinion) and checks it against its
.expect note: sample rate, length, and per channel the tone's frequency,
level and purity; a note that says "silent" wants a file both decoders open
that holds no more than one frame of silence."""
import glob
import json
import math
import os
import subprocess
import sys
from array import array


def goertzel(samples, rate, hz):
    """Amplitude of the component at hz (for a whole number of periods)."""
    w = 2 * math.pi * hz / rate
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples))


def check(mp3, note):
    expect = {}
    with open(note) as f:
        for line in f:
            key, *values = line.split()
            expect[key] = [float(v) for v in values]
    rate = int(expect["rate"][0])
    problems = []

    second = subprocess.run(["mpg123", "-q", "-s", mp3], capture_output=True)
    if second.returncode != 0 or b"error" in second.stderr.lower() or b"illegal" in second.stderr.lower():
        problems.append("mpg123: %s" % second.stderr.decode(errors="replace").strip())

    opened = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", mp3], capture_output=True)
    if opened.returncode != 0 or opened.stderr:
        return problems + ["ffprobe: %s" % opened.stderr.decode(errors="replace").strip()]
    probe = json.loads(opened.stdout)
    stream = probe["streams"][0]
    if stream["codec_name"] != "mp3":
        problems.append("codec %s" % stream["codec_name"])
    if int(stream["sample_rate"]) != rate:
        problems.append("sample rate %s, expected %d" % (stream["sample_rate"], rate))
    if int(stream["channels"]) != 2:
        problems.append("%s channels" % stream["channels"])

    decoding = subprocess.run(["ffmpeg", "-v", "error", "-i", mp3, "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                              capture_output=True)
    if decoding.returncode != 0 or decoding.stderr:
        return problems + ["ffmpeg: %s" % decoding.stderr.decode(errors="replace").strip()]
    raw = decoding.stdout
    pcm = array("h")
    pcm.frombytes(raw[: len(raw) // 4 * 4])
    if sys.byteorder != "little":
        pcm.byteswap()
    decoded = len(pcm) // 2
    if "silent" in expect:
        if decoded > 1152:
            problems.append("%d frames decoded from no audio" % decoded)
        if any(pcm):
            problems.append("no audio decodes to sound")
        return problems
    frames = int(expect["frames"][0])
    # The info tag tells the decoder the encoder's delay and padding.
    if abs(decoded - frames) > 1152:
        problems.append("%d frames decoded, expected %d" % (decoded, frames))

    # Analyse the steady middle of the tone: a whole number of periods of
    # each frequency is not needed with the window this long.
    start, length = decoded // 4, decoded // 2
    for index, name in ((0, "left"), (1, "right")):
        hz, amplitude = expect[name]
        channel = [pcm[2 * i + index] / 32768.0 for i in range(start, start + length)]
        level = goertzel(channel, rate, hz)
        total = rms(channel) * math.sqrt(2)
        if level <= 0 or abs(20 * math.log10(level / amplitude)) > 0.5:
            problems.append("%s: %.4f at %g Hz, expected %.4f" % (name, level, hz, amplitude))
        # Everything else (noise, other channels' tones) is far below it.
        rest = math.sqrt(max(total * total - level * level, 0.0))
        if rest > 0.03 * level:
            problems.append("%s: %.4f besides the %g Hz tone" % (name, rest, hz))
    return problems


def main():
    folder = sys.argv[1]
    notes = sorted(glob.glob(os.path.join(folder, "*.expect")))
    if not notes:
        print("no MP3 captures in %s" % folder)
        return 1
    failed = 0
    for note in notes:
        mp3 = note[: -len(".expect")] + ".mp3"
        problems = check(mp3, note)
        print("%s: %s" % (os.path.basename(mp3), "ok" if not problems else "; ".join(problems)))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
