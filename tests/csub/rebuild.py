#!/usr/bin/env python3
"""Builds the test routines again from their C sources and runs the transcript cases with them.

usage: rebuild.py OSTREL CASEFILE...

Every block in the cases whose routine has a source here (tests/csub/NAME.c) is rebuilt with
tools/csub-build from its own header line; its words replace the stored ones in the input and in
the echo, and the "Saved N bytes" reply after them moves by the change in size. The cases must
then still pass: the stored words are what this compiler makes of the sources, or at least mean
the same. The sources in refused/ must be refused by the tool, for the reason their first line
names. Without arm-none-eabi-gcc the test is skipped (exit status 77).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "csub-build")
sys.path.insert(0, os.path.join(HERE, ".."))
import transcript  # noqa: E402

HEADER = re.compile(r"\s*(CFunction|CSub)\s+([A-Za-z_][A-Za-z0-9_.]*)", re.I)


def line_bytes(lines):
    """Stored size of data lines: marker and number, the text, the terminator."""
    return sum(3 + len(l) + 1 for l in lines)


def fresh_block(header, cache):
    m = HEADER.match(header)
    if not m:
        return None
    src = os.path.join(HERE, m.group(2) + ".c")
    if not os.path.exists(src):
        return None
    if header not in cache:
        out = subprocess.run([sys.executable, TOOL, src, header], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"csub-build {src}: {out.stderr.strip()}")
        cache[header] = out.stdout.rstrip("\n").split("\n")[1:-1]
    return cache[header]


def substitute(lines, cache, changes):
    """Replaces the data lines of every rebuildable block; returns the size change per block."""
    out, i, delta = [], 0, []
    while i < len(lines):
        out.append(lines[i])
        words = fresh_block(lines[i], cache)
        if words is None:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and not lines[j].lower().startswith("end c"):
            j += 1
        old = lines[i + 1:j]
        if old != words:
            changes.append(lines[i])
        out += words
        delta.append(line_bytes(words) - line_bytes(old))
        i = j
    return out, delta


def check_refusals():
    """Each refused/*.c starts with '// HEADER | words of the reason'; returns the failures."""
    failures = 0
    folder = os.path.join(HERE, "refused")
    for name in sorted(os.listdir(folder)):
        src = os.path.join(folder, name)
        with open(src) as f:
            header, reason = f.readline()[2:].strip().split(" | ")
        out = subprocess.run([sys.executable, TOOL, src, header], capture_output=True, text=True)
        if out.returncode == 0 or reason not in out.stderr:
            failures += 1
            print(f"FAIL {name}: expected a refusal for '{reason}', got status {out.returncode}\n"
                  f"{out.stderr}")
    return failures


def main():
    if not shutil.which("arm-none-eabi-gcc"):
        print("arm-none-eabi-gcc not installed: the stored words are tested alone")
        return 77
    ostrel, files = sys.argv[1], sys.argv[2:]
    cache, changes = {}, []
    failed = total = 0
    for path in files:
        for case in transcript.parse(path):
            for run in case["runs"]:
                run["input"], delta = substitute(run["input"], cache, changes)
                run["output"], _ = substitute(run["output"], cache, [])
                # the size reply of the AUTOSAVE that stored them (one per run has rebuilt blocks)
                for k, l in enumerate(run["output"]):
                    m = re.fullmatch(r"Saved (\d+) bytes", l)
                    if m and delta:
                        run["output"][k] = f"Saved {int(m.group(1)) + sum(delta)} bytes"
                        delta = []
            total += 1
            err = transcript.run_case(ostrel, case)
            if err:
                failed += 1
                print(f"FAIL {os.path.basename(path)}: {case['name']}\n{err}\n")
    failed += check_refusals()
    for h in sorted(set(changes)):
        print(f"note: this compiler builds other words than the stored ones for {h!r}")
    print(f"{total - failed}/{total} cases passed with routines built now")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
