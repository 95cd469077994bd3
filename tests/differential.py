#!/usr/bin/env python3
"""The differential test: a corpus run on two builds of Ostrel, one with the interpreter's caches
and one without them (OSTREL_NO_CACHES), which must show the same console bytes, exit the same
way and leave the same board directory.

    differential.py OSTREL OSTREL_NOCACHE

The corpus: every case of the transcript tests (tests/transcripts), the benchmark programs
(bench/programs) and the programs of tests/differential, which go where caches could be wrong
(errors mid-expression, ON ERROR, creation order, CONST, OPTION, ERASE, subscripts, recursion,
parameters, MEMORY, TRACE). A program is stored with AUTOSAVE, run, and then MEMORY is typed.
"""
import concurrent.futures
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import transcript  # noqa: E402


def program_case(path):
    src = open(path, encoding="latin-1").read()
    feed = "AUTOSAVE\r" + src.replace("\n", "\r") + "\x1aRUN\rMEMORY\r"
    # one seed for both builds: RND draws the same numbers, so a draw more or less shows
    return {"name": os.path.relpath(path, os.path.dirname(HERE)), "args": ["--seed", "1"],
            "runs": [{"input": feed.encode("latin-1"), "prepare": []}]}


def corpus():
    cases = []
    tdir = os.path.join(HERE, "transcripts")
    for f in sorted(os.listdir(tdir)):
        if f.endswith(".txt"):
            for c in transcript.parse(os.path.join(tdir, f)):
                c["name"] = f"{f}: {c['name']}"
                for r in c["runs"]:
                    r["input"] = transcript.section_bytes(r["input"], b"\r")
                cases.append(c)
    for d in (os.path.join(HERE, "..", "bench", "programs"), os.path.join(HERE, "differential")):
        for f in sorted(os.listdir(d)):
            if f.endswith(".bas") and f.count(".") == 1:
                cases.append(program_case(os.path.join(d, f)))
    return cases


def outcome(ostrel, case):
    """Each run's exit status, console bytes and board directory afterwards."""
    got = []
    with tempfile.TemporaryDirectory() as board:
        for r in case["runs"]:
            transcript.prepare(board, r["prepare"])
            try:
                p = transcript.subprocess.run([ostrel, "--fast", "--board", board] + case["args"],
                                              input=r["input"], capture_output=True,
                                              timeout=transcript.TIMEOUT)
                got.append((p.returncode, p.stdout, transcript.listing(board)))
            except transcript.subprocess.TimeoutExpired:
                got.append(("timeout", b"", []))
                break
    return got


def compare(builds, case):
    a, b = (outcome(o, case) for o in builds)
    for n, (x, y) in enumerate(zip(a, b)):
        if x != y:
            what = "exit status" if x[0] != y[0] else "console bytes" if x[1] != y[1] else "board directory"
            return (f"DIFFERS {case['name']} (run {n + 1}, {what})\n--- with caches\n"
                    f"{transcript.show(x[1])}\n--- without\n{transcript.show(y[1])}\n")
    return None


def main():
    if len(sys.argv) != 3:
        print("usage: differential.py OSTREL OSTREL_NOCACHE", file=sys.stderr)
        return 2
    cases = corpus()
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(lambda c: compare(sys.argv[1:], c), cases))
    failed = [r for r in results if r]
    for r in failed:
        print(r)
    print(f"{len(cases) - len(failed)}/{len(cases)} programs and cases alike")
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
