#!/usr/bin/python3
"""How the three objects walk real sounds: per object and material, the coverage (distinct
source frames played / frames), the longest stay within 20 frames (seconds during which every
frame played lies within a span of 20), the level step at seams (jumps, grain moves, loop
wraps; mean and max dB, levels from --analysis) and, for meshcycle, the deepest dip at a wrap
against the same file looped on itself. Moving on to the next frame is no seam: the next of
the sound (meshroam's runs, from the last frame to the first too) or of the cluster
(meshmote's hand-over from a frame with nothing to move to).

  bench/walk_measures.py [--old OLD_RENDER] [--new NEW_RENDER] [--seeds N] [--seconds S]
                         [--only NAME] [-- EXTRA ATTRIBUTES FOR THE NEW RENDERS]

Materials: Debian's sonic-pi-samples, alsa-utils' speech and espeak-ng's (those missing are
skipped). OLD_RENDER defaults to build/bin/vesk-render of a checkout of main."""

import argparse
import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile

import numpy as np

SAMPLES = "/usr/share/sonic-pi/samples"
MATERIALS = [
    ("guitar", f"{SAMPLES}/guit_em9.flac"),
    ("bass", f"{SAMPLES}/bass_voxy_c.flac"),
    ("choir", f"{SAMPLES}/ambi_choir.flac"),
    ("drumloop", f"{SAMPLES}/loop_amen.flac"),
    ("drone", f"{SAMPLES}/ambi_drone.flac"),
    ("tabla", f"{SAMPLES}/loop_tabla.flac"),
    ("speech", "/usr/share/sounds/alsa/Front_Center.wav"),
    ("espeak", None),  # made with espeak-ng
]
OBJECTS = ["meshroam", "meshmote", "meshcycle"]
SPAN = 20


def read_sound(path):
    """Channel 0 and the rate, through libsndfile (the renderer's own reader)."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile"))

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_readf_double.restype = ctypes.c_int64
    lib.sf_readf_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                    ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = Info()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
    if not handle:
        raise RuntimeError(f"cannot read {path}")
    data = np.zeros(info.frames * info.channels)
    lib.sf_readf_double(handle, data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                        info.frames)
    lib.sf_close(handle)
    return data.reshape(-1, info.channels)[:, 0], info.samplerate


def render(binary, obj, source, out, seconds, seed, extra):
    record = out + ".csv"
    cmd = [binary, obj, source, "-o", out, "--seconds", str(seconds), "--seed", str(seed),
           "--record", record, "-q"] + extra
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(" ".join(cmd) + "\n" + done.stderr)
    rows = np.loadtxt(record, delimiter=",", skiprows=1, ndmin=2)
    return rows, done.stderr


def levels_of(binary, obj, source, tmp, seed):
    """Each frame's level, and its cluster (meshmote, whose clusters follow the seed; 0
    otherwise), from --analysis."""
    table = os.path.join(tmp, "analysis.csv")
    subprocess.run([binary, obj, source, "-o", os.path.join(tmp, "a.wav"), "--seconds", "0.1",
                    "--analysis", table, "-q", "--seed", str(seed)], check=True,
                   capture_output=True)
    lines = [l for l in open(table) if not l.startswith("#")]
    values = np.loadtxt(lines[1:], delimiter=",", ndmin=2)
    clusters = values[:, 3] if obj == "meshmote" else np.zeros(len(values))
    return values[:, 2], clusters


def frames_played(obj, rows, frames):
    """The source frame of every synthesised frame: meshroam and meshmote name it; meshcycle
    names the loop, and the frame follows from it as playback moves on."""
    if obj != "meshcycle":
        return rows[:, 1].astype(int)
    played, current = [], 0
    for start, end in rows[:, 1:3].astype(int):
        played.append(current)
        nxt = current + 1
        current = start if nxt >= end or nxt >= frames else nxt
    return np.array(played)


def longest_stay(played):
    """Most consecutive frames whose sources all lie within a span of SPAN frames."""
    best, lo = 0, 0
    for hi in range(len(played)):
        while played[lo:hi + 1].max() - played[lo:hi + 1].min() >= SPAN:
            lo += 1
        best = max(best, hi - lo + 1)
    return best


def longest_same(played):
    """Most consecutive frames that play one and the same source frame."""
    best = run = 1
    for a, b in zip(played[:-1], played[1:]):
        run = run + 1 if a == b else 1
        best = max(best, run)
    return best


def rms_db(x, size):
    n = len(x) // size
    blocks = x[: n * size].reshape(n, size)
    return 10 * np.log10(np.maximum(np.mean(blocks ** 2, axis=1), 1e-30))


def dip_at(signal, t, rate, before=0.03, after=0.03):
    """Depth (dB) of the quietest 2 ms from `before` s ahead of sample t to `after` s past it,
    against the median of the 400 ms around it."""
    size = max(int(0.002 * rate), 1)
    near = signal[max(t - int(before * rate), 0): t + int(after * rate)]
    wide = signal[max(t - int(0.2 * rate), 0): t + int(0.2 * rate)]
    if len(near) < size or len(wide) < size:
        return 0.0
    return float(rms_db(near, size).min() - np.median(rms_db(wide, size)))


def next_frames(clusters):
    """The next frame of each frame's cluster (of the sound, without clusters)."""
    frames = len(clusters)
    following = np.zeros(frames, dtype=int)
    for f in range(frames):
        g = (f + 1) % frames
        while clusters[g] != clusters[f] and g != f:
            g = (g + 1) % frames
        following[f] = g
    return following


