// XModem.cpp - XMODEM over the console: the stored program or a file on the card, in 128-byte
// blocks with an arithmetic checksum, started by the receiver's NAK.
#include "files/FileIO.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "statements/Program.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <cstring>

// The engines, for the statement and for tests: with a buffer they work on text in RAM (a
// received text is NUL-terminated, so at most size - 1 bytes of it are kept), without on the
// file open on channel fnbr.
void xmodemReceive(unsigned char *buf, int size, int fnbr);
void xmodemTransmit(const unsigned char *text, int fnbr);
void flushinput();

constexpr int XMODEM_BUF_SIZE = 129792; // the program text buffer

namespace {

constexpr int SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, CTRLZ = 0x1A;
constexpr int ATTEMPTS = 32;  // waits for a block, or for the receiver to start
constexpr int REPEATS = 25;   // sends of one block, or duplicates of the last one
constexpr int WAIT_BLOCK = 2000, WAIT_BYTE = 1000, QUIET = 1500; // ms

uint32_t Now() { return (uint32_t)mSecTimer; }

// The next console byte within ms milliseconds of virtual time, or -1.
int GetByte(int ms) {
    uint32_t start = Now();
    for (;;) {
        int c = getConsole();
        if (c != -1) return c;
        if (Now() - start >= (uint32_t)ms) return -1;
        board_wait_event();
    }
}

void Send(int c) { putConsole(c); }

void Cancel3() {
    Send(CAN);
    Send(CAN);
    Send(CAN);
}

// Every way out of a transfer gives the break key back and closes the channel the statement
// opened, also when an error unwinds (Ctrl-C would stay dead under ON ERROR IGNORE otherwise).
struct TransferGuard {
    unsigned char brk = BreakKey;
    int fnbr = 0;
    TransferGuard() { BreakKey = 0; } // transferred bytes are data, not a break
    TransferGuard(const TransferGuard &) = delete;
    TransferGuard &operator=(const TransferGuard &) = delete;
    ~TransferGuard() {
        if (fnbr) ForceFileClose(fnbr);
        BreakKey = brk;
    }
};

// A file write that failed while file errors do not abort closed the channel: the sender is
// told to stop, and VX.Errno says why.
bool ChannelLost(int fnbr) {
    if (!fnbr || FileTable[fnbr]) return false;
    flushinput();
    Cancel3();
    return true;
}

// A file error raised in the middle of a transfer stops the peer too, so that the rest of the
// transfer does not reach the prompt as typed text.
template <class F> void StoppingPeer(F f) {
    try {
        f();
    } catch (...) {
        flushinput();
        Cancel3();
        throw;
    }
}

} // namespace

void flushinput() {
    uint32_t quiet = Now();
    for (;;) {
        if (getConsole() != -1) quiet = Now();
        else if (Now() - quiet >= (uint32_t)QUIET) return;
        else board_wait_event();
    }
}

void xmodemReceive(unsigned char *buf, int size, int fnbr) {
    int expected = 1, allowance = REPEATS, prompt = NAK;
    int kept = 0;              // bytes of text in buf
    bool overflow = false;     // text was dropped for want of room
    unsigned char block[131];  // number, complement, data, checksum
    for (;;) {
        int attempt = 0;
        for (;; attempt++) {
            if (attempt == ATTEMPTS) {
                flushinput();
                Cancel3();
                error("Remote did not respond");
            }
            if (prompt) Send(prompt);
            int c = GetByte(WAIT_BLOCK);
            if (c == SOH) break;
            if (c == EOT) {
                flushinput();
                Send(ACK);
                if (buf && overflow) error("Not enough memory");
                if (buf) buf[kept] = 0;
                return;
            }
            if (c == CAN) {
                flushinput();
                Send(ACK);
                error("Cancelled by remote");
            }
        }
        bool good = true;
        for (int i = 0; i < 131 && good; i++) {
            int c = GetByte(WAIT_BYTE);
            if (c < 0) good = false;
            else block[i] = (unsigned char)c;
        }
        if (good) {
            unsigned char sum = 0;
            for (int i = 2; i < 130; i++) sum = (unsigned char)(sum + block[i]);
            good = block[0] == 255 - block[1] && sum == block[130] &&
                   (block[0] == (expected & 0xFF) || block[0] == ((expected - 1) & 0xFF));
        }
        if (!good) {
            flushinput();
            Send(NAK);
            prompt = 0;
            continue;
        }
        prompt = 0;
        if (block[0] == (expected & 0xFF)) {
            if (buf) {
                for (int i = 2; i < 130; i++) {
                    unsigned char c = block[i] == CTRLZ ? 0 : block[i];
                    if (kept < size - 1) buf[kept++] = c;
                    else if (c) overflow = true; // padding past the end is no loss
                }
            } else {
                for (int i = 2; i < 130; i++) {
                    StoppingPeer([&] { FilePutChar((char)block[i], fnbr); });
                    if (ChannelLost(fnbr)) return;
                }
            }
            expected = (expected + 1) & 0xFF;
            allowance = REPEATS;
            Send(ACK);
        } else {
            if (--allowance == 0) {
                flushinput();
                Cancel3();
                error("Too many errors");
            }
            Send(ACK);
        }
    }
}

