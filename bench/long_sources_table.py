#!/usr/bin/python3
"""Prints the goals of scripts/bench-long-sources beside their targets, from its results.

  long_sources_table.py LONG.json SCIPY.json RTPGHI.json [OBJECTS]

LONG.json: bench_long_sources --benchmark_out; SCIPY.json: scipy_pipeline.py --json;
RTPGHI.json: bench_rtpghi --benchmark_out. OBJECTS: a folder of the per-object results:
analyze-OBJECT-MINUTES.json and largest-OBJECT.json (bench_long_sources --object, --largest),
render-OBJECT.json (GNU time of vesk-render), float32.json (scipy_pipeline.py --float32),
scipy-meshmote.json and float32-meshmote.json (the same with --meshmote), kernel.json
(bench_distance_matrix's coded paths), machine.json (the processor and the vector path), and
the baseline build's own as baseline-NAME.json (long.json and rtpghi.json among them).
A result measured over rounds is one file a round, NAME.1.json, NAME.2.json, ...: the round
of median wall time is taken, and the range of all is shown beside it.
Exits 1 when a goal is missed or missing.
"""

import glob
import json
import os
import sys

BLOCK_SHARE = 0.5  # "well within" the block's duration
SPEEDUP = 20.0
AGREEMENT = 1e-4
OBJECTS = ("meshroam", "meshcycle", "meshmote")
MINUTES = (1, 5, 10)
# Against the baseline build, measured in the same run: how much faster the longest source's
# analysis is, meshcycle's 10-minute peak at most this share of the baseline's, and RTPGHI no
# slower than this.
BASELINE_SPEEDUP = 1.5
CYCLE_PEAK_SHARE = 0.6
RTPGHI_SLOWER = 1.1
KERNEL_OVER_BOUND = 1.6  # the coded distances' loop against the bound of its operations
OBJECT_FACTORS = {"meshroam": 1.0, "meshcycle": 1.5, "meshmote": 2.0}  # of meshroam's
RENDER_SPEEDUP = {"scipy": 30.0, "float32": 3.0}  # vesk-render end to end, 1 minute


def benchmarks(path):
    with open(path) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}


def find(runs, prefix):
    for name, run in runs.items():
        if name.startswith(prefix) and not run.get("error_occurred"):
            return run
    return None


def usage(wall, cpu, minor=None, major=None):
    text = "%.2f s wall, %.2f s CPU (%.2f cores)" % (wall, cpu, cpu / wall if wall else 0.0)
    if minor is not None:
        text += ", page faults %d minor, %d major" % (minor, major)
    return text


