#!/usr/bin/env python3
"""Writes tests/transcripts/xmodem.txt: XMODEM cases whose peer bytes and expected protocol
bytes (blocks, checksums, NAK/ACK/CAN/EOT) are built here from the protocol's rules, because
132-byte blocks are unreadable to write by hand. Run: make_xmodem_cases.py > ../transcripts/xmodem.txt
"""
def esc(b):
    out=[]
    for c in b:
        ch=chr(c)
        if ch=="\\": out.append("\\\\")
        elif ch=="\r": out.append("\\r")
        elif ch=="\n": out.append("\\n")
        elif ch=="\t": out.append("\\t")
        elif c<0x20 or c>=0x7f: out.append("\\x%02x"%c)
        else: out.append(ch)
    return "".join(out)
def block(n, data, pad=0x1A, badsum=False, badcomp=False):
    data = data + bytes([pad])*(128-len(data))
    s = sum(data) & 0xFF
    if badsum: s = (s+1)&0xFF
    comp = 255-n
    if badcomp: comp = (comp+1)&0xFF
    return bytes([1, n, comp]) + data + bytes([s])
text = b"Print\r\n" * 19 + b"End\r\n"
b1 = block(1, text[:128])
b2 = block(2, text[128:])

NAK, ACK, CAN, EOT = b"\x15", b"\x06", b"\x18", b"\x04"
def out(*parts):
    return esc(b"".join(parts))
cases = []
def case(name, comment, inp, outp, extra=""):
    cases.append("=== %s\n%s%s--- input\n%s\n--- output\n%s\n" % (name, comment, extra, inp, outp))

sblk = block(1, b"Print\r\nEnd", pad=0)
L = []
L.append("""# XMODEM over the console. The peer's bytes are typed after the command, all at once: the board
# reads them as a sender's blocks or a receiver's answers, and its own protocol bytes appear in
# the output between the echoed command and the result (NAK \\x15, ACK \\x06, CAN \\x18, EOT \\x04,
# a block: SOH \\x01, number, 255 - number, 128 data bytes, their sum modulo 256).
# A program of lines that are one keyword each is stored as 5 bytes a line and 3 at the end.
""")
print("\n".join(L))
case("a program received: a repeated block is acknowledged and kept once, Ctrl-Z padding ends the text",
 "# 19 lines \"Print\" and one \"End\" in two blocks, the first block sent twice.\n",
 "XMODEM RECEIVE\n" + esc(b1 + b1 + b2 + EOT) + "\\c",
 "> XMODEM RECEIVE\n" + out(NAK, ACK, ACK, ACK, ACK) + "Saved 103 bytes\n>\\s"
 + "\n--- input\nLIST\n--- output\n> LIST\n" + "Print\n"*19 + "End\n>\\s")
case("25 repeats of a block in a row end the transfer",
 "", "xmodem r\n" + esc(b1*26) + "\\c",
 "> xmodem r\n" + out(NAK, ACK*25, CAN*3) + "Error: Too many errors\n>\\s")
for what, blk in (("a wrong checksum", block(1, b"Print\r\n", badsum=True)),
                  ("a wrong complement", block(1, b"Print\r\n", badcomp=True)),
                  ("an unexpected block number", block(3, b"Print\r\n")),
                  ("a block cut short", block(1, b"Print\r\n")[:40])):
    case("%s is refused with NAK, and a sender that falls silent is given up" % what,
     "", "XMODEM R\n" + esc(blk) + "\\c",
     "> XMODEM R\n" + out(NAK, NAK, CAN*3) + "Error: Remote did not respond\n>\\s")
case("the sender cancels", "", "XMODEM R\n" + esc(CAN) + "\\c",
     "> XMODEM R\n" + out(NAK, ACK) + "Error: Cancelled by remote\n>\\s")
case("no sender: 32 prompts two seconds apart, then three CAN", "", "XMODEM R",
     "> XMODEM R\n" + out(NAK*32, CAN*3) + "Error: Remote did not respond\n>\\s")
case("the program sent: CRC requests are not answered, a NAK gets the block again, EOT until ACK",
 "# The listing's LF line ends go out as CR LF; the last block is filled with zeros.\n",
 'LOAD "p"\nXMODEM SEND\n' + esc(b"CC" + NAK + NAK + ACK + NAK + ACK) + "\\c",
 '> LOAD "p"\n> XMODEM SEND\n' + out(sblk, sblk, EOT, EOT) + ">\\s",
 extra="file: sd/p.bas = Print\\r\\nEnd\\r\\n\n")
