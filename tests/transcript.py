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

The board directory can be prepared and checked (paths are relative to it; the SD card is its
sd/ folder). Before the first run, in the case's header, or in a `--- prepare` section before a
later `--- input` (changes made between two runs, as a user at the host would):

    file: sd/a.txt = hello\r\n   (a file and its content, with the escapes above)
    dir: sd/sub                 (a folder; parents are made as needed)
    link: sd/out -> ../x.txt    (a symbolic link)
    remove: sd/a.txt            (a file, a link or an empty folder taken away)

A `--- files` section after a run's output lists everything the board directory holds after that
run, flash.bin and board.json left out, one entry a line in byte order of the paths:
`PATH = CONTENT` for a file (escaped as above; `PATH =` when empty), `PATH/` for a folder, `PATH -> TARGET` for a link.

Wiring and traces: a `--- board.json` section (before the first input) is written to the board
directory as board.json. A `--- trace` section after an output runs that run with `--vcd` and
checks the waveform trace, one assertion a line (times in ns of virtual time):

    pin60 edges 5            rising edges of the signal
    pin60 period 1000000     every time between two rising edges
    pin60 high 500000        every time from a 1 to a following 0 (not to x or z)
    dac1 values 2047 0       the values the signal took, in order, after the start
    absent pin61             the signal never changed
    pin60 high 2500000 within 2000   times within 2000 ns of one of the values given

An `--- lcd` section after an output runs that run with `--lcd` and compares the character LCD's
text at exit, one display row a line between bars: |Hello               |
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
            elif line in ("--- input", "--- output", "--- prepare", "--- files", "--- trace",
                          "--- board.json", "--- lcd"):
                section = line[4:]
                if section == "input":
                    case["runs"].append({"input": [], "output": [], "prepare": case.pop("pending", []),
                                         "files": None, "trace": None, "lcd": None})
                elif section == "files":
                    case["runs"][-1]["files"] = []
                elif section == "trace":
                    case["runs"][-1]["trace"] = []
                elif section == "lcd":
                    case["runs"][-1]["lcd"] = []
                elif section == "board.json":
                    case["board"] = []
            elif section is None or section == "prepare":
                if line.startswith("args:") and section is None:
                    case["args"] += line[5:].split()
                elif line.startswith("board:") and section is None:
                    case["board"] = [line[6:].strip()]  # board.json on one line
                elif line.startswith("setup:") and section is None:
                    case["setup"].append(line[6:].strip())
                elif line.startswith("png-size:") and section is None:
                    case["png_size"] = line[9:].strip()
                elif line.startswith("png:") and section is None:
                    case["png"] += line[4:].split()
                elif line.strip() == "banner: keep" and section is None:
                    case["keep"] = True
                elif line.split(":")[0] in ("file", "dir", "link", "remove"):
                    case.setdefault("pending", []).append(line)
            elif section in ("input", "output", "files", "trace", "lcd"):
                case["runs"][-1][section].append(line)
            elif section == "board.json":
                case["board"].append(line)
    for c in cases:
        for r in c["runs"]:
            if r["files"] is not None:
                while r["files"] and r["files"][-1] == "":
                    r["files"].pop()
            if r["trace"] is not None:
                while r["trace"] and r["trace"][-1] == "":
                    r["trace"].pop()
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
    for check in checks:
        m = re.fullmatch(r"(-?\d+),(-?\d+)(?:-(\d+),(\d+))?=([0-9A-Fa-f]{6})", check)
        if not m:
            return f"bad png check {check!r}"
        x1, y1 = int(m[1]), int(m[2])
        x2, y2 = (int(m[3]), int(m[4])) if m[3] else (x1, y1)
        want = bytes.fromhex(m[5])
        for y in range(y1, y2 + 1):
            for x in range(x1, x2 + 1):
                got = bytes(rows[y][3 * x:3 * x + 3]) if 0 <= x < w and 0 <= y < h else b""
                if got != want:
                    bad.append(f"{x},{y} is {got.hex().upper() or 'outside'}, not {m[5].upper()} ({check})")
                    break
            else:
                continue
            break
    return "\n".join(bad) or None


def show(b):
    return "\n".join(repr(x)[2:-1] for x in b.split(b"\n"))


def escape(b):
    out = []
    for c in b:
        ch = chr(c)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif c < 0x20 or c >= 0x7F:
            out.append("\\x%02x" % c)
        else:
            out.append(ch)
    return "".join(out)


def prepare(board, lines):
    for line in lines:
        kind, rest = line.split(":", 1)
        rest = rest.strip()
        if kind == "file":
            m = re.match(r"^(.*?) =(?: (.*))?$", rest)
            path, content = (m.group(1), m.group(2) or "") if m else (rest, "")
            full = os.path.join(board, path.strip())
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(unescape(content))
        elif kind == "dir":
            os.makedirs(os.path.join(board, rest), exist_ok=True)
        elif kind == "link":
            path, _, target = rest.partition(" -> ")
            full = os.path.join(board, path.strip())
            os.makedirs(os.path.dirname(full), exist_ok=True)
            os.symlink(target.strip(), full)
        elif kind == "remove":
            full = os.path.join(board, rest)
            if os.path.isdir(full) and not os.path.islink(full):
                os.rmdir(full)
            else:
                os.unlink(full)


def listing(board):
    entries = []
    for root, dirs, files in os.walk(board):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, board)
            if rel in ("flash.bin", "board.json"):
                continue
            if os.path.islink(full):
                entries.append((rel, f"{rel} -> {os.readlink(full)}"))
            elif os.path.isdir(full):
                entries.append((rel, f"{rel}/"))
            else:
                with open(full, "rb") as f:
                    content = f.read()
                entries.append((rel, f"{rel} =" + (f" {escape(content)}" if content else "")))
    return [text for _, text in sorted(entries, key=lambda e: e[0].encode())]


