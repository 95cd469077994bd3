#!/usr/bin/env python3
"""Runs the BASIC programs in bench/programs with Ostrel (`ostrel --fast`) and with the peer BASIC
interpreters installed here (yabasic and brandy, `tools/setup.sh` with OSTREL_BENCH_PEERS=1
installs them; bwbasic too when present), and prints the times and the ratios Ostrel / peer:
below 1 means Ostrel is faster. The last column is the ratio against the faster of yabasic and
brandy, the figure the goal is stated in; the column after it is the same ratio with each
interpreter's own start-up time (a program of one PRINT, measured first) taken off both times,
which is the cost of running the program itself.

    bench/compare.py [--ostrel build/ostrel] [--runs 5] [--instructions] [program ...]

On a busy machine CPU times wander; --instructions counts instructions instead (one run of each
under valgrind's callgrind, repeatable to the instruction), in millions.

Each time is the child's CPU time (user + system), the median of --runs runs; the runs of one
program are interleaved (Ostrel, then each peer, then again), so a machine that gets busier part
way through weighs on all of them alike.

Ostrel's time is the whole run of the simulated board: start-up, storing the program with AUTOSAVE
and RUN, on a board that has been started before (one untimed round of every interpreter comes
first: a board's very first start makes its flash image and card folder, a one-time set-up that
costs about 4 ms here). Its output is checked against programs/NAME.out where that file exists. The peers get the
same text, with the few dialect changes each needs (see `dialect`); programs/NAME.PEER.bas, where
it exists, is the same work written in that peer's dialect (a FUNCTION, labels), or a variant for a
peer that cannot run the original (bwbasic cannot leave a FOR loop with GOTO, so its Mandelbrot
runs every inner loop to the end: more work than the others do).
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import statistics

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


COUNT_INSTRUCTIONS = False


def run(cmd, stdin=b"", env=None, warm_up=False):
    """The child's CPU time (user + system) and its output; with --instructions the millions of
    instructions it ran instead (a warm-up run is not counted, so it runs without valgrind)."""
    if COUNT_INSTRUCTIONS and not warm_up:
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                           input=stdin, capture_output=True, timeout=3600, env=env)
        m = re.search(rb"Collected : (\d+)", p.stderr)
        out = p.stdout + re.sub(rb"(?m)^==\d+==.*\n", b"", p.stderr)
        return (int(m.group(1)) / 1e6 if m else float("nan")), out
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, input=stdin, capture_output=True, timeout=600, env=env)
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime), p.stdout + p.stderr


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
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--instructions", action="store_true")
    ap.add_argument("programs", nargs="*")
    a = ap.parse_args()
    global COUNT_INSTRUCTIONS
    COUNT_INSTRUCTIONS = a.instructions
    if a.instructions:
        a.runs = 1
    progs = a.programs or sorted(f[:-4] for f in os.listdir(os.path.join(HERE, "programs"))
                                 if f.endswith(".bas") and f.count(".") == 1)
    peers = [p for p in PEERS if shutil.which(p)]
    goal_peers = [p for p in ("yabasic", "brandy") if p in peers]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")  # brandy draws its text with SDL
    unit = "Mi" if a.instructions else "s"
    print(f"{'program':12} {'ostrel ' + unit:>9}" + "".join(f" {p + ' ' + unit:>10} {'ratio':>6}" for p in peers)
          + (f" {'vs faster':>9} {'run only':>9}" if goal_peers else ""))
    failed = False
    worst = worst_run = 0.0
    startup = None
    for name in ["(start-up)"] + progs:
        if name == "(start-up)":
            src = "PRINT 1\n"
        else:
            src = open(os.path.join(HERE, "programs", name + ".bas")).read()
        feed = ("AUTOSAVE\r" + src.replace("\n", "\r") + "\x1aRUN\r").encode()
        want_path = os.path.join(HERE, "programs", name + ".out")
        if name == "(start-up)":
            want_path = ""
        want = open(want_path).read() if os.path.exists(want_path) else None
        times = {k: [] for k in ["ostrel"] + peers}
        outs = {}
        with tempfile.TemporaryDirectory() as d:
            files = {}
            for peer in peers:
                f = os.path.join(d, f"{name}.{peer}.bas")
                # a peer that cannot run the program as it stands gets a variant of its own
                variant = os.path.join(HERE, "programs", f"{name}.{peer}.bas")
                text = open(variant).read() if os.path.exists(variant) else src
                open(f, "w").write(dialect(peer, text))
                files[peer] = f
            board = os.path.join(d, "board")
            for i in range(a.runs + 1):  # interleaved: one run of each, then again
                # the first round only warms up: it makes the board (its card folder and flash
                # image, made once on a board's first start) and fills the file cache for all
                t, out = run([a.ostrel, "--fast", "--board", board], feed, warm_up=not i)  # no stderr
                if i:
                    times["ostrel"].append(t)
                outs["ostrel"] = out
                for peer in peers:
                    t, out = run(PEERS[peer](files[peer]), env=env, warm_up=not i)
                    if i:
                        times[peer].append(t)
                    bad = b"rror" in out.lower()
                    outs[peer] = out if not bad and outs.get(peer, b"") is not None else None
        got = ostrel_output(outs["ostrel"])
        note = ""
        if want is not None and got != want:
            note = "  OUTPUT DIFFERS"
            failed = True
        mine = statistics.median(times["ostrel"])
        row = f"{name:12} {mine:9.3f}"
        fastest = None
        medians = {k: statistics.median(v) for k, v in times.items()}
        for peer in peers:
            pt = statistics.median(times[peer])
            # a peer that refuses the program or gets it wrong has no time worth comparing
            bad = outs[peer] is None
            if want is not None and peer != "brandy" and not bad:  # brandy's text goes to its window
                bad = not same_output(peer_output(outs[peer]), want)
            if bad:
                row += f" {'failed':>10} {'':6}"
            else:
                row += f" {pt:10.3f} {mine / pt:6.2f}"
                if peer in goal_peers and (fastest is None or pt < fastest):
                    fastest, fastest_peer = pt, peer
        if startup is None:
            startup = medians
            print(row, flush=True)
            continue
        if fastest is not None:
            row += f" {mine / fastest:9.2f}"
            worst = max(worst, mine / fastest)
            run_mine = max(mine - startup["ostrel"], 1e-4)
            run_peer = max(fastest - startup[fastest_peer], 1e-4)
            row += f" {run_mine / run_peer:9.2f}"
            worst_run = max(worst_run, run_mine / run_peer)
        print(row + note, flush=True)
        if note:
            print(got)
    if goal_peers:
        print(f"worst ratio against the faster peer: {worst:.2f}, start-up taken off: {worst_run:.2f}"
              " (goal: below 0.50)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
