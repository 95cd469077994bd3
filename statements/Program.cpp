// Program.cpp - the commands that act on the whole program: RUN, NEW, CLEAR, CONTINUE, LIST,
// TRACE, ERROR and RANDOMIZE; and llist, which turns a stored line back into text.
#include "statements/Program.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstdlib>
#include <cstring>

uint8_t WatchdogSet;

// Loads a program file for RUN "file" (0: nothing loaded). It comes with the SD card; until that
// is linked in the reference stays empty and RUN with a file name is refused.
int FileLoadProgram(unsigned char *fname) __attribute__((weak));

namespace {


bool ProgramStored() { return *ProgFlash == T_NEWLINE; }

// RUN and CLEAR throw away every variable and the call levels. Inside a function body the
// evaluator and the call that runs the body still hold on to them, so there they are refused.
void NotInFunction() {
    if (StatementDepth > 1) error("Invalid in a function");
}

void ClearTrace() {
    memset(TraceBuff, 0, sizeof TraceBuff);
    TraceBuffIndex = 0;
}

} // namespace

void strCopyWithCase(char *d, const char *s) {
    for (; *s; s++) {
        char c = *s;
        if (Option.ListCase == 1 && c >= 'A' && c <= 'Z') c = (char)(c + 32);
        else if (Option.ListCase == 2 && c >= 'a' && c <= 'z') c = (char)(c - 32);
        *d++ = c;
    }
    *d = 0;
}

unsigned char *ListLine(unsigned char *b, unsigned char *p) {
    static const uint8_t cmdLET = (uint8_t)GetCommandValue("Let");
    int o = 0;
    // a line of many "?" grows when PRINT is spelt out: the text is cut, never the buffer overrun
    auto put = [&](char c) {
        if (o < MAXSTRLEN) b[o++] = (unsigned char)c;
    };
    auto puts = [&](const char *s) {
        while (*s) put(*s++);
    };
    bool cmdpos = true; // at the start of a statement, or after THEN or ELSE
    for (;;) {
        unsigned char c = *p;
        if (c == T_NEWLINE) {
            int n = (p[1] << 8) | p[2];
            p += 3;
            if (n != NOLINENBR) {
                char nb[8];
                IntToStr(nb, n, 10);
                puts(nb);
                if (*p != ' ') put(' ');
            }
            cmdpos = true;
        } else if (c == T_LABEL) {
            int len = p[1];
            for (int i = 0; i < len; i++) put((char)p[2 + i]);
            put(':');
            p += 2 + len;
            if (*p != ' ' && *p != 0) put(' ');
            cmdpos = true;
        } else if (c >= C_BASETOKEN) {
            int row = c - C_BASETOKEN;
            char kw[32];
            p++;
            if (cmdpos) {
                if (c == cmdLET) {
                    // LET, implied or written, is not shown: a = 1 and LET a = 1 list alike
                    while (*p == ' ') p++;
                } else if (row < CommandTableSize - 1) {
                    strCopyWithCase(kw, commandtbl[row].name);
                    puts(kw);
                }
                cmdpos = false;
            } else {
                if (row < TokenTableSize - 1) {
                    strCopyWithCase(kw, tokentbl[row].name);
                    puts(kw);
                }
                cmdpos = c == tokenTHEN || c == tokenELSE;
            }
        } else if (c == 0) {
            if (p[1] == 0 || p[1] == T_NEWLINE) break;
            put(':');
            cmdpos = true;
            p++;
        } else {
            put((char)c);
            if (c != ' ') cmdpos = false;
            p++;
        }
    }
    b[o] = 0;
    return p + 1;
}

void llist(unsigned char *b, unsigned char *p) { ListLine(b, p); }

void ListNewLine(int *ListCnt, int all) {
    VXPrintString("\r\n");
    (*ListCnt)++;
    if (!all && Option.Height > 0 && *ListCnt >= Option.Height) {
        VXPrintString("PRESS ANY KEY ...");
        VXgetchar();
        VXPrintString("\r                 \r");
        *ListCnt = 1;
    }
}

