#!/usr/bin/python3
"""How the three objects' walks sound, measured on recordings the project was never tuned to:
for each object and setting, renders of several seeds and, per render,

  seam/nat   log-mel change at the seams (jumps, grain moves, loop wraps) over the change the
             source itself makes at the same frames (its next frame): 1 is as smooth as the
             sound, the mean over seams
  seam/rnd   the same over the change of a jump to a random frame at the same moment: 1 is no
             better than random
  resid      the seam frame's spectrum against the source's next frame, their difference's
             energy over the next frame's in dB (complex, so it hears the sample alignment;
             -inf is a perfect continuation): the median over seams
  step       level step at a seam, |level(landing) - level(left)| in dB: median, and the
             share over 6 dB
  dip        the deepest 2 ms of the output within 30 ms of a seam against the median of the
             400 ms around it, in dB: the median over seams
  cycle      share of renders whose played frames end in an exact cycle shorter than 2 s
             (not for meshcycle, whose loops are cycles)
  level      the output's level in dB (full scale), for comparing settings of one object
  cover      distinct source frames played over the frames of the sound
  <-50dB     share of the render spent on frames more than 50 dB below the loudest
  <floor     the same below the setting's floor (-20 dB when it has none)

A seam is any frame that is not the source's next one (meshmote's hand-over to the next frame
of its cluster counts as a seam here). Levels come from --analysis, spectra from the source.

  bench/walk_measures.py [--old OLD_RENDER] [--new NEW_RENDER] [--seeds N] [--seconds S]
                         [--only MATERIAL,...] [--objects meshroam,...] [--settings NAME,...]

Materials: sonic-pi-samples' recordings (single ones, and the drum_*, elec_* and vinyl_*
sets joined end to end), SuperCollider's a11wlk01 (supercollider-common) and a speech piece
with pauses made with espeak-ng: scripts/install-deps --measure installs them and numpy. OLD_RENDER (a
build of an earlier commit, optional) renders the settings its objects know."""

import argparse
import ctypes
import ctypes.util
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

SAMPLES = "/usr/share/sonic-pi/samples"
MATERIALS = [
    ("garzul", f"{SAMPLES}/loop_garzul.flac"),
    ("mika", f"{SAMPLES}/loop_mika.flac"),
    ("piano", f"{SAMPLES}/ambi_piano.flac"),
    ("lunar", f"{SAMPLES}/ambi_lunar_land.flac"),
    ("trance", f"{SAMPLES}/bass_trance_c.flac"),
    ("compus", f"{SAMPLES}/loop_compus.flac"),
    ("fifths", f"{SAMPLES}/guit_e_fifths.flac"),
    ("woosh", f"{SAMPLES}/ambi_dark_woosh.flac"),
    ("breakbeat", f"{SAMPLES}/loop_breakbeat.flac"),
    ("drums", f"{SAMPLES}/drum_*.flac"),
    ("elec", f"{SAMPLES}/elec_*.flac"),
    ("vinyl", f"{SAMPLES}/vinyl_*.flac"),
    ("a11wlk01", "/usr/share/SuperCollider/sounds/a11wlk01.wav"),
    ("speech", None),  # made with espeak-ng, pauses between its sentences
]
LOOPS = {"garzul", "mika", "compus", "breakbeat"}

# Settings per object: (name, attributes). The first is each object's defaults; meshcycle is
# asked for the loop 0.25 to 0.5 throughout.
SETTINGS = {
    "meshroam": [
        ("defaults", []),
        ("auto", ["--autothreshold", "1"]),
        ("auto+level", ["--autothreshold", "1", "--maxlevel", "6"]),
        ("auto+level+floor", ["--autothreshold", "1", "--maxlevel", "6", "--floor", "-40"]),
        ("+norepeat", ["--autothreshold", "1", "--maxlevel", "6", "--floor", "-40",
                       "--norepeat", "1"]),
        ("+align", ["--autothreshold", "1", "--maxlevel", "6", "--floor", "-40",
                    "--norepeat", "1", "--align", "1"]),
    ],
    "meshmote": [
        ("defaults", []),
        ("phase0", ["--phase", "0"]),
        ("floor", ["--floor", "-40"]),
        ("floor20", ["--floor", "-20"]),
        ("nc1", ["--nclusters", "1"]),
        ("nc1+floor20", ["--nclusters", "1", "--floor", "-20"]),
        ("norepeat", ["--norepeat", "1"]),
        ("floor+norepeat", ["--floor", "-40", "--norepeat", "1"]),
        ("+level", ["--floor", "-40", "--norepeat", "1", "--maxlevel", "6"]),
    ],
    "meshcycle": [
        ("defaults", []),
        ("level3", ["--maxlevel", "3"]),
        ("align", ["--align", "1"]),
        ("align+level3", ["--align", "1", "--maxlevel", "3"]),
        ("+floor+immediate", ["--align", "1", "--maxlevel", "3", "--floor", "-40",
                              "--immediate", "1"]),
    ],
}
CYCLE_REQUEST = ["--start", "0.25", "--end", "0.5"]
WINDOW = {"meshroam": 2048, "meshmote": 2048, "meshcycle": 1024}
HOP = 512
BANDS = 64


