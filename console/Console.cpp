// Console.cpp - USART3 console: interrupt-driven rings, escape decoding and line input.
#include "console/Console.h"

#include "board/board.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"
#include "storage/Flash.h"

volatile unsigned char ConsoleRxBuf[CONSOLE_RX_BUF_SIZE];
volatile int ConsoleRxBufHead, ConsoleRxBufTail;
volatile unsigned char ConsoleTxBuf[CONSOLE_TX_BUF_SIZE];
volatile int ConsoleTxBufHead, ConsoleTxBufTail;
volatile int VXAbort;
volatile unsigned char BreakKey = 3;
int VXCharPos = 1;
int ErrorInPrompt;

int VXKeyWasSequence;
static int PrevChar;                        // for CR/LF folding in VXgetchar

// Input is held back while the ring is nearly full, so a paste or a pipe never loses a byte;
// one byte may still be on its way when the hold is raised, which the last free slot takes.
constexpr int RX_HOLD_LEVEL = CONSOLE_RX_BUF_SIZE - 2;

static inline int RxCount() {
    int n = ConsoleRxBufHead - ConsoleRxBufTail;
    return n < 0 ? n + CONSOLE_RX_BUF_SIZE : n;
}

// ---- interrupt side ----

void USART_CharReception_Callback() {
    unsigned char brk = BreakKey;
    while (board_console_rx_ready()) {
        unsigned char c = board_console_rx_read();
        if (brk && c == brk) {
            VXAbort = 1;
            WantPoll();
            ConsoleRxBufHead = ConsoleRxBufTail;
            board_console_rx_hold(false);
            return;
        }
        ConsoleRxBuf[ConsoleRxBufHead] = c;
        ConsoleRxBufHead = (ConsoleRxBufHead + 1) % CONSOLE_RX_BUF_SIZE;
        if (ConsoleRxBufHead == ConsoleRxBufTail) // overflow: the oldest byte goes
            ConsoleRxBufTail = (ConsoleRxBufTail + 1) % CONSOLE_RX_BUF_SIZE;
    }
    if (RxCount() >= RX_HOLD_LEVEL) board_console_rx_hold(true);
}

void USART_TXEmpty_Callback() {
    if (ConsoleTxBufHead == ConsoleTxBufTail) {
        board_console_tx_irq(false);
        return;
    }
    if ((ConsoleTxBufTail + 1) % CONSOLE_TX_BUF_SIZE == ConsoleTxBufHead) board_console_tx_irq(false);
    board_console_tx_write(ConsoleTxBuf[ConsoleTxBufTail]);
    ConsoleTxBufTail = (ConsoleTxBufTail + 1) % CONSOLE_TX_BUF_SIZE;
}

extern "C" void USART3_IRQHandler() {
    if (board_console_rx_ready()) USART_CharReception_Callback();
    if (board_console_tx_ready()) USART_TXEmpty_Callback();
}

// ---- foreground ----

void Init_Usart() { board_console_init((uint32_t)Option.Baudrate); }

int putConsole(int c) {
    int next = (ConsoleTxBufHead + 1) % CONSOLE_TX_BUF_SIZE;
    while (next == ConsoleTxBufTail) board_wait_event();
    ConsoleTxBuf[ConsoleTxBufHead] = (unsigned char)c;
    ConsoleTxBufHead = next;
    board_console_tx_irq(true);
    return c;
}

int VXputchar(int c) {
    putConsole(c);
    if (c >= 0x20 && c <= 0x7E) VXCharPos++;
    else if (c == '\r') VXCharPos = 1;
    return c;
}

void VXPrintString(const char *s) {
    while (*s) VXputchar((unsigned char)*s++);
}

int kbhitConsole() { return RxCount(); }

// Every loop that runs or waits passes here (between statements, while input is awaited,
// PAUSE): the place where a playing sound refills its buffers.

int getConsole() {
    CheckAbort();
    if (ConsoleRxBufHead == ConsoleRxBufTail) return -1;
    int c = ConsoleRxBuf[ConsoleRxBufTail];
    ConsoleRxBufTail = (ConsoleRxBufTail + 1) % CONSOLE_RX_BUF_SIZE;
    if (RxCount() < RX_HOLD_LEVEL) board_console_rx_hold(false);
    return c;
}

// ---- escape decoding ----
// Terminals send their keys as escape sequences, in several families of forms: the VT100 ones,
// numbered keys (ESC [ n ~), SS3 for F1 to F4 (ESC O P), CSI H and F for Home and End, a modifier
// parameter (ESC [ 1 ; 5 H), and a final ^ $ or @ for the modifiers of numbered keys. Modifiers
// are ignored, except that Shift-F3 is the editor's SHIFT-F3. A complete sequence that is no key
// is dropped; one cut short by a time-out, or broken by a byte that cannot belong to it, is
// delivered byte by byte as typed.

