#!/usr/bin/env python3
"""Power cuts during flash writes: the flash model stops the board after the Nth programmed flash
word or part way through the Nth sector erase (OSTREL_FLASH_CUT), for every word and every erase
of program saves (AUTOSAVE and EDIT), OPTION and VAR SAVE. The next start must show the banner
and the prompt and hold the old data, the new data or a clean empty state, never anything else.

usage: run.py OSTREL
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BANNER = (b"Korvane Ostrel Ver 5.04.07\r\nBASIC computer on the STM32H743 Nucleo-144\r\n"
          b"AUTOSAVE or EDIT enters a program, RUN runs it, LIST shows it\r\n\r\n")
TIMEOUT = 30
COUNTS = re.compile(rb"flash words programmed (\d+), sector erases (\d+)")

OLD = ['PRINT "old line %02d"' % i for i in range(1, 21)]
NEW = ['PRINT "new line %02d"' % i for i in range(1, 31)]
EDITED = 'PRINT "edited"'


def typed(lines):
    return "".join(l + "\r" for l in lines)


def session(program_lines):
    """What LIST and RUN show for a stored program (keywords as LIST writes them)."""
    out = "> LIST ALL\r\n"
    out += "".join(l.replace("PRINT", "Print", 1) + "\r\n" for l in program_lines)
    out += "> RUN\r\n"
    out += "".join(l[len('PRINT "'):-1] + "\r\n" for l in program_lines)
    return out


def options_listing(lines):
    return "> OPTION LIST\r\n" + "".join(l + "\r\n" for l in lines)


# Each scenario: how the board is prepared, the operation that is cut, what the next start is
# asked, and the answers it may give: old, new, empty.
SCENARIOS = [
    {
        "name": "AUTOSAVE",
        "prepare": "AUTOSAVE\r" + typed(OLD) + "\x1a",
        "operation": "AUTOSAVE\r" + typed(NEW) + "\x1a",
        "check": "LIST ALL\rRUN\r",
        "states": {"old": session(OLD), "new": session(NEW), "empty": session([])},
    },
    {
        "name": "EDIT",
        "prepare": "AUTOSAVE\r" + typed(OLD) + "\x1a",
        "operation": "EDIT\r" + EDITED + "\r\x1b[11~",  # F1 saves
        "check": "LIST ALL\rRUN\r",
        "states": {"old": session(OLD), "new": session([EDITED] + OLD), "empty": session([])},
    },
    {
        "name": "OPTION",
        "prepare": "AUTOSAVE\r" + typed(OLD) + "\x1aOPTION TAB 8\r",
        "operation": "OPTION DISPLAY 30\r",
        "check": "OPTION LIST\rLIST ALL\rRUN\r",
        # the program is never touched by an option's store
        "states": {
            "old": options_listing(["OPTION TAB 8"]) + session(OLD),
            "new": options_listing(["OPTION TAB 8", "OPTION DISPLAY 30, 80"]) + session(OLD),
            "empty": options_listing([]) + session(OLD),
        },
    },
    {
        "name": "VAR SAVE",
        "prepare": 'a = 1 : b$ = "old" : VAR SAVE a, b$\r',
        "operation": 'a = 2 : b$ = "new" : s$ = STRING$(200, "x") : c = 3 : VAR SAVE a, b$, s$, c\r',
        "check": "VAR RESTORE : PRINT a; b$; LEN(s$); c\r",
        "states": {
            "old": '> VAR RESTORE : PRINT a; b$; LEN(s$); c\r\n 1old 0 0\r\n',
            "new": '> VAR RESTORE : PRINT a; b$; LEN(s$); c\r\n 2new 200 3\r\n',
            "empty": '> VAR RESTORE : PRINT a; b$; LEN(s$); c\r\n 0 0 0\r\n',
        },
    },
]


def run(ostrel, board, text, cut=None):
    env = dict(os.environ)
    env.pop("OSTREL_FLASH_CUT", None)
    if cut:
        env["OSTREL_FLASH_CUT"] = cut
    p = subprocess.run([ostrel, "--fast", "--board", board], input=text.encode("latin-1"),
                       capture_output=True, timeout=TIMEOUT, env=env)
    return p


def try_cut(ostrel, sc, prepared, tmp, cut):
    board = os.path.join(tmp, "%s-%s" % (sc["name"].replace(" ", "_"), cut.replace(":", "-")))
    shutil.copytree(prepared, board)
    try:
        p = run(ostrel, board, sc["operation"], cut)
        if p.returncode != 75:
            return "%s %s: the cut did not happen (exit %d)" % (sc["name"], cut, p.returncode)
        try:
            q = run(ostrel, board, sc["check"])
        except subprocess.TimeoutExpired:
            return "%s %s: the next start hangs" % (sc["name"], cut)
        if q.returncode != 0:
            return "%s %s: the next start fails (exit %d)\n%s" % (
                sc["name"], cut, q.returncode, q.stderr.decode(errors="replace"))
        out = q.stdout
        if not out.startswith(BANNER):
            return "%s %s: no banner after the cut\n%r" % (sc["name"], cut, out[:200])
        out = out[len(BANNER):]
        for state, expect in sc["states"].items():
            if out == (expect + "> ").encode("latin-1"):
                return state
        return "%s %s: neither old, new nor empty data after the cut\n%r" % (sc["name"], cut, out)
    finally:
        shutil.rmtree(board, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ostrel = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(max_workers=2) as pool:
        for sc in SCENARIOS:
            prepared = os.path.join(tmp, sc["name"].replace(" ", "_") + "-prepared")
            os.mkdir(prepared)
            p = run(ostrel, prepared, sc["prepare"])
            assert p.returncode == 0, p.stderr
            # the operation once whole, on a copy: the counts to cut at, and the new state
            whole = prepared + "-whole"
            shutil.copytree(prepared, whole)
            p = run(ostrel, whole, sc["operation"], "program:1000000000")
            m = COUNTS.search(p.stderr)
            assert p.returncode == 0 and m, p.stderr
            words, erases = int(m.group(1)), int(m.group(2))
            q = run(ostrel, whole, sc["check"])
            assert q.stdout == BANNER + (sc["states"]["new"] + "> ").encode(), \
                "%s without a cut: %r" % (sc["name"], q.stdout)
            cuts = ["program:%d" % n for n in range(1, words + 1)] + \
                   ["erase:%d" % n for n in range(1, erases + 1)]
            results = list(pool.map(lambda c: try_cut(ostrel, sc, prepared, tmp, c), cuts))
            seen = {}
            for c, r in zip(cuts, results):
                if r in sc["states"]:
                    seen[r] = seen.get(r, 0) + 1
                else:
                    failures.append(r)
            print("%s: %d words, %d erases cut: %s" % (
                sc["name"], words, erases, ", ".join("%s %d" % kv for kv in sorted(seen.items()))))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
