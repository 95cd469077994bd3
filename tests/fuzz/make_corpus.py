#!/usr/bin/env python3
"""Builds the fuzzers' seed corpus from the transcript tests: the lines typed at the prompt (in
groups, as fuzz_line reads them), the texts pasted into AUTOSAVE, and for fuzz_flash the program
images those texts store (taken from the flash image of a real run). Inputs a fuzzer once
crashed or hung on (named crash-... and hang-...) stay.

usage: make_corpus.py OSTREL   (writes tests/fuzz/corpus/{line,autosave,flash}/)
"""
import glob
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import transcript  # noqa: E402

PROGRAM_MEMORY = 0x100000  # offset of program memory in flash.bin
PROGMEM_SIZE = 0x80000
LIMIT = 40                 # seeds per target: enough to start from, small to keep


def inputs():
    for path in sorted(glob.glob(os.path.join(HERE, "..", "transcripts", "*.txt"))):
        for case in transcript.parse(path):
            for run in case["runs"]:
                yield transcript.section_bytes(run["input"], b"\r")


def split(data):
    """Typed lines and AUTOSAVE texts of one run's input."""
    lines, pastes = [], []
    rest = data
    while rest:
        cut = rest.find(b"\r")
        line, rest = (rest, b"") if cut < 0 else (rest[:cut], rest[cut + 1:])
        if line.strip().upper() == b"AUTOSAVE":
            end = rest.find(b"\x1a")
            pastes.append(rest if end < 0 else rest[:end])
            rest = b"" if end < 0 else rest[end + 1:]
        elif line:
            lines.append(line)
    return lines, pastes


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for old in glob.glob(os.path.join(d, "*")):
        if not os.path.basename(old).startswith(("crash-", "hang-")):  # found by fuzzing: kept
            os.remove(old)
    unique = sorted(set(seeds), key=lambda s: (len(s), s))
    step = max(1, len(unique) // LIMIT)
    for s in unique[::step][:LIMIT]:
        with open(os.path.join(d, hashlib.sha1(s).hexdigest()[:16]), "wb") as f:
            f.write(s)


def image(ostrel, paste):
    with tempfile.TemporaryDirectory() as board:
        subprocess.run([ostrel, "--fast", "--board", board], input=b"AUTOSAVE\r" + paste + b"\x1a",
                       capture_output=True, timeout=30)
        with open(os.path.join(board, "flash.bin"), "rb") as f:
            f.seek(PROGRAM_MEMORY)
            mem = f.read(PROGMEM_SIZE)
    return mem.rstrip(b"\xff")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    line_seeds, paste_seeds = [], []
    for data in inputs():
        lines, pastes = split(data)
        for i in range(0, len(lines), 8):
            line_seeds.append(b"\n".join(lines[i:i + 8]))
        paste_seeds += [p for p in pastes if p.strip()]
    write("line", line_seeds)
    write("autosave", paste_seeds)
    # bit 0 of the first byte clear: the factory options record, then the program memory found
    write("flash", [b"\x00" + image(sys.argv[1], p) for p in sorted(set(paste_seeds))[:LIMIT]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
