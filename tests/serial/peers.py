#!/usr/bin/env python3
"""Real peers on the board's serial lines, in real time over pseudo-terminals.

- XMODEM with lrzsz: `sx --xmodem` sends a program to XMODEM RECEIVE, which is then listed;
  `rx --xmodem` receives XMODEM SEND; a file on the card goes both ways.
- A COM port on its own pseudo-terminal (`--com 1=pty`) talks to a program on the host; one on
  an existing terminal device (`--com 2=PATH`) also sets the device's line rate.

Every wait is bounded. Run: peers.py path/to/ostrel
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

OSTREL = os.path.abspath(sys.argv[1])
WAIT = 20.0

PROGRAM = (
    "' sent by the host's XMODEM\n"
    "For i = 1 To 3\n"
    "  Print \"line\"; i, i * i\n"
    "Next i\n"
    "s$ = \"a string's colons : stay\"\n"
    "Print s$\n"
)


class Failure(Exception):
    pass


class Board:
    def __init__(self, board, *args):
        self.p = subprocess.Popen([OSTREL, "--pty", "--board", board] + list(args),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.paths = {}
        deadline = time.time() + WAIT
        want = 1 + sum(1 for a in args if a.endswith("=pty"))
        err = b""
        while len(self.paths) < want:
            if time.time() > deadline:
                raise Failure("no pty paths on stderr: %r" % err)
            r, _, _ = select.select([self.p.stderr], [], [], 0.5)
            if r:
                err += os.read(self.p.stderr.fileno(), 4096)
                for m in re.finditer(rb"ostrel: (console|COM\d) on (\S+)\n", err):
                    self.paths[m.group(1).decode()] = m.group(2).decode()
        self.fd = self.open("console")
        self.seen = b""

    def open(self, name):
        fd = os.open(self.paths[name], os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        return fd

    def type(self, text):
        os.write(self.fd, text.encode())

    def expect(self, pattern, fd=None, wait=WAIT):
        """Reads until the bytes seen match `pattern` (a regex on bytes); returns the match."""
        fd = self.fd if fd is None else fd
        deadline = time.time() + wait
        while True:
            m = re.search(pattern, self.seen, re.S)
            if m:
                self.seen = self.seen[m.end():]
                return m
            if time.time() > deadline:
                raise Failure("waited for %r, saw %r" % (pattern, self.seen[-300:]))
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                self.seen += os.read(fd, 4096)

    def prompt(self):
        self.expect(rb"> $")

    def sync(self):
        """After a peer tool shared the console: the tool may have read the board's next bytes,
        and the board discards input until the line has been quiet for 1.5 s, so the line is
        typed again until its answer comes."""
        for _ in range(8):
            time.sleep(1)
            self.type('PRINT "sy" + "nc"\r')
            try:
                self.expect(rb"\r\nsync\r\n> ", wait=3)
                return
            except Failure:
                pass
        raise Failure("the console did not come back after the transfer: %r" % self.seen[-300:])

    def close(self):
        self.p.terminate()
        self.p.wait(timeout=10)
        os.close(self.fd)


def run_peer(cmd, fd, cwd):
    """An lrzsz tool with its standard input and output on the console's pty."""
    r = subprocess.run(cmd, stdin=fd, stdout=fd, stderr=subprocess.PIPE, cwd=cwd, timeout=90)
    if r.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.decode()))


