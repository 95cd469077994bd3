#!/usr/bin/env python3
"""A paste too large for AUTOSAVE's buffer: the text is read on to the Ctrl-Z that ends it and
dropped, "Not enough memory" is reported once, none of the pasted lines runs at the prompt, and
the program stored before stays. (Too large for a transcript file: the paste is made here.)

usage: run.py OSTREL
"""
import subprocess
import sys
import tempfile

BANNER_END = b"LIST shows it\r\n\r\n"
BUFFER = 0x1FC00 - 1  # the characters AUTOSAVE can hold


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    paste = "".join("PRINT %d\r" % n for n in range(20000))
    assert len(paste) > BUFFER
    typed = 'AUTOSAVE\rPRINT "old"\r\x1a' + "AUTOSAVE\r" + paste + "\x1a" + 'PRINT "after"\rLIST\rRUN\r'
    kept = paste[:BUFFER]
    expect = ('> AUTOSAVE\r\nPRINT "old"\r\nSaved 14 bytes\r\n'
              + "> AUTOSAVE\r\n" + kept.replace("\r", "\r\n")
              + ("\r\n" if not kept.endswith("\r") else "")
              + "Error: Not enough memory\r\n"
              + '> PRINT "after"\r\nafter\r\n> LIST\r\nPrint "old"\r\n> RUN\r\nold\r\n> ')
    with tempfile.TemporaryDirectory() as board:
        p = subprocess.run([sys.argv[1], "--fast", "--board", board], input=typed.encode(),
                           capture_output=True, timeout=120)
    out = p.stdout
    if p.returncode != 0:
        print("FAIL: exit status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")))
        return 1
    out = out[out.index(BANNER_END) + len(BANNER_END):]
    if out != expect.encode():
        i = next((k for k in range(min(len(out), len(expect))) if out[k] != ord(expect[k])), None)
        print("FAIL: output differs at byte %s\n--- expected\n%r\n--- got\n%r" % (
            i, expect[max(0, (i or 0) - 80):(i or 0) + 200], out[max(0, (i or 0) - 80):(i or 0) + 200]))
        return 1
    print("oversized paste: dropped to its Ctrl-Z, reported once, old program kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