def measure(obj, rows, levels, clusters, out_wav, hop):
    frames = len(levels)
    played = frames_played(obj, rows, frames)
    seams = np.nonzero(played[1:] != next_frames(clusters)[played[:-1]])[0]
    steps = np.abs(levels[played[seams + 1]] - levels[played[seams]])
    result = {
        "coverage": len(np.unique(played)) / frames,
        "distinct": len(np.unique(played)),
        "stay": longest_stay(played),
        "same": longest_same(played),
        "seams": len(seams),
        "step_mean": float(steps.mean()) if len(steps) else 0.0,
        "step_max": float(steps.max()) if len(steps) else 0.0,
    }
    if obj == "meshcycle":
        signal, rate = read_sound(out_wav)
        # A frame synthesised at time t sounds within the window that follows.
        times = rows[seams + 1, 0].astype(int)
        dips = [dip_at(signal, t, rate, 0.01, 0.06) for t in times] or [0.0]
        result["dip"] = min(dips)
    return result


def self_loop_dip(source):
    x, rate = read_sound(source)
    return dip_at(np.concatenate([x, x]), len(x), rate)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", default="/work/ref/build/bin/vesk-render")
    parser.add_argument("--new", default=os.path.join(root, "build/bin/vesk-render"))
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--only", default="")
    parser.add_argument("--objects", default=",".join(OBJECTS))
    parser.add_argument("extra", nargs="*")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="walk-measures-")
    print(f"# {args.seeds} seeds x {args.seconds} s; coverage and seams: mean over seeds; stay "
          "(s), same (frames in a row on one frame), step_max: worst seed; steps in dB; "
          f"new renders with {' '.join(args.extra) or 'the defaults'}")
    print("object    material  build  coverage  stay_s  same  seams  step_mean  step_max  dip_dB")
    for name, path in MATERIALS:
        if args.only and name not in args.only.split(","):
            continue
        if path is None:
            path = os.path.join(tmp, "espeak.wav")
            try:
                subprocess.run(["espeak-ng", "-w", path, "The quick brown fox jumps over the "
                                "lazy dog, and then it runs away into the quiet woods."],
                               check=True, capture_output=True)
            except (OSError, subprocess.CalledProcessError):
                continue
        if not os.path.exists(path):
            continue
        _, rate = read_sound(path)
        for obj in args.objects.split(","):
            analyses = {seed: levels_of(args.new, obj, path, tmp, seed)
                        for seed in range(1, args.seeds + 1)}
            hop = 512
            for build, binary, extra in (("old", args.old, []), ("new", args.new, args.extra)):
                results = []
                for seed in range(1, args.seeds + 1):
                    out = os.path.join(tmp, f"{obj}-{name}-{build}-{seed}.wav")
                    rows, _ = render(binary, obj, path, out, args.seconds, seed, extra)
                    results.append(measure(obj, rows, *analyses[seed], out, hop))
                mean = lambda k: np.mean([r[k] for r in results])
                worst = lambda k: np.max([r[k] for r in results])
                dip = f"{min(r['dip'] for r in results):7.1f}" if obj == "meshcycle" else "      -"
                print(f"{obj:9} {name:9} {build:5} {mean('coverage'):8.3f}  "
                      f"{worst('stay') * hop / rate:6.2f}  {worst('same'):4d}  "
                      f"{mean('seams'):5.0f}  "
                      f"{mean('step_mean'):9.2f}  {worst('step_max'):8.2f}  {dip}",
                      flush=True)
            if obj == "meshcycle":
                print(f"{'':9} {name:9} self-loop dip {self_loop_dip(path):7.1f} dB")


if __name__ == "__main__":
    sys.exit(main())