def program_roundtrip(tmp):
    board = os.path.join(tmp, "board")
    src = os.path.join(tmp, "prog.bas")
    with open(src, "w") as f:
        f.write(PROGRAM)
    b = Board(board)
    try:
        b.prompt()
        b.type("XMODEM RECEIVE\r")
        b.expect(rb"XMODEM RECEIVE\r\n")
        run_peer(["sx", "--xmodem", src], b.fd, tmp)
        b.expect(rb"bytes\r\n> ")
        b.sync()
        b.type("LIST\r")
        listing = b.expect(rb"LIST\r\n(.*?)> ").group(1).decode()
        if listing.split("\r\n")[:-1] != PROGRAM.split("\n")[:-1]:
            raise Failure("listing after XMODEM RECEIVE:\n%s" % listing)
        b.type("RUN\r")
        out = b.expect(rb"RUN\r\n(.*?)> ").group(1).decode()
        want = "line 1\t 1\r\nline 2\t 4\r\nline 3\t 9\r\na string's colons : stay\r\n"
        if out != want:
            raise Failure("RUN after XMODEM RECEIVE gave %r" % out)

        # and back: the listing arrives with CR LF line ends, the last block filled with NULs
        b.type("XMODEM S\r")
        b.expect(rb"XMODEM S\r\n")
        run_peer(["rx", "--xmodem", "back.bas"], b.fd, tmp)
        b.sync()
        with open(os.path.join(tmp, "back.bas"), "rb") as f:
            got = f.read()
        text = PROGRAM[:-1].replace("\n", "\r\n").encode()
        if len(got) % 128 or got.rstrip(b"\0") != text or len(got) - len(text) >= 128:
            raise Failure("XMODEM SEND delivered %r" % got)
    finally:
        b.close()


def file_roundtrip(tmp):
    board = os.path.join(tmp, "board2")
    os.makedirs(os.path.join(board, "sd"))
    data = bytes(range(256)) * 3 + b"tail"  # every byte value, not a multiple of 128
    src = os.path.join(tmp, "data.bin")
    with open(src, "wb") as f:
        f.write(data)
    b = Board(board)
    try:
        b.prompt()
        b.type('XMODEM R "in.bin"\r')
        b.expect(rb'"in.bin"\r\n')
        run_peer(["sx", "--xmodem", src], b.fd, tmp)
        b.sync()
        with open(os.path.join(board, "sd", "in.bin"), "rb") as f:
            got = f.read()
        # a file keeps every byte of every block: the sender's padding is in it
        if got[:len(data)] != data or len(got) != 896:
            raise Failure("XMODEM R to a file stored %r" % got[len(data) - 8:])
        b.type('XMODEM S "in.bin"\r')
        b.expect(rb'"in.bin"\r\n')
        run_peer(["rx", "--xmodem", "out.bin"], b.fd, tmp)
        b.sync()
        with open(os.path.join(tmp, "out.bin"), "rb") as f:
            if f.read() != got:
                raise Failure("XMODEM S of a file differs")
    finally:
        b.close()


def com_port(tmp):
    board = os.path.join(tmp, "board3")
    b = Board(board, "--com", "1=pty")
    com = b.open("COM1")
    try:
        b.prompt()
        b.type('OPEN "COM1:9600" AS #1: PRINT #1, "hello host": LINE INPUT #1, a$: PRINT "<"; a$; ">"\r')
        b.seen, console = b"", b""
        b.expect(rb"hello host\r\n", fd=com)
        os.write(com, b"hello board\r")
        b.expect(rb"<hello board>\r\n> ")
        b.type("CLOSE #1\r")
        b.prompt()
    finally:
        os.close(com)
        b.close()


def com_path(tmp):
    """--com N=PATH: an existing terminal device, here a pseudo-terminal the test holds; the line
    takes the rate the program opens the port at."""
    master, slave = os.openpty()
    tty.setraw(master)
    board = os.path.join(tmp, "board4")
    b = Board(board, "--com", "2=" + os.ttyname(slave))
    try:
        b.prompt()
        b.type('OPEN "COM2:19200" AS #1: PRINT #1, "on the line";\r')
        b.prompt()
        b.seen = b""
        b.expect(rb"on the line", fd=master)
        speed = termios.tcgetattr(slave)[5]
        if speed != termios.B19200:
            raise Failure("the line's speed is %d, not B19200" % speed)
        os.write(master, b"back")
        b.type("DO WHILE LOC(#1) < 4: LOOP: PRINT INPUT$(9, #1)\r")
        b.expect(rb"\r\nback\r\n> ")
    finally:
        b.close()
        os.close(master)
        os.close(slave)


def main():
    failed = 0
    for test in (program_roundtrip, file_roundtrip, com_port, com_path):
        with tempfile.TemporaryDirectory() as tmp:
            try:
                test(tmp)
                print("ok", test.__name__)
            except (Failure, subprocess.TimeoutExpired) as e:
                failed += 1
                print("FAIL", test.__name__, e)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
