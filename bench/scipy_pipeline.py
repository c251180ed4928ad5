#!/usr/bin/python3
"""The analysis of vesk.meshroam~ written with numpy and scipy, as a reference to time it against.

With the object's defaults: STFT with a periodic Hann window of W = 2048 samples, hop H = 512
and FFT size N = 2048, frame l centred on sample l * H (zeros outside the sound); magnitudes;
64 triangular mel bands from 20 Hz to 5000 Hz, scaled as the project scales them; each frame's
bands floored at the double epsilon and normalised; then the Jensen-Shannon distances between
all frames (natural logarithms) by scipy.spatial.distance.pdist, made square by squareform.

With --float32: the same distances by numpy alone in single precision, block against block
of frames, each frame's p ln p summed once (the fastest straightforward numpy form, for a
second comparison).

With --meshmote: vesk.meshmote~'s analysis, which goes on from the distances with its
defaults: the onsets of the novelty curve (consecutive frames' distances, less the running median
of the last 5, peaks above 0.1) masked two frames around; the spectral clustering into 10
clusters (affinity 1 - D where D < 0.25, the smallest eigenvectors of its normalised
Laplacian by scipy's Lanczos solver with the object's settings, rows normalised, k-means++
best of 4, clusters under 10 frames merged into the nearest); and the neighbours closer than
the threshold 0.3 within the mask.

  scipy_pipeline.py SOURCE.wav [--float32] [--meshmote] [--rows ROWS] [--json OUT]

--rows: rows of the project's distance matrix for the same source, one per line (the row's
index, then its distances), as bench_long_sources --rows writes them; the largest difference
from them is printed. --json: the figures, for scripts/bench-long-sources.
"""

import argparse
import json
import resource
import sys
import time
import warnings

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from scipy.io import wavfile
from scipy.signal import get_window
from scipy.cluster.vq import kmeans2
from scipy.signal import find_peaks
from scipy.sparse import csc_matrix, diags, identity
from scipy.sparse.linalg import eigsh
from scipy.spatial.distance import pdist, squareform

WINDOW, HOP, FFT_SIZE, BANDS = 2048, 512, 2048, 64
LOW_HZ, HIGH_HZ = 20.0, 5000.0
EPSILON = np.finfo(np.float64).eps
MEL_FACTOR = 1127.01048


def read_source(path):
    with warnings.catch_warnings():
        # The "fact" chunk of a float WAV, which scipy skips.
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, samples = wavfile.read(path)
    if samples.ndim > 1:
        samples = samples[:, 0]
    if np.issubdtype(samples.dtype, np.integer):
        samples = samples / float(-np.iinfo(samples.dtype).min)
    return rate, samples.astype(np.float64)


