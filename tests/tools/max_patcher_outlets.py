"""Every connection of every patcher vesk-maxdocs writes (help patchers and examples) against
the outlets the objects really have: each object class is loaded into the stand-in host
(libmaxhost, through ctypes) and made, and its outlets' number and types are read there. A
box of one of the objects must declare those outlets; a line from it must leave an outlet
that exists, a signal outlet only into a signal object, nothing from the float outlet that
nothing leaves; its dump outlet must lead somewhere. The reference pages list the same
outlets.

Usage: max_patcher_outlets.py VESK_MAXDOCS LIBMAXHOST PLUGIN_DIR WORKDIR"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

maxdocs, libmaxhost, plugins, work = sys.argv[1:5]
package = os.path.join(work, "Vesk")
shutil.rmtree(package, ignore_errors=True)
subprocess.run([maxdocs, package], check=True)
failures = []

host = ctypes.CDLL(libmaxhost)
host.maxhost_load_class.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.c_long]
host.maxhost_new_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
host.maxhost_new_text.restype = ctypes.c_void_p
host.maxhost_outlet_count.argtypes = [ctypes.c_void_p]
host.maxhost_outlet_count.restype = ctypes.c_long
host.maxhost_outlet_type.argtypes = [ctypes.c_void_p, ctypes.c_long]
host.maxhost_outlet_type.restype = ctypes.c_char_p
host.maxhost_obex_lookup.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
host.maxhost_obex_lookup.restype = ctypes.c_void_p
host.maxhost_outlet_index.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
host.maxhost_outlet_index.restype = ctypes.c_long
host.object_free.argtypes = [ctypes.c_void_p]

outlets_of = {}  # class name: (outlet types from the left, index of the dump outlet)


def real_outlets(class_name):
    if class_name not in outlets_of:
        error = ctypes.create_string_buffer(512)
        if host.maxhost_load_class(plugins.encode(), class_name.encode(), error, 512) != 0:
            sys.exit(f"cannot load {class_name}: {error.value.decode()}")
        x = host.maxhost_new_text(class_name.encode(), b"")
        if not x:
            sys.exit(f"cannot make {class_name} in the stand-in host")
        types = [host.maxhost_outlet_type(x, k).decode()
                 for k in range(host.maxhost_outlet_count(x))]
        dump = host.maxhost_outlet_index(x, host.maxhost_obex_lookup(x, b"dumpout"))
        host.object_free(x)
        outlets_of[class_name] = (types, dump)
    return outlets_of[class_name]


def class_of(box):
    words = box.get("text", "").split(" ")
    return words[0] if box["maxclass"] == "newobj" and words[0].startswith("vesk.") else None


patchers = [os.path.join(folder, name) for folder, _, names in os.walk(package)
            for name in names if name.endswith((".maxhelp", ".maxpat"))]
if len(patchers) < 6:
    failures.append(f"only {len(patchers)} patchers written: {patchers}")
for path in sorted(patchers):
    where = os.path.relpath(path, package)
    patcher = json.load(open(path, encoding="utf-8"))["patcher"]
    boxes = {b["box"]["id"]: b["box"] for b in patcher["boxes"]}
    ours = {i: class_of(b) for i, b in boxes.items() if class_of(b)}
    if not ours:
        failures.append(f"{where} holds none of the objects")
    for i, name in ours.items():
        types, _ = real_outlets(name)
        box = boxes[i]
        if box.get("numoutlets") != len(types) or box.get("outlettype") != types:
            failures.append(f"{where}: {name} declared with outlets {box.get('outlettype')}, "
                            f"has {types}")
    used = set()
    for line in patcher["lines"]:
        (source, outlet), (destination, inlet) = (line["patchline"]["source"],
                                                  line["patchline"]["destination"])
        if source not in boxes or destination not in boxes:
            failures.append(f"{where}: a line joins unknown boxes {source}, {destination}")
            continue
        if outlet >= boxes[source].get("numoutlets", 0) or inlet >= boxes[destination].get(
                "numinlets", 0):
            failures.append(f"{where}: a line from outlet {outlet} of {source} to inlet {inlet} "
                            f"of {destination}, which do not exist")
        if source not in ours:
            continue
        types, _ = real_outlets(ours[source])
        target = boxes[destination].get("text", "").split(" ")[0]
        if outlet >= len(types):
            failures.append(f"{where}: {ours[source]} has no outlet {outlet}")
        elif types[outlet] == "signal" and not target.endswith("~"):
            failures.append(f"{where}: signal outlet {outlet} of {ours[source]} into {target}")
        elif types[outlet] == "float":
            failures.append(f"{where}: outlet {outlet} of {ours[source]}, which sends nothing, "
                            f"into {target}")
        used.add((source, outlet))
    for i, name in ours.items():
        if (i, real_outlets(name)[1]) not in used:
            failures.append(f"{where}: the dump outlet of {name} leads nowhere")

for name, (types, _) in outlets_of.items():
    page = ET.parse(os.path.join(package, "docs", "refpages", "vesk", f"{name}.maxref.xml"))
    listed = [(o.get("id"), o.get("type")) for o in page.getroot().iter("outlet")]
    if listed != [(str(k), t) for k, t in enumerate(types)]:
        failures.append(f"{name}.maxref.xml lists outlets {listed}, the object has {types}")

for failure in failures:
    print(failure)
print(f"{len(patchers)} patchers checked against the outlets of {sorted(outlets_of)}")
sys.exit(1 if failures else 0)
