// Engine.cpp - runs tokenised text statement by statement; error reports; line navigation.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"
#include "graphics/Touch.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <cstddef>
#include <cstring>

unsigned char *nextstmt;
unsigned char *cmdline;
int cmdtoken;
unsigned char *CurrentLinePtr;
unsigned char *ContinuePoint;
int targ;
int TraceOn;
unsigned char *TraceBuff[128];
int TraceBuffIndex;
unsigned char *StartEditPoint;
int StartEditChar;

int OptionErrorAbort;
int VXerrno;
const char *VXErrMsg = "";
int StatementDepth;

// A message built in temporary memory (ERROR's text) is kept here so that VX.ErrMsg$ can still
// read it after the statement's temporaries are gone.
static char ErrMsgCopy[STRINGSIZE];

void cmd_null() {}

unsigned char *skipspace(unsigned char *p) {
    while (*p == ' ') p++;
    return p;
}

unsigned char *skipline(unsigned char *p) { return p + 3; }

static inline unsigned char *skiplabel(unsigned char *p) {
    if (*p == T_LABEL) p = skipspace(p + p[1] + 2);
    return p;
}

// The end of program memory proper: a library image, when there is one, starts here.
static inline unsigned char *ProgramEnd() { return ProgFlash + Option.ProgFlashSize; }
static inline bool InProgram(const unsigned char *p) { return p >= ProgFlash && p < ProgramEnd(); }
static inline bool InLibrary(const unsigned char *p) {
    return Option.ProgFlashSize < (int32_t)PROGMEM_SIZE && p >= ProgramEnd() && p < ProgFlash + PROGMEM_SIZE;
}

// GOTO, GOSUB and IF ... THEN look a line up by number from the start of the program on every
// jump. The answers are kept while program memory cannot have changed: they are forgotten by
// ClearRuntime, which everything that rewrites program memory calls, and whenever a line typed
// at the prompt begins. A kept answer is used only while it is still a line of that number.
namespace {
struct LineEntry {
    unsigned char *start; // where the search began (program memory or the library)
    unsigned char *line;
    int nbr;
};
constexpr int LINECACHE = 128;
LineEntry LineCache[LINECACHE];

// Labels found, by the position of the name that was looked up (in program memory only, which
// holds still meanwhile); a search that failed is not kept, so its error comes again.
struct LabelEntry {
    const unsigned char *pos, *start;
    unsigned char *line;
};
constexpr int LABELCACHE = 64;
LabelEntry LabelCache[LABELCACHE];

inline unsigned char *skipspaces(unsigned char *p) {
    while (*p == ' ') p++;
    return p;
}

// The way from where the engine stands in program memory (the end of the statement before) to
// the next statement: the line markers passed on the way (none, one, or two with empty statements
// between them, as after a line that holds only a label), the statement, where its text after the
// keyword begins and where it ends. Other ways are not kept.
struct StatementEntry {
    const unsigned char *from;
    unsigned char *first, *line; // first: the earlier of two line markers
    unsigned char *stmt, *cmdline, *next;
    void (*handler)();           // the command's, or null (a comment, a SUB's name)
    void *site;                  // what the handler keeps here (see StatementSite), or null
};
constexpr int STATEMENTCACHE = STATEMENT_WAYS;
static_assert(sizeof(StatementEntry) <= STATEMENT_WAY_BYTES);
BOARD_DECODE_RAM StatementEntry StatementCache[STATEMENTCACHE];
} // namespace

void **StatementSite;

// Whether the tables above hold anything since they were last cleared: a clear of empty tables
// (at each line typed at the prompt) is skipped.
static bool WaysKept;

void KeepStatementHandler(void **site, void (*handler)()) {
    StatementEntry *e = (StatementEntry *)((char *)site - offsetof(StatementEntry, site));
    e->handler = handler;
}

void ForgetBracketPositions(); // core/Expressions.cpp
void ForgetIfPositions();      // statements/Control.cpp
void ForgetCallSplits();       // core/SubFun.cpp
void ForgetLetSites();         // statements/Assign.cpp
void ForgetForPositions();     // statements/Loops.cpp

void ForgetStatementWays() { memset(StatementCache, 0, sizeof StatementCache); }

void ForgetProgramPositions() {
    if (WaysKept) {
        memset(LineCache, 0, sizeof LineCache);
        memset(LabelCache, 0, sizeof LabelCache);
        memset(StatementCache, 0, sizeof StatementCache);
        WaysKept = false;
    }
    ForgetBracketPositions();
    ForgetDecoded();
    ForgetIfPositions();
    ForgetCallSplits();
    ForgetLetSites();
    ForgetForPositions();
    TableChanged(); // the variable sites' positions too
}