def magnitudes(x):
    window = get_window("hann", WINDOW)  # periodic
    frames = len(x) // HOP + 1
    padded = np.concatenate([np.zeros(WINDOW // 2), x, np.zeros(WINDOW)])
    segments = np.lib.stride_tricks.sliding_window_view(padded, WINDOW)[::HOP][:frames]
    return np.abs(np.fft.rfft(segments * window, n=FFT_SIZE, axis=1))


def hz_to_mel(hz):
    return MEL_FACTOR * np.log(1.0 + hz / 700.0)


def mel_to_hz(mel):
    return 700.0 * (np.exp(mel / MEL_FACTOR) - 1.0)


def mel_filters(rate, bins):
    edges = mel_to_hz(np.linspace(hz_to_mel(LOW_HZ), hz_to_mel(HIGH_HZ), BANDS + 2))
    freqs = np.arange(bins) * (rate / 2.0) / (bins - 1)
    lower, centre, upper = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rise = (freqs - lower) / np.abs(centre - lower)
    fall = (upper - freqs) / np.abs(upper - centre)
    return np.maximum(0.0, np.minimum(rise, fall))


def mel_bands(mags, rate):
    # The project's level scaling: magnitudes over W / 4, bands rescaled to the frame's
    # magnitude sum over 2N / W. Normalising undoes it but for the epsilon floor.
    x = mags / (WINDOW / 4.0)
    bands = x @ mel_filters(rate, mags.shape[1]).T
    gains = x.sum(axis=1) / (2.0 * FFT_SIZE / WINDOW) / np.maximum(bands.sum(axis=1), EPSILON)
    return bands * gains[:, None]


def distributions(bands):
    p = np.maximum(bands, EPSILON)
    return p / p.sum(axis=1, keepdims=True)


def blocked_float32_distances(p, block=256):
    p = p.astype(np.float32)
    own = (p * np.log(p)).sum(axis=1)  # each frame's sum of p ln p
    frames = len(p)
    out = np.empty((frames, frames), np.float32)
    for a in range(0, frames, block):
        pa = p[a:a + block]
        for b in range(a, frames, block):
            pb = p[b:b + block]
            s = pa[:, None, :] + pb[None, :, :]
            cross = (s * np.log(0.5 * s)).sum(axis=2)
            d = np.sqrt(np.maximum(own[a:a + block, None] + own[None, b:b + block] - cross, 0.0) *
                        np.float32(0.5))
            out[a:a + block, b:b + block] = d
            out[b:b + block, a:a + block] = d.T
    return out


def onset_mask(distances, radius=2):
    novelty = np.diagonal(distances, 1).copy()
    # the running median of the last 5 values, counting 4 zeros before the first
    novelty -= np.median(sliding_window_view(np.r_[np.zeros(4), novelty], 5), axis=1)
    mask = np.ones(distances.shape, bool)
    last = len(distances) - 1
    for peak in find_peaks(novelty, height=0.1)[0]:
        first, end = max(0, peak - radius), min(peak + radius + 1, last)
        mask[first:end, :] = False
        mask[:, first:end] = False
    return mask


def spectral_clusters(distances, k=10, starts=4):
    frames = len(distances)
    affinity = csc_matrix(np.where(distances < 0.25, 1.0 - distances, 0.0))
    scale = diags(1.0 / np.sqrt(np.asarray(affinity.sum(axis=1)).ravel()))
    laplacian = identity(frames, format="csc") - scale @ affinity @ scale
    ncv = max(2 * k + 3, int(np.floor(np.sqrt(frames) + 0.5)))
    _, vectors = eigsh(laplacian, k=k + 1, which="SM", ncv=ncv, v0=np.ones(frames), tol=1e-4,
                       maxiter=frames)
    points = vectors[:, :k]
    points /= np.linalg.norm(points, axis=1, keepdims=True)
    best = None
    for seed in range(starts):
        means, labels = kmeans2(points, k, iter=100, minit="++", seed=seed)
        spread = ((points - means[labels])**2).sum()
        if best is None or spread < best[0]:
            best = (spread, means, labels)
    _, means, labels = best
    merged = labels.copy()
    for c in range(k):
        if 1 <= (labels == c).sum() <= 9:
            gaps = ((means - means[c])**2).sum(axis=1)
            gaps[c] = np.inf
            merged[merged == c] = int(np.argmin(gaps))
    return merged


def meshmote_neighbours(distances, threshold=0.3):
    mask = onset_mask(distances)
    labels = spectral_clusters(distances)
    mask &= labels[:, None] == labels[None, :]
    return (distances < threshold) & mask


def blas_description():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "unknown (no threadpoolctl)"
    pools = [p for p in threadpool_info() if p.get("user_api") == "blas"]
    return ", ".join(
        "%s %s %s, %d threads" % (p.get("internal_api"), p.get("version"), p.get("architecture"),
                                   p.get("num_threads", 0))
        for p in pools) or "none found"


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def check_rows(distances, path):
    rows = np.loadtxt(path, ndmin=2)
    indices = rows[:, 0].astype(int)
    if rows.shape[1] - 1 != distances.shape[0]:
        print("check: the project has %d frames, this pipeline %d" %
              (rows.shape[1] - 1, distances.shape[0]))
        return None
    worst = 0.0
    for index, theirs in zip(indices, rows[:, 1:]):
        difference = np.nanmax(np.abs(distances[index] - theirs))
        worst = max(worst, difference)
        print("check: row %5d, largest difference from the project's %.2e" % (index, difference))
    return worst, [int(i) for i in indices]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source")
    parser.add_argument("--rows")
    parser.add_argument("--json")
    parser.add_argument("--float32", action="store_true")
    parser.add_argument("--meshmote", action="store_true")
    args = parser.parse_args()

    start = time.perf_counter()
    rate, x = read_source(args.source)
    read_seconds = time.perf_counter() - start

    # Timed from the samples in memory, as the object's analysis starts from its buffer.
    stages = {}
    cpu_start = cpu_seconds()
    t = time.perf_counter()
    mags = magnitudes(x)
    stages["stft"] = time.perf_counter() - t
    t = time.perf_counter()
    p = distributions(mel_bands(mags, rate))
    stages["mel"] = time.perf_counter() - t
    t = time.perf_counter()
    if args.float32:
        distances = blocked_float32_distances(p)
    else:
        distances = squareform(pdist(p, "jensenshannon"))
    stages["distances"] = time.perf_counter() - t
    if args.meshmote:
        t = time.perf_counter()
        neighbours = meshmote_neighbours(distances)
        stages["meshmote"] = time.perf_counter() - t
    wall = time.perf_counter() - start - read_seconds
    cpu = cpu_seconds() - cpu_start

    frames = distances.shape[0]
    name = "blocked float32 numpy" if args.float32 else "scipy"
    clustering = ""
    if args.meshmote:
        name += " meshmote"
        clustering = ", onsets, clusters and neighbours %.3f s (%d links)" % (
            stages["meshmote"], neighbours.sum())
    print("%s pipeline: %d frames, %.1f s of sound; %.3f s wall, %.3f s CPU "
          "(STFT %.3f s, mel %.3f s, distances %.3f s%s); read in %.3f s; BLAS: %s" %
          (name, frames, len(x) / rate, wall, cpu, stages["stft"], stages["mel"],
           stages["distances"], clustering, read_seconds, blas_description()))
    check = check_rows(distances, args.rows) if args.rows else None
    if args.json:
        with open(args.json, "w") as out:
            json.dump({
                "pipeline": ("float32" if args.float32 else "scipy") +
                            ("-meshmote" if args.meshmote else ""),
                "frames": frames,
                "wall_s": wall,
                "cpu_s": cpu,
                "stages_s": stages,
                "peak_rss_gb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 / 1e9,
                "blas": blas_description(),
                "max_row_difference": check[0] if check else None,
                "rows_checked": check[1] if check else [],
            }, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