def read_vcd(path):
    """Signal name -> [(time, value)] from a Value Change Dump, the initial values at time 0."""
    names, changes, t, body = {}, {}, 0, False
    with open(path) as f:
        tokens = f.read().split()
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        if tok == "$var":  # $var wire WIDTH ID NAME $end
            names[tokens[i + 3]] = tokens[i + 4]
            changes[tokens[i + 4]] = []
            i += 6
            continue
        if not body:
            body = tok == "$enddefinitions"
        elif tok.startswith("$"):
            pass
        elif tok.startswith("#"):
            t = int(tok[1:])
        elif tok[0] in "bB":
            v = tokens[i + 1]
            changes[names[v]].append((t, int(tok[1:], 2)))
            i += 1
        elif tok[0] in "01xzXZ" and tok[1:] in names:
            changes[names[tok[1:]]].append((t, tok[0].lower()))
        i += 1
    return changes


def check_trace(path, lines):
    try:
        sig = read_vcd(path)
    except (OSError, ValueError, KeyError, IndexError) as e:
        return [f"trace unreadable: {e}"]
    errors = []
    for line in lines:
        if not line.strip() or line.startswith("#"):
            continue
        w = line.split()
        if w[0] == "absent":
            if w[1] in sig:
                errors.append(f"{line}: the signal changed")
            continue
        name, what, args = w[0], w[1], w[2:]
        tol = 0
        if len(args) >= 2 and args[-2] == "within":
            tol = int(args[-1])
            args = args[:-2]
        ch = sig.get(name)
        if ch is None:
            errors.append(f"{line}: no signal {name} in the trace")
            continue
        rises = [t for (t, v), (_, pv) in zip(ch[1:], ch) if v == "1" and pv != "1"]
        if what == "edges":
            got = len(rises)
        elif what == "period":
            got = sorted({b - a for a, b in zip(rises, rises[1:])})
        elif what == "high":
            got = sorted({t2 - t1 for (t1, v1), (t2, v2) in zip(ch, ch[1:]) if v1 == "1" and v2 == "0"})
        elif what == "values":
            got = [str(v) for t, v in ch[1:]]
        else:
            errors.append(f"{line}: unknown check")
            continue
        want = int(args[0]) if what == "edges" else [int(a) for a in args] if what in ("period", "high") else args
        if tol and what in ("period", "high"):
            ok = bool(got) and all(any(abs(g - x) <= tol for x in want) for g in got) and \
                all(any(abs(g - x) <= tol for g in got) for x in want)
        else:
            ok = got == want
        if not ok:
            errors.append(f"{line}: got {got}")
    return errors


def run_case(ostrel, case):
    with tempfile.TemporaryDirectory() as board, tempfile.TemporaryDirectory() as out_dir:
        if case["board"] is not None:
            with open(os.path.join(board, "board.json"), "w") as f:
                f.write("\n".join(case["board"]) + "\n")
        png = os.path.join(out_dir, "lcd.png")  # outside the board: its files are checked
        if case["setup"]:
            data = section_bytes(case["setup"], b"\r")
            p = subprocess.run([ostrel, "--fast", "--board", board] + case["args"], input=data,
                               capture_output=True, timeout=TIMEOUT)
            if p.returncode != 0:
                return f"setup: exit status {p.returncode}\n{p.stderr.decode(errors='replace')}"
        for n, run in enumerate(case["runs"]):
            prepare(board, run["prepare"])
            data = section_bytes(run["input"], b"\r")
            expect = section_bytes(run["output"], b"\r\n")
            cmd = [ostrel, "--fast", "--board", board] + case["args"]
            if (case["png"] or case["png_size"]) and n == len(case["runs"]) - 1:
                cmd += ["--lcd-png", png]
            vcd = os.path.join(out_dir, "trace.vcd")  # outside the board: not in its listing
            if run["trace"] is not None:
                cmd += ["--vcd", vcd]
            lcd = os.path.join(out_dir, "lcd.txt")
            if run["lcd"] is not None:
                cmd += ["--lcd", lcd]
            try:
                p = subprocess.run(cmd, input=data, capture_output=True, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                return f"run {n + 1}: no exit within {TIMEOUT} s"
            out = p.stdout if case["keep"] else strip_banner(p.stdout)
            if p.returncode != 0:
                return f"run {n + 1}: exit status {p.returncode}\n{p.stderr.decode(errors='replace')}"
            if out != expect:
                return f"run {n + 1}: output differs\n--- expected\n{show(expect)}\n--- got\n{show(out)}"
            if run["trace"] is not None:
                errors = check_trace(vcd, run["trace"])
                if errors:
                    return f"run {n + 1}: trace differs\n" + "\n".join(errors)
            if run["lcd"] is not None:
                with open(lcd, encoding="utf-8") as f:
                    shown = ["|" + row + "|" for row in f.read().split("\n") if row != ""]
                want = [row for row in run["lcd"] if row != ""]
                if shown != want:
                    return f"run {n + 1}: LCD text differs\n--- expected\n" + "\n".join(want) + "\n--- got\n" + "\n".join(shown)
            if run["files"] is not None:
                got = listing(board)
                if got != run["files"]:
                    return (f"run {n + 1}: board directory differs\n--- expected\n" + "\n".join(run["files"]) +
                            "\n--- got\n" + "\n".join(got))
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
