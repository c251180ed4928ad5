"""Every --record and --analysis file of every object reads with csv.DictReader into exactly
the columns vesk-render OBJECT --help documents, each of them with a description.

Usage: csv_columns.py VESK_RENDER SOURCE WORKDIR"""

import csv
import os
import re
import subprocess
import sys

render, source, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []


def documented(help_text, option):
    """The column names and texts listed under the line that starts with `option`."""
    lines = help_text.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith(option + " writes"))
    columns = {}
    for line in lines[start + 1:]:
        match = re.match(r"^  (\S+)\s*(.*)$", line)
        if not match:
            break
        columns[match.group(1)] = match.group(2)
    return columns


objects = re.findall(r"^  (\w+)  vesk\.", subprocess.run(
    [render, "--help"], capture_output=True, text=True, check=True).stdout, re.M)
if not objects:
    failures.append("no objects in vesk-render --help")
for name in objects:
    help_text = subprocess.run([render, name, "--help"], capture_output=True, text=True,
                               check=True).stdout
    files = {"--record": os.path.join(work, name + "-record.csv"),
             "--analysis": os.path.join(work, name + "-analysis.csv")}
    run = subprocess.run([render, name, source, "-o", os.path.join(work, name + ".wav"),
                          "--seconds", "2", "--seed", "3", "-q", "--record", files["--record"],
                          "--analysis", files["--analysis"]], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{name}: render failed: {run.stderr}")
        continue
    for option, path in files.items():
        columns = documented(help_text, option)
        for column, text in columns.items():
            if not text:
                failures.append(f"{name} {option}: column {column} has no description")
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            rows = list(reader)
            if reader.fieldnames != list(columns):
                failures.append(f"{name} {option}: header {reader.fieldnames}, "
                                f"documented {list(columns)}")
        if not rows:
            failures.append(f"{name} {option}: no rows")
        for number, row in enumerate(rows, start=2):
            if None in row or None in row.values():
                failures.append(f"{name} {option}: line {number} has not exactly the columns")
                break
            try:
                [float(v) for v in row.values()]
            except ValueError:
                failures.append(f"{name} {option}: line {number} is not all numbers: {row}")
                break

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
