#!/usr/bin/env python3
"""Transcript tests: console input typed at `ostrel --fast` and the exact console bytes it shows.

A case file holds any number of cases:

    === name of the case
    args: --seed 7                 (optional extra command-line arguments)
    banner: keep                   (optional: compare the sign-on banner too)
    --- input
    PRINT 1
    --- output
    > PRINT 1
     1
    >\\s

Input lines each end with CR, as the Enter key sends; output lines each end with CR LF except the
last line of the section. Escapes in both: \\r \\n \\t \\e (ESC) \\xHH \\s (a space, for trailing
ones) \\\\ and \\c at the end of a line (no line end). Several input/output pairs in one case are
successive runs on the same board directory (a power cycle in between).

Optional lines before the first section wire the board and check the TFT panel's picture:

    board: {"devices": [{"part": "ili9341", "dc": 10, "reset": 11}]}   (the board.json)
    png: 0,0=FF0000 10,5-19,9=00FF00                (after the last run: pixel X,Y or every
                                                    pixel of the rectangle X1,Y1-X2,Y2 is RRGGBB)
    png-size: 320x240
    setup: OPTION LCDPANEL ILI9341, L, 10, 11   (a line typed in a run of its own first, output
                                                not compared; several setup lines, one run)

A case with png lines runs its last run with --lcd-png. Lines starting with '#'
outside a section are comments. Blank lines at the end of a section are not part of it (an
empty line there is written as \\c). Without `banner: keep` the banner, when present, is removed
before comparing.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

BANNER_START = b"Korvane Ostrel Ver 5.04.07\r\n"
TIMEOUT = 60


def unescape(line):
    out = bytearray()
    i = 0
    while i < len(line):
        c = line[i]
        if c == "\\" and i + 1 < len(line):
            n = line[i + 1]
            simple = {"r": b"\r", "n": b"\n", "t": b"\t", "e": b"\x1b", "s": b" ", "\\": b"\\"}
            if n in simple:
                out += simple[n]
                i += 2
                continue
            if n == "x":
                out.append(int(line[i + 2:i + 4], 16))
                i += 4
                continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def section_bytes(lines, line_end):
    out = bytearray()
    for k, raw in enumerate(lines):
        last = k == len(lines) - 1
        if raw.endswith("\\c"):
            out += unescape(raw[:-2])
        else:
            out += unescape(raw)
            if line_end == b"\r" or not last:
                out += line_end
    return bytes(out)


def parse(path):
    cases = []
    case = None
    section = None
    with open(path, encoding="latin-1") as f:
        for line in f.read().split("\n"):
            if line.startswith("=== "):
                case = {"name": line[4:].strip(), "args": [], "keep": False, "runs": [],
                        "board": None, "png": [], "png_size": None, "setup": []}
                cases.append(case)
                section = None
            elif case is None:
                continue
            elif line in ("--- input", "--- output"):
                section = line[4:]
                if section == "input":
                    case["runs"].append({"input": [], "output": []})
            elif section is None:
                if line.startswith("args:"):
                    case["args"] += line[5:].split()
                elif line.startswith("board:"):
                    case["board"] = line[6:].strip()
                elif line.startswith("setup:"):
                    case["setup"].append(line[6:].strip())
                elif line.startswith("png-size:"):
                    case["png_size"] = line[9:].strip()
                elif line.startswith("png:"):
                    case["png"] += line[4:].split()
                elif line.strip() == "banner: keep":
                    case["keep"] = True
            elif section in ("input", "output"):
                case["runs"][-1][section].append(line)
    for c in cases:
        for r in c["runs"]:
            for s in ("input", "output"):  # blank lines before the next case are not content
                while r[s] and r[s][-1] == "":
                    r[s].pop()
    return cases


def strip_banner(out):
    if out.startswith(BANNER_START):
        end = out.find(b"\r\n\r\n")
        if end >= 0:
            return out[end + 4:]
    return out


def read_png(path):
    """An 8-bit RGB PNG as (width, height, rows of bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            if depth != 8 or ctype != 2:
                raise ValueError("not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 3, [], bytearray(w * 3)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, rows


def check_png(path, checks, size):
    try:
        w, h, rows = read_png(path)
    except (OSError, ValueError) as e:
        return f"picture: {e}"
    if size and f"{w}x{h}" != size:
        return f"picture is {w}x{h}, not {size}"
    bad = []
    for spec in checks:
        m = re.fullmatch(r"(-?\d+),(-?\d+)(?:-(\d+),(\d+))?=([0-9A-Fa-f]{6})", spec)
        if not m:
            return f"bad png check {spec!r}"
        x1, y1 = int(m[1]), int(m[2])
        x2, y2 = (int(m[3]), int(m[4])) if m[3] else (x1, y1)
        want = bytes.fromhex(m[5])
        for y in range(y1, y2 + 1):
            for x in range(x1, x2 + 1):
                got = bytes(rows[y][3 * x:3 * x + 3]) if 0 <= x < w and 0 <= y < h else b""
                if got != want:
                    bad.append(f"{x},{y} is {got.hex().upper() or 'outside'}, not {m[5].upper()} ({spec})")
                    break
            else:
                continue
            break
    return "\n".join(bad) or None


def show(b):
    return "\n".join(repr(x)[2:-1] for x in b.split(b"\n"))


def run_case(ostrel, case):
    with tempfile.TemporaryDirectory() as board, tempfile.TemporaryDirectory() as out_dir:
        if case["board"]:
            with open(os.path.join(board, "board.json"), "w") as f:
                f.write(case["board"])
        png = os.path.join(out_dir, "lcd.png")  # outside the board: its files are checked
        if case["setup"]:
            data = section_bytes(case["setup"], b"\r")
            p = subprocess.run([ostrel, "--fast", "--board", board] + case["args"], input=data,
                               capture_output=True, timeout=TIMEOUT)
            if p.returncode != 0:
                return f"setup: exit status {p.returncode}\n{p.stderr.decode(errors='replace')}"
        for n, run in enumerate(case["runs"]):
            data = section_bytes(run["input"], b"\r")
            expect = section_bytes(run["output"], b"\r\n")
            cmd = [ostrel, "--fast", "--board", board] + case["args"]
            if (case["png"] or case["png_size"]) and n == len(case["runs"]) - 1:
                cmd += ["--lcd-png", png]
            try:
                p = subprocess.run(cmd, input=data, capture_output=True, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                return f"run {n + 1}: no exit within {TIMEOUT} s"
            out = p.stdout if case["keep"] else strip_banner(p.stdout)
            if p.returncode != 0:
                return f"run {n + 1}: exit status {p.returncode}\n{p.stderr.decode(errors='replace')}"
            if out != expect:
                return f"run {n + 1}: output differs\n--- expected\n{show(expect)}\n--- got\n{show(out)}"
        if case["png"] or case["png_size"]:
            return check_png(png, case["png"], case["png_size"])
    return None


def main():
    if len(sys.argv) < 3:
        print("usage: transcript.py OSTREL CASEFILE...", file=sys.stderr)
        return 2
    ostrel = sys.argv[1]
    failed = total = 0
    only = os.environ.get("TRANSCRIPT_CASE")
    for path in sys.argv[2:]:
        for case in parse(path):
            if only and not re.search(only, case["name"]):
                continue
            total += 1
            err = run_case(ostrel, case)
            if err:
                failed += 1
                print(f"FAIL {os.path.basename(path)}: {case['name']}\n{err}\n")
    print(f"{total - failed}/{total} cases passed")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