def sndfile():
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
    lib.sf_writef_double.restype = ctypes.c_int64
    lib.sf_writef_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double),
                                     ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib, Info


def read_sound(path):
    """Channel 0 and the rate, through libsndfile (the renderer's own reader)."""
    lib, Info = sndfile()
    info = Info()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
    if not handle:
        raise RuntimeError(f"cannot read {path}")
    data = np.zeros(info.frames * info.channels)
    lib.sf_readf_double(handle, data.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                        info.frames)
    lib.sf_close(handle)
    return data.reshape(-1, info.channels)[:, 0], info.samplerate


def write_sound(path, x, rate):
    lib, Info = sndfile()
    info = Info(0, rate, 1, 0x010006, 0, 0)  # WAV, 32-bit float
    handle = lib.sf_open(path.encode(), 0x20, ctypes.byref(info))
    x = np.ascontiguousarray(x, dtype=np.float64)
    lib.sf_writef_double(handle, x.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), len(x))
    lib.sf_close(handle)


def joined(pattern, path):
    """The recordings matching `pattern`, at the first one's rate, end to end."""
    parts, rate = [], None
    for p in sorted(glob.glob(pattern)):
        x, r = read_sound(p)
        if rate is None:
            rate = r
        if r == rate:
            parts.append(x)
    if not parts:
        return None
    write_sound(path, np.concatenate(parts), rate)
    return path


def speech_piece(path):
    """Sentences of espeak-ng speech with 1.5 s pauses between them."""
    sentences = ["The quick brown fox jumps over the lazy dog.",
                 "Then it runs away into the quiet woods, where nobody follows.",
                 "A walk through a sound should not stop in its silences.",
                 "Every pause is kept, but a listener hears the voice.",
                 "Numbers, one two three four five, and letters, a b c."]
    parts, rate = [], None
    for k, text in enumerate(sentences * 2):
        wav = f"{path}.{k}.wav"
        subprocess.run(["espeak-ng", "-w", wav, text], check=True, capture_output=True)
        x, rate = read_sound(wav)
        parts += [x, np.zeros(int(1.5 * rate))]
    write_sound(path, np.concatenate(parts), rate)
    return path


def material_path(name, pattern, tmp):
    if pattern is None:
        try:
            return speech_piece(os.path.join(tmp, "speech.wav"))
        except (OSError, subprocess.CalledProcessError):
            return None
    if "*" in pattern:
        return joined(pattern, os.path.join(tmp, f"{name}.wav"))
    return pattern if os.path.exists(pattern) else None


def render(binary, obj, source, out, seconds, seed, attributes):
    record = out + ".csv"
    cmd = [binary, obj, source, "-o", out, "--seconds", str(seconds), "--seed", str(seed),
           "--record", record, "-q", "--float"] + attributes
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(" ".join(cmd) + "\n" + done.stderr)
    return np.loadtxt(record, delimiter=",", skiprows=1, ndmin=2)


def levels_of(binary, obj, source, tmp):
    """Each frame's level below the loudest frame's, from --analysis."""
    table = os.path.join(tmp, "analysis.csv")
    subprocess.run([binary, obj, source, "-o", os.path.join(tmp, "a.wav"), "--seconds", "0.1",
                    "--analysis", table, "-q", "--seed", "1"], check=True, capture_output=True)
    lines = [l for l in open(table) if not l.startswith("#")]
    return np.loadtxt(lines[1:], delimiter=",", ndmin=2)[:, 2]