constexpr int SEQ_MAX = 32; // longer sequences are not read whole: their bytes are typed
constexpr int KEYQUEUE_SIZE = SEQ_MAX + 1;
static int KeyQueue[KEYQUEUE_SIZE]; // codes still to be delivered, oldest first
static int KeyHead, KeyCount;
constexpr int FROM_SEQ = 0x10000; // on a queued code: it was decoded from a sequence

int TermRows, TermCols, TermReports;

static void QueueKey(int c) {
    if (KeyCount < KEYQUEUE_SIZE) KeyQueue[(KeyHead + KeyCount++) % KEYQUEUE_SIZE] = c;
}

// The next console byte, waiting until InkeyTimer passes `limit` ms; -1 if none came in time.
static int WaitByte(int limit) {
    for (;;) {
        int c = getConsole();
        if (c != -1) return c;
        if (InkeyTimer > limit) return -1;
        board_wait_event();
    }
}

// How long after the ESC the n-th byte that follows it may arrive: 30 ms for the first, 20 more
// for each further one, and never more than 90 ms for the whole sequence.
static int Deadline(int n) { return 9 + 20 * n < 89 ? 9 + 20 * n : 89; }

// A key decoded from an escape sequence.
static inline int Seq(int code) {
    VXKeyWasSequence = 1;
    return code;
}

// Numbered keys: ESC [ n ~ (or ^ $ @ for the modifiers); 7 and 8 are Home and End too.
static int NumberedKey(int n, int mod) {
    switch (n) {
    case 1: case 7: return HOME;
    case 2: return INSERT;
    case 3: return DEL;
    case 4: case 8: return END;
    case 5: return PUP;
    case 6: return PDOWN;
    case 13: return mod == 2 ? SHIFT_F3 : F3;
    case 25: return F13;
    }
    if (n >= 11 && n <= 15) return F1 + n - 11;
    if (n >= 17 && n <= 21) return F6 + n - 17;
    if (n == 23 || n == 24) return F11 + n - 23;
    return -1;
}

// The key of a sequence by its final byte, or -1. `csi`: introduced by ESC [ (else ESC O).
static int FinalKey(bool csi, int final, int n, int mod) {
    switch (final) {
    case 'A': case 'a': return UP; // lower case: shifted (CSI) and control (SS3) arrows
    case 'B': case 'b': return DOWN;
    case 'C': case 'c': return RIGHT;
    case 'D': case 'd': return LEFT;
    case 'H': return HOME;
    case 'F': return END;
    case 'P': return F1;
    case 'Q': return F2;
    case 'R': return mod == 2 ? SHIFT_F3 : F3;
    case 'S': return F4;
    }
    if (csi && (final == '~' || final == '^' || final == '$' || final == '@'))
        return NumberedKey(n, mod);
    return -1;
}

// The keypad in application mode (ESC O and a letter) types its characters.
static int KeypadChar(int final) {
    static const char pad[] = "*+,-./0123456789"; // ESC O j to ESC O y
    if (final == 'M') return '\r';
    if (final >= 'j' && final <= 'y') return pad[final - 'j'];
    return -1;
}

static int DecodeKey() {
    for (;;) {
        if (KeyCount) {
            int c = KeyQueue[KeyHead];
            KeyHead = (KeyHead + 1) % KEYQUEUE_SIZE;
            KeyCount--;
            if (c & FROM_SEQ) return Seq(c & ~FROM_SEQ);
            return c;
        }
        int c = getConsole();
        if (c != 27) return c;
        InkeyTimer = 0;
        int seq[SEQ_MAX], n = 0;
        auto more = [&]() {
            if (n == SEQ_MAX) return false;
            int b = WaitByte(Deadline(n + 1));
            if (b == -1) return false;
            seq[n++] = b;
            return true;
        };
        // ESC and every byte read after it, as typed; what comes later is not read yet
        auto typed = [&]() {
            for (int i = 0; i < n; i++) QueueKey(seq[i]);
            return 27;
        };
        if (!more()) return 27;
        bool csi = seq[0] == '[';
        if (!csi && seq[0] != 'O') return typed(); // ESC then a key of its own
        if (!more()) return typed();
        if (csi && seq[1] == '[') { // F1 to F5 as some consoles send them: ESC [ [ A to E
            if (!more()) return typed();
            if (seq[2] >= 'A' && seq[2] <= 'E') return Seq(F1 + seq[2] - 'A');
            if (seq[2] < 0x40 || seq[2] > 0x7E) return typed();
            continue;
        }
        // parameter and intermediate bytes, then the final byte (a modified numbered key may end
        // in $)
        int i = 1;
        while (seq[i] >= 0x20 && seq[i] <= 0x3F && !(seq[i] == '$' && isdigitc(seq[i - 1]))) {
            if (!more()) return typed();
            i++;
        }
        int final = seq[i];
        if ((final < 0x40 || final > 0x7E) && final != '$') return typed(); // not a sequence
        int p[2] = {0, 0}, np = 0;
        bool plain = true; // only digits and semicolons: private and intermediate forms are no keys
        for (int j = 1; j < i; j++) {
            if (isdigitc(seq[j])) {
                if (np < 2 && p[np] < 10000) p[np] = p[np] * 10 + seq[j] - '0';
            } else if (seq[j] == ';') {
                np++;
            } else {
                plain = false;
            }
        }
        if (!plain) continue;
        // the cursor position report asked for by AskTerminalSize (row 1 would be a modified F3)
        if (csi && final == 'R' && np == 1 && p[0] > 1) {
            TermRows = p[0];
            TermCols = p[1];
            TermReports++;
            continue;
        }
        // the modifier: CSI 1 ; m, or the older SS3 form ESC O m P
        int mod = np ? p[1] : !csi && p[0] ? p[0] : 1;
        int key = FinalKey(csi, final, p[0], mod);
        if (key >= 0) return Seq(key);
        if (!csi && np == 0 && (key = KeypadChar(final)) >= 0) return key;
        // a complete sequence of no key we know: nothing of it is typed
    }
}

