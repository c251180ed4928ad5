"""The universal macOS bundles of `make mac-build` are what Max loads: per class a bundle whose
Info.plist and PkgInfo say a Max external, whose executable holds an arm64 and an x86_64 slice,
each an MH_BUNDLE for macOS 11 signed ad hoc that exports ext_main alone and leaves undefined
only the host's names (MaxAPI.def, MaxAudio.def, each declared by the stand-in's header) and
the system's (libSystem as zig describes it).

Usage: mac_bundles.py BUNDLES_DIR MAXAPI_DEF MAXAUDIO_DEF HOST_HEADER LIBSYSTEM_TBD CLASS..."""

import os
import plistlib
import re
import shutil
import subprocess
import sys

bundles, maxapi_def, maxaudio_def, header, libsystem = sys.argv[1:6]
classes = sys.argv[6:]
failures = []
kMinimum = "11.0"
kArchs = {"arm64", "x86_64"}


def tool(name):
    for candidate in (name, name + "-14", name + "-15", name + "-16"):
        found = shutil.which(candidate)
        if found:
            return found
    sys.exit(f"no {name}")


lipo, nm, objdump = tool("llvm-lipo"), tool("llvm-nm"), tool("llvm-objdump")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def def_names(path):
    lines = [l.strip() for l in open(path)]
    return {"_" + l for l in lines[lines.index("EXPORTS") + 1:] if l and not l.startswith(";")}


host_names = def_names(maxapi_def) | def_names(maxaudio_def)
declarations = open(header).read()
for name in sorted(host_names):
    if not re.search(r"\b%s\s*\(" % re.escape(name[1:]), declarations):
        failures.append(f"{name[1:]} is a host name the stand-in's header does not declare")
system_names = set(re.findall(r"'?(_[A-Za-z0-9_$.]+)'?", open(libsystem).read()))
system_names.add("dyld_stub_binder")

if sorted(classes) != sorted(f[:-4] for f in os.listdir(bundles) if f.endswith(".mxo")):
    failures.append(f"bundles in {bundles} are not those of the classes {classes}")
for c in classes:
    contents = os.path.join(bundles, c + ".mxo", "Contents")
    executable = os.path.join(contents, "MacOS", c)
    try:
        info = plistlib.load(open(os.path.join(contents, "Info.plist"), "rb"))
    except (OSError, plistlib.InvalidFileException) as e:
        failures.append(f"{c}: Info.plist does not parse: {e}")
        info = {}
    expected = {"CFBundleExecutable": c, "CFBundlePackageType": "iLaX",
                "CFBundleSignature": "max2", "CFBundleInfoDictionaryVersion": "6.0",
                "LSMinimumSystemVersion": kMinimum}
    for key, value in expected.items():
        if info.get(key) != value:
            failures.append(f"{c}: Info.plist {key} is {info.get(key)!r}, not {value!r}")
    for key in ("CFBundleIdentifier", "CFBundleVersion", "CFBundleShortVersionString",
                "CFBundleDevelopmentRegion"):
        if not info.get(key):
            failures.append(f"{c}: Info.plist has no {key}")
    if not re.fullmatch(r"[A-Za-z0-9.-]+", info.get("CFBundleIdentifier", "")):
        failures.append(f"{c}: bundle identifier {info.get('CFBundleIdentifier')!r}")
    pkginfo = os.path.join(contents, "PkgInfo")
    if not os.path.exists(pkginfo) or open(pkginfo, "rb").read() != b"iLaX????":
        failures.append(f"{c}: PkgInfo is not iLaX????")
    if not os.path.exists(executable):
        failures.append(f"{c}: no executable {executable}")
        continue

    archs = set(run(lipo, "-archs", executable).split())
    if archs != kArchs:
        failures.append(f"{c}: slices {sorted(archs)}, not {sorted(kArchs)}")
    for arch in sorted(archs & kArchs):
        headers = run(objdump, "--macho", "--private-headers", f"--arch={arch}", executable)
        if not re.search(r"^\s*MH_MAGIC_64\s+\S+\s+\S+\s+\S+\s+BUNDLE\b", headers, re.M):
            failures.append(f"{c} ({arch}): not an MH_BUNDLE")
        if re.findall(r"^\s*minos (\S+)", headers, re.M) != [kMinimum]:
            failures.append(f"{c} ({arch}): minimum macOS is not {kMinimum}")
        if "LC_CODE_SIGNATURE" not in headers:
            failures.append(f"{c} ({arch}): not signed")
        libraries = set(re.findall(r"cmd LC_LOAD_DYLIB\n.*\n\s+name (\S+)", headers))
        wanted = {"/usr/lib/libSystem.B.dylib",
                  "@executable_path/../Frameworks/MaxAudioAPI.framework/Versions/A/MaxAudioAPI"}
        if libraries != wanted:
            failures.append(f"{c} ({arch}): loads {sorted(libraries)}")
        exports = run(nm, f"--arch={arch}", "-gU", "-j", executable).split()
        if exports != ["_ext_main"]:
            failures.append(f"{c} ({arch}): exports {exports[:10]}, not _ext_main alone")
        undefined = set(run(nm, f"--arch={arch}", "-u", "-j", executable).split())
        unknown = sorted(undefined - host_names - system_names)
        if unknown:
            failures.append(f"{c} ({arch}): neither the host's nor the system's: {unknown[:20]}")
        if not undefined & host_names:
            failures.append(f"{c} ({arch}): calls none of the host's functions")

for failure in failures:
    print(failure)
print(f"{len(classes)} bundles checked" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
