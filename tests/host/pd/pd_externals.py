"""The Windows and macOS externals of the Pd package are what Pd loads there: per class a
<class>.dll that imports Pd's functions from pd.dll, only those of pd.def (each declared in
m_pd.h), and otherwise only the system's C runtime, exporting its setup function alone; and a
<class>.pd_darwin holding an arm64 and an x86_64 slice, each an MH_BUNDLE for macOS 11 signed
ad hoc, loading only libSystem, exporting its setup function alone and leaving undefined only
Pd's names (those of pd.def) and the system's (libSystem as zig describes it). The archive's
name lists the architectures the package holds, as Pd's package manager reads them.

Usage: pd_externals.py PACKAGE_DIR DEK M_PD_H PD_DEF LIBSYSTEM_TBD|- CLASS..."""

import os
import re
import shutil
import subprocess
import sys

package, dek, header, pd_def, libsystem = sys.argv[1:6]
classes = sys.argv[6:]
failures = []
kWindowsSystem = {"kernel32.dll", "msvcrt.dll"}


def tool(*names):
    for name in names:
        for candidate in (name, name + "-14", name + "-15", name + "-16"):
            found = shutil.which(candidate)
            if found:
                return found
    sys.exit(f"none of {names}")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def setup_name(c):
    name = re.sub(r"~$", "_tilde", c)
    spelled = name.replace(".", "0x2e").replace("-", "0x2d")
    return "setup_" + spelled if "0x" in spelled else spelled + "_setup"


lines = [l.split(";")[0].strip() for l in open(pd_def)]
pd_names = {l.split()[0] for l in lines[lines.index("EXPORTS") + 1:] if l}
declared = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", open(header).read()))
for name in sorted(pd_names - declared):
    failures.append(f"{name} in pd.def is not declared in m_pd.h")

archs = set()
dlls = [c for c in classes if os.path.exists(os.path.join(package, c + ".dll"))]
if dlls:
    archs.add("Windows-amd64-32")
    objdump = tool("x86_64-w64-mingw32-objdump")
    for c in classes:
        path = os.path.join(package, c + ".dll")
        if not os.path.exists(path):
            failures.append(f"{c}: no {c}.dll")
            continue
        table = run(objdump, "-p", path)
        imports = {}
        current = None
        for line in table.splitlines():
            found = re.match(r"\s*DLL Name: (\S+)", line)
            if found:
                current = imports.setdefault(found.group(1).lower(), set())
            elif current is not None and re.match(r"\s+[0-9a-f]+\s+\d+\s+\S+$", line):
                current.add(line.split()[-1])
            elif not line.strip():
                current = None
        libraries = set(imports) - {"pd.dll"}
        if libraries - kWindowsSystem:
            failures.append(f"{c}.dll: imports from {sorted(libraries - kWindowsSystem)}")
        if imports.get("pd.dll") != pd_names:
            failures.append(f"{c}.dll: imports {sorted(imports.get('pd.dll', []))} from pd.dll, "
                            f"not those of pd.def")
        names = table.split("[Ordinal/Name Pointer] Table", 1)[-1].split("\n\n", 1)[0]
        exports = re.findall(r"^\s*\[\s*\d+\] (\S+)$", names, re.M)
        if exports != [setup_name(c)]:
            failures.append(f"{c}.dll: exports {exports[:10]}, not {setup_name(c)} alone")

darwin = [c for c in classes if os.path.exists(os.path.join(package, c + ".pd_darwin"))]
if darwin:
    archs |= {"Darwin-amd64-32", "Darwin-arm64-32"}
    lipo, nm, objdump = tool("llvm-lipo"), tool("llvm-nm"), tool("llvm-objdump")
    system_names = set(re.findall(r"'?(_[A-Za-z0-9_$.]+)'?", open(libsystem).read()))
    system_names.add("dyld_stub_binder")
    host_names = {"_" + n for n in pd_names}
    for c in classes:
        path = os.path.join(package, c + ".pd_darwin")
        if not os.path.exists(path):
            failures.append(f"{c}: no {c}.pd_darwin")
            continue
        slices = set(run(lipo, "-archs", path).split())
        if slices != {"arm64", "x86_64"}:
            failures.append(f"{c}.pd_darwin: slices {sorted(slices)}")
        for arch in sorted(slices):
            headers = run(objdump, "--macho", "--private-headers", f"--arch={arch}", path)
            if not re.search(r"^\s*MH_MAGIC_64\s+\S+\s+\S+\s+\S+\s+BUNDLE\b", headers, re.M):
                failures.append(f"{c}.pd_darwin ({arch}): not an MH_BUNDLE")
            if re.findall(r"^\s*minos (\S+)", headers, re.M) != ["11.0"]:
                failures.append(f"{c}.pd_darwin ({arch}): minimum macOS is not 11.0")
            if "LC_CODE_SIGNATURE" not in headers:
                failures.append(f"{c}.pd_darwin ({arch}): not signed")
            libraries = set(re.findall(r"cmd LC_LOAD_DYLIB\n.*\n\s+name (\S+)", headers))
            if libraries != {"/usr/lib/libSystem.B.dylib"}:
                failures.append(f"{c}.pd_darwin ({arch}): loads {sorted(libraries)}")
            exports = run(nm, f"--arch={arch}", "-gU", "-j", path).split()
            if exports != ["_" + setup_name(c)]:
                failures.append(f"{c}.pd_darwin ({arch}): exports {exports[:10]}")
            undefined = set(run(nm, f"--arch={arch}", "-u", "-j", path).split())
            unknown = sorted(undefined - host_names - system_names)
            if unknown:
                failures.append(f"{c}.pd_darwin ({arch}): neither Pd's nor the system's: "
                                f"{unknown[:20]}")
            if undefined & host_names != host_names:
                failures.append(f"{c}.pd_darwin ({arch}): leaves none or few of Pd's names")

if os.path.exists(os.path.join(package, classes[0] + ".pd_linux")):
    archs.add("Linux-amd64-32")
named = set(re.findall(r"\(([^()]+)\)", os.path.basename(dek)))
if named != archs:
    failures.append(f"{os.path.basename(dek)} names {sorted(named)}, the package holds "
                    f"{sorted(archs)}")
if not os.path.exists(dek):
    failures.append(f"no {dek}")

for failure in failures:
    print(failure)
print(f"{len(classes)} classes checked for {sorted(archs)}" if not failures
      else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