class Spectra:
    """Frames of the source centred on any sample, as the engines make them (Hann window,
    zero outside the sound), and their log-mel bands."""

    def __init__(self, x, rate, window):
        self.x, self.window = x, window
        self.hann = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(window) / window)
        bins = window // 2 + 1
        mel = lambda f: 2595 * np.log10(1 + f / 700)
        edges = 700 * (10 ** (np.linspace(mel(20), mel(5000), BANDS + 2) / 2595) - 1)
        freqs = np.arange(bins) * rate / window
        self.filters = np.zeros((BANDS, bins))
        for b in range(BANDS):
            lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
            up = (freqs - lo) / (mid - lo)
            down = (hi - freqs) / (hi - mid)
            self.filters[b] = np.maximum(0, np.minimum(up, down))

    def at(self, centres):
        centres = np.asarray(centres, dtype=np.int64)
        idx = centres[:, None] - self.window // 2 + np.arange(self.window)[None, :]
        inside = (idx >= 0) & (idx < len(self.x))
        frames = np.where(inside, self.x[np.clip(idx, 0, len(self.x) - 1)], 0.0) * self.hann
        return np.fft.rfft(frames, axis=1)

    def logmel(self, spectra):
        return 10 * np.log10(np.abs(spectra) ** 2 @ self.filters.T + 1e-10)