void xmodemTransmit(const unsigned char *text, int fnbr) {
    for (int attempt = 0;; attempt++) {
        if (attempt == ATTEMPTS) {
            Cancel3();
            flushinput();
            error("Remote did not respond");
        }
        int c = GetByte(WAIT_BLOCK);
        if (c == NAK) break;
        if (c == CAN && GetByte(WAIT_BYTE) == CAN) {
            Send(ACK);
            flushinput();
            error("Cancelled by remote");
        }
    }
    const unsigned char *p = text;
    bool crSent = false; // the CR before a bare LF is out; the LF itself comes next
    int number = 1;
    unsigned char block[132];
    for (;;) {
        unsigned char *data = block + 3;
        memset(data, 0, 128);
        int k = 0;
        if (text) {
            while (k < 128 && *p) {
                if (*p == '\n' && !crSent && (p == text || p[-1] != '\r')) {
                    data[k++] = '\r';
                    crSent = true;
                    continue;
                }
                data[k++] = *p++;
                crSent = false;
            }
        } else {
            while (k < 128 && !FileEOF(fnbr)) {
                int c = -1;
                StoppingPeer([&] { c = FileGetChar(fnbr); });
                if (!FileTable[fnbr]) break; // failed while file errors do not abort
                data[k++] = (unsigned char)c;
            }
            if (!FileTable[fnbr]) {
                Cancel3();
                flushinput();
                return;
            }
        }
        if (k == 0) break;
        block[0] = SOH;
        block[1] = (unsigned char)number;
        block[2] = (unsigned char)(255 - number);
        unsigned char sum = 0;
        for (int i = 0; i < 128; i++) sum = (unsigned char)(sum + data[i]);
        block[131] = sum;
        for (int sends = 0;; sends++) {
            if (sends == REPEATS || VXAbort) {
                Cancel3();
                flushinput();
                error("Too many errors");
            }
            for (unsigned char b : block) Send(b);
            int c = GetByte(WAIT_BYTE);
            if (c == ACK) break;
            if (c == CAN) {
                Send(ACK);
                flushinput();
                error("Cancelled by remote");
            }
        }
        number = (number + 1) & 0xFF;
    }
    for (int i = 0; i < 10; i++) {
        Send(EOT);
        if (GetByte(WAIT_BLOCK) == ACK) {
            flushinput();
            return;
        }
    }
    flushinput();
    error("Error closing");
}

void cmd_xmodem() {
    unsigned char *p = skipspace(cmdline);
    int mode = toupperc(*p);
    if (mode != 'R' && mode != 'S') error("Syntax");
    while (isnamestart(*p)) p++;
    p = skipspace(p);
    bool named = *p && *p != '\'';

    TransferGuard guard;
    if (named) {
        char name[STRINGSIZE];
        strcpy(name, getCstring(p));
        if (!InitSDCard()) return;
        int fnbr = FindFreeFileNbr();
        if (!BasicFileOpen(name, fnbr, mode == 'R' ? FA_WRITE | FA_CREATE_ALWAYS : FA_READ)) return;
        guard.fnbr = fnbr;
        if (mode == 'R') xmodemReceive(nullptr, 0, fnbr);
        else xmodemTransmit(nullptr, fnbr);
        if (!FileTable[fnbr]) return; // failed, and file errors do not abort
        guard.fnbr = 0;
        FileClose(fnbr);
        return;
    }

    if (CurrentLinePtr) error("Invalid in a program");
    ClearProgram();
    unsigned char *buf = (unsigned char *)GetTempMemory(XMODEM_BUF_SIZE);
    if (mode == 'R') {
        xmodemReceive(buf, XMODEM_BUF_SIZE, 0);
        SaveProgramToFlash(buf, 1);
        return;
    }
    int n = 0;
    unsigned char *q = ProgFlash;
    unsigned char line[STRINGSIZE];
    while (*q >= 1 && *q <= 254) {
        q = ListLine(line, q);
        int len = (int)strlen((char *)line);
        if (n + len + 1 > XMODEM_BUF_SIZE - 1) error("Not enough memory");
        memcpy(buf + n, line, (size_t)len);
        n += len;
        buf[n++] = '\n';
    }
    if (n > 0) n--; // no line end after the last line
    buf[n] = 0;
    xmodemTransmit(buf, 0);
}
