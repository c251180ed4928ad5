#!/usr/bin/env python3
"""Synthesises chimes.wav, the demo's musical example: a five-second pentatonic phrase on a
marimba-like voice over a soft bass, with repeated notes the walk can jump between.
Uses only Python's standard library; the output is the same on every run."""

import math
import struct
import sys
import wave

RATE = 22050
SECONDS = 5.0
BEAT = 0.25  # one note per beat

# Semitones above C4; the phrase repeats its motifs so similar frames recur in other places.
MELODY = [0, 2, 4, 7, 9, 7, 4, 2, 0, 4, 7, 9, 12, 9, 7, 4, 2, 4, 7, 0]
BASS = [(0, -24), (2, -17), (4, -20), (6, -24), (8, -19), (10, -24), (12, -17), (14, -20),
        (16, -22), (18, -24)]  # (beat, semitones above C4), two beats each


def frequency(semitones):
    return 261.6256 * 2.0 ** (semitones / 12.0)


def marimba(t, f):
    # Partials near 1, 4 and 9.9 times the fundamental, the higher ones dying faster.
    return (math.sin(2 * math.pi * f * t) * math.exp(-3.0 * t)
            + 0.35 * math.sin(2 * math.pi * 3.93 * f * t) * math.exp(-9.0 * t)
            + 0.12 * math.sin(2 * math.pi * 9.9 * f * t) * math.exp(-20.0 * t))


def bass(t, f):
    return 0.5 * (math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t)) \
        * math.exp(-1.5 * t) * min(1.0, t / 0.01)


def main(path):
    n = int(RATE * SECONDS)
    notes = [(i * BEAT, frequency(s), marimba) for i, s in enumerate(MELODY)]
    notes += [(b * BEAT, frequency(s), bass) for b, s in BASS]
    x = [0.0] * n
    for onset, f, voice in notes:
        start = int(onset * RATE)
        for i in range(start, min(n, start + int(2.0 * RATE))):
            x[i] += voice((i - start) / RATE, f)
    fade = int(0.05 * RATE)
    for i in range(fade):
        x[n - 1 - i] *= i / fade
    peak = max(abs(v) for v in x)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", round(32767 * 0.8 * v / peak)) for v in x))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "chimes.wav")
