#!/usr/bin/env python3
"""End-to-end tests of sound: what PLAY and TTS put on the DAC, as `ostrel --dac-wav` records it.

Each case types its lines at `ostrel --fast` and reads back the WAV files of the capture (one per
run of the sample clock): tones by the frequency of their zero crossings and their length on the
virtual clock, volume by amplitude, pause by a held level, speech by its length, its rate and
the shape of its energy.

    run.py path/to/ostrel
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

OSTREL = os.path.abspath(sys.argv[1])
FAILS = []
WAIT = "FOR i = 1 TO %d: NEXT"  # about a microsecond of virtual time a turn, or more


def run(lines, tmp, board="board"):
    board = os.path.join(tmp, board)
    cap = os.path.join(tmp, "cap")
    for f in os.listdir(tmp):
        if f.startswith("cap-"):
            os.remove(os.path.join(tmp, f))
    data = "".join(l + "\r" for l in lines).encode()
    p = subprocess.run([OSTREL, "--fast", "--board", board, "--dac-wav", cap], input=data,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = p.stdout.decode("latin-1")
    wavs = []
    n = 1
    while os.path.exists("%s-%d.wav" % (cap, n)):
        w = wave.open("%s-%d.wav" % (cap, n))
        assert w.getnchannels() == 2 and w.getsampwidth() == 2
        frames = w.readframes(w.getnframes())
        s = struct.unpack("<%dh" % (len(frames) // 2), frames)
        wavs.append((w.getframerate(), list(s[0::2]), list(s[1::2])))
        n += 1
    return out, wavs


def check(name, cond, detail=""):
    if not cond:
        FAILS.append("%s %s" % (name, detail))
        print("FAIL %s %s" % (name, detail))
    else:
        print("ok   %s" % name)


def code(v):
    return v // 16 + 2048  # the capture stores (code - 2048) * 16


def crossings(x):
    mid = sum(x) / len(x) if x else 0
    return sum(1 for i in range(1, len(x)) if x[i - 1] < mid <= x[i])


def freq(rate, x):
    """Frequency from rising crossings between the first and the last one."""
    mid = (max(x) + min(x)) / 2
    ups = [i for i in range(1, len(x)) if x[i - 1] < mid <= x[i]]
    if len(ups) < 2:
        return 0
    return (len(ups) - 1) * rate / (ups[-1] - ups[0])


def sounding(x, level=2000 * 16 // 100):
    """The stretch from the first to the last sample away from the rest level."""
    rest = (2000 - 2048) * 16
    idx = [i for i, v in enumerate(x) if abs(v - rest) > level]
    return (idx[0], idx[-1]) if idx else (0, -1)


def tones(tmp):
    out, w = run([
        "PLAY TONE 440, 880, 500", WAIT % 900000,
        "PLAY TONE 1000, 1000", WAIT % 100000, "PLAY TONE 440, 440, 0", WAIT % 100000,
        "PLAY VOLUME 50, 25", "PLAY TONE 500, 500, 100", WAIT % 200000,
        "PLAY VOLUME , 100", "PLAY TONE 500, 500, 50", WAIT % 100000, "PLAY VOLUME 100",
        "PLAY TONE 300, 300", WAIT % 100000, "PLAY PAUSE", WAIT % 200000, "PLAY RESUME",
        WAIT % 100000, "PLAY STOP",
        "PLAY TONE 20000, 1, 20",  WAIT % 50000,
    ], tmp)
    check("tones: one capture per run of the sample clock", len(w) == 6, "got %d" % len(w))
    if len(w) < 6:
        print(out)
        return
    rate, l, r = w[0]
    check("tone clock runs near 96 kHz", abs(rate - 96000) < 100, str(rate))
    fl, fr = freq(rate, l), freq(rate, r)
    check("PLAY TONE 440, 880: left 440 Hz", abs(fl - 440) < 0.5, "%.2f" % fl)
    check("PLAY TONE 440, 880: right 880 Hz", abs(fr - 880) < 1, "%.2f" % fr)
    ms = len(l) * 1000 / rate
    check("a 500 ms tone lasts 500 ms", 498 <= ms <= 501, "%.1f ms" % ms)
    check("tone swings from 100 to 3900", code(min(l)) in (100, 101) and code(max(l)) in (3899, 3900),
          "%d..%d" % (code(min(l)), code(max(l))))
    rate, l, r = w[1]
    check("PLAY TONE f, f, 0 stops the running tone", 0 < len(l) < rate, "%d samples" % len(l))
    check("an untimed tone of 1000 Hz", abs(freq(rate, l) - 1000) < 1, "%.2f" % freq(rate, l))
    rate, l, r = w[2]
    al, ar = code(max(l)) - 2000, code(max(r)) - 2000
    check("PLAY VOLUME 50, 25 halves and quarters", abs(al - 950) <= 1 and abs(ar - 475) <= 1,
          "%d %d" % (al, ar))
    rate, l, r = w[3]
    al, ar = code(max(l)) - 2000, code(max(r)) - 2000
    check("PLAY VOLUME , 100 changes only the right", abs(al - 950) <= 1 and abs(ar - 1900) <= 1,
          "%d %d" % (al, ar))
    rate, l, r = w[4]
    # the pause holds one level: the longest run of equal samples is the paused stretch
    best = run_len = 1
    for i in range(1, len(l)):
        run_len = run_len + 1 if l[i] == l[i - 1] else 1
        best = max(best, run_len)
    sound = len(l) - best
    check("PLAY PAUSE holds the output, RESUME goes on", best > len(l) / 4 and sound > rate / 50,
          "held %d of %d" % (best, len(l)))
    # phase continues after the resume: the count of cycles matches the sounding time
    f = crossings(l) * rate / sound
    check("the tone goes on at its frequency after RESUME", abs(f - 300) < 6, "%.1f" % f)
    rate, l, r = w[5]
    check("20000 Hz and 1 Hz are accepted", abs(len(l) * 1000 / rate - 20) < 1.5)


def speech(tmp):
    out, w = run([
        'TTS "hello world"', WAIT % 1500000,
        'TTS "hello world", 144', WAIT % 1500000,
        'TTS PHONETIC "AH", , 64', WAIT % 800000,
        'TTS PHONETIC "AH", , 128', WAIT % 800000,
        'TTS "one two three four five six seven eight nine ten"', WAIT % 5000000,
    ], tmp)
    check("speech: a capture per utterance", len(w) == 5, "got %d" % len(w))
    if len(w) < 5:
        print(out)
        return
    rate, l, r = w[0]
    check("speech plays at 22050 Hz", abs(rate - 22050) < 2, str(rate))
    check("speech is mono: both channels alike", l == r)
    ms = len(l) * 1000 / rate
    check("'hello world' takes a spoken length", 450 < ms < 1600, "%.0f ms" % ms)
    # energy in 10 ms frames: sound, a weaker stretch between the words, sound again
    n = rate // 100
    rest = (2000 - 2048) * 16
    e = [math.sqrt(sum((v - rest) ** 2 for v in l[i:i + n]) / n) for i in range(0, len(l) - n, n)]
    top = max(e)
    loud = [x > top / 4 for x in e]
    check("speech is audible", code(max(l)) - code(min(l)) > 100, "%d..%d" % (code(min(l)), code(max(l))))
    check("speech has loud stretches", sum(loud) > len(e) / 3, "%d of %d" % (sum(loud), len(e)))
    check("and quiet ones", sum(1 for x in e if x < top / 20) >= 2)
    check("it stays within the output's range",
          100 <= code(min(l)) and code(max(l)) <= 3900, "%d..%d" % (code(min(l)), code(max(l))))
    ms2 = len(w[1][1]) * 1000 / w[1][0]
    check("speed 144 speaks about twice as fast", 0.4 < ms2 / ms < 0.65, "%.0f vs %.0f" % (ms2, ms))

    def f0(x, rate):
        """The pitch of a steady vowel by autocorrelation of its middle."""
        a, b = sounding(x)
        m = x[(a + b) // 2 - 1000:(a + b) // 2 + 1000]
        mean = sum(m) / len(m)
        m = [v - mean for v in m]
        best, lag = 0, 0
        for k in range(rate // 600, rate // 50):
            c = sum(m[i] * m[i + k] for i in range(0, len(m) - k, 2))
            if c > best:
                best, lag = c, k
        return rate / lag if lag else 0

    p1, p2 = f0(w[2][1], w[2][0]), f0(w[3][1], w[3][0])
    check("pitch 64 is about 120 Hz", 100 < p1 < 145, "%.1f" % p1)
    check("pitch 128 is an octave higher", 1.8 < p2 / p1 < 2.2, "%.1f vs %.1f" % (p2, p1))
    ms = len(w[4][1]) * 1000 / w[4][0]
    check("ten numbers take a few seconds", 2500 < ms < 8000, "%.0f ms" % ms)


def level(s, bits, vol=100):
    """The DAC code of a signed sample of `bits` bits: around 2000, 1900 for full scale."""
    num = s * 1900 * vol
    den = 100 << (bits - 1)
    q = abs(num) // den
    return 2000 + (q if num >= 0 else -q)


def riff(chunks):
    body = b"WAVE" + b"".join(cid + struct.pack("<I", len(d)) + d + (b"\0" if len(d) % 2 else b"")
                              for cid, d in chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt8(ch, rate):
    return (b"fmt ", struct.pack("<HHIIHH", 1, ch, rate, rate * ch, ch, 8))


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, stderr=subprocess.DEVNULL)


def compare(name, cap, expect_l, expect_r, tail_ms=3):
    """The capture: the rest level, then every sample in order, then the rest level briefly."""
    rate, l, r = cap
    n = len(expect_l)
    got_l = [code(v) for v in l[1:n + 1]]
    got_r = [code(v) for v in r[1:n + 1]]
    bad = next((i for i in range(n) if i >= len(got_l) or got_l[i] != expect_l[i]
                or got_r[i] != expect_r[i]), None)
    rest = [code(v) for v in l[n + 1:]]
    near = ""
    if bad is not None and bad < len(got_l):
        near = " got %s, %s want %s, %s" % (got_l[bad:bad + 3], got_r[bad:bad + 3],
                                          expect_l[bad:bad + 3], expect_r[bad:bad + 3])
    check(name + ": every sample through the output's scaling", bad is None and code(l[0]) == 2000,
          "first difference at %s of %d (got %d samples)%s" % (bad, n, len(l), near))
    check(name + ": then it ends", all(v == 2000 for v in rest) and len(rest) <= rate * tail_ms / 1000 + 2,
          "%d samples after the end" % len(rest))


def files(tmp):
    sd = os.path.join(tmp, "board", "sd")
    os.makedirs(sd, exist_ok=True)
    # 8-bit WAV files: stereo at 44.1 kHz made by sox; mono with other chunks around the data,
    # one with its data beyond the first 8 KB of the file, one whose header claims more data
    # than the file has, one with a chunk after the data
    sh("sox -n -r 44100 -c 2 -b 8 -e unsigned-integer %s/stereo.wav synth 0.4 sine 440 sine 660" % sd)
    mono = bytes((128 + int(100 * math.sin(i / 7.0)) + i // 50) % 256 for i in range(20000))
    files = {
        "chunks.wav": riff([(b"LIST", b"x" * 27), fmt8(1, 44100), (b"odd ", b"abc"), (b"data", mono)]),
        "late.wav": riff([fmt8(1, 16000), (b"JUNK", b"j" * 9001), (b"data", mono[:12000])]),
        "after.wav": riff([fmt8(1, 24000), (b"data", mono[:5001]), (b"LIST", b"\xff" * 4000)]),
    }
    short = riff([fmt8(1, 48000), (b"data", mono)])
    files["short.wav"] = short[:40 + 3000]  # the data chunk says 20000 bytes
    files["w16.wav"] = riff([(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)), (b"data", b"\0" * 10)])
    files["r22.wav"] = riff([fmt8(1, 22050), (b"data", b"\0" * 10)])
    files["norif.wav"] = b"RIFX" + files["r22.wav"][4:]
    for n, d in files.items():
        with open(os.path.join(sd, n), "wb") as f:
            f.write(d)
    # FLAC files made with flac from known samples, and what flac -d makes of them
    flacs = [("f16.flac", 16, 2, 44100, "-5"), ("f24.flac", 24, 1, 48000, "-8 -b 1152"),
             ("f8.flac", 8, 2, 16000, "-0"), ("f16m.flac", 16, 2, 22050, "-l 12 -b 4608 -m")]
    decoded = {}
    for n, bits, ch, rate, opts in flacs:
        frames = rate // 3
        raw = bytearray()
        for i in range(frames):
            for c in range(ch):
                v = int((2 ** (bits - 1) - 1) * (0.6 * math.sin(i * (0.05 + 0.03 * c)) +
                                                 0.3 * math.sin(i * 0.0013)))
                raw += v.to_bytes(bits // 8, "little", signed=True)
        rp = os.path.join(tmp, n + ".raw")
        with open(rp, "wb") as f:
            f.write(raw)
        fmt = "--force-raw-format --endian=little --sign=signed"
        sh("flac -s -f %s --channels=%d --bps=%d --sample-rate=%d %s -o %s/%s %s" %
           (fmt, ch, bits, rate, opts, sd, n, rp))
        sh("flac -s -f -d %s -o %s.dec %s/%s" % (fmt, rp, sd, n))
        with open(rp + ".dec", "rb") as f:
            d = f.read()
        w = bits // 8
        vals = [int.from_bytes(d[i:i + w], "little", signed=True) for i in range(0, len(d), w)]
        decoded[n] = (bits, ch, vals)
    sh("flac -s -f --force-raw-format --endian=little --sign=signed --channels=3 --bps=16 "
       "--sample-rate=8000 -o %s/three.flac %s" % (sd, os.path.join(tmp, "f16.flac.raw")))

    wait = WAIT % 3000000
    out, w = run([
        'PLAY WAV "stereo"', wait, 'PLAY WAV "chunks.wav"', wait, 'PLAY WAV "late"', wait,
        'PLAY WAV "after"', wait, 'PLAY WAV "short"', wait,
        'PLAY FLAC "f16"', wait, 'PLAY FLAC "f24"', wait, 'PLAY FLAC "f8"', wait,
        'PLAY VOLUME 50, 70', 'PLAY FLAC "f16m"', wait, 'PLAY VOLUME 100, 100',
        'PLAY WAV "w16"', 'PLAY WAV "r22"', 'PLAY WAV "norif"', 'PLAY FLAC "three"',
        'PLAY FLAC "stereo.wav"', 'PLAY WAV "f16.flac"', 'PLAY WAV "missing"',
        'KILL "w16.wav"', 'KILL "r22.wav"', 'KILL "norif.wav"', 'KILL "three.flac"',
        'PLAY WAV "stereo"', 'PLAY PAUSE', 'PLAY TONE 440, 440', 'PLAY WAV "stereo"', 'PLAY RESUME',
        'PLAY CLOSE', 'PLAY FLAC "f16"', 'PLAY STOP', 'PLAY TONE 440, 440, 5', WAIT % 10000,
    ], tmp)
    check("files: a capture per playback", len(w) == 12, "got %d\n%s" % (len(w), out))
    expect_out = "\r\n".join([
        '> PLAY WAV "w16"', "Error: Only 8-bit .WAV files allowed",
        '> PLAY WAV "r22"', "Error: Only  8, 16, 24, 44.1 or 48KHz, .WAV files allowed",
        '> PLAY WAV "norif"', "Error: File format",
        '> PLAY FLAC "three"', "Error: File format",
        '> PLAY FLAC "stereo.wav"', "Error: File format",
        '> PLAY WAV "f16.flac"', "Error: File format",
        '> PLAY WAV "missing"', "Error: Cannot find file",
        '> KILL "w16.wav"', '> KILL "r22.wav"', '> KILL "norif.wav"', '> KILL "three.flac"',
        '> PLAY WAV "stereo"', "> PLAY PAUSE", "> PLAY TONE 440, 440", "Error: Sound output in use",
        '> PLAY WAV "stereo"', "Error: Sound output in use", "> PLAY RESUME", "> PLAY CLOSE",
        '> PLAY FLAC "f16"', "> PLAY STOP", "> PLAY TONE 440, 440, 5"])
    check("files: refusals, each closing its file, and the states", expect_out in out, out[-1500:])
    if len(w) < 12:
        return
    with open(os.path.join(sd, "stereo.wav"), "rb") as f:
        st = wave.open(f)
        d = st.readframes(st.getnframes())
    compare("8-bit stereo WAV", w[0], [level(b - 128, 8) for b in d[0::2]],
            [level(b - 128, 8) for b in d[1::2]])
    check("  at the file's rate", w[0][0] == 44101, str(w[0][0]))
    m = [level(b - 128, 8) for b in mono]
    compare("mono WAV among other chunks", w[1], m, m)
    compare("WAV data after the first 8 KB", w[2], m[:12000], m[:12000])
    compare("a chunk after the data is not played", w[3], m[:5001], m[:5001])
    cut = [level(b - 128, 8) for b in files["short.wav"][44:]]
    compare("a file shorter than its header ends with its last byte", w[4], cut, cut)
    for k, (n, vol) in enumerate([("f16.flac", (100, 100)), ("f24.flac", (100, 100)),
                                  ("f8.flac", (100, 100)), ("f16m.flac", (50, 70))]):
        bits, ch, vals = decoded[n]
        L = vals[0::ch]
        R = vals[1::ch] if ch == 2 else L
        compare("FLAC %d-bit %s %d Hz" % (bits, "stereo" if ch == 2 else "mono", flacs[k][3]),
                w[5 + k], [level(v, bits, vol[0]) for v in L], [level(v, bits, vol[1]) for v in R])
    check("stopped playbacks are short", all(len(x[1]) < x[0] / 10 for x in w[9:11]))


def refill_in_pause(tmp):
    """PAUSE keeps the buffers filled: a WAV plays whole, sample for sample, during a PAUSE."""
    sd = os.path.join(tmp, "board", "sd")
    out, w = run(['PLAY WAV "stereo"', "PAUSE 600", 'PLAY FLAC "f16"', "PAUSE 600"], tmp)
    with open(os.path.join(sd, "stereo.wav"), "rb") as f:
        st = wave.open(f)
        d = st.readframes(st.getnframes())
    check("PAUSE: two playbacks", len(w) == 2, out)
    if len(w) == 2:
        compare("WAV during PAUSE", w[0], [level(b - 128, 8) for b in d[0::2]],
                [level(b - 128, 8) for b in d[1::2]])
        check("FLAC during PAUSE: it plays to its end", abs(len(w[1][1]) - 44100 // 3) < 60,
              str(len(w[1][1])))


def card_removed(tmp):
    """The card taken out 100 ms into a playback: a WAV ends with what it had read, a FLAC
    stops, lets go of its file and raises the card's error; the sound output is free after."""
    board = os.path.join(tmp, "pulled")
    sd = os.path.join(board, "sd")
    os.makedirs(sd, exist_ok=True)
    with open(os.path.join(board, "board.json"), "w") as f:
        f.write('{"devices": [{"part": "sd", "removed": [[100, 100000]]}]}')
    sh("sox -n -r 44100 -c 1 -b 8 -e unsigned-integer %s/long.wav synth 2 sine 440" % sd)
    sh("sox -n -r 44100 -c 2 -b 16 %s/long.flac synth 2 sine 300 sine 500 vol 0.9" % sd)
    wait = WAIT % 900000
    out, w = run(['PLAY WAV "long"', wait, "PRINT VX.Errno", "PLAY TONE 440, 440, 10", wait], tmp,
                 "pulled")
    check("card removed: the WAV ends after the data it had read",
          len(w) == 2 and abs(len(w[0][1]) - 1 - (8192 - 44 + 8192)) <= 45, "%s" % [len(x[1]) for x in w])
    check("  without an error", "> PRINT VX.Errno\r\n 0\r\n> PLAY TONE 440, 440, 10\r\n> FOR" in out, out)
    out, w = run(['PLAY FLAC "long"', wait, "PLAY TONE 440, 440, 10", wait], tmp, "pulled")
    check("card removed: the FLAC stops and the error is raised",
          "Error: SD card not found\r\n> PLAY TONE 440, 440, 10\r\n> FOR" in out, out)
    check("  the sound stopped near the removal", len(w) == 2 and len(w[0][1]) < 44100 * 0.4,
          "%s" % [len(x[1]) for x in w])


