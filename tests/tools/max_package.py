"""vesk-maxdocs writes a Max package whose every file parses (JSON, XML) and whose help patcher
and reference page of each object cover every attribute vesk-render OBJECT --help lists (and
"warnings") and every message ("analyze", "reset", "version").

Usage: max_package.py VESK_MAXDOCS VESK_RENDER WORKDIR"""

import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

maxdocs, render, work = sys.argv[1:4]
package = os.path.join(work, "Vesk")
shutil.rmtree(package, ignore_errors=True)
failures = []

if subprocess.run([maxdocs], capture_output=True).returncode != 2:
    failures.append("vesk-maxdocs without a folder is not a usage error")
subprocess.run([maxdocs, package], check=True)

parsed = {}
for folder, _, files in os.walk(package):
    for name in files:
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, package)
        try:
            if name.endswith((".json", ".maxhelp", ".maxpat")):
                parsed[relative] = json.load(open(path, encoding="utf-8"))
            elif name.endswith(".xml"):
                parsed[relative] = ET.parse(path).getroot()
        except (ValueError, ET.ParseError) as e:
            failures.append(f"{relative} does not parse: {e}")

info = parsed.get("package-info.json", {})
for key in ("name", "version", "author", "max_version_min", "filelist"):
    if key not in info:
        failures.append(f"package-info.json has no {key}")

objects = re.findall(r"^  (\w+)  (vesk\.\S+), which", subprocess.run(
    [render, "--help"], capture_output=True, text=True, check=True).stdout, re.M)
if len(objects) < 3:
    failures.append(f"objects from vesk-render --help: {objects}")
init = open(os.path.join(package, "init", "vesk-objectmappings.txt")).read()
for name, host_class in objects:
    help_text = subprocess.run([render, name, "--help"], capture_output=True, text=True,
                               check=True).stdout
    table = help_text[help_text.index("  ATTRIBUTE "):]
    attributes = re.findall(r"^  --(\w+) ", table, re.M)
    attributes += re.findall(r"^  (\w+) \(.*\): ", table, re.M)  # the buffers
    attributes.append("warnings")
    messages = ["analyze", "reset", "version"]

    patcher = parsed.get(f"help/{host_class}.maxhelp", {}).get("patcher", {})
    boxes = [b["box"] for b in patcher.get("boxes", [])]
    ids = {b["id"] for b in boxes}
    for line in patcher.get("lines", []):
        ends = line["patchline"]["source"][0], line["patchline"]["destination"][0]
        if not set(ends) <= ids:
            failures.append(f"{host_class}.maxhelp: a line joins unknown boxes {ends}")
    texts = [b.get("text", "") for b in boxes]
    controls = {b.get("attr") for b in boxes if b["maxclass"] == "attrui"}
    if not any(t.startswith("buffer~ ") and t.endswith(".wav") for t in texts):
        failures.append(f"{host_class}.maxhelp loads no sound into a buffer~")
    for needed in (host_class, "dac~"):
        if not any(t.split(" ")[0] == needed for t in texts):
            failures.append(f"{host_class}.maxhelp has no {needed}")
    for a in attributes:
        if a not in controls and not any(t.startswith(a + " ") for t in texts):
            failures.append(f"{host_class}.maxhelp does not show attribute {a}")
    for m in messages:
        if not any(b["maxclass"] == "message" and b.get("text") == m for b in boxes):
            failures.append(f"{host_class}.maxhelp has no message box {m}")

    page = parsed.get(f"docs/refpages/vesk/{host_class}.maxref.xml")
    if page is None:
        failures.append(f"no reference page for {host_class}")
        continue
    if page.get("name") != host_class or not (page.findtext("digest") or "").strip():
        failures.append(f"{host_class}.maxref.xml: name or digest missing")
    documented = {e.get("name") for e in page.iter("attribute")} | {
        e.get("name") for e in page.iter("objarg")}
    for a in attributes:
        if a not in documented:
            failures.append(f"{host_class}.maxref.xml does not document attribute {a}")
    for element in page.find("attributelist"):
        inner = {e.get("name"): e.get("value") for e in element.iter("attribute")}
        if not element.get("type") or "label" not in inner:
            failures.append(f"{host_class}.maxref.xml: {element.get('name')} lacks type or label")
    methods = {e.get("name") for e in page.iter("method")}
    for m in messages:
        if m not in methods:
            failures.append(f"{host_class}.maxref.xml does not document message {m}")
    if len(list(page.iter("inlet"))) != 1:  # the outlets: max_patcher_outlets.py
        failures.append(f"{host_class}.maxref.xml: inlet missing")
    if f"max objectfile {host_class} " not in init:
        failures.append(f"init file does not name {host_class}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