case("25 sends of a block without ACK end the transfer", "",
 'LOAD "p"\nXMODEM S\n' + esc(NAK * 26) + "\\c",
 '> LOAD "p"\n> XMODEM S\n' + out(sblk * 25, CAN * 3) + "Error: Too many errors\n>\\s",
 extra="file: sd/p.bas = Print\\r\\nEnd\\r\\n\n")
case("the receiver cancels before the first block and after it", "",
 'LOAD "p"\nXMODEM S\n' + esc(CAN + CAN) + "\\c\n--- output\n" + '> LOAD "p"\n> XMODEM S\n' + out(ACK) + "Error: Cancelled by remote\n>\\s"
 + '\n--- input\nXMODEM S\n' + esc(NAK + CAN) + "\\c",
 '> XMODEM S\n' + out(sblk, ACK) + "Error: Cancelled by remote\n>\\s",
 extra="file: sd/p.bas = Print\\r\\nEnd\\r\\n\n")
case("no receiver, and a receiver that never acknowledges the end", "",
 "XMODEM S\n--- output\n> XMODEM S\n" + out(CAN*3) + "Error: Remote did not respond\n>\\s"
 + '\n--- input\nLOAD "p"\nXMODEM S\n' + esc(NAK + ACK) + "\\c",
 '> LOAD "p"\n> XMODEM S\n' + out(sblk, EOT*10) + "Error: Error closing\n>\\s",
 extra="file: sd/p.bas = Print\\r\\nEnd\\r\\n\n")
fblk = block(1, b"abc", pad=0)
case("a file on the card both ways: every byte of every block is stored", "",
 'XMODEM R "in.txt"\n' + esc(block(1, b"line\r\n") + EOT) + "\\c",
 '> XMODEM R "in.txt"\n' + out(NAK, ACK, ACK) + ">\\s\n--- files\nsd/\nsd/in.txt = " + esc(b"line\r\n" + b"\x1a"*122)
 + "\nsd/out.txt = abc\n" + '--- input\nXMODEM S "out.txt"\n' + esc(NAK + ACK + ACK) + "\\c\n--- output\n"
 + '> XMODEM S "out.txt"\n' + out(fblk, EOT) + ">\\s",
 extra="file: sd/out.txt = abc\n")
case("refusals", "",
 'XMODEM\nXMODEM X\nXMODEM S "missing.txt"\nLOAD "p"\nRUN',
 '> XMODEM\nError: Syntax\n> XMODEM X\nError: Syntax\n> XMODEM S "missing.txt"\nError: Cannot find file\n> LOAD "p"\n> RUN\n[1] XModem S\nError: Invalid in a program\n>\\s',
 extra="dir: sd\nfile: sd/p.bas = XModem S\\r\\n\n")
print("\n".join(cases))
EXTRA = []
EXTRA.append('''=== after a failed transfer in a program its channel is closed and the break key works again
# Under ON ERROR IGNORE the program goes on after each failure. The file XMODEM R made is closed
# (channel 1 is free for the OPEN). Ctrl-C, typed once the second program is in its endless loop
# (the dots before it take that long to arrive), stops it.
dir: sd
file: sd/p.bas = On Error Ignore\\r\\nXModem R "new.txt"\\r\\nPrint VX.ErrMsg$\\r\\nOpen "new.txt" For Input As #1\\r\\nPrint VX.Errno; Lof(#1)\\r\\n
file: sd/q.bas = On Error Ignore\\r\\nXModem S "missing.txt"\\r\\nPrint VX.ErrMsg$\\r\\nDo : Loop\\r\\n
--- input
LOAD "p"
RUN
--- output
> LOAD "p"
> RUN
''' + out(NAK*32, CAN*3) + '''Remote did not respond
 0 0
>\\s
--- input
LOAD "q"
RUN
''' + "." * 100 + '''\\x03\\c
--- output
> LOAD "q"
> RUN
Cannot find file
>\\s
''')
print("\n".join(EXTRA))
big = block(1, b"x"*128) + block(2, b"y"*10) + EOT
print('''=== a full card stops the sender: the error, or VX.Errno when file errors do not abort
# The card's error is reported as it happens; the sender is cancelled before the prompt.
file: board.json = {"devices": [{"part": "sd", "capacity": 100}]}
dir: sd
--- input
XMODEM R "big.txt"
''' + esc(big) + '''\\c
--- output
> XMODEM R "big.txt"
''' + out(NAK) + '''Error: Not enough space
''' + out(CAN*3) + '''>\\s
--- input
OPTION ERROR CONTINUE: XMODEM R "big.txt": PRINT VX.Errno; VX.ErrMsg$
''' + esc(big) + '''\\c
--- output
> OPTION ERROR CONTINUE: XMODEM R "big.txt": PRINT VX.Errno; VX.ErrMsg$
''' + out(NAK, CAN*3) + ''' 3Not enough space
>\\s
''')
