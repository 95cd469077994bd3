#!/usr/bin/env python3
"""End-to-end tests of the full-screen editor (EDIT) in a real terminal.

`ostrel` runs in real time inside a private tmux server (its own socket, so a user's tmux is never
touched), in an 80x24 pane unless a case says otherwise. Keys go in as the bytes a VT100 terminal
sends, or as tmux's own keys by name; the screen comes back with capture-pane and is compared with
the screen that the editor's rules give for the text the test keeps alongside. Every wait polls
the screen and is bounded.

    run.py path/to/ostrel
    run.py --no-size-reply COUNT-FILE COMMAND...   (used by the tests themselves, see below)
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def no_size_reply(count_file, argv):
    """Runs argv on a terminal of its own, passing everything through except the terminal's
    cursor position reports: a terminal that never tells its size. Counts what it held back."""
    import pty
    import select
    import tty
    pid, master = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    tty.setraw(0)
    held = 0
    while True:
        ready, _, _ = select.select([0, master], [], [])
        try:
            if master in ready:
                os.write(1, os.read(master, 4096))
            if 0 in ready:
                data, n = re.subn(rb"\x1b\[[0-9]+;[0-9]+R", b"", os.read(0, 1024))
                if n:
                    held += n
                    with open(count_file, "w") as f:
                        f.write(str(held))
                os.write(master, data)
        except OSError:  # the program has ended
            break
    os.waitpid(pid, 0)


if __name__ == "__main__" and sys.argv[1:2] == ["--no-size-reply"]:
    no_size_reply(sys.argv[2], sys.argv[3:])
    sys.exit(0)

OSTREL = os.path.abspath(sys.argv[1])
SOCKET = "ostrel-test-%d" % os.getpid()
WAIT = 15.0  # the longest any one screen may take to appear
FULL_HELP = "ESC:Exit  F1:Save  F2:Run  F3:Find  F4:Mark  F5:Paste"
ESCAPE_HELP = "ostrel: Ctrl-] then q quits; Ctrl-] Ctrl-] sends Ctrl-]"


def layout(w, h):
    """The editor's screen in the cases that follow: w columns, h rows (the pane's size, or the
    options' when the terminal does not tell its size)."""
    global W, H, VH, HELP
    W, H, VH = w, h, h - 2  # VH: text rows
    HELP = (FULL_HELP if w >= 78 else "F1:Save F2:Run F3:Find F4:Mark F5:Paste" if w >= 62
            else "EDIT MODE")


layout(80, 24)
MARK_HELP = "MARK MODE   ESC=Exit  DEL:Delete  F4:Cut  F5:Copy"

# the bytes a VT100 terminal sends for each key
KEYS = {
    "up": b"\x1b[A", "down": b"\x1b[B", "right": b"\x1b[C", "left": b"\x1b[D",
    "home": b"\x1b[1~", "ins": b"\x1b[2~", "del": b"\x1b[3~", "end": b"\x1b[4~",
    "pgup": b"\x1b[5~", "pgdn": b"\x1b[6~",
    "f1": b"\x1b[11~", "f2": b"\x1b[12~", "f3": b"\x1b[13~", "f4": b"\x1b[14~",
    "f5": b"\x1b[15~", "sf3": b"\x1b[25~",
    "esc": b"\x1b", "enter": b"\r", "bs": b"\x08", "tab": b"\t",
    "delbyte": b"\x7f",  # what most terminals send for their Backspace key
}
for _c in "ABCDEFGHIJKLMNOPQRSTUVWXYZ]":
    KEYS["^" + _c] = bytes([ord(_c) & 0x1F])


class Failure(Exception):
    pass