def read(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wall_of(result):
    """The wall time of a result: a flat one, or a bench_long_sources analysis."""
    if "benchmarks" not in result:
        return result.get("wall_s")
    run = next((b for b in result["benchmarks"] if b["name"].startswith("analyze/")), None)
    if run is None or run.get("error_occurred"):
        return None
    return run["wall_s"]


def load(folder, name):
    """The result NAME in folder, or of its rounds (NAME.1.json ...) the one of median wall
    time (the lower of the middle two), with "round_walls": the wall times of all rounds."""
    stem = name[:-len(".json")] if name.endswith(".json") else name
    paths = glob.glob(os.path.join(glob.escape(folder), glob.escape(stem) + ".[0-9]*.json"))
    if not paths:
        return read(os.path.join(folder, name))
    results = [r for r in map(read, paths) if r is not None]
    timed = sorted((wall_of(r), i) for i, r in enumerate(results) if wall_of(r) is not None)
    if not timed:
        return results[0] if results else None
    chosen = results[timed[(len(timed) - 1) // 2][1]]
    walls = [w for w, _ in timed]
    if "benchmarks" in chosen:
        for b in chosen["benchmarks"]:
            if b["name"].startswith("analyze/"):
                b["round_walls"] = walls
    else:
        chosen["round_walls"] = walls
    return chosen


def rounds_text(result):
    """", median of N rounds (a-b s)" for a result measured over rounds, else nothing."""
    walls = result.get("round_walls") if result else None
    if not walls or len(walls) < 2:
        return ""
    return ", median of %d rounds (%.2f-%.2f s)" % (len(walls), walls[0], walls[-1])


def object_rows(folder, scipy, row):
    """Goals 5 and 6: every object at every length, and vesk-render against numpy."""
    analyses = {}
    for obj in OBJECTS:
        for minutes in MINUTES:
            results = load(folder, "analyze-%s-%d.json" % (obj, minutes))
            run = None
            if results:
                run = next((b for b in results["benchmarks"] if b["name"].startswith("analyze/")),
                           None)
            goal = "5 %s, %d min" % (obj, minutes)
            if not run:
                row(goal, "-", "not measured", False)
            elif run.get("error_occurred"):
                row(goal, "-", "refused: %s" % run.get("error_message", "?"), None)
            else:
                analyses[obj, minutes] = run
                row(goal + " (%d frames)" % run["frames"], "-",
                    "%s, peak %.2f GB%s" % (usage(run["wall_s"], run["cpu_s"]),
                                            run["peak_rss_gb"], rounds_text(run)), None)
        results = load(folder, "largest-%s.json" % obj)
        largest = results and next(iter(results["benchmarks"]), None)
        if largest and "largest_source_s" in largest:
            row("5 %s, longest source its memory check accepts" % obj, "-",
                "%.1f min (%.1f GB available)" %
                (largest["largest_source_s"] / 60.0, largest["available_gb"]), None)
        else:
            row("5 %s, longest source its memory check accepts" % obj, "-", "not measured", False)

    roam = analyses.get(("meshroam", 10))
    for obj in OBJECTS[1:]:
        run = analyses.get((obj, 10))
        factor = OBJECT_FACTORS[obj]
        target = "<= %.1fx meshroam's" % factor
        limit = factor * roam["wall_s"] if roam else None
        if not run or limit is None:
            row("6 %s, 10-min analysis" % obj, target, "not measured", False)
            continue
        measured = "%.2f s" % run["wall_s"]
        if roam and obj != "meshroam":
            measured += " (%.2fx; peak %.2fx)" % (run["wall_s"] / roam["wall_s"],
                                                  run["peak_rss_gb"] / roam["peak_rss_gb"])
        measured += rounds_text(run)
        row("6 %s, 10-min analysis" % obj, target, measured, run["wall_s"] <= limit)

    float32 = load(folder, "float32.json")
    if float32:
        stages = float32["stages_s"]
        row("6 blocked float32 numpy pipeline, 1 min", "-",
            "%s; STFT %.2f s, mel %.2f s, distances %.2f s%s" %
            (usage(float32["wall_s"], float32["cpu_s"]), stages["stft"], stages["mel"],
             stages["distances"], rounds_text(float32)), None)
    distances_only = {"scipy": scipy if scipy.get("wall_s") else None, "float32": float32}
    # meshmote's analysis goes on from the distances to onsets and clusters: it is held
    # against the pipelines that do the same, and shown beside the distances-only ones.
    same_analysis = {"meshmote": {"scipy": load(folder, "scipy-meshmote.json"),
                                  "float32": load(folder, "float32-meshmote.json")}}
    for obj in OBJECTS:
        render = load(folder, "render-%s.json" % obj)
        for name, reference in distances_only.items():
            own = same_analysis.get(obj)
            render_row(row, obj, render, name, reference, "" if own is None else " distances",
                       own is None)
            if own is not None:
                render_row(row, obj, render, name, own[name], " with its clustering", True)


def baseline_ratio(row, goal, current, base, key="wall_s", target=None, limit=None):
    """A row of current against the baseline's: base / current for times (how many times
    faster), current / base for memory (key peak_rss_gb); judged when limit is given."""
    if not current or not base or not base.get(key) or not current.get(key):
        row(goal, target or "-", "not measured", False if limit is not None else None)
        return
    memory = key == "peak_rss_gb"
    ratio = current[key] / base[key] if memory else base[key] / current[key]
    unit = "GB" if memory else "s"
    text = "%.2f %s vs %.2f %s: %.2fx%s" % (current[key], unit, base[key], unit, ratio,
                                            rounds_text(current))
    row(goal, target or "-", text,
        None if limit is None else (ratio <= limit if memory else ratio >= limit))


def analysis_run(folder, name):
    results = load(folder, name)
    if not results:
        return None
    run = next((b for b in results["benchmarks"] if b["name"].startswith("analyze/")), None)
    return None if run is None or run.get("error_occurred") else run


def baseline_rows(folder, row):
    """Each object's analyses and renders against the baseline build's, the kernel against its
    bound and the baseline's."""
    for obj in OBJECTS:
        for minutes in MINUTES:
            current = analysis_run(folder, "analyze-%s-%d.json" % (obj, minutes))
            base = analysis_run(folder, "baseline-analyze-%s-%d.json" % (obj, minutes))
            judged = obj == "meshroam" and minutes == MINUTES[-1]
            baseline_ratio(row, "7 %s, %d-min analysis vs baseline" % (obj, minutes), current,
                           base, target=">= %.1fx" % BASELINE_SPEEDUP if judged else None,
                           limit=BASELINE_SPEEDUP if judged else None)
            judged = obj == "meshcycle" and minutes == MINUTES[-1]
            baseline_ratio(row, "7 %s, %d-min peak memory vs baseline" % (obj, minutes), current,
                           base, key="peak_rss_gb",
                           target="<= %.1fx" % CYCLE_PEAK_SHARE if judged else None,
                           limit=CYCLE_PEAK_SHARE if judged else None)
        render = load(folder, "render-%s.json" % obj)
        base = load(folder, "baseline-render-%s.json" % obj)
        baseline_ratio(row, "7 vesk-render %s, 1 min, end to end vs baseline" % obj, render, base)

    def kernel_runs(name):
        runs = {}
        for path in sorted(glob.glob(os.path.join(glob.escape(folder), name + ".[0-9]*.json"))):
            for b in (read(path) or {}).get("benchmarks", []):
                runs.setdefault(b["name"], []).append(b)
        return runs

    def median(values):
        values = sorted(values)
        return values[(len(values) - 1) // 2] if values else None

    current, base = kernel_runs("kernel"), kernel_runs("baseline-kernel")
    for name, runs in sorted(current.items()):
        path = runs[0].get("label", name)
        ns = median([r["ns_per_pair_band"] for r in runs])
        over = median([r["over_bound"] for r in runs if "over_bound" in r])
        if over is None:
            row("8 distance kernel (%s), against its bound" % path, "-", "no bound for it", None)
        else:
            cycles = median([r["cycles_per_pair_band"] for r in runs])
            row("8 distance kernel (%s), against its bound" % path,
                "<= %.1fx" % KERNEL_OVER_BOUND,
                "%.3f ns = %.2f cycles per pair and band at %.2f GHz, bound %.3f: %.2fx "
                "(median of %d)" % (ns, cycles, median([r["clock_ghz"] for r in runs]),
                                    runs[0]["bound_cycles_per_pair_band"], over, len(runs)),
                over <= KERNEL_OVER_BOUND)
        old = median([r["ns_per_pair_band"] for r in base.get(name, [])])
        if old:
            row("8 distance kernel (%s) vs baseline" % path, "-",
                "%.3f ns vs %.3f ns per pair and band: %.2fx" % (ns, old, old / ns), None)


def render_row(row, obj, render, name, reference, what, judged):
    goal = "6 vesk-render %s, 1 min, end to end vs %s%s" % (obj, name, what)
    target = ">= %.0fx" % RENDER_SPEEDUP[name] if judged else "-"
    if not render or not reference:
        row(goal, target, "not measured", False if judged else None)
        return
    ratio = reference["wall_s"] / render["wall_s"]
    row(goal, target, "%.2f s (CPU %.2f s, peak %.2f GB%s) vs %.2f s%s: %.1fx" %
        (render["wall_s"], render["user_s"] + render["system_s"], render["peak_kb"] * 1024 / 1e9,
         rounds_text(render), reference["wall_s"], rounds_text(reference), ratio),
        ratio >= RENDER_SPEEDUP[name] if judged else None)


def main():
    long_runs, rtpghi_runs = benchmarks(sys.argv[1]), benchmarks(sys.argv[3])
    scipy = load(os.path.dirname(sys.argv[2]), os.path.basename(sys.argv[2])) or {}
    rows = []  # goal, target, measured, verdict

    def row(goal, target, measured, passed):
        verdict = "info" if passed is None else ("pass" if passed else "FAIL")
        rows.append((goal, target, measured, verdict))

    def missing(goal, what):
        row(goal, "-", "not measured: %s" % what, False)

    folder = sys.argv[4] if len(sys.argv) > 4 else None
    machine = (read(os.path.join(folder, "machine.json")) if folder else None) or {}
    print("processor: %s (flags: %s)" % (machine.get("processor", "?"),
                                         machine.get("flags") or "-"))
    print("vector path of the distances: %s; cores: %s; baseline: %s" %
          (machine.get("vector_path", "?"), machine.get("cores", "?"),
           machine.get("baseline") or "none"))
    print()
    base_long = (benchmarks(os.path.join(folder, "baseline-long.json"))
                 if folder and read(os.path.join(folder, "baseline-long.json")) else {})
    long_run = find(long_runs, "analyze_while_playing/long_source")
    base_run = find(base_long, "analyze_while_playing/long_source")
    if long_run:
        minutes = long_run["source_s"] / 60.0
        for key, label in (("first", "1st"), ("second", "2nd, while playing")):
            # The first analysis is judged; the second shares the cores with the playing.
            goal = "1 analysis of %.0f min (%d frames), %s, vs baseline" % (
                minutes, long_run["frames"], label)
            judged = key == "first"
            target = ">= %.1fx" % BASELINE_SPEEDUP if judged else "-"
            if base_run:
                ratio = base_run[key + "_wall_s"] / long_run[key + "_wall_s"]
                row(goal, target, "%s vs %.2f s: %.2fx" %
                    (usage(long_run[key + "_wall_s"], long_run[key + "_cpu_s"]),
                     base_run[key + "_wall_s"], ratio),
                    ratio >= BASELINE_SPEEDUP if judged else None)
            else:
                row(goal, target, "%s; baseline not measured" %
                    usage(long_run[key + "_wall_s"], long_run[key + "_cpu_s"]),
                    False if judged else None)
        row("1 peak resident memory (VmHWM) vs baseline", "-", "%.2f GB%s" %
            (long_run["peak_rss_gb"], " vs %.2f GB: %.2fx" %
             (base_run["peak_rss_gb"], long_run["peak_rss_gb"] / base_run["peak_rss_gb"])
             if base_run else ""), None)
        budget = long_run["block_budget_us"]
        worst = long_run["worst_block_us"]
        row("1 worst block of %d (%d during the 2nd analysis)" %
            (long_run["blocks"], long_run["blocks_during_analysis"]),
            "< %.0f%% of %.0f us, none over" % (100 * BLOCK_SHARE, budget),
            "%.0f us wall (%.1f%%), %.0f us CPU; %.0f us during the analysis; %d over" %
            (worst, 100 * worst / budget, long_run["worst_block_cpu_us"],
             long_run["worst_block_during_analysis_us"], long_run["blocks_over_budget"]),
            worst < BLOCK_SHARE * budget and long_run["blocks_over_budget"] == 0)
        row("1 audio thread plays in real time", "real-time priority, sound, jumps",
            "%s, worst lag %.0f us; %d of %d blocks sounding; %d jumps; faults %d minor, %d major" %
            ("SCHED_FIFO" if long_run["audio_real_time"] else "normal priority (not granted)",
             long_run["worst_lateness_us"], long_run["sounding_blocks"], long_run["blocks"],
             long_run["jumps"], long_run["audio_minor_faults"], long_run["audio_major_faults"]),
            bool(long_run["audio_real_time"]) and long_run["sounding_blocks"] > 0 and
            long_run["jumps"] > 0)
    else:
        missing("1 long source", "no result from bench_long_sources")

    short_run = find(long_runs, "analyze/short_source")
    if short_run and scipy.get("wall_s"):
        ratio = scipy["wall_s"] / short_run["wall_s"]
        row("2 analysis of %.0f min (%d frames) vs numpy/scipy" %
            (short_run["source_s"] / 60.0, short_run["frames"]), ">= %.0fx" % SPEEDUP,
            "%.3f s vs %.3f s: %.1fx" % (short_run["wall_s"], scipy["wall_s"], ratio),
            ratio >= SPEEDUP)
        difference = scipy.get("max_row_difference")
        row("2 distances agree (rows %s)" % " ".join(map(str, scipy.get("rows_checked", []))),
            "<= %.0e" % AGREEMENT,
            "largest difference %.2e" % difference if difference is not None else "not checked",
            difference is not None and difference <= AGREEMENT)
    else:
        missing("2 short source", "no result from bench_long_sources or scipy_pipeline.py")

    if long_run:
        for key, label in (("first", "1st"), ("second", "2nd")):
            row("3 %.0f-min analysis, %s" % (long_run["source_s"] / 60.0, label), "-",
                usage(long_run[key + "_wall_s"], long_run[key + "_cpu_s"],
                      long_run[key + "_minor_faults"], long_run[key + "_major_faults"]), None)
    if short_run:
        row("3 %.0f-min analysis (mean of %d)" % (short_run["source_s"] / 60.0,
                                                   short_run["iterations"]), "-",
            usage(short_run["wall_s"], short_run["cpu_s"], short_run["minor_faults"],
                  short_run["major_faults"]), None)
    if short_run:
        row("3 threads of the process after the analyses", "1 (no BLAS threads)",
            "%d" % short_run["threads_after"], short_run["threads_after"] == 1)
    if scipy.get("wall_s"):
        stages = scipy["stages_s"]
        row("3 numpy/scipy pipeline", "-",
            "%s; STFT %.2f s, mel %.2f s, pdist %.2f s; BLAS %s%s" %
            (usage(scipy["wall_s"], scipy["cpu_s"]), stages["stft"], stages["mel"],
             stages["distances"], scipy["blas"], rounds_text(scipy)), None)

    # The median of repetitions where there are several.
    rtpghi = (find(rtpghi_runs, "BM_RTPGHIProcessFrame/2048_median") or
              find(rtpghi_runs, "BM_RTPGHIProcessFrame/2048"))
    base_path = os.path.join(folder, "baseline-rtpghi.json") if folder else None
    base_rtpghi = None
    if base_path and read(base_path):
        base_runs = benchmarks(base_path)
        base_rtpghi = (find(base_runs, "BM_RTPGHIProcessFrame/2048_median") or
                       find(base_runs, "BM_RTPGHIProcessFrame/2048"))
    if rtpghi:
        def micros_of(run):
            return run["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        micros = micros_of(rtpghi)
        measured = "%.1f us%s" % (micros, ", median of %d repetitions" % rtpghi["repetitions"]
                                  if rtpghi.get("aggregate_name") == "median" else "")
        if base_rtpghi:
            ratio = micros / micros_of(base_rtpghi)
            row("4 RTPGHI::processFrame, N = 2048, vs baseline", "<= %.1fx" % RTPGHI_SLOWER,
                "%s vs %.1f us: %.2fx" % (measured, micros_of(base_rtpghi), ratio),
                ratio <= RTPGHI_SLOWER)
        else:
            row("4 RTPGHI::processFrame, N = 2048, vs baseline", "<= %.1fx" % RTPGHI_SLOWER,
                measured + "; baseline not measured", False)
    else:
        missing("4 RTPGHI", "no result from bench_rtpghi")

    if folder:
        object_rows(folder, scipy, row)
        baseline_rows(folder, row)

    widths = [max(len(r[i]) for r in rows + [("goal", "target", "measured", "")])
              for i in range(3)]
    line = "%%-%ds  %%-%ds  %%-%ds  %%s" % tuple(widths)
    print(line % ("goal", "target", "measured", "result"))
    print(line % tuple("-" * w for w in widths + [6]))
    for r in rows:
        print(line % r)
    return 0 if all(r[3] != "FAIL" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
