#!/usr/bin/env python3
"""Draws docs/presets.png: the magnitude response of each of the twenty
equalizer presets from 20 Hz to 20 kHz, measured through telmarin-render.

A 16-bit stereo file of steady tones at log-spaced frequencies goes through
telmarin-render once per preset; the gain at each frequency is the ratio of
the output's RMS to the input's over the settled end of each tone. The
picture is drawn with ImageMagick's convert (lines and text only).

usage: docs/plot-presets.py [--render PATH] [--out PATH]
"""
import argparse
import array
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
AMPLITUDE = 2000  # about -24 dBFS: +12 dB stays far from saturation
FREQUENCIES = [20 * (1000 ** (i / 47)) for i in range(48)]  # 20 Hz .. 20 kHz
TONE_FRAMES = int(0.3 * RATE)
MEASURED_FRAMES = int(0.15 * RATE)  # the tone's end, after the filters settle
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def preset_names(root):
    """The names in table order, from the processing library's table."""
    names = []
    with open(os.path.join(root, "src", "processing", "presets.cpp"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith('{"'):
                names.append(line[2:line.index('"', 2)])
    if len(names) != 20:
        sys.exit("plot-presets: expected twenty presets in presets.cpp, found %d" % len(names))
    return names


def write_tones(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for f in FREQUENCIES:
            step = 2 * math.pi * f / RATE
            tone = array.array("h")
            for n in range(TONE_FRAMES):
                s = int(AMPLITUDE * math.sin(step * n))
                tone.append(s)
                tone.append(s)
            w.writeframes(tone.tobytes())


def tone_levels(path):
    """RMS of the left channel over the measured end of each tone."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 2:
            sys.exit("plot-presets: %s is not 16-bit stereo" % path)
        samples = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        samples.byteswap()
    levels = []
    for i, f in enumerate(FREQUENCIES):
        # A whole number of periods, so that the RMS does not ripple.
        periods = max(1, int(MEASURED_FRAMES * f / RATE))
        count = int(round(periods * RATE / f))
        end = (i + 1) * TONE_FRAMES
        total = 0.0
        for n in range(end - count, end):
            s = samples[2 * n]
            total += s * s
        levels.append(math.sqrt(total / count))
    return levels


def measure(render, names):
    with tempfile.TemporaryDirectory() as work:
        tones = os.path.join(work, "tones.wav")
        write_tones(tones)
        reference = tone_levels(tones)
        curves = []
        for index in range(len(names)):
            out = os.path.join(work, "preset%d.wav" % index)
            subprocess.run([render, "--preset", str(index), tones, out], check=True)
            levels = tone_levels(out)
            curves.append([20 * math.log10(max(o, 1e-9) / r) for o, r in zip(levels, reference)])
        return curves


def draw(curves, names, out):
    columns, rows = 4, 5
    cell_w, cell_h = 300, 190
    left, top, plot_w, plot_h = 46, 28, 236, 128  # plot area inside a cell
    low, high = -14.0, 14.0  # dB
    width, height = columns * cell_w + 20, rows * cell_h + 50

    def x_of(f):
        return left + plot_w * math.log10(f / 20) / 3

    def y_of(db):
        return top + plot_h * (high - max(low, min(high, db))) / (high - low)

    args = ["convert", "-size", "%dx%d" % (width, height), "xc:white", "-font", FONT]
    args += ["-fill", "black", "-pointsize", "18", "-annotate", "+20+30",
             "Telmarin: the twenty equalizer presets, magnitude response 20 Hz - 20 kHz (dB), "
             "measured through telmarin-render at 44.1 kHz"]
    for index, (name, curve) in enumerate(zip(names, curves)):
        ox = 10 + (index % columns) * cell_w
        oy = 45 + (index // columns) * cell_h
        draws = []
        # Grid: decades and every 6 dB.
        for f in (20, 100, 1000, 10000, 20000):
            x = ox + x_of(f)
            draws.append("line %.1f,%.1f %.1f,%.1f" % (x, oy + top, x, oy + top + plot_h))
        for db in (-12, -6, 0, 6, 12):
            y = oy + y_of(db)
            draws.append("line %.1f,%.1f %.1f,%.1f" % (ox + left, y, ox + left + plot_w, y))
        args += ["-stroke", "#cccccc", "-strokewidth", "1", "-fill", "none", "-draw", " ".join(draws)]
        points = " ".join("%.1f,%.1f" % (ox + x_of(f), oy + y_of(db)) for f, db in zip(FREQUENCIES, curve))
        args += ["-stroke", "#c0392b", "-strokewidth", "2", "-draw", "polyline " + points]
        args += ["-stroke", "none", "-fill", "black", "-pointsize", "15",
                 "-annotate", "+%d+%d" % (ox + left, oy + top - 8), "%d  %s" % (index, name),
                 "-pointsize", "10"]
        for db in (-12, 0, 12):
            args += ["-annotate", "+%d+%d" % (ox + 14, oy + y_of(db) + 4), "%+d" % db if db else "0"]
        for f, label in ((20, "20"), (100, "100"), (1000, "1k"), (10000, "10k")):
            args += ["-annotate", "+%d+%d" % (ox + x_of(f) - 6, oy + top + plot_h + 14), label]
    args.append(out)
    subprocess.run(args, check=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(root, "build", "native", "bin", "telmarin-render"))
    parser.add_argument("--out", default=os.path.join(root, "docs", "presets.png"))
    o = parser.parse_args()
    if not os.path.exists(o.render):
        sys.exit("plot-presets: %s is missing; build first (make test or scripts/build.sh)" % o.render)
    if not os.path.exists(FONT):
        sys.exit("plot-presets: %s is missing (fonts-wqy-microhei)" % FONT)
    names = preset_names(root)
    curves = measure(o.render, names)
    for name, curve in zip(names, curves):
        print("%-16s %s" % (name, " ".join("%+5.1f" % db for db in curve[::6])))
    draw(curves, names, o.out)
    print("plot-presets: wrote %s" % o.out)


if __name__ == "__main__":
    main()