def end_interrupt(tmp):
    """The end-of-sound interrupt: called once when speech or a file has played, once when a
    playback is stopped, and a tone has none."""
    board = os.path.join(tmp, "intr")
    sd = os.path.join(board, "sd")
    os.makedirs(sd, exist_ok=True)
    sh("sox -n -r 8000 -c 1 -b 8 -e unsigned-integer %s/beep.wav synth 0.1 sine 440" % sd)
    prog = [
        "AUTOSAVE",
        "n = 0",
        'TTS "hi", 72, 64, 128, 128, said',
        WAIT % 800000,
        'PLAY WAV "beep", done',
        WAIT % 800000,
        'PLAY WAV "beep", done',
        "PLAY STOP",
        WAIT % 100000,
        "PLAY TONE 440, 440, 20",
        WAIT % 100000,
        'PRINT "count"; n',
        "END",
        "said:",
        "n = n + 1",
        'PRINT "said"',
        "IRETURN",
        "SUB done",
        "n = n + 10",
        'PRINT "done"',
        "END SUB",
        "\x1a",
        "RUN",
    ]
    out, w = run(prog, tmp, "intr")
    body = out[out.index("> RUN"):]
    check("the end-of-sound routine runs once per sound", body.count("said") == 1 and
          body.count("done") == 2 and "count 21" in body, body)


DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def understood(tmp):
    """A listener's check: an offline recogniser, told only that it hears one digit, names at
    least half of the ten digits spoken by TTS."""
    model = "/usr/share/pocketsphinx/model/en-us"
    gram = os.path.join(tmp, "digits.gram")
    with open(gram, "w") as f:
        f.write("#JSGF V1.0;\ngrammar digits;\npublic <d> = %s;\n" % " | ".join(DIGITS))
    lines = []
    for d in DIGITS:
        lines += ['TTS "%s"' % d, WAIT % 1500000]
    out, w = run(lines, tmp)
    heard = []
    for k in range(len(w)):
        src = os.path.join(tmp, "cap-%d.wav" % (k + 1))
        dst = os.path.join(tmp, "rec.wav")
        sh("sox %s -r 16000 -c 1 -b 16 %s remix 1 pad 0.3 0.3" % (src, dst))
        p = subprocess.run(["pocketsphinx_continuous", "-infile", dst, "-jsgf", gram, "-dict",
                            model + "/cmudict-en-us.dict", "-hmm", model + "/en-us"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        heard.append(p.stdout.decode().strip())
    right = sum(1 for a, b in zip(DIGITS, heard) if a == b)
    check("a recogniser understands at least half of the spoken digits", right >= 5,
          "%d of 10: %s" % (right, heard))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tones(tmp)
        speech(tmp)
        files(tmp)
        refill_in_pause(tmp)
        card_removed(tmp)
        end_interrupt(tmp)
        understood(tmp)
    if FAILS:
        print("%d failed" % len(FAILS))
        sys.exit(1)


main()
