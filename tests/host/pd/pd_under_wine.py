"""The Windows externals of the Pd package load and play under Wine as the Linux ones do on
Linux: vesk-pdhost.exe, the stand-in Pd built for Windows beside its pd.dll, runs each
<class>.dll on the example sound with a seed, and vesk-pdhost runs the <class>.pd_linux
likewise; the frames their output arrays receive are the same, block by block, and so are the
samples, to one step of the 24-bit output. One fresh Wine prefix serves the run.

Usage: pd_under_wine.py WINE PACKAGE_DIR NATIVE_PDHOST WINDOWS_BIN SOUND WORK CLASS=RECORD..."""

import os
import shutil
import subprocess
import sys
import wave

wine, package, native, windows_bin, sound, work = sys.argv[1:7]
objects = [a.split("=") for a in sys.argv[7:]]
kSeconds, kSeed = "4", "7"
failures = []


def samples(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
    return [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data), 3)]


shutil.rmtree(work, ignore_errors=True)
folder = os.path.join(work, "windows")
os.makedirs(folder)
for name in ("vesk-pdhost.exe", "pd.dll"):
    shutil.copy(os.path.join(windows_bin, name), folder)
shutil.copy(sound, os.path.join(folder, "sound.wav"))
environment = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all")

for cls, record_size in objects:
    shutil.copy(os.path.join(package, cls + ".dll"), folder)
    linux = subprocess.run([native, os.path.join(package, cls + ".pd_linux"), cls, sound,
                            os.path.join(work, cls + ".wav"), kSeconds, kSeed,
                            os.path.join(work, cls + ".csv"), record_size],
                           capture_output=True, text=True)
    windows = subprocess.run([wine, "vesk-pdhost.exe", cls + ".dll", cls, "sound.wav",
                              cls + ".wav", kSeconds, kSeed, cls + ".csv", record_size],
                             cwd=folder, env=environment, capture_output=True, text=True,
                             timeout=600)
    # Wine may end with status 0 after an unhandled exception; its report tells.
    report = next((r for r in ("Unhandled exception", "Unhandled page fault",
                               "unimplemented function") if r in windows.stdout + windows.stderr),
                  None)
    if report:
        failures.append(f"{cls}: Wine reports \"{report}\":\n{windows.stdout}{windows.stderr}")
        continue
    if linux.returncode != 0 or windows.returncode != 0:
        failures.append(f"{cls}: Linux run {linux.returncode} ({linux.stderr.strip()}), "
                        f"Windows run {windows.returncode} ({windows.stderr.strip()})")
        continue
    ours = open(os.path.join(work, cls + ".csv")).read().splitlines()
    theirs = open(os.path.join(folder, cls + ".csv")).read().splitlines()
    if ours != theirs:
        first = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), None)
        failures.append(f"{cls}: the output arrays differ, first at block {first}: "
                        f"{ours[first] if first is not None else len(ours)} on Linux, "
                        f"{theirs[first] if first is not None else len(theirs)} under Wine")
    if all(float(v) == 0 for line in ours for v in line.split(",")[1:]):
        failures.append(f"{cls}: the output array stays empty: nothing played to compare")
    a = samples(os.path.join(work, cls + ".wav"))
    b = samples(os.path.join(folder, cls + ".wav"))
    if len(a) != len(b) or not a:
        failures.append(f"{cls}: {len(a)} samples on Linux, {len(b)} under Wine")
        continue
    worst = max(abs(x - y) for x, y in zip(a, b))
    if worst > 1:
        failures.append(f"{cls}: samples differ by up to {worst} steps of 24 bits")
    if max(abs(x) for x in a) < 1 << 14:
        failures.append(f"{cls}: the render is all but silent")

for failure in failures:
    print(failure)
print(f"{len(objects)} externals play under Wine as on Linux" if not failures
      else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