// A line marker reached: the trace records it, errors name its line. A kept way is made only
// while TRACE is off (TRACE ON forgets them), so a line it passes is not shown.
static inline void EnterLineUntraced(unsigned char *p) {
    TraceBuff[TraceBuffIndex] = p;
    TraceBuffIndex = (TraceBuffIndex + 1) & 127;
    CurrentLinePtr = p;
}
static inline void EnterLine(unsigned char *p) {
    EnterLineUntraced(p);
    if (TraceOn && InProgram(p)) {
        char b[24];
        IntToStr(b, CountLines(p), 10);
        VXputchar('[');
        VXPrintString(b);
        VXputchar(']');
        uSec(1000);
    }
}

volatile int PollWanted = 1;

// Whether any of what the dispatch point looks at after a statement has something to do.
static bool PollStillWanted() {
    return AudioPollWanted() || VXAbort || TouchDown || TouchUp || CurrentRef || CheckGuiFlag || InterruptUsed;
}

// The dispatch point's looks after a statement: the sound, Ctrl-C, touch, the card, the GUI and
// the interrupts. When nothing has raised PollWanted none of them has anything to do, and only
// the card's count moves, as it would in the calls.
static inline void AfterStatement() {
    if (PollWanted) {
        PollWanted = 0; // before the flags are read: one set from now on raises it again
        if (PollStillWanted()) PollWanted = 1;
        CheckAbort();
        check_interrupt();
    } else {
        CheckSDCard();
    }
}

void ExecuteProgram(unsigned char *p) {
    if (StatementDepth == 0) ForgetProgramPositions();
    p = skipspaces(p);
    for (;;) {
        unsigned char *from = p, *stmt;
        void (*handler)() = nullptr; // the command's, or null (a comment, a SUB's name)
        void **site = nullptr;       // and the handler's slot in it
        StatementEntry &se = StatementCache[PositionSlot<STATEMENTCACHE>(p)];
        if (kCaches && se.from == from) {
            if (se.line) {
                if (se.first) EnterLineUntraced(se.first);
                EnterLineUntraced(se.line);
            }
            stmt = se.stmt;
            cmdline = se.cmdline;
            nextstmt = se.next;
            handler = se.handler;
            site = &se.site;
        } else {
            unsigned char *line = nullptr, *first = nullptr;
            bool plain = true; // two line markers at most
            for (;;) {
                if (*p == 0) {
                    // a statement's end; with a second zero it is the program's end (a FUNCTION
                    // that is the last line starts its body here), and what lies behind is not
                    // program text
                    if (p[1] == 0) return;
                    p++;
                }
                if (*p == T_NEWLINE) {
                    if (first) plain = false;
                    first = line;
                    line = p;
                    EnterLine(p);
                    p = skipline(p);
                }
                p = skipspaces(p);
                p = skiplabel(p);
                if (*p == 0) {
                    if (p[1] == 0) return;
                    continue;
                }
                break;
            }
            stmt = p;
            cmdline = skipspaces(p + 1);
            nextstmt = p + 1 + strlen((char *)p + 1);
            handler = iscmdtoken(*stmt) ? cmdrow(*stmt).fptr : nullptr;
            if (kCaches && plain && !TraceOn && InProgram(from) && InProgram(stmt)) {
                se = {from, first, line, stmt, cmdline, nextstmt, handler, nullptr};
                WaysKept = true;
                site = &se.site;
            }
        }
        if (handler || *stmt != '\'') { // (a comment has no handler)
            int savedlocal = LocalIndex;
            unsigned char *savedline = CurrentLinePtr; // ERROR clears it; the line goes on
            StatementDepth++;
            try {
                uint8_t c = *stmt;
                if (handler) {
                    cmdtoken = c;
                    targ = T_CMD;
                    StatementSite = site;
                    handler();
                } else if (isnamestart(c)) {
                    int i = FindSubFun(stmt, 0);
                    if (i < 0) error("Unknown command");
                    DefinedSubFun(0, stmt, i, nullptr, nullptr, nullptr, nullptr);
                } else {
                    error("Invalid character: @", c);
                }
            } catch (UnwindToStatement &) {
                LocalIndex = savedlocal;
                CurrentLinePtr = savedline;
            } catch (...) {
                StatementDepth--;
                throw;
            }
            StatementDepth--;
            // the usual case, nothing to count down, release or look at but the card's count,
            // in one test
            if ((OptionErrorAbort > 0) | (StrTmpTop != 0) | (PollWanted != 0)) [[unlikely]] {
                if (OptionErrorAbort > 0) OptionErrorAbort--;
                ClearTempMemory();
                AfterStatement();
            } else {
                CheckSDCard();
            }
            board_poll();
        }
        p = nextstmt; // at the program's end the way from here is looked for, and that sees it
    }
}

