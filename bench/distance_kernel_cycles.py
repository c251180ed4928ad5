"""The cost of the coded distances' loop on ARM against x86, estimated by llvm-mca: the loop of
the NEON kernel on an Apple M1 (-mcpu=apple-m1) and of the AVX2 kernel on Zen 3 (-mcpu=znver3),
both compiled by clang at -O3, in cycles per pair and band (each iteration of NEON's loop takes
eight bands of two pairs, of AVX2's eight bands of four pairs): as simulated, and as bound by the throughput of
the units alone (what a core whose window holds several iterations comes near; llvm-mca's
model of the M1 is that of an older, narrower Apple core). Goal: NEON within 2x of AVX2.

Usage: distance_kernel_cycles.py [SOURCE_ROOT]"""

import os
import re
import subprocess
import sys
import tempfile

root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
source = os.path.join(root, "algorithm", "distance", "JensenShannonMatrix.cpp")
kIterations = 200
kGoal = 2.0


def tool(name):
    for candidate in (name, name + "-14", name + "-15", name + "-16"):
        if subprocess.run(["sh", "-c", f"command -v {candidate}"], capture_output=True).returncode == 0:
            return candidate
    sys.exit(f"no {name}")


def loop_of(assembly, function):
    """The instructions of the function's innermost loop, from its header to its back branch."""
    lines = assembly.split("\n")
    start = next(i for i, l in enumerate(lines) if re.match(r"^_Z\w*%s\w*:" % function, l))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(".Lfunc_end"))
    body = lines[start:end]
    headers = [(i, m.group(1), int(m.group(2))) for i, l in enumerate(body)
               for m in [re.match(r"^(\.LBB\w+):.*Loop Header: Depth=(\d+)", l)] if m]
    if not headers:
        sys.exit(f"{function}: no loop")
    first, label, _ = max(headers, key=lambda h: h[2])
    back = max(i for i, l in enumerate(body) if i > first and l.strip().endswith(label))
    return [l for l in body[first + 1:back + 1]
            if l.strip() and not l.strip().startswith(("//", "#", "."))]


def cycles(triple, cpu, flags, function):
    with tempfile.TemporaryDirectory() as work:
        assembly = os.path.join(work, "kernel.s")
        subprocess.run([tool("clang++"), f"--target={triple}", "-std=c++20", "-O3", "-DNDEBUG",
                        "-DVESK_FFT_PORTABLE", "-I", root, "-I", "/usr/include/eigen3", *flags,
                        "-S", source, "-o", assembly], check=True)
        loop = loop_of(open(assembly).read(), function)
        path = os.path.join(work, "loop.s")
        open(path, "w").write("\n".join(loop) + "\n")
        report = subprocess.run([tool("llvm-mca"), f"-mtriple={triple}", f"-mcpu={cpu}",
                                 f"-iterations={kIterations}", path],
                                capture_output=True, text=True, check=True).stdout
    total = int(re.search(r"Total Cycles:\s+(\d+)", report).group(1))
    bound = float(re.search(r"Block RThroughput:\s+([\d.]+)", report).group(1))
    return len(loop), total / kIterations, bound


results, bounds = {}, {}
for name, triple, cpu, flags, function, pair_bands in (
        ("NEON", "aarch64-linux-gnu", "apple-m1", ["-mcpu=apple-m1", "-ffp-contract=off"],
         "neonFloatPairSums4", 2 * 8),
        ("AVX2", "x86_64-linux-gnu", "znver3", [], "avx2FloatPairSums4", 4 * 8)):
    instructions, per_iteration, bound = cycles(triple, cpu, flags, function)
    results[name] = per_iteration / pair_bands
    bounds[name] = bound / pair_bands
    print(f"{name} ({cpu}): {instructions} instructions, {per_iteration:.1f} cycles an iteration, "
          f"{results[name]:.2f} cycles per pair and band (throughput bound {bounds[name]:.2f})")
for what, figures in (("simulated", results), ("throughput bound", bounds)):
    ratio = figures["NEON"] / figures["AVX2"]
    print(f"NEON / AVX2, {what}: {ratio:.2f} (goal: at most {kGoal:.0f}) -> "
          f"{'met' if ratio <= kGoal else 'NOT met'}")
