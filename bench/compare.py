#!/usr/bin/env python3
"""Runs the BASIC programs in bench/programs with Ostrel (`ostrel --fast`) and with the other BASIC
interpreters found on this machine, and prints the times and their ratios (peer time / Ostrel
time: above 1 means Ostrel is faster).

    bench/compare.py [--ostrel build/ostrel] [--runs 3] [program ...]

Ostrel's time is the whole run of the simulated board: start-up, storing the program with AUTOSAVE
and RUN. Its output is checked against programs/NAME.out where that file exists. The peers get the
same text, with the few dialect changes each needs (see `dialect`).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def dialect(peer, text):
    if peer == "yabasic":
        # yabasic's one-line IF has no THEN, and jumps with GOTO
        text = re.sub(r"\bTHEN\s+(\d+)", r"GOTO \1", text)
        text = re.sub(r"\bTHEN\s+", "", text)
    if peer == "bwbasic":
        text += "\n65000 SYSTEM\n"
    return text


PEERS = {
    "yabasic": lambda f: ["yabasic", f],
    "bwbasic": lambda f: ["bwbasic", f],
    "brandy": lambda f: ["brandy", "-quit", f],
}


def run(cmd, stdin=b"", env=None):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, capture_output=True, timeout=600, env=env)
    return time.perf_counter() - t0, p.stdout


def ostrel_output(raw):
    """The program's own output: what follows the echoed RUN up to the last prompt."""
    text = raw.decode("latin-1")
    i = text.rfind("> RUN\r\n")
    body = text[i + 7:] if i >= 0 else text
    if body.endswith("> "):
        body = body[:-2]
    return body.replace("\r\n", "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ostrel", default=os.path.join(HERE, "..", "build", "ostrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("programs", nargs="*")
    a = ap.parse_args()
    progs = a.programs or sorted(f[:-4] for f in os.listdir(os.path.join(HERE, "programs")) if f.endswith(".bas"))
    peers = [p for p in PEERS if shutil.which(p)]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")  # brandy draws its text with SDL
    print(f"{'program':12} {'ostrel s':>9}" + "".join(f" {p + ' s':>10} {'ratio':>6}" for p in peers))
    failed = False
    for name in progs:
        src = open(os.path.join(HERE, "programs", name + ".bas")).read()
        feed = ("AUTOSAVE\r" + src.replace("\n", "\r") + "\x1aRUN\r").encode()
        best = None
        out = b""
        for _ in range(a.runs):
            with tempfile.TemporaryDirectory() as board:
                t, out = run([a.ostrel, "--fast", "--board", board], feed)
            best = t if best is None else min(best, t)
        got = ostrel_output(out)
        want_path = os.path.join(HERE, "programs", name + ".out")
        note = ""
        if os.path.exists(want_path) and got != open(want_path).read():
            note = "  OUTPUT DIFFERS"
            failed = True
        row = f"{name:12} {best:9.3f}"
        with tempfile.TemporaryDirectory() as d:
            for peer in peers:
                f = os.path.join(d, f"{name}.{peer}.bas")
                open(f, "w").write(dialect(peer, src))
                pt = min(run(PEERS[peer](f), env=env)[0] for _ in range(a.runs))
                row += f" {pt:10.3f} {pt / best:6.2f}"
        print(row + note, flush=True)
        if note:
            print(got)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