void execute_one_command(unsigned char *p) {
    CheckAbort();
    targ = T_CMD;
    p = skipspace(p);
    uint8_t c = *p;
    if (iscmdtoken(c)) {
        static const int cmdWHILE = GetCommandValue("While"), cmdDO = GetCommandValue("Do"),
                         cmdFOR = GetCommandValue("For");
        if (c == cmdWHILE || c == cmdDO || c == cmdFOR) error("Invalid inside THEN ... ELSE");
        cmdtoken = c;
        cmdline = skipspace(p + 1);
        StatementSite = nullptr;
        cmdrow(c).fptr();
    } else if (isnamestart(c)) {
        int i = FindSubFun(p, 0);
        if (i < 0) error("Unknown command");
        DefinedSubFun(0, p, i, nullptr, nullptr, nullptr, nullptr);
    } else {
        error("Invalid character");
    }
    ClearTempMemory();
}

unsigned char *GetNextCommand(unsigned char *p, unsigned char **CLine, const char *EOFMsg) {
    for (;;) {
        if (*p != T_NEWLINE) {
            while (*p) p++;
            p++;
            if (*p == 0) {
                if (EOFMsg) error(EOFMsg);
                return p;
            }
        }
        if (*p == T_NEWLINE) {
            if (CLine) *CLine = p;
            p = skipline(p);
        }
        p = skipspace(p);
        p = skiplabel(p);
        if (*p >= C_BASETOKEN) return p;
    }
}

void checkend(unsigned char *p) {
    p = skipspace(p);
    if (*p == '\'') return;
    if (*p) error("Unexpected text: $", ShowText(p));
}

bool ProgramRunning() {
    return CurrentLinePtr || (StatementDepth > 0 && (InProgram(cmdline) || InLibrary(cmdline)));
}

const char *ShowText(const unsigned char *p) {
    static char text[STRINGSIZE];
    size_t o = 0;
    auto put = [&](const char *s) {
        for (; *s && o + 1 < sizeof text; s++) {
            char c = *s;
            if (Option.ListCase == 1 && c >= 'A' && c <= 'Z') c = (char)(c + 32);
            else if (Option.ListCase == 2 && c >= 'a' && c <= 'z') c = (char)(c - 32);
            text[o++] = c;
        }
    };
    bool quoted = false, cmdpos = false;
    for (; *p && o + 1 < sizeof text; p++) {
        unsigned char c = *p;
        if (c == '"') quoted = !quoted;
        if (quoted || c < C_BASETOKEN) {
            text[o++] = (char)c;
            if (c != ' ') cmdpos = false;
            continue;
        }
        int row = c - C_BASETOKEN;
        if (cmdpos ? row < CommandTableSize - 1 : row < TokenTableSize - 1)
            put(cmdpos ? commandtbl[row].name : tokentbl[row].name);
        cmdpos = c == tokenTHEN || c == tokenELSE;
    }
    text[o] = 0;
    return text;
}

// Program memory or, when the current line lies in the library image, the library.
unsigned char *SearchStart() {
    return (CurrentLinePtr && InLibrary(CurrentLinePtr)) ? ProgramEnd() : ProgFlash;
}

unsigned char *findline(int nbr, int mustfind) {
    unsigned char *p = SearchStart();
    LineEntry &c = LineCache[nbr & (LINECACHE - 1)];
    if (kCaches && c.line && c.nbr == nbr && c.start == p && *c.line == T_NEWLINE && ((c.line[1] << 8) | c.line[2]) == nbr)
        return c.line;
    unsigned char *start = p;
    for (;;) {
        // erased flash (after NEW) holds no line, and nothing is read beyond program memory
        if ((p[0] == 0 && p[1] == 0) || *p == 0xFF || p + 1 >= ProgFlash + PROGMEM_SIZE) {
            if (mustfind && nbr != 65001) error("Line number");
            return p;
        }
        if (*p == T_NEWLINE) {
            int n = (p[1] << 8) | p[2];
            if (n != NOLINENBR && n >= nbr) {
                if (mustfind && n != nbr) error("Line number");
                if (kCaches && n == nbr) { // only exact answers: they serve either kind of call
                    c = {start, p, nbr};
                    WaysKept = true;
                }
                return p;
            }
            p = skipline(p);
            continue;
        }
        if (*p == T_LABEL) {
            p += p[1] + 2;
            continue;
        }
        p++;
    }
}