int VXInkey() {
    VXKeyWasSequence = 0;
    return DecodeKey();
}

void AskTerminalSize() { VXPrintString("\033[999;999H\033[6n"); }

// Typed-ahead input stays where it is: the wait ends at the first byte that cannot start the
// reply, and a key read in its place goes back to the front of the queue.
bool WaitTerminalSize(int ms) {
    int before = TermReports;
    unsigned start = mSecTimer;
    while (TermReports == before && !KeyCount && mSecTimer - start < (unsigned)ms) {
        if (!kbhitConsole()) {
            board_wait_event();
            continue;
        }
        if (ConsoleRxBuf[ConsoleRxBufTail] != 27) break;
        int c = VXInkey();
        if (c == -1) continue;
        KeyHead = (KeyHead + KEYQUEUE_SIZE - 1) % KEYQUEUE_SIZE;
        KeyQueue[KeyHead] = VXKeyWasSequence ? c | FROM_SEQ : c;
        KeyCount++;
    }
    return TermReports != before;
}

void DiscardInput() {
    while (KeyCount || kbhitConsole()) VXInkey();
}

int VXgetchar() {
    int c;
    for (;;) {
        CheckSDCard(); // a card taken out is noticed while the console waits
        c = VXInkey();
        if (c != -1) break;
        board_wait_console();
    }
    if (c == '\n') {
        if (PrevChar == '\r') {
            PrevChar = 0;
            return VXgetchar();
        }
        PrevChar = '\n';
        return '\r';
    }
    PrevChar = c;
    return c;
}

static void EchoString(const char *s) {
    while (*s) putConsole((unsigned char)*s++);
}

// A line longer than 255 characters is read to its end and then refused as a whole, so that its
// tail is not taken for the next command.
void VXgetline(int filenbr, char *p) {
    int count = 0;
    bool toolong = false;
    if (filenbr != 0) {
        FileGetLine(filenbr, p);
        return;
    }
    auto store = [&](int c) {
        if (count >= MAXSTRLEN) {
            toolong = true;
            return false;
        }
        p[count++] = (char)c;
        return true;
    };
    for (;;) {
        CheckAbort();
        int c = VXgetchar();
        const char *fkey = nullptr;
        switch (c) {
        case F2: fkey = "RUN"; break;
        case F3: fkey = "LIST"; break;
        case F4: fkey = "EDIT"; break;
        case F10: fkey = "AUTOSAVE"; break;
        case F11: fkey = "XMODEM RECEIVE"; break;
        case F12: fkey = "XMODEM SEND"; break;
        }
        if (fkey) {
            for (const char *k = fkey; *k; k++) store(*k);
            if (toolong) break;
            EchoString(fkey);
            VXPrintString("\r\n");
            p[count] = 0;
            return;
        }
        if (c == '\t') {
            int tab = Option.Tab ? Option.Tab : 2;
            do {
                if (store(' ')) putConsole(' ');
            } while (!toolong && count % tab);
            continue;
        }
        // Backspace; most terminals send DEL (127) for that key, so both erase
        if (c == '\b' || c == 127) {
            if (count > 0 && !toolong) {
                count--;
                EchoString("\b \b");
            }
            continue;
        }
        if (c == '\n' && count == 0) continue;
        if (c == '\r' || c == '\n') break;
        if (store(c) && c >= 0x20 && c <= 0x7E) putConsole(c);
    }
    VXPrintString("\r\n");
    p[count] = 0;
    if (toolong) {
        p[0] = 0;
        error("Line is too long");
    }
}

// TIM2 runs free and is shared by every timed wait: wait for a difference, never rewrite it.
void uSec(unsigned int us) { board_timer_wait(board_timer_read() + us * 100 - 22); }

void shortpause(unsigned int ticks) { board_timer_wait(board_timer_read() + ticks); }

void SoftReset() { board_system_reset(); }

