#!/usr/bin/python3
"""Checks vesk.meshroam~'s automatic threshold against the rule computed from scratch: the
distances by the numpy/scipy pipeline of scipy_pipeline.py (the object's defaults), then the
median over frames of each frame's 5th-nearest distance among the frames more than minDist
frames away. Prints both and their difference, which should be within the precision the
object stores its distances to (sqrt(ln 2) / 65534 / 2 = 6.4e-6).

  auto_threshold_check.py SOURCE.wav [--render build/bin/vesk-render] [--mindist 10]
"""

import argparse
import os
import re
import subprocess
import sys

import numpy as np
from scipy.spatial.distance import jensenshannon, pdist, squareform

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scipy_pipeline as pipeline  # noqa: E402

RANK = 5


def rule(distances, min_apart):
    frames = distances.shape[0]
    fifth = []
    index = np.arange(frames)
    for f in range(frames):
        row = distances[f][np.abs(index - f) >= min_apart]
        row = row[~np.isnan(row)]
        if len(row) >= RANK:
            fifth.append(np.sort(row)[RANK - 1])
    return float(np.median(fifth)) if fifth else float("nan")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source")
    parser.add_argument("--render", default=os.path.join(root, "build/bin/vesk-render"))
    parser.add_argument("--mindist", type=int, default=10)
    args = parser.parse_args()

    rate, x = pipeline.read_source(args.source)
    p = pipeline.distributions(pipeline.mel_bands(pipeline.magnitudes(x), rate))
    distances = squareform(pdist(p, jensenshannon))
    expected = rule(distances, args.mindist + 1)

    done = subprocess.run([args.render, "meshroam", args.source, "-o",
                           "/tmp/auto-threshold-check.wav", "--seconds", "0.1", "--autothreshold",
                           "1", "--mindist", str(args.mindist), "-q"],
                          capture_output=True, text=True, check=True)
    found = re.search(r"threshold (\S+)", done.stderr)
    if not found:
        print("no threshold reported:", done.stderr)
        return 1
    reported = float(found.group(1))
    print(f"rule {expected:.8f}, reported {reported:.8f}, difference {reported - expected:.2e}")
    return 0 if abs(reported - expected) <= 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())