void ListProgram(unsigned char *p, int all) {
    int ListCnt = 1;
    while (InProgramMemory(p) && *p == T_NEWLINE) {
        unsigned char b[STRINGSIZE];
        p = ListLine(b, p);
        for (unsigned char *q = b; *q; q++) {
            if (VXCharPos >= Option.Width) ListNewLine(&ListCnt, all);
            VXputchar(*q);
        }
        ListNewLine(&ListCnt, all);
        CheckAbort(); // a long listing stops at Ctrl-C
    }
}

void cmd_list() {
    if (unsigned char *p = checkstring(cmdline, "ALL")) {
        ListProgram(ProgFlash, 1);
        checkend(p);
    } else {
        ListProgram(ProgFlash, 0);
        checkend(cmdline);
    }
}

void cmd_run() {
    NotInFunction();
    unsigned char *p = skipspace(cmdline);
    if (*p && *p != '\'') {
        if (!FileLoadProgram) error("Not implemented");
        if (!FileLoadProgram(p)) return;
    }
    ClearRuntime();
    WatchdogSet = 0;
    PrepareProgram(1);
    if (Option.ProgFlashSize != (int32_t)PROGMEM_SIZE) ExecuteProgram(ProgFlash + Option.ProgFlashSize);
    // the engine that runs this statement carries on at the program's first line
    if (ProgramStored()) nextstmt = ProgFlash;
}

void cmd_new() {
    checkend(cmdline);
    FlashWriteInit(PROGRAM_FLASH);
    ClearProgram();
    ClearTrace();
    WatchdogSet = 0;
    Option.Autorun = 0;
    SaveOptions();
    throw UnwindToMark();
}

void cmd_clear() {
    checkend(cmdline);
    NotInFunction();
    ClearVars(0);
}

void cmd_continue() {
    unsigned char *p = skipspace(cmdline);
    if (*p == tokenFOR) {
        if (forindex == 0) error("No FOR loop is in effect");
        nextstmt = forstack[forindex - 1].nextptr;
        return;
    }
    if (checkstring(p, "DO")) {
        if (doindex == 0) error("No DO loop is in effect");
        nextstmt = dostack[doindex - 1].loopptr;
        return;
    }
    checkend(cmdline);
    if (ProgramRunning()) error("Invalid in a program");
    // Only a stop inside the stored program can be resumed: a stop in a line typed at the
    // prompt left its position in the line buffer, and after NEW the program is gone.
    if (!ContinuePoint || !InProgramMemory(ContinuePoint) || !ProgramStored()) error("Cannot continue");
    nextstmt = ContinuePoint;
    ContinuePoint = nullptr; // resumed once; a new stop sets it again
    ProgramResumed = 1;      // the frames below this line's are the resumed program's
    // the prompt set the level to 0; a stop inside a GOSUB or SUB resumes at its own level
    LocalIndex = gosubindex;
}

void cmd_trace() {
    if (checkstring(cmdline, "ON")) {
        TraceOn = 1;
        ForgetStatementWays(); // the engine's kept ways pass lines without showing them
    } else if (checkstring(cmdline, "OFF")) {
        TraceOn = 0;
    } else if (unsigned char *p = checkstring(cmdline, "LIST")) {
        p = skipspace(p);
        int n = (*p && *p != '\'') ? getint(p, 0, 127) : 127;
        for (int i = (TraceBuffIndex - n + 128) % 128; i != TraceBuffIndex; i = (i + 1) % 128) {
            unsigned char *line = TraceBuff[i];
            // only lines that ran since the program was stored
            if (!line || !InProgramMemory(line)) continue;
            char b[16];
            IntToStr(b, CountLines(line), 10);
            VXputchar('[');
            VXPrintString(b);
            VXputchar(']');
        }
    } else {
        error("Unknown command");
    }
}

void cmd_error() {
    unsigned char *p = skipspace(cmdline);
    if (*p == 0 || *p == '\'') error("");
    char *s = getCstring(p);
    CurrentLinePtr = nullptr;
    error(s); // no arguments: a "%", "$" or "@" in the user's text stays as written
}

void cmd_randomize() {
    // the standard library's generator, used only by the GUI test patterns; RND uses the
    // hardware generator and is not affected
    srand((unsigned)getint(cmdline, 0, 2147483647));
}
