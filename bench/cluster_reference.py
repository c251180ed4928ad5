#!/usr/bin/python3
"""vesk.meshmote~'s spectral clustering against a numpy/scipy reference of it, on recordings
joined into one source (as bench/cluster_labels.py joins them).

From the distances the engine stores (bench/cluster_dump writes them, with its labels and
eigenvalues), the reference builds the affinity W = 1 - D where D < 0.25, the symmetric
normalised Laplacian L = I - D^-1/2 W D^-1/2, its eigenvectors of the smallest eigenvalues
(solved densely, exactly), the first k of them with every row scaled to unit length, and
k-means over those rows from the best of --restarts k-means++ starts, the clusters of 1 to 9
frames then merged into the one with the nearest mean. It does so three times: over the
whole graph ("whole"); as the engine does, over the components of at least 10 frames only,
the frames of smaller ones left at the origin ("large"); and as "large" over the graph of the
frames no more than the highest --quiet-db below the loudest, the quieter ones left
unlabelled (-1) ("loud").

Printed: the share of pairs linked in the affinity within and between recordings, their loud
and quiet frames apart; the connected components; the eigenvalues (engine and reference);
then, for the engine (one line per seed) and each reference, each recording's majority label
with its share, the distinct majority labels, the agreement with the engine (adjusted Rand
index), the same counting only frames no more than each --quiet-db below the loudest, and
the labels of all and of the quiet frames of each recording.

  bench/cluster_reference.py build/bin/cluster_dump /tmp/speech.wav \\
      /usr/share/sounds/alsa/Noise.wav \\
      /usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga \\
      /usr/share/sounds/freedesktop/stereo/phone-outgoing-busy.oga
"""
import argparse
import collections
import os
import subprocess
import tempfile

import numpy as np
import scipy.linalg
import scipy.sparse
import scipy.sparse.csgraph

from cluster_labels import HOP, RATE, add_source_arguments, inside, join_recordings

AFFINITY_DISTANCE = 0.25
MIN_CLUSTER = 10


def embedding(D, k, large_only, graph=None):
    """Rows of the first k eigenvectors of the normalised Laplacian, each of unit length (rows
    of 0 stay 0), the eigenvalues, and the frames embedded. `graph`: the frames the graph is
    made of (default all)."""
    F = len(D)
    kept = np.arange(F) if graph is None else np.flatnonzero(graph)
    W = np.where(D[np.ix_(kept, kept)] < AFFINITY_DISTANCE, 1.0 - D[np.ix_(kept, kept)], 0.0)
    if large_only:
        _, comp = scipy.sparse.csgraph.connected_components(scipy.sparse.csr_matrix(W), False)
        sizes = np.bincount(comp)
        large = sizes[comp] >= MIN_CLUSTER
        kept, W = kept[large], W[np.ix_(large, large)]
    s = 1.0 / np.sqrt(W.sum(axis=1))
    L = np.eye(len(W)) - s[:, None] * W * s[None, :]
    values, vectors = scipy.linalg.eigh(L, subset_by_index=[0, k])
    X = np.zeros((F, k))
    X[kept] = vectors[:, :k]
    norms = np.linalg.norm(X, axis=1)
    X[norms > 0] /= norms[norms > 0, None]
    return X, values, kept


def kmeans(X, k, restarts, rng, iterations=100):
    """Lloyd's iteration from the best of `restarts` k-means++ starts (by the within-cluster
    sum), then clusters of 1 to 9 points merged into the one with the nearest mean."""
    best, best_sum = None, np.inf
    for _ in range(restarts):
        means = [X[rng.integers(len(X))]]
        for _ in range(1, k):
            d2 = ((X[:, None, :] - np.array(means)[None]) ** 2).sum(-1).min(1)
            means.append(X[rng.choice(len(X), p=d2 / d2.sum())] if d2.sum() > 0 else X[0])
        means = np.array(means)
        labels = None
        for _ in range(iterations):
            new = ((X[:, None, :] - means[None]) ** 2).sum(-1).argmin(1)
            if labels is not None and (new == labels).all():
                break
            labels = new
            means = np.array([X[labels == c].mean(0) if (labels == c).any() else means[c]
                              for c in range(k)])
        total = ((X - means[labels]) ** 2).sum()
        if total < best_sum:
            best, best_sum, best_means = labels.copy(), total, means
    counts = np.bincount(best, minlength=k)
    merged = best.copy()
    for c in range(k):
        if 1 <= counts[c] < MIN_CLUSTER:
            d = ((best_means - best_means[c]) ** 2).sum(1)
            d[c] = np.inf
            merged[merged == c] = int(d.argmin())
    return merged


def adjusted_rand(a, b):
    _, ia = np.unique(a, return_inverse=True)
    _, ib = np.unique(b, return_inverse=True)
    table = np.zeros((ia.max() + 1, ib.max() + 1))
    np.add.at(table, (ia, ib), 1)
    pairs = lambda x: (x * (x - 1) / 2).sum()
    index, rows, cols, total = pairs(table), pairs(table.sum(1)), pairs(table.sum(0)), pairs(
        np.array([len(a)]))
    expected = rows * cols / total
    return (index - expected) / (0.5 * (rows + cols) - expected)


