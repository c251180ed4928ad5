#!/usr/bin/python3
"""Prints the goals of scripts/bench-long-sources beside their targets, from its results.

  long_sources_table.py LONG.json SCIPY.json RTPGHI.json [OBJECTS]

LONG.json: bench_long_sources --benchmark_out; SCIPY.json: scipy_pipeline.py --json;
RTPGHI.json: bench_rtpghi --benchmark_out. OBJECTS: a folder of the per-object results:
analyze-OBJECT-MINUTES.json and largest-OBJECT.json (bench_long_sources --object, --largest),
render-OBJECT.json (GNU time of vesk-render), float32.json (scipy_pipeline.py --float32), and
scipy-meshmote.json and float32-meshmote.json (the same with --meshmote).
A result measured over rounds is one file a round, NAME.1.json, NAME.2.json, ...: the round
of median wall time is taken, and the range of all is shown beside it.
Exits 1 when a goal is missed or missing.
"""

import glob
import json
import os
import sys

ANALYSIS_SECONDS = 60.0  # a 10-minute source, on two cores
PEAK_GB = 20.0
BLOCK_SHARE = 0.5  # "well within" the block's duration
SPEEDUP = 20.0
AGREEMENT = 1e-4
RTPGHI_US = 80.0
OBJECTS = ("meshroam", "meshcycle", "meshmote")
MINUTES = (1, 5, 10)
ROAM_SECONDS = 30.0  # meshroam's 10-minute analysis on two cores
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
    for obj in OBJECTS:
        run = analyses.get((obj, 10))
        factor = OBJECT_FACTORS[obj]
        if obj == "meshroam":
            target = "<= %.0f s" % ROAM_SECONDS
            limit = ROAM_SECONDS
        else:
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

    long_run = find(long_runs, "analyze_while_playing/long_source")
    if long_run:
        minutes = long_run["source_s"] / 60.0
        for key, label in (("first", "1st"), ("second", "2nd, while playing")):
            row("1 analysis of %.0f min (%d frames), %s" % (minutes, long_run["frames"], label),
                "< %.0f s" % ANALYSIS_SECONDS,
                usage(long_run[key + "_wall_s"], long_run[key + "_cpu_s"]),
                long_run[key + "_wall_s"] < ANALYSIS_SECONDS)
        row("1 peak resident memory (VmHWM)", "< %.0f GB" % PEAK_GB,
            "%.2f GB" % long_run["peak_rss_gb"], long_run["peak_rss_gb"] < PEAK_GB)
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
    if rtpghi:
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[rtpghi["time_unit"]]
        micros = rtpghi["real_time"] * scale
        row("4 RTPGHI::processFrame, N = 2048", "<= %.0f us" % RTPGHI_US,
            "%.1f us (CPU %.1f us)%s" %
            (micros, rtpghi["cpu_time"] * scale,
             ", median of %d repetitions" % rtpghi["repetitions"]
             if rtpghi.get("aggregate_name") == "median" else ""), micros <= RTPGHI_US)
    else:
        missing("4 RTPGHI", "no result from bench_rtpghi")

    if len(sys.argv) > 4:
        object_rows(sys.argv[4], scipy, row)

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
