// Print.cpp - PRINT, INPUT, LINE INPUT, and READ and RESTORE over the program's DATA statements.
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"
#include "storage/Flash.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int TYPEMASK = T_NBR | T_INT | T_STR;

// ---- channels ----
// Channel 0 is the console; 1 to 10 are files and serial ports (files/), checked by CheckChannel.

int ChannelNumber(unsigned char *p) {
    int64_t n = getinteger(p);
    return CheckChannel(n < 0 || n > 10 ? -1 : (int)n);
}

void ChannelPut(int c, int fnbr) {
    if (fnbr) {
        VXfputc(c, fnbr);
        return;
    }
    // The terminal moves a TAB to its next stop (every 8 columns), so the column does too;
    // otherwise the prompt and error reports would think the cursor still at the line start.
    int pos = VXCharPos;
    VXputchar(c);
    if (c == '\t') VXCharPos = ((pos - 1) / 8 + 1) * 8 + 1;
}

void ChannelPuts(const char *s, int fnbr) {
    while (*s) ChannelPut((unsigned char)*s++, fnbr);
}

// Stores a field of text into a string variable of the given limit.
void StoreString(unsigned char *dest, const char *text, size_t len, int size) {
    if (len > (size_t)size) error("String too long");
    dest[0] = (unsigned char)len;
    memcpy(dest + 1, text, len);
}

// Restores the current line when READ is done with a DATA line, also when an error unwinds
// through it (ON ERROR SKIP carries on in the READ's line).
struct LineGuard {
    unsigned char *saved = CurrentLinePtr;
    LineGuard() = default;
    LineGuard(const LineGuard &) = delete;
    LineGuard &operator=(const LineGuard &) = delete;
    ~LineGuard() { CurrentLinePtr = saved; }
};

} // namespace

void cmd_print() {
    getargs(&cmdline, 199, ";,");
    int fnbr = 0;
    int i = 0;
    if (argc == 0) {
        ChannelPuts("\r\n", 0);
        return;
    }
    if (*argv[0] == '#') {
        fnbr = ChannelNumber(argv[0] + 1);
        if (argc == 1 || (argc == 2 && *argv[1] == ',')) {
            ChannelPuts("\r\n", fnbr);
            return;
        }
        i = (*argv[1] == ',') ? 2 : 1;
    }

    bool newline = true;
    for (; i < argc; i++) {
        unsigned char *p = argv[i];
        if (p[0] == ';' && p[1] == 0) {
            newline = false;
        } else if (p[0] == ',' && p[1] == 0) {
            ChannelPut('\t', fnbr);
            newline = false;
        } else {
            while (*p) {
                double f = 0;
                int64_t n = 0;
                unsigned char *s = nullptr;
                int t = T_NOTYPE;
                unsigned char *next = skipspace(evaluate(p, &f, &n, &s, &t, E_NOERROR));
                if (next == p) error("Syntax"); // nothing consumed: no progress possible
                p = next;
                if (t & T_STR) {
                    for (int k = 1; k <= *s; k++) ChannelPut(s[k], fnbr);
                } else {
                    char b[64];
                    bool negative;
                    if (t & T_INT) {
                        IntToStr(b, n, 10);
                        negative = n < 0;
                    } else {
                        FloatToStr(b, f, 0, 999, ' ');
                        negative = f < 0;
                    }
                    if (!negative) ChannelPut(' ', fnbr);
                    ChannelPuts(b, fnbr);
                }
                newline = true;
            }
        }
    }
    if (newline) ChannelPuts("\r\n", fnbr);
}

void cmd_input() {
    getargs(&cmdline, 199, ",;");
    int fnbr = 0;
    int i = 0;
    if (argc >= 3 && *argv[0] == '#') {
        fnbr = ChannelNumber(argv[0] + 1);
        i = 2;
    } else if (argc >= 3 && *argv[0] == '"') {
        for (unsigned char *q = argv[0] + 1; *q && *q != '"'; q++) VXputchar(*q);
        if (*argv[1] == ';') VXPrintString("? ");
        i = 2;
    } else {
        VXPrintString("? ");
    }
    if (i >= argc) error("Syntax");

    VXgetline(fnbr, (char *)inpbuf);
    char *lp = (char *)inpbuf;
    for (; i < argc; i += 2) {
        // the next field of the line
        while (*lp == ' ') lp++;
        const char *field = lp;
        size_t len;
        if (*lp == '"') {
            field = ++lp;
            while (*lp && *lp != '"') lp++;
            len = (size_t)(lp - field);
            while (*lp && *lp != ',') lp++; // text after the closing quote is ignored
        } else {
            while (*lp && *lp != ',') lp++;
            len = (size_t)(lp - field);
            while (len && field[len - 1] == ' ') len--;
        }
        if (*lp == ',') lp++;

        void *v = findvar(argv[i], 0);
        const s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        char text[STRINGSIZE];
        memcpy(text, field, len); // a field is part of a line of at most 255 characters
        text[len] = 0;
        if (e.type & T_STR) StoreString((unsigned char *)v, text, len, e.size);
        else if (e.type & T_INT) *(int64_t *)v = strtoll(text, nullptr, 10);
        else *(double *)v = atof(text);
    }
}