def majorities(labels, members, names):
    """Each recording's majority label with its share, and the count of distinct ones."""
    cells, chosen = [], []
    for name, m in zip(names, members):
        if not m.any():
            cells.append(f"{name}: -")
            continue
        label, count = collections.Counter(labels[m].tolist()).most_common(1)[0]
        chosen.append(label)
        cells.append(f"{name}: {label} ({100 * count / m.sum():.0f} %)")
    return ", ".join(cells), len(set(chosen))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("dump", help="the cluster_dump program")
    add_source_arguments(p)
    p.add_argument("--restarts", type=int, default=50, help="reference k-means++ starts")
    p.add_argument("--quiet-db", type=float, nargs="+", default=[-60.0, -40.0],
                   help="levels (dB below the loudest) under which frames are left out of "
                   "further counts")
    a = p.parse_args()
    k = a.clusters or len(a.recordings)
    names = [os.path.basename(r).split(".")[0] for r in a.recordings]

    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "joined.wav")
        bounds = join_recordings(a.recordings, a.seconds, source)
        prefix = os.path.join(work, "dump")
        engine = []
        for seed in range(1, a.seeds + 1):
            subprocess.run([a.dump, source, prefix, str(k), str(seed)], check=True,
                           stdout=subprocess.DEVNULL)
            engine.append(np.load(prefix + ".labels.npy"))
        D = np.load(prefix + ".distances.npy")
        engine_values = np.load(prefix + ".eigenvalues.npy")
        levels = np.load(prefix + ".levels.npy")

    F = len(D)
    times = np.arange(F) * HOP / RATE
    members = [np.array([inside(bounds, i, t) for t in times]) for i in range(len(names))]
    limits = sorted(a.quiet_db)
    quiet = levels < limits[-1]

    # The recordings' frames, those below the highest --quiet-db apart.
    parts, titles = [], []
    for n, m in zip(names, members):
        for part, title in ((m & ~quiet, n[:14]), (m & quiet, f"{n[:8]} quiet")):
            if part.any():
                parts.append(part)
                titles.append(title)
    linked = D < AFFINITY_DISTANCE
    np.fill_diagonal(linked, False)
    print(f"pairs linked in the affinity, % (quiet: below {limits[-1]:g} dB; rows: from, "
          "columns: to; frames in each):")
    print(" " * 22 + "".join(f"{t:>15}" for t in titles))
    for t, part in zip(titles, parts):
        print(f"{t:>16} {part.sum():5d}" +
              "".join(f"{100 * linked[np.ix_(part, other)].mean():15.1f}" for other in parts))
    for limit in limits:
        print(f"frames below {limit:g} dB: " + ", ".join(
            f"{n} {100 * ((levels < limit) & m).sum() / m.sum():.0f} %"
            for n, m in zip(names, members)))
    comp_count, comp = scipy.sparse.csgraph.connected_components(
        scipy.sparse.csr_matrix(linked | np.eye(F, dtype=bool)), False)
    sizes = np.bincount(comp)
    small = sizes[comp] < MIN_CLUSTER
    print(f"{F} frames; {comp_count} components, {(sizes >= MIN_CLUSTER).sum()} of at least "
          f"{MIN_CLUSTER} frames; frames in smaller ones: " + ", ".join(
              f"{n} {(small & m).sum()}" for n, m in zip(names, members)))

    print("engine eigenvalues:    " + " ".join(f"{v:.4f}" for v in engine_values))
    runs = [(f"engine seed {s + 1}", labels) for s, labels in enumerate(engine)]
    rng = np.random.default_rng(1)
    for variant in ("whole", "large", "loud"):
        # loud: the graph of the frames from the highest --quiet-db only, the others unlabelled.
        loud = levels >= limits[-1]
        X, values, kept = embedding(D, k, variant != "whole", loud if variant == "loud" else None)
        print(f"reference ({variant}) eigenvalues: " + " ".join(f"{v:.4f}" for v in values) +
              f" ({len(kept)} frames embedded, {(~X.any(1)).sum()} rows of 0)")
        if variant == "loud":
            labels = np.full(F, -1)
            labels[loud] = kmeans(X[loud], k, a.restarts, rng)
        else:
            labels = kmeans(X, k, a.restarts, rng)
        runs.append((f"reference ({variant})", labels))

    distinct_counts = collections.defaultdict(list)
    for title, labels in runs:
        text, distinct = majorities(labels, members, names)
        print(f"{title}: {text}; {distinct} distinct; ARI to engine seed 1 "
              f"{adjusted_rand(labels, engine[0]):.2f}")
        distinct_counts[title.split(" seed")[0], "all"].append(distinct)
        for limit in limits:
            text, distinct = majorities(labels, [m & (levels >= limit) for m in members], names)
            print(f"  frames from {limit:g} dB: {text}; {distinct} distinct")
            distinct_counts[title.split(" seed")[0], limit].append(distinct)
        print("  labels of each recording: " + "; ".join(
            f"{n} " + " ".join(f"{c}:{v}" for c, v in sorted(collections.Counter(
                labels[m].tolist()).items())) for n, m in zip(names, members)))
        print(f"  labels of frames below {limits[-1]:g} dB: " + "; ".join(
            f"{n} " + " ".join(f"{c}:{v}" for c, v in sorted(collections.Counter(
                labels[m & quiet].tolist()).items())) for n, m in zip(names, members)
            if (m & quiet).any()))
    print("distinct majority labels (of %d): " % len(names) + "; ".join(
        f"{who} {'all frames' if limit == 'all' else f'from {limit:g} dB'} "
        f"{','.join(map(str, counts))}" for (who, limit), counts in distinct_counts.items()))


if __name__ == "__main__":
    main()
