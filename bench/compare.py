#!/usr/bin/env python3
"""Runs the BASIC programs in bench/programs with Ostrel (`ostrel --fast`) and with the other BASIC
interpreters found on this machine, and prints the times and their ratios (peer time / Ostrel
time: above 1 means Ostrel is faster).

    bench/compare.py [--ostrel build/ostrel] [--runs 3] [program ...]

Ostrel's time is the whole run of the simulated board: start-up, storing the program with AUTOSAVE
and RUN. Its output is checked against programs/NAME.out where that file exists. The peers get the
same text, with the few dialect changes each needs (see `dialect`); programs/NAME.PEER.bas, where
it exists, is a variant for a peer that cannot run the original (bwbasic cannot leave a FOR loop
with GOTO, so its Mandelbrot runs every inner loop to the end: more work than the others do).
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
        text = re.sub(r"\bRND\(1\)", "RAN()", text)
        text = re.sub(r"\bSQR\(", "SQRT(", text)  # its SQR squares
    return text


PEERS = {
    "yabasic": lambda f: ["yabasic", f],
    "bwbasic": lambda f: ["bwbasic", f],
    "brandy": lambda f: ["brandy", "-quit", f],
}


def run(cmd, stdin=b"", env=None):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, capture_output=True, timeout=600, env=env)
    return time.perf_counter() - t0, p.stdout + p.stderr


def same_output(got, want):
    """Equal line by line and word by word; numbers compare by value, since every interpreter
    formats them its own way."""
    g = [l.split() for l in got.splitlines() if l.strip()]  # some wrap long lines
    w = [l.split() for l in want.splitlines() if l.strip()]
    if len(g) != len(w):
        return False
    for gl, wl in zip(g, w):
        if len(gl) != len(wl):
            return False
        for a, b in zip(gl, wl):
            try:
                if abs(float(a) - float(b)) > 1e-6 * max(1.0, abs(float(b))):
                    return False
            except ValueError:
                if a != b:
                    return False
    return True


def peer_output(raw):
    """A peer's output without the sign-on lines some print first."""
    text = raw.decode("latin-1").replace("\r", "")
    lines = [l for l in text.splitlines() if not l.startswith(("Bywater", "Copyright", "heap.c"))]
    return "\n".join(lines).replace("bwBASIC:", "")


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
    progs = a.programs or sorted(f[:-4] for f in os.listdir(os.path.join(HERE, "programs"))
                                 if f.endswith(".bas") and f.count(".") == 1)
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
                t, out = run([a.ostrel, "--fast", "--board", board], feed)  # stderr is empty
            best = t if best is None else min(best, t)
        got = ostrel_output(out)
        want_path = os.path.join(HERE, "programs", name + ".out")
        note = ""
        want = open(want_path).read() if os.path.exists(want_path) else None
        if want is not None and got != want:
            note = "  OUTPUT DIFFERS"
            failed = True
        row = f"{name:12} {best:9.3f}"
        with tempfile.TemporaryDirectory() as d:
            for peer in peers:
                f = os.path.join(d, f"{name}.{peer}.bas")
                # a peer that cannot run the program at all gets a variant of its own
                variant = os.path.join(HERE, "programs", f"{name}.{peer}.bas")
                text = open(variant).read() if os.path.exists(variant) else src
                open(f, "w").write(dialect(peer, text))
                runs = [run(PEERS[peer](f), env=env) for _ in range(a.runs)]
                pt = min(t for t, _ in runs)
                # a peer that refuses the program or gets it wrong has no time worth comparing
                bad = any(b"rror" in o.lower() for _, o in runs)
                if want is not None and peer != "brandy":  # brandy's text goes to its window
                    bad = bad or not same_output(peer_output(runs[0][1]), want)
                if bad:
                    row += f" {'failed':>10} {'':6}"
                else:
                    row += f" {pt:10.3f} {pt / best:6.2f}"
        print(row + note, flush=True)
        if note:
            print(got)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
