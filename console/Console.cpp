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
volatile int InkeyTimer;
int ErrorInPrompt;
volatile unsigned int mSecTimer;

static int KeyQueue[4] = {-1, -1, -1, -1}; // codes still to be delivered, oldest first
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

void CheckAbort() {
    if (VXAbort) throw UnwindToMark();
}

int getConsole() {
    CheckAbort();
    if (ConsoleRxBufHead == ConsoleRxBufTail) return -1;
    int c = ConsoleRxBuf[ConsoleRxBufTail];
    ConsoleRxBufTail = (ConsoleRxBufTail + 1) % CONSOLE_RX_BUF_SIZE;
    if (RxCount() < RX_HOLD_LEVEL) board_console_rx_hold(false);
    return c;
}

static void QueueKey(int c) {
    if (c < 0) return;
    for (int &k : KeyQueue)
        if (k == -1) {
            k = c;
            return;
        }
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

static int DecodeKey();

int VXInkey() {
    VXKeyWasSequence = 0;
    return DecodeKey();
}

// A key decoded from an escape sequence.
static inline int Seq(int code) {
    VXKeyWasSequence = 1;
    return code;
}

static int DecodeKey() {
    if (KeyQueue[0] != -1) {
        int c = KeyQueue[0];
        KeyQueue[0] = KeyQueue[1];
        KeyQueue[1] = KeyQueue[2];
        KeyQueue[2] = KeyQueue[3];
        KeyQueue[3] = -1;
        return c;
    }
    int c = getConsole();
    if (c != 27) return c;
    InkeyTimer = 0;
    int c2 = WaitByte(29);
    if (c2 == -1) return 27;
    if (c2 != '[') {
        QueueKey(c2);
        return 27;
    }
    int c3 = WaitByte(49);
    switch (c3) {
    case 'A': return Seq(UP);
    case 'B': return Seq(DOWN);
    case 'C': return Seq(RIGHT);
    case 'D': return Seq(LEFT);
    }
    int c4 = WaitByte(69);
    if (c4 == '~') {
        static const int sixkeys[] = {HOME, INSERT, DEL, END, PUP, PDOWN};
        if (c3 >= '1' && c3 <= '6') return Seq(sixkeys[c3 - '1']);
        QueueKey('[');
        if (c3 != -1) {
            QueueKey(c3);
            QueueKey('~');
        }
        return 27;
    }
    int c5 = WaitByte(89);
    if (c5 == '~' && c3 != -1 && c4 != -1) {
        int pair = (c3 - '0') * 10 + (c4 - '0');
        if (c3 >= '0' && c3 <= '9' && c4 >= '0' && c4 <= '9') {
            if (pair >= 11 && pair <= 15) return Seq(F1 + pair - 11);
            if (pair >= 17 && pair <= 19) return Seq(F6 + pair - 17);
            if (pair == 20 || pair == 21) return Seq(F9 + pair - 20);
            if (pair == 23 || pair == 24) return Seq(F11 + pair - 23);
            if (pair == 25) return Seq(F13);
        }
    }
    // not a key we know: hand it on byte by byte, ESC first
    QueueKey('[');
    if (c3 != -1) {
        QueueKey(c3);
        if (c4 != -1) {
            QueueKey(c4);
            QueueKey(c5);
        }
    }
    return 27;
}

int VXgetchar() {
    int c;
    for (;;) {
        CheckSDCard(); // a card taken out is noticed while the console waits
        c = VXInkey();
        if (c != -1) break;
        audio_poll(); // a sound keeps streaming while the console waits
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

void uSec(unsigned int us) {
    board_timer_write(0);
    board_timer_wait(us * 100 - 22);
}

void shortpause(unsigned int ticks) {
    board_timer_write(0);
    board_timer_wait(ticks);
}

void SoftReset() { board_system_reset(); }

void audio_checks();
extern "C" void SysTick_Handler() {
    mSecTimer = mSecTimer + 1;
    InkeyTimer = InkeyTimer + 1;
    audio_checks(); // until the timing subsystem's tick handler takes this over
}