def centres_played(obj, rows, frames, window, from_first_frame=False):
    """The centre sample of every synthesised frame: meshroam and meshmote name their frame
    (fractional when aligned); meshcycle names its loop, and playback follows from it as the
    engine moves on, from the first whole frame (from frame 0 in builds before it)."""
    if obj != "meshcycle":
        return np.rint(rows[:, 1] * HOP).astype(np.int64)
    position = 0 if from_first_frame else -(-(window // 2) // HOP) * HOP
    played = []
    for start, end in rows[:, 1:3]:
        start, end = int(start) * HOP, int(round(end * HOP))
        played.append(position)
        nxt = position + HOP
        if nxt >= end or nxt >= frames * HOP:
            inside = start <= position < end
            position = start + (nxt - start) % (end - start) if inside else start
        else:
            position = nxt
    return np.array(played, dtype=np.int64)


def ends_in_cycle(played, hops_2s):
    """Whether the played centres end in an exact cycle shorter than 2 s: the last third (at
    least two periods) repeats with some period below hops_2s frames."""
    n = len(played)
    tail = max(n // 3, 1)
    for period in range(1, min(hops_2s, n // 2)):
        span = max(tail, 2 * period)
        if span + period > n:
            break
        if np.array_equal(played[n - span:], played[n - span - period:n - period]):
            return True
    return False


def dip_at(signal, t, rate):
    size = max(int(0.002 * rate), 1)
    near = signal[max(t - int(0.01 * rate), 0): t + int(0.03 * rate)]
    wide = signal[max(t - int(0.2 * rate), 0): t + int(0.2 * rate)]
    if len(near) < size or len(wide) < size:
        return 0.0
    def blocks(x):
        n = len(x) // size
        return 10 * np.log10(np.maximum(np.mean(x[: n * size].reshape(n, size) ** 2, 1), 1e-30))
    return float(blocks(near).min() - np.median(blocks(wide)))


def measure(obj, rows, levels, spectra, out_wav, floor, rate, rng, old):
    frames = len(levels)
    played = centres_played(obj, rows, frames, spectra.window, old)
    seams = np.nonzero(played[1:] != played[:-1] + HOP)[0]
    frame_of = np.clip(np.rint(played / HOP).astype(int), 0, frames - 1)
    below50 = float(np.mean(levels[frame_of] < -50))
    belowFloor = float(np.mean(levels[frame_of] < floor))
    signal, _ = read_sound(out_wav)
    result = {"cover": len(np.unique(frame_of)) / frames, "below50": below50,
              "belowFloor": belowFloor,
              "level": float(10 * np.log10(max(np.mean(signal ** 2), 1e-30)))}
    if obj != "meshcycle":
        result["cycle"] = ends_in_cycle(played, int(2 * rate / HOP))
    if len(seams) == 0:
        return result
    seams = seams[rng.permutation(len(seams))[:400]]  # at most 400 seams a render
    left, landing = played[seams], played[seams + 1]
    natural = left + HOP
    random = rng.integers(0, frames, len(seams)) * HOP
    s_left, s_land, s_nat, s_rnd = (spectra.at(c) for c in (left, landing, natural, random))
    m_left, m_land, m_nat, m_rnd = (spectra.logmel(s) for s in (s_left, s_land, s_nat, s_rnd))
    flux = lambda a, b: np.mean(np.abs(a - b), axis=1)
    seam_flux, nat_flux, rnd_flux = flux(m_left, m_land), flux(m_left, m_nat), flux(m_left, m_rnd)
    energy = np.sum(np.abs(s_nat) ** 2, axis=1)
    residual = 10 * np.log10(np.maximum(np.sum(np.abs(s_land - s_nat) ** 2, axis=1), 1e-30) /
                             np.maximum(energy, 1e-30))
    steps = np.abs(levels[np.clip(landing // HOP, 0, frames - 1)] -
                   levels[np.clip(left // HOP, 0, frames - 1)])
    times = rows[seams + 1, 0].astype(int)
    dips = [dip_at(signal, t, rate) for t in times[:100]]
    result.update({
        "nat": float(np.mean(seam_flux) / max(np.mean(nat_flux), 1e-9)),
        "rnd": float(np.mean(seam_flux) / max(np.mean(rnd_flux), 1e-9)),
        "resid": float(np.median(residual[energy > 1e-12])) if np.any(energy > 1e-12) else 0.0,
        "step": float(np.median(steps)), "over6": float(np.mean(steps > 6)),
        "dip": float(np.median(dips)),
    })
    return result


def floor_of(attributes):
    return float(attributes[attributes.index("--floor") + 1]) if "--floor" in attributes else -20


HEADER = ("object    setting            build material   seam/nat seam/rnd  resid  step >6dB"
          "    dip cycle cover <-50dB <floor  level")


def line(obj, setting, build, material, results):
    mean = lambda k: np.mean([r[k] for r in results if k in r]) if any(
        k in r for r in results) else float("nan")
    return (f"{obj:9} {setting:18} {build:5} {material:10} {mean('nat'):8.2f} {mean('rnd'):8.2f} "
            f"{mean('resid'):6.1f} {mean('step'):5.1f} {mean('over6'):4.0%} {mean('dip'):6.1f} "
            f"{mean('cycle'):5.0%} {mean('cover'):5.2f} {mean('below50'):6.1%} "
            f"{mean('belowFloor'):6.1%} {mean('level'):6.1f}").replace("  nan%", "    -")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", default="")
    parser.add_argument("--new", default=os.path.join(root, "build/bin/vesk-render"))
    parser.add_argument("--seeds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--only", default="")
    parser.add_argument("--objects", default="meshroam,meshmote,meshcycle")
    parser.add_argument("--settings", default="")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="walk-measures-")
    rng = np.random.default_rng(1)
    print(f"# {args.seeds} seeds x {args.seconds} s; means over seeds and materials; meshcycle "
          f"asks for {' '.join(CYCLE_REQUEST)}")
    totals = {}
    print(HEADER)
    for name, pattern in MATERIALS:
        if args.only and name not in args.only.split(","):
            continue
        path = material_path(name, pattern, tmp)
        if path is None:
            print(f"# {name}: not installed, skipped")
            continue
        x, rate = read_sound(path)
        for obj in args.objects.split(","):
            spectra = Spectra(x, rate, WINDOW[obj])
            levels = levels_of(args.new, obj, path, tmp)
            builds = [("new", args.new)] + ([("old", args.old)] if args.old else [])
            for setting, attributes in SETTINGS[obj]:
                if args.settings and setting not in args.settings.split(","):
                    continue
                for build, binary in builds:
                    if build == "old" and setting != "defaults" and any(
                            a in attributes for a in ("--floor", "--align", "--norepeat",
                                                      "--immediate")):
                        continue
                    attrs = attributes + (CYCLE_REQUEST if obj == "meshcycle" else [])
                    results = []
                    for seed in range(1, args.seeds + 1):
                        out = os.path.join(tmp, f"{obj}-{name}-{build}-{seed}.wav")
                        rows = render(binary, obj, path, out, args.seconds, seed, attrs)
                        results.append(measure(obj, rows, levels, spectra, out,
                                               floor_of(attributes), rate, rng,
                                               build == "old"))
                    totals.setdefault((obj, setting, build), []).extend(results)
                    if name in LOOPS:
                        totals.setdefault((obj, setting, build, "loops"), []).extend(results)
                    print(line(obj, setting, build, name, results), flush=True)
    print("\n# over all materials (and the loop samples alone)")
    print(HEADER)
    for key, results in totals.items():
        obj, setting, build = key[:3]
        print(line(obj, setting, build, "loops" if len(key) > 3 else "all", results))


if __name__ == "__main__":
    sys.exit(main())