unsigned char *findlabel(unsigned char *labelptr) {
    if (!labelptr) return nullptr;
    bool keep = kCaches && InProgramMemory(labelptr);
    LabelEntry &c = LabelCache[PositionSlot<LABELCACHE>(labelptr)];
    if (keep && c.pos == labelptr && c.start == SearchStart()) return c.line;
    unsigned char *labelstart = labelptr;
    unsigned char label[MAXVARLEN + 1];
    int n = 0;
    label[n++] = *labelptr++;
    while (isnamechar(*labelptr)) {
        if (n >= MAXVARLEN) error("Label too long");
        label[n++] = *labelptr++;
    }
    unsigned char *p = SearchStart(), *line = nullptr;
    for (;;) {
        if ((p[0] == 0 && p[1] == 0) || *p == 0xFF || p + 1 >= ProgFlash + PROGMEM_SIZE)
            error("Cannot find label");
        if (*p == T_NEWLINE) {
            line = p;
            p = skipline(p);
            continue;
        }
        if (*p == T_LABEL) {
            if (p[1] == n) {
                int i = 0;
                while (i < n && toupperc(p[2 + i]) == toupperc(label[i])) i++;
                if (i == n) {
                    if (keep) {
                        c = {labelstart, SearchStart(), line};
                        WaysKept = true;
                    }
                    return line;
                }
            }
            p += p[1] + 2;
            continue;
        }
        p++;
    }
}

int CountLines(unsigned char *target) {
    unsigned char *p = ProgFlash;
    int count = 0;
    for (;;) {
        if (*p == 0xFF || (p[0] == 0 && p[1] == 0) || p > target) return count;
        if (*p == T_NEWLINE) {
            count++;
            if (p >= target) return count;
            p = skipline(p);
            continue;
        }
        if (*p == T_LABEL) {
            p += p[1] + 2;
            continue;
        }
        p++;
    }
}

// The line marker of the line that contains p, walking the program statement by statement.
static unsigned char *LineContaining(unsigned char *target) {
    unsigned char *p = ProgFlash, *line = nullptr;
    while (p <= target) {
        if (*p == T_NEWLINE) {
            line = p;
            p = skipline(p);
        } else if (*p == T_LABEL) {
            p += p[1] + 2;
        } else if (*p == 0) {
            if (p[1] == 0) break;
            p++;
        } else {
            p++;
        }
    }
    return line;
}

void FormatMessage(char *out, size_t outsize, const char *msg, std::initializer_list<ErrArg> args) {
    size_t o = 0;
    auto put = [&](char c) {
        if (o + 1 < outsize) out[o++] = c;
    };
    const ErrArg *a = args.begin();
    for (const char *m = msg; *m; m++) {
        bool have = a != args.end();
        if (*m == '%' && have) {
            char b[24];
            IntToStr(b, a->i, 10);
            for (char *q = b; *q; q++) put(*q);
            a++;
        } else if (*m == '$' && have) {
            for (const char *q = a->s ? a->s : ""; *q; q++) put(*q);
            a++;
        } else if (*m == '@' && have) {
            put((char)a->i);
            a++;
        } else {
            put(*m);
        }
    }
    out[o] = 0;
}

void error_list(const char *msg, std::initializer_list<ErrArg> args) {
    if (VXerrno == 0) VXerrno = 16;
    // a message that lives in the heap (ERROR's text) would be gone after the statement
    if ((const unsigned char *)msg >= RAMBase && (const unsigned char *)msg < RAMBase + BOARD_AXI_SRAM_SIZE) {
        strncpy(ErrMsgCopy, msg, sizeof(ErrMsgCopy) - 1);
        ErrMsgCopy[sizeof(ErrMsgCopy) - 1] = 0;
        msg = ErrMsgCopy;
    }
    VXErrMsg = msg;
    if (OptionErrorAbort != 0 && StatementDepth > 0) throw UnwindToStatement();

    if (VXCharPos > 1) VXPrintString("\r\n");
    if (CurrentLinePtr) {
        if (*CurrentLinePtr != T_NEWLINE && InProgram(CurrentLinePtr)) {
            unsigned char *l = LineContaining(CurrentLinePtr);
            if (l) CurrentLinePtr = l;
        }
        if (*CurrentLinePtr == T_NEWLINE && (InProgram(CurrentLinePtr) || InLibrary(CurrentLinePtr))) {
            char text[STRINGSIZE * 2];
            llist((unsigned char *)text, CurrentLinePtr);
            char *t = text;
            while (*t == ' ') t++;
            VXputchar('[');
            if (InLibrary(CurrentLinePtr)) {
                VXPrintString("LIBRARY");
            } else {
                char b[24];
                IntToStr(b, CountLines(CurrentLinePtr), 10);
                VXPrintString(b);
                StartEditPoint = CurrentLinePtr;
                StartEditChar = 0;
            }
            VXPrintString("] ");
            VXPrintString(t);
            VXPrintString("\r\n");
        }
    }
    VXPrintString("Error");
    if (*msg) {
        char text[STRINGSIZE * 2];
        FormatMessage(text, sizeof(text), msg, args);
        VXPrintString(": ");
        VXPrintString(text);
        VXPrintString("\r\n");
    }
    throw UnwindToMark();
}
