#!/usr/bin/python3
"""Whether vesk.meshmote~'s clustering tells recordings apart.

Joins recordings into one source (first channel of each, resampled to 44.1 kHz, scaled to
the same peak, cut or looped to --seconds each), analyses it with `vesk-render meshmote`
for several seeds, and prints, per seed, each recording's majority cluster label with its
share of the recording's frames, and whether every recording has a majority label of its
own. Example, speech from espeak-ng and Debian's sample recordings:

  espeak-ng -w /tmp/speech.wav "The quick brown fox jumps over the lazy dog."
  bench/cluster_labels.py build/bin/vesk-render /tmp/speech.wav \\
      /usr/share/sounds/alsa/Noise.wav \\
      /usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga \\
      /usr/share/sounds/freedesktop/stereo/phone-outgoing-busy.oga
"""
import argparse
import collections
import csv
import ctypes
import ctypes.util
import os
import subprocess
import tempfile
import wave

import numpy as np

RATE = 44100
HOP = 512  # the object's default hop


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def read_first_channel(path):
    sf = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    sf.sf_open.restype = ctypes.c_void_p
    sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    sf.sf_readf_float.restype = ctypes.c_int64
    sf.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    sf.sf_close.argtypes = [ctypes.c_void_p]
    info = SfInfo()
    handle = sf.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise SystemExit(f"cannot read {path}")
    data = np.zeros(info.frames * info.channels, dtype=np.float32)
    sf.sf_readf_float(handle, data.ctypes.data, info.frames)
    sf.sf_close(handle)
    x = data.reshape(-1, info.channels)[:, 0].astype(np.float64)
    t = np.arange(int(len(x) * RATE / info.samplerate)) * info.samplerate / RATE
    return np.interp(t, np.arange(len(x)), x)


def join_recordings(paths, seconds, source):
    """Writes the recordings joined into `source` (16-bit, mono) and returns the times in
    seconds where each begins, with the end last."""
    parts = []
    for path in paths:
        x = read_first_channel(path)
        if seconds > 0:
            n = int(seconds * RATE)
            x = np.tile(x, int(np.ceil(n / len(x))))[:n]
        parts.append(0.8 * x / max(1e-9, np.abs(x).max()))
    with wave.open(source, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(np.concatenate(parts), -1, 1) * 32767).astype("<i2").tobytes())
    return np.cumsum([0] + [len(x) for x in parts]) / RATE


def inside(bounds, i, time):
    """Whether the frame centred at `time` belongs to recording i: frames whose window reaches
    into a neighbouring recording belong to neither."""
    return bounds[i] + 2 * HOP / RATE <= time < bounds[i + 1] - 2 * HOP / RATE


def add_source_arguments(p):
    """The recordings joined, their length, the cluster count and the seeds."""
    p.add_argument("recordings", nargs="+")
    p.add_argument("--seconds", type=float, default=4.0, help="length of each (0: as it is)")
    p.add_argument("--clusters", type=int, default=0, help="nClusters (default: one each)")
    p.add_argument("--seeds", type=int, default=5, help="seeds of the engine")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("render", help="the vesk-render program")
    add_source_arguments(p)
    a = p.parse_args()
    k = a.clusters or len(a.recordings)

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "joined.wav")
        bounds = join_recordings(a.recordings, a.seconds, source)
        own = 0
        for seed in range(1, a.seeds + 1):
            table = os.path.join(work, "analysis.csv")
            subprocess.run([a.render, "meshmote", source, "-o", os.path.join(work, "out.wav"),
                            "--seconds", "0.1", "--seed", str(seed), "-q", "--nclusters", str(k),
                            "--analysis", table], check=True, stdout=subprocess.DEVNULL)
            rows = list(csv.DictReader(open(table)))
            majorities, cells = [], []
            for i, path in enumerate(a.recordings):
                labels = [int(float(r["cluster"])) for r in rows if inside(bounds, i, float(r["time"]))]
                label, count = collections.Counter(labels).most_common(1)[0]
                majorities.append(label)
                cells.append(f"{os.path.basename(path)}: {label} ({100 * count / len(labels):.0f} %)")
            separate = len(set(majorities)) == len(majorities)
            own += separate
            print(f"seed {seed}: " + ", ".join(cells) + ("  each its own" if separate else ""))
        print(f"every recording its own majority label in {own} of {a.seeds} seeds "
              f"({k} clusters)")


if __name__ == "__main__":
    main()