def tmux(*args, check=True):
    r = subprocess.run(["tmux", "-L", SOCKET] + list(args), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise Failure("tmux %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def status(ln, col, mode="INS"):
    return ("Ln: %d  Col: %d" % (ln, col)).ljust(19) + mode


def editor(lines, top, ln, col, mode="INS", msg=None):
    """The editor's screen: text rows from buffer line `top`, the separator, the help row with the
    status at column W - 25 (or a message in its place), and where the cursor stands."""
    rows = [(lines[top + i] if top + i < len(lines) else "")[:W - 1] for i in range(VH)]
    rows.append("")
    rows.append((HELP if msg is None else msg).ljust(W - 25) + status(ln, col, mode))
    return rows, (col - 1, ln - 1 - top)


def marking(lines, top, x, y):
    rows = [(lines[top + i] if top + i < len(lines) else "")[:W - 1] for i in range(VH)]
    return rows + ["", MARK_HELP], (x, y)


def prompt_screen(rows):
    """Plain console output after the editor has cleared the screen."""
    return list(rows), None


class Term:
    def __init__(self, board, env=None, pane=None, command=None):
        """`ostrel` on `board` (or `command`) in a pane of `pane` (columns, rows); by default as
        large as the editor's layout."""
        self.board = board
        self.w, self.h = pane or (W, H)
        conf = os.path.join(board, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        args = ["-f", conf, "new-session", "-d", "-s", "ed", "-x", str(self.w), "-y", str(self.h)]
        for k, v in (env or {}).items():
            args += ["-e", "%s=%s" % (k, v)]
        tmux(*(args + (command or [OSTREL, "--board", board])))
        size = tmux("display", "-p", "-t", "ed", "#{pane_width}x#{pane_height}").strip()
        if size != "%dx%d" % (self.w, self.h):
            raise Failure("pane is %s, not %dx%d" % (size, self.w, self.h))
        self.pid = int(tmux("display", "-p", "-t", "ed", "#{pane_pid}").strip())
        self.wait_until(lambda s: last(s) == ">", "the first prompt")

    def screen(self):
        out = tmux("capture-pane", "-p", "-t", "ed")
        rows = [r.rstrip() for r in out.split("\n")][:self.h]
        return rows + [""] * (self.h - len(rows))

    def cursor(self):
        x, y = tmux("display", "-p", "-t", "ed", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def dead(self):
        return tmux("display", "-p", "-t", "ed", "#{pane_dead}").strip() == "1"

    def send(self, *keys):
        """Keys by name, or literal text."""
        data = b"".join(KEYS[k] if k in KEYS else k.encode() for k in keys)
        tmux("send-keys", "-t", "ed", "-H", *["%02x" % b for b in data])

    def press(self, *keys):
        """Keys by tmux's names (F2, Home, S-F3, C-Home): the bytes tmux sends for them."""
        tmux("send-keys", "-t", "ed", *keys)

    def wait_until(self, pred, what):
        end = time.monotonic() + WAIT
        while True:
            over = self.dead() or time.monotonic() > end  # before the look: its last output counts
            s = self.screen()
            if pred(s):
                return s
            if over:
                raise Failure("waiting for %s; the screen shows:\n%s" % (what, show(s)))
            time.sleep(0.02)

    def expect(self, what, want):
        """Waits until the screen (all 24 rows, trailing blanks ignored) and the cursor are
        what `want` says."""
        rows, cur = want
        rows = pad([r.rstrip() for r in rows], self.h)
        end = time.monotonic() + WAIT
        while True:
            over = self.dead() or time.monotonic() > end
            s = self.screen()
            c = self.cursor()
            if s == rows and (cur is None or c == cur):
                return
            if over:
                diff = ["%2d want |%s|\n   got  |%s|" % (i, a, b)
                        for i, (a, b) in enumerate(zip(rows, s)) if a != b]
                raise Failure("%s: screen differs%s\n%s" % (
                    what, "" if cur is None or c == cur else " (cursor %s, want %s)" % (c, cur),
                    "\n".join(diff)))
            time.sleep(0.02)

    def colours(self, row):
        """The foreground SGR colour code of each character of a screen row."""
        out = tmux("capture-pane", "-p", "-e", "-t", "ed", "-S", str(row), "-E", str(row))
        fg, cells = 39, []
        for m in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b\n])", out):
            if m.group(2) is not None:
                cells.append((m.group(2), fg))
                continue
            for p in (m.group(1) or "0").split(";"):
                n = int(p or 0)
                if n == 0 or n == 39:
                    fg = 39
                elif 30 <= n <= 37:
                    fg = n
        return cells

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end = time.monotonic() + WAIT
        while not self.dead() and time.monotonic() < end:
            time.sleep(0.02)
        tmux("kill-session", "-t", "ed", check=False)


def pad(rows, n=None):
    n = n or H
    return list(rows) + [""] * (n - len(rows))


def last(rows):
    """The last row that is not empty."""
    rows = [r for r in rows if r]
    return rows[-1] if rows else ""


def show(rows):
    return "\n".join("%2d|%s" % (i, r) for i, r in enumerate(rows))


def store(board, lines, options=()):
    """Stores a program through AUTOSAVE on the board, in fast mode."""
    text = "".join(o + "\r" for o in options) + "AUTOSAVE\r" + "".join(l + "\r" for l in lines) + "\x1a"
    r = subprocess.run([OSTREL, "--fast", "--board", board], input=text.encode(),
                       capture_output=True, timeout=60)
    if b"Saved " not in r.stdout:
        raise Failure("storing the program failed:\n%s" % r.stdout.decode(errors="replace"))


def fast(board, typed):
    """A session typed at the console in fast mode; returns what the console showed."""
    r = subprocess.run([OSTREL, "--fast", "--board", board], input=typed.encode(),
                       capture_output=True, timeout=60)
    return r.stdout.decode(errors="replace")


# ---- the cases ----

P1 = ['Print "start"', "For i = 1 To 2", "  Print i", "Next i"]


def basic(tmp):
    """Opening screen, moving, typing and deleting across lines, TAB, overwrite, mark/cut/paste,
    find, leaving with ESC and the question, F1 then LIST, F2, the break key."""
    board = os.path.join(tmp, "basic")
    store(board, P1, ["OPTION TAB 4"])
    t = Term(board)
    try:
        lines = list(P1)
        t.send("EDIT", "enter")
        t.expect("opening screen", editor(lines, 0, 1, 1))

        # keys and their control-key alternatives: (keys, line, column) after them
        moves = [
            (["down", "down"], 3, 1), (["right", "right", "^D"], 3, 4), (["end"], 3, 10),
            (["up"], 2, 10), (["^E"], 1, 10), (["^K"], 1, 14), (["right"], 2, 1),
            (["left"], 1, 14), (["^X"], 2, 14), (["^U"], 2, 1), (["^S"], 1, 14),
            (["home", "home"], 1, 1), (["end", "end"], 4, 7), (["^U", "^U"], 1, 1),
            (["pgdn"], 4, 7), (["^P"], 1, 1), (["^L"], 4, 7), (["^U", "^U"], 1, 1),
        ]
        for keys, ln, col in moves:
            t.send(*keys)
            t.expect("after %s" % " ".join(keys), editor(lines, 0, ln, col))

        # Enter at the end of an indented line keeps the indentation
        t.send("down", "down", "end", "enter")
        lines.insert(3, "  ")
        t.expect("Enter at the end of an indented line", editor(lines, 0, 4, 3))
        t.send("Print i * 2")
        lines[3] = "  Print i * 2"
        t.expect("typing", editor(lines, 0, 4, 14))
        t.send("bs", "delbyte", "bs", "delbyte")
        lines[3] = "  Print i"
        t.expect("Backspace", editor(lines, 0, 4, 10))
        # Enter inside a line splits it without indentation; Backspace at a line start joins
        # Home twice redraws the screen, and keys pressed during a redraw are dropped: wait for it
        t.send("^U", "^U")
        t.expect("Home Home", editor(lines, 0, 1, 1))
        t.send("right", "right", "right", "right", "right", "enter")
        lines[0:1] = ["Print", ' "start"']
        t.expect("Enter inside a line", editor(lines, 0, 2, 1))
        t.send("bs")
        lines[0:2] = ['Print "start"']
        t.expect("Backspace at the start of a line", editor(lines, 0, 1, 6))
        # Delete at the end of a line joins the next one
        t.send("^K", "del")
        lines[0:2] = ['Print "start"For i = 1 To 2']
        t.expect("Delete at the end of a line", editor(lines, 0, 1, 14))
        t.send("enter")
        lines[0:1] = ['Print "start"', "For i = 1 To 2"]
        t.expect("Enter before the joined text", editor(lines, 0, 2, 1))

        # TAB with a tab width of 4, and Backspace inside the indentation
        t.send("^K", "^K", "enter", "tab")
        lines.append("    ")
        t.expect("TAB in the first column", editor(lines, 0, 6, 5))
        t.send("bs")
        lines[5] = ""
        t.expect("Backspace in the indentation", editor(lines, 0, 6, 1))
        t.send("x", "tab")
        lines[5] = "x   "
        t.expect("TAB after one character", editor(lines, 0, 6, 5))

        # ESC after a change asks; N goes on editing, Y leaves program memory as it was
        t.send("esc")
        t.wait_until(lambda s: last(s) == "Exit and discard all changes (Y/N):", "the question")
        t.send("n", "enter")
        t.expect("N goes on editing", editor(lines, 0, 6, 5))
        t.send("esc")
        t.wait_until(lambda s: last(s) == "Exit and discard all changes (Y/N):", "the question again")
        t.send("y", "enter")
        t.expect("Y leaves", prompt_screen([">"]))
        t.send("LIST", "enter")
        t.expect("LIST after discarding", prompt_screen(["> LIST"] + P1 + [">"]))

        # overwrite mode, and paste with an empty clipboard
        lines = list(P1)
        t.send("EDIT", "enter")
        t.expect("opening again", editor(lines, 0, 1, 1))
        t.send("ins")
        t.expect("overwrite mode", editor(lines, 0, 1, 1, "OVR"))
        t.send("PRINT")
        lines[0] = 'PRINT "start"'
        t.expect("typing over", editor(lines, 0, 1, 6, "OVR"))
        t.send("^N", "f5")
        t.expect("empty clipboard", editor(lines, 0, 1, 6, msg=" CLIPBOARD IS EMPTY "))

        # mark a line, cut it and paste it one line further down
        t.send("down", "^U")
        t.expect("to line 2", editor(lines, 0, 2, 1))
        t.send("f4")
        t.expect("mark mode", marking(lines, 0, 0, 1))
        t.send("down")
        t.expect("marking a line", marking(lines, 0, 0, 2))
        t.send("f4")
        cut = lines.pop(1)
        t.expect("cut", editor(lines, 0, 2, 1))
        t.send("down", "f5")
        lines.insert(2, cut)
        t.expect("paste", editor(lines, 0, 4, 1))

        # find ignores letter case and wraps past the end; F3 answered with F3 repeats
        t.send("f3")
        t.wait_until(lambda s: last(s) == "Find (Use SHIFT-F3 to repeat):", "the find prompt")
        t.send("print", "enter")
        t.expect("find, wrapping", editor(lines, 0, 1, 1))
        t.send("sf3")
        t.expect("find again", editor(lines, 0, 2, 3))
        t.send("^G")
        t.expect("find again, wrapping", editor(lines, 0, 1, 1))
        t.send("f3")
        t.wait_until(lambda s: last(s) == "Find (Use SHIFT-F3 to repeat):", "the find prompt")
        t.send("f3")
        t.expect("F3 at the prompt repeats", editor(lines, 0, 2, 3))
        t.send("f3", "zzz", "enter")
        t.expect("not found", editor(lines, 0, 2, 3, msg=" NOT FOUND "))

        # F1 saves: the size message, then LIST shows the text as edited. The image is the
        # tokenised lines (header, tokens, terminator: 13 + 9 + 15 + 7 bytes) and 3 closing bytes.
        t.send("f1")
        t.expect("F1", prompt_screen(["Saved 47 bytes", ">"]))
        t.send("LIST", "enter")
        listed = ['Print "start"', "  Print i", "For i = 1 To 2", "Next i"]
        t.expect("LIST after F1", prompt_screen(["Saved 47 bytes", "> LIST"] + listed + [">"]))

        # EDIT opens where the last save left the cursor (moved left over the spaces before it);
        # F2 saves and runs
        t.send("EDIT", "enter")
        t.expect("reopening after a save", editor(listed, 0, 2, 1))
        t.send("^K", " + 10", "f2")
        # "  Print i + 10": 3 + 2 + 1 + 3 + 1 + 3 + 1 = 14 bytes instead of 9
        t.expect("F2", prompt_screen(["Saved 52 bytes", "start", " 10", ">"]))

        # the break key leaves at once when nothing changed
        t.send("EDIT", "enter")
        t.wait_until(lambda s: last(s).startswith(HELP), "the editor")
        t.send("^C")
        t.expect("Ctrl-C", prompt_screen([">"]))
    finally:
        t.stop()


def paging(tmp):
    """EDIT after an error opens on the failing line in the middle of the screen; scrolling and
    paging; ESC, F1 and F2 without changes write nothing."""
    board = os.path.join(tmp, "paging")
    lines = ["a = %d" % (i + 1) for i in range(40)]
    lines[29] = "b = a / 0"
    store(board, lines)
    stats = os.path.join(tmp, "paging.stats")
    t = Term(board, {"OSTREL_FLASH_STATS": stats})
    try:
        t.send("RUN", "enter")
        t.wait_until(lambda s: [r for r in s if r][-3:] == ["[30] b = a / 0", "Error: Divide by zero", ">"], "the error")
        t.send("EDIT", "enter")
        t.expect("EDIT after an error", editor(lines, 29 - VH // 2, 30, 1))
        steps = [
            (["pgup"], 0, 12, 1),      # the view to the top, the cursor up as far
            (["down"] * 10, 0, 22, 1),  # to the bottom row
            (["down"], 1, 23, 1),      # scrolls
            (["up"] * 21, 1, 2, 1),    # to the top row
            (["up"], 0, 1, 1),         # scrolls back
            (["pgdn"], 18, 19, 1),     # fewer than a screen below: the view ends at the last line
            (["pgdn"], 18, 40, 7),     # the end of the text
            (["pgup"], 0, 22, 7),
        ]
        for keys, top, ln, col in steps:
            t.send(*keys)
            t.expect("after %s" % " ".join(keys[:1]) + (" x%d" % len(keys) if len(keys) > 1 else ""),
                     editor(lines, top, ln, col))
        t.send("esc")
        t.expect("ESC without changes", prompt_screen([">"]))
        t.send("EDIT", "enter")
        t.wait_until(lambda s: last(s).startswith(HELP), "the editor")
        t.send("f1")
        t.expect("F1 without changes", prompt_screen([">"]))
        t.send("EDIT", "enter")
        t.wait_until(lambda s: last(s).startswith(HELP), "the editor")
        t.send("f2")
        t.expect("F2 without changes runs", prompt_screen(["[30] b = a / 0", "Error: Divide by zero", ">"]))
    finally:
        t.stop()
    # bank 2 sector 0 is where the program lives: not one erase in this session
    with open(stats) as f:
        erased = [l.split() for l in f]
    if any(e[0] == "2" and e[1] == "0" for e in erased):
        raise Failure("program memory was erased without a change: %s" % erased)


def limits(tmp):
    """Lines longer than the screen, the messages about them, saving a program that would not
    fit (refused, the text kept), marking too much, a long paste, and the bounded find prompt."""
    board = os.path.join(tmp, "limits")
    l1, l2 = "'" + "a" * 59, "'" + "b" * 190 + "z" * 9
    short = ["'" + c * 48 for c in "cdefgh"]
    prog = [l1, l2] + short
    store(board, prog)
    t = Term(board)
    try:
        lines = list(prog)
        t.send("EDIT", "enter")
        t.expect("opening", editor(lines, 0, 1, 1))
        t.send("down", "end")
        t.expect("End on a line longer than the screen", editor(lines, 0, 2, 1, msg=" LINE IS TOO LONG "))
        # Backspace at the start of the next line cannot reach that line's end: nothing is deleted
        t.send("down")
        t.expect("down", editor(lines, 0, 3, 1))
        t.send("bs")
        t.expect("Backspace after a long line", editor(lines, 0, 2, 1, msg=" LINE IS TOO LONG "))
        # a match beyond what the screen shows of a line cannot take the cursor
        t.send("down")
        t.expect("down", editor(lines, 0, 3, 1))
        t.send("f3", "zzz", "enter")
        t.expect("a hidden match", editor(lines, 0, 3, 1, msg=" LINE IS TOO LONG "))
        t.send("up", "up", "end", "x" * 20)
        lines[0] = l1 + "x" * 19
        t.expect("typing past the last column", editor(lines, 0, 1, 80, msg=" LINE IS TOO LONG "))

        # joining makes a line of 279 characters: saving it is refused before anything is
        # erased, and the user stays in the editor with the text
        t.send("del")
        lines[0:2] = [lines[0] + l2]
        t.expect("joined", editor(lines, 0, 1, 80))
        t.send("f1")
        t.expect("save refused", editor(lines, 0, 1, 1, msg=" LINE IS TOO LONG TO SAVE "))
        t.send("esc")
        t.wait_until(lambda s: last(s) == "Exit and discard all changes (Y/N):", "the question")
        t.send("y", "enter")
        t.expect("left", prompt_screen([">"]))
        lines = list(prog)
        t.send("EDIT", "enter")
        t.expect("the program is intact", editor(lines, 0, 1, 1))

        # marking 60 + 200 + 3 x 49 characters and the line ends is too much to cut
        t.send("f4", "down", "down", "down", "down", "down")
        t.expect("marking six lines", marking(lines, 0, 0, 5))
        t.send("f4")
        t.expect("too much to cut", (pad(marking(lines, 0, 0, 5)[0])[:H - 1]
                                     + [" MARKED TEXT EXCEEDS 255 CHARACTERS "], (0, 5)))
        t.send("esc")
        t.expect("mark mode left", editor(lines, 0, 6, 1))

        # copying five lines of 49 characters and their line ends (250) and pasting them all
        t.send("^U", "^U")
        t.expect("Home Home", editor(lines, 0, 1, 1))
        t.send("down", "down", "f4", "down", "down", "down", "down", "down", "f5")
        t.expect("copied", editor(lines, 0, 8, 1))
        t.send("^K", "^K", "enter", "f5")
        lines += short[:5] + [""]
        t.expect("a long paste", editor(lines, 0, 14, 1))

        # the find prompt takes no more than its row holds
        t.send("f3", "q" * 60)
        prompt = "Find (Use SHIFT-F3 to repeat): "
        t.expect("find prompt", (pad(editor(lines, 0, 14, 1)[0])[:H - 1]
                                 + [prompt + "q" * (W - len(prompt) - 1)], (W - 1, H - 1)))
        t.send("esc")
        t.expect("find cancelled", editor(lines, 0, 14, 1))
    finally:
        t.stop()


def colours(tmp):
    """With colour coding a keyword is cyan, a string green, a number red and a comment yellow;
    a name that starts like a keyword is not a keyword."""
    board = os.path.join(tmp, "colours")
    prog = ['Print "hi" 123 \' note', "PRINTER = 5"]
    store(board, prog, ["OPTION COLOURCODE ON"])
    t = Term(board)
    try:
        t.send("EDIT", "enter")
        t.expect("opening", editor(prog, 0, 1, 1))
        cyan, green, red, yellow, black = 36, 32, 31, 33, 30
        want = [
            (0, 'Print "hi" 123 \' note',
             [cyan] * 5 + [black] + [green] * 4 + [black] + [red] * 3 + [black] + [yellow] * 6),
            (1, "PRINTER = 5", [black] * 10 + [red]),
        ]
        for row, text, fgs in want:
            cells = t.colours(row)[:len(text)]
            got = "".join(c for c, _ in cells)
            if got != text or [f for _, f in cells] != fgs:
                raise Failure("colours of row %d: %s" % (row, cells))
        t.send("esc")
        t.expect("left", prompt_screen([">"]))
    finally:
        t.stop()


def console_only(tmp):
    """What needs no screen: EDIT in a program, and a program whose listing does not fit the
    edit buffer (refused before the screen is touched, the program kept)."""
    board = os.path.join(tmp, "inprogram")
    store(board, ["Edit"])
    out = fast(board, "RUN\r")
    if "[1] Edit\r\nError: Invalid in a program\r\n" not in out:
        raise Failure("EDIT in a program:\n" + out)
    # 21900 lines of "?" list as "Print" and LF each: 131400 bytes, more than the 131072 of the
    # buffer
    board = os.path.join(tmp, "big")
    store(board, ["?"] * 21900)
    out = fast(board, "EDIT\rPRINT 7\rLIST\r")
    want = "> EDIT\r\nError: Not enough memory\r\n> PRINT 7\r\n 7\r\n> LIST\r\nPrint\r\n"
    if want not in out or "\x1b" in out:
        raise Failure("EDIT of a program too large to edit:\n" + out[-400:])


LONG = ['Print "top"'] + ["' note %d" % n for n in range(2, 40)] + ['Print "end"']


def terminal_keys(tmp, size):
    """In a pane of `size` the editor takes the terminal's size and fills it; the keys as tmux
    sends them (F1 to F4 as ESC O P to S, Shift-F3 and Ctrl-Home with modifiers); Ctrl-] twice is
    the host's way to send Ctrl-], the editor's Delete, and Ctrl-] then another key sends both."""
    layout(*size)
    board = os.path.join(tmp, "keys%dx%d" % size)
    store(board, LONG)
    t = Term(board)
    try:
        lines = list(LONG)
        t.send("EDIT", "enter")
        t.expect("opening screen", editor(lines, 0, 1, 1))
        below = len(lines) - VH  # fewer than a screen below the first one
        steps = [
            (["Down", "Down"], 0, 3, 1), (["End"], 0, 3, 9), (["Home"], 0, 3, 1),
            (["Right", "Right", "Left"], 0, 3, 2), (["Up"], 0, 2, 2),
            (["PageDown"], below, 2 + below, 2),
            (["C-End"], below, 2 + below, len(lines[1 + below]) + 1),
            (["C-Home"], below, 2 + below, 1), (["Home"], 0, 1, 1),
        ]
        for keys, top, ln, col in steps:
            t.press(*keys)
            t.expect("after %s" % " ".join(keys), editor(lines, top, ln, col))
        t.press("F3")
        t.wait_until(lambda s: last(s) == "Find (Use SHIFT-F3 to repeat):", "the find prompt")
        t.send("note 3", "enter")
        t.expect("find", editor(lines, 0, 3, 3))
        t.press("S-F3")
        top = 29 - VH // 2
        t.expect("find again with Shift-F3", editor(lines, top, 30, 3))
        t.send("^]", "^]", "N")
        lines[29] = "' Note 30"
        t.expect("Ctrl-] Ctrl-] deletes", editor(lines, top, 30, 4))
        t.send("^]", "o")  # Ctrl-] and another key: both reach the board (Delete, then the key)
        t.expect("Ctrl-] then a key", editor(lines, top, 30, 5))
        t.press("End")
        t.send("enter", 'Print "mid"')
        lines.insert(30, 'Print "mid"')
        t.expect("a new line", editor(lines, top, 31, 12))
        t.press("F2")
        t.wait_until(lambda s: s[0].startswith("Saved ") and s[0].endswith(" bytes")
                     and [r for r in s if r][1:] == ["top", "mid", "end", ">"],
                     "F2 saving and running")
        t.send("EDIT", "enter")
        t.expect("reopening where the save left the cursor", editor(lines, 30 - VH // 2, 31, 12))
        t.press("F1")
        t.expect("F1 without changes", prompt_screen([">"]))
    finally:
        t.stop()


def small_terminal(tmp):
    """A terminal smaller than the options say: the editor fits it."""
    layout(70, 20)
    board = os.path.join(tmp, "small")
    store(board, LONG)
    t = Term(board)
    try:
        t.send("EDIT", "enter")
        t.expect("opening screen", editor(LONG, 0, 1, 1))
        t.press("Escape")
        t.expect("left", prompt_screen([">"]))
    finally:
        t.stop()


def no_size_reply_case(tmp):
    """A terminal that never reports its size: the editor takes OPTION DISPLAY's."""
    layout(90, 26)
    board = os.path.join(tmp, "noreply")
    store(board, LONG, ["OPTION DISPLAY 26, 90"])
    held = os.path.join(tmp, "noreply.held")
    t = Term(board, pane=(100, 30),
             command=[sys.executable, os.path.abspath(__file__), "--no-size-reply", held,
                      OSTREL, "--board", board])
    try:
        t.send("EDIT", "enter")
        t.expect("opening screen", editor(LONG, 0, 1, 1))
        t.press("PageDown")
        top = len(LONG) - VH
        t.expect("Page Down", editor(LONG, top, 1 + top, 1))
        t.press("Escape")
        t.expect("left", prompt_screen([">"]))
    finally:
        t.stop()
    with open(held) as f:  # the editor asked, the terminal answered, the answer never came
        if int(f.read()) < 1:
            raise Failure("no size report was held back")


def escape_key(tmp):
    """The host program's escape key: announced at the start, Ctrl-] q quits from inside the
    editor with status 0 and the terminal as it was."""
    board = os.path.join(tmp, "escape")
    os.makedirs(board)
    script = 'stty -g > "$1/before"; "$2" --board "$1"; rc=$?; stty -g > "$1/after"; echo "rc=$rc"'
    t = Term(board, command=["sh", "-c", script, "sh", board, OSTREL])
    try:
        s = t.screen()
        if s[0] != ESCAPE_HELP:
            raise Failure("the escape key is not announced:\n" + show(s))
        t.send("EDIT", "enter")
        t.wait_until(lambda s: last(s).startswith(HELP), "the editor")
        t.send("^]", "q")
        # the shell's line may land on the editor's last rows, over what they show
        s = t.wait_until(lambda s: any(re.match(r"rc=\d+", r) for r in s), "the program ending")
        if not any(re.match(r"rc=0(?!\d)", r) for r in s):
            raise Failure("the program did not end with status 0:\n" + show(s))
    finally:
        t.stop()
    with open(os.path.join(board, "before")) as a, open(os.path.join(board, "after")) as b:
        before, after = a.read(), b.read()
    if not before or before != after:
        raise Failure("the terminal was not restored: %r, then %r" % (before, after))


def terminal_keys_80x24(tmp):
    terminal_keys(tmp, (80, 24))


def terminal_keys_100x30(tmp):
    terminal_keys(tmp, (100, 30))


CASES = [console_only, basic, paging, limits, colours, terminal_keys_80x24, terminal_keys_100x30,
         small_terminal, no_size_reply_case, escape_key]


def main():
    if not shutil.which("tmux"):
        print("tmux is not installed (tools/setup.sh installs it)")
        return 1
    tmp = tempfile.mkdtemp(prefix="ostrel-editor-")
    failed = 0
    try:
        for case in CASES:
            layout(80, 24)
            start = time.monotonic()
            try:
                case(tmp)
                print("ok   %s (%.1f s)" % (case.__name__, time.monotonic() - start))
            except (Failure, subprocess.TimeoutExpired) as e:
                failed += 1
                print("FAIL %s: %s" % (case.__name__, e))
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