void cmd_lineinput() {
    getargs(&cmdline, 3, ",;");
    if (argc == 0 || argc == 2) error("Syntax");
    int fnbr = 0;
    unsigned char *target = argv[0];
    if (argc == 3) {
        if (*argv[0] == '#' && *argv[1] == ',') {
            fnbr = ChannelNumber(argv[0] + 1);
        } else {
            unsigned char *prompt = getstring(argv[0]);
            for (int k = 1; k <= *prompt; k++) VXputchar(prompt[k]);
        }
        target = argv[2];
    }

    void *v = findvar(target, 0);
    const s_vartbl &e = vars()[VarIndex];
    if (e.type & T_CONST) error("Cannot change a constant");
    if (!(e.type & T_STR)) error("Invalid variable");
    int size = e.size;
    VXgetline(fnbr, (char *)inpbuf);
    StoreString((unsigned char *)v, (const char *)inpbuf, strlen((const char *)inpbuf), size);
}

namespace {

// From p, the end of a statement or the start of a line, to the command byte of the next DATA
// statement; *line follows the line markers passed. The end of the program raises "No DATA".
unsigned char *FindData(unsigned char *p, unsigned char **line) {
    static const int cmdDATA = GetCommandValue("Data");
    for (;;) {
        if (p[0] == 0) {
            if (p[1] == 0) error("No DATA to read"); // an empty statement ends the program
            p++;
        }
        if (*p == 0xFF) error("No DATA to read"); // erased memory: nothing stored
        if (*p == T_NEWLINE) {
            *line = p;
            p = skipline(p);
        }
        p = skipspace(p);
        if (*p == T_LABEL) p = skipspace(p + p[1] + 2);
        if (*p == cmdDATA) return p;
        while (*p) p++;
    }
}

} // namespace

void cmd_read() {
    getargs(&cmdline, 199, ",");
    if (argc == 0) error("Syntax");

    LineGuard guard;
    unsigned char *readline = CurrentLinePtr;
    unsigned char *scan = NextDataLine ? NextDataLine : ProgFlash;
    unsigned char *line = nullptr;
    unsigned char dbuf[MAKEARGS_BUFSIZE(199)];
    unsigned char *dargv[200];
    int dargc = 0;
    int seen = 0;  // items in the DATA statements examined so far
    int first = 0; // the number of the first item of the statement in dbuf
    unsigned char *dataline = nullptr;

    for (int a = 0; a < argc; a += 2) {
        // Each target is resolved only now, after the values before it were stored, so that
        // READ n, a(n) indexes with the n just read.
        CurrentLinePtr = readline;
        void *v = findvar(argv[a], 0);
        const s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        int type = e.type & TYPEMASK;
        int size = e.size;

        while (NextData >= seen) {
            unsigned char *d = FindData(scan, &line);
            dataline = line;
            CurrentLinePtr = dataline;
            unsigned char *text = skipspace(d + 1);
            if (*text == 0 || *text == '\'') error("No DATA to read");
            makeargs_sized(&text, 199, dbuf, sizeof(dbuf), dargv, &dargc, ",");
            if ((dargc & 1) == 0) error("Syntax");
            first = seen;
            seen += (dargc + 1) / 2;
            scan = d;
            while (*scan) scan++;
            CurrentLinePtr = readline;
        }

        unsigned char *item = dargv[(NextData - first) * 2];
        CurrentLinePtr = dataline;
        if (type == T_STR) {
            char text[STRINGSIZE];
            size_t len = 0;
            unsigned char *q = item;
            if (*q == '"') {
                for (q++; *q && *q != '"'; q++) {
                    if (len == MAXSTRLEN) error("String too long");
                    text[len++] = (char)*q;
                }
            } else {
                for (; *q && *q != '\''; q++) {
                    if (*q < 32 || *q > 126) error("Invalid character");
                    if (len == MAXSTRLEN) error("String too long");
                    text[len++] = (char)*q;
                }
            }
            StoreString((unsigned char *)v, text, len, size);
        } else if (type == T_INT) {
            *(int64_t *)v = getinteger(item);
        } else {
            *(double *)v = getnumber(item);
        }
        NextData++;
    }
}

void cmd_restore() {
    unsigned char *p = cmdline;
    if (*p == 0 || *p == '\'') {
        unsigned char *library = ProgFlash + Option.ProgFlashSize;
        bool inlibrary = Option.ProgFlashSize < (int32_t)PROGMEM_SIZE && CurrentLinePtr &&
                         CurrentLinePtr >= library && CurrentLinePtr < ProgFlash + PROGMEM_SIZE;
        NextDataLine = inlibrary ? library : ProgFlash;
    } else if (!isnamestart(*p)) {
        int64_t n = getinteger(p);
        // out of range is no line either; kept from wrapping into one when narrowed
        if (n < 0) n = 0;
        if (n > NOLINENBR) n = NOLINENBR;
        NextDataLine = findline((int)n, 1);
    } else {
        NextDataLine = findlabel(p);
    }
    NextData = 0;
}
