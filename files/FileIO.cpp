// FileIO.cpp - the SD card's folders (FILES, DIR$, CWD$, CHDIR, MKDIR, KILL, RMDIR, NAME) and
// program files (SAVE, LOAD, and the loader RUN "file" uses).
#include "files/FileIO.h"

#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "statements/Program.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <cstring>

namespace {

constexpr int PATHBUF = FF_MAX_PATH + 8; // a path and an added extension

// A path argument as FAT takes it: the expression's text, the drive letter made a digit.
void PathArg(unsigned char *p, char *out) {
    char *s = getCstring(p);
    size_t n = strlen(s);
    memcpy(out, s, n + 1); // at most 255 characters
    ConvertDrive(out);
}

// Appends ext when the name's last segment has no "." (a folder may well have one).
void DefaultExtension(char *name, const char *ext) {
    const char *last = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\' || (p == name + 1 && *p == ':')) last = p + 1;
    if (!strchr(last, '.')) strcat(name, ext);
}

// Closes a channel the statement opened for itself when an error leaves the statement early.
struct ChannelGuard {
    int fnbr;
    explicit ChannelGuard(int n) : fnbr(n) {}
    ChannelGuard(const ChannelGuard &) = delete;
    ChannelGuard &operator=(const ChannelGuard &) = delete;
    ~ChannelGuard() {
        if (fnbr) ForceFileClose(fnbr);
    }
    void Close() { // the ordinary end, with the close's result reported
        int n = fnbr;
        fnbr = 0;
        FileClose(n);
    }
};

struct DirGuard {
    ::DIR *d;
    explicit DirGuard(::DIR *dir) : d(dir) {}
    DirGuard(const DirGuard &) = delete;
    DirGuard &operator=(const DirGuard &) = delete;
    ~DirGuard() { f_closedir(d); }
};

struct MemoryGuard {
    void *p;
    explicit MemoryGuard(void *m) : p(m) {}
    MemoryGuard(const MemoryGuard &) = delete;
    MemoryGuard &operator=(const MemoryGuard &) = delete;
    ~MemoryGuard() { FreeMemory(p); }
};

// The current folder as CWD$ shows it: "A:/..." for FAT's "0:/...".
void CurrentDir(char *out, UINT size) {
    out[0] = 0;
    FSerror = f_getcwd(out, size);
    ErrorCheck(0);
    if (FSerror) {
        out[0] = 0;
        return;
    }
    if (out[0] >= '0' && out[0] <= '9' && out[1] == ':') out[0] = (char)(out[0] + 17);
}

// ---- FILES ----

constexpr int FILES_MAX = 200;
constexpr int FILES_NAME = 127;
struct FilesEntry {
    char text[128]; // "D" or "F", then the name
    uint32_t size;
};
static_assert(sizeof(FilesEntry) == 132);

void PrintFilesLine(const char *s, int *lines) {
    VXPrintString(s);
    VXPrintString("\r\n");
    if (++*lines >= Option.Height && Option.Height > 0) {
        VXPrintString("PRESS ANY KEY ...");
        VXgetchar();
        VXPrintString("\r                 \r");
        *lines = 1;
    }
}

// Patterns of DIR$'s running search
constexpr int DIRPATTERN = 31;
char DirPattern[DIRPATTERN + 1];
::DIR DirSearch;
FILINFO DirEntry;
int dirflags;

// ---- program files ----

constexpr int LOADBUF = 0x1FB00;
constexpr int MAXLINECHARS = 254;

// Goes through the text as the program store will, with the same line splitting and the
// tokeniser, and refuses what the store could not finish: a line that is too long, a program
// too large, a name the tokeniser rejects. Run before program memory is erased, so a refused
// file leaves the old program in place.
void CheckProgramText(const unsigned char *text) {
    struct KeepLine { // the statement running LOAD or RUN is in tknbuf
        unsigned char tkn[TKNBUF_SIZE];
        KeepLine() { memcpy(tkn, tknbuf, sizeof tkn); }
        ~KeepLine() { memcpy(tknbuf, tkn, sizeof tkn); }
    } keep;
    uint32_t total = 0;
    const unsigned char *p = text;
    for (;;) {
        int n = 0;
        for (;;) {
            unsigned char c = *p;
            if (c == 0) break;
            p++;
            if (c == '\r') break;
            if (c == '\n') {
                if (p - 1 > text && p[-2] == '\r') continue;
                break;
            }
            if (c < 0x20 || c > 0x7E) continue;
            if (n >= MAXLINECHARS) error("Line is too long");
            inpbuf[n++] = c;
        }
        inpbuf[n] = 0;
        if (n == 0 && (p[0] == 0 || (p[1] == 0 && (p[0] < 0x20 || p[0] > 0x7E)))) break;
        tokenise(0);
        uint32_t len = 3;
        while (!(tknbuf[len] == 0 && tknbuf[len + 1] == 0)) len++;
        total += len + 1;
        if (total + 8 > PROGMEM_SIZE) error("Not enough memory");
    }
}

} // namespace

int strcicmp(const char *a, const char *b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (;; a++, b++) {
        int d = lower((unsigned char)*a) - lower((unsigned char)*b);
        if (d != 0 || !*a) return d;
    }
}

void cmd_files() {
    if (CurrentLinePtr) error("Invalid in a program");
    char pattern[STRINGSIZE] = "*";
    unsigned char *p = skipspace(cmdline);
    if (*p && *p != '\'') strcpy(pattern, getCstring(p));
    if (!InitSDCard()) error("SD card not found");

    FilesEntry *table = (FilesEntry *)GetMemory(FILES_MAX * (int)sizeof(FilesEntry));
    MemoryGuard keep(table);
    char cwd[FF_MAX_PATH + 4];
    CurrentDir(cwd, sizeof cwd);
    VXPrintString(cwd);
    VXPrintString("\r\n");

    ::DIR dir;
    FILINFO fno;
    int count = 0, dirs = 0, files = 0;
    FSerror = f_findfirst(&dir, &fno, "", pattern);
    DirGuard search(&dir);
    ErrorCheck(0);
    while (FSerror == FR_OK && fno.fname[0]) {
        if (!(fno.fattrib & (AM_HID | AM_SYS))) {
            if (count == FILES_MAX) error("Too many files to list");
            FilesEntry e;
            e.text[0] = (fno.fattrib & AM_DIR) ? 'D' : 'F';
            strncpy(e.text + 1, fno.fname, FILES_NAME - 1);
            e.text[FILES_NAME] = 0;
            e.size = (uint32_t)fno.fsize;
            int at = count;
            while (at > 0 && strcicmp(table[at - 1].text, e.text) > 0) at--;
            memmove(&table[at + 1], &table[at], (size_t)(count - at) * sizeof(FilesEntry));
            table[at] = e;
            count++;
        }
        FSerror = f_findnext(&dir, &fno);
        ErrorCheck(0);
    }

    int lines = 2;
    for (int i = 0; i < count; i++) {
        char line[160];
        if (table[i].text[0] == 'D') {
            dirs++;
            strcpy(line, "   <DIR>  ");
        } else {
            files++;
            IntToStrPad(line, table[i].size, ' ', 10, 10);
            strcat(line, "  ");
        }
        strcat(line, table[i].text + 1);
        PrintFilesLine(line, &lines);
    }
    char b[80], n[16];
    IntToStr(n, dirs, 10);
    strcpy(b, n);
    strcat(b, dirs == 1 ? " directory, " : " directories, ");
    IntToStr(n, files, 10);
    strcat(b, n);
    strcat(b, files == 1 ? " file" : " files");
    VXPrintString(b);
    VXPrintString("\r\n");
    throw UnwindToMark(); // the rest of the line is not run
}

void fun_dir() {
    getargs(&ep, 3, ",");
    if (argc != 0 && argc != 3) error("Syntax");
    sret = GetTempStrMemory();
    sret[0] = 0;
    targ = T_STR;
    if (argc == 3) {
        if (checkstring(argv[2], "DIR")) dirflags = AM_DIR;
        else if (checkstring(argv[2], "FILE")) dirflags = -1;
        else if (checkstring(argv[2], "ALL")) dirflags = 0;
        else error("Invalid flag specification");
        char *pat = getCstring(argv[0]);
        if (strlen(pat) > DIRPATTERN) error("Pattern too long");
        strcpy(DirPattern, pat);
        f_closedir(&DirSearch);
        if (!InitSDCard()) return;
        FSerror = f_opendir(&DirSearch, "");
        ErrorCheck(0);
        if (FSerror) return;
    }
    if (disk_status(0) & STA_NOINIT) {
        f_closedir(&DirSearch);
        error("SD card not found");
    }
    for (;;) {
        FRESULT r = f_readdir(&DirSearch, &DirEntry);
        if (r != FR_OK || DirEntry.fname[0] == 0) {
            f_closedir(&DirSearch);
            return;
        }
        BYTE a = DirEntry.fattrib;
        if (a & AM_SYS) continue;
        if (dirflags == AM_DIR && !(a & AM_DIR)) continue;
        if (dirflags == -1 && (a & AM_DIR)) continue;
        if (!f_match(DirPattern, DirEntry.fname)) continue;
        size_t n = strlen(DirEntry.fname);
        if (n > MAXSTRLEN) n = MAXSTRLEN;
        memcpy(sret + 1, DirEntry.fname, n);
        sret[0] = (unsigned char)n;
        return;
    }
}

void fun_cwd() {
    sret = GetTempStrMemory();
    sret[0] = 0;
    targ = T_STR;
    if (!InitSDCard()) return;
    char b[FF_MAX_PATH + 4];
    CurrentDir(b, sizeof b);
    size_t n = strlen(b);
    if (n > MAXSTRLEN) n = MAXSTRLEN;
    memcpy(sret + 1, b, n);
    sret[0] = (unsigned char)n;
}

namespace {
void PathCommand(FRESULT (*op)(const TCHAR *)) {
    char path[PATHBUF];
    PathArg(cmdline, path);
    if (!InitSDCard()) return;
    FSerror = op(path);
    ErrorCheck(0);
}
} // namespace

void cmd_chdir() { PathCommand(f_chdir); }
void cmd_mkdir() { PathCommand(f_mkdir); }
void cmd_kill() { PathCommand(f_unlink); }
void cmd_rmdir() { PathCommand(f_unlink); }

void cmd_name() {
    const char delim[2] = {(char)tokenAS, 0};
    getargs(&cmdline, 5, delim);
    if (argc != 3) error("Syntax");
    char from[PATHBUF], to[PATHBUF];
    PathArg(argv[0], from);
    PathArg(argv[2], to);
    if (!InitSDCard()) return;
    FSerror = f_rename(from, to);
    ErrorCheck(0);
}

// ---- SAVE and LOAD ----

// Images belong to the display; until it is linked in they are refused.
__attribute__((weak)) void SaveImage(unsigned char *) { error("Not implemented"); }
__attribute__((weak)) void LoadImage(unsigned char *) { error("Not implemented"); }

void cmd_save() {
    if (unsigned char *p = checkstring(cmdline, "IMAGE")) {
        SaveImage(p);
        return;
    }
    if (!InitSDCard()) return;
    int fnbr = FindFreeFileNbr();
    char name[PATHBUF];
    strcpy(name, getCstring(cmdline));
    DefaultExtension(name, ".BAS");
    if (!BasicFileOpen(name, fnbr, FA_WRITE | FA_CREATE_ALWAYS)) return;
    ChannelGuard ch(fnbr);
    unsigned char *p = ProgFlash;
    unsigned char b[STRINGSIZE];
    while (*p >= 1 && *p <= 254) {
        p = ListLine(b, p);
        for (unsigned char *q = b; *q; q++) {
            FilePutChar((char)*q, fnbr);
            if (!FileTable[fnbr]) return; // failed, and file errors do not abort
        }
        FilePutChar('\r', fnbr);
        if (!FileTable[fnbr]) return;
        FilePutChar('\n', fnbr);
        if (!FileTable[fnbr]) return;
    }
    ch.Close();
}

int FileLoadProgram(unsigned char *fname) {
    ClearProgram();
    int fnbr = FindFreeFileNbr();
    char name[PATHBUF];
    strcpy(name, getCstring(fname));
    DefaultExtension(name, ".BAS");
    if (!BasicFileOpen(name, fnbr, FA_READ)) return 0;
    ChannelGuard ch(fnbr);
    unsigned char *buf = (unsigned char *)GetTempMemory(LOADBUF);
    int n = 0;
    while (!FileEOF(fnbr)) {
        if (!FileTable[fnbr]) return 0;
        int c = FileGetChar(fnbr);
        if (!FileTable[fnbr] || c < 0) return 0; // a failed read: nothing half-loaded is kept
        if (c >= 0x80) continue; // not part of BASIC text (UTF-8 and the like)
        if (c == '\t') c = ' ';
        else if (!((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n')) continue;
        if (n >= LOADBUF - 1) error("Not enough memory");
        buf[n++] = (unsigned char)c;
    }
    if (!FileTable[fnbr]) return 0; // the card went during the last check
    buf[n] = 0;
    ch.Close();
    if (VXerrno) return 0;
    CheckProgramText(buf);
    SaveProgramToFlash(buf, 0);
    return 1;
}

void cmd_load() {
    if (unsigned char *p = checkstring(cmdline, "IMAGE")) {
        LoadImage(p);
        return;
    }
    getargs(&cmdline, 3, ",");
    if ((argc & 1) == 0) error("Syntax");
    bool run = false;
    if (argc == 3) {
        if (toupperc(*skipspace(argv[2])) != 'R') error("Syntax");
        run = true;
    }
    if (!InitSDCard()) return;
    if (!FileLoadProgram(argv[0])) return;
    if (run && *ProgFlash == T_NEWLINE) {
        static unsigned char none[2] = {0, 0};
        cmdline = none; // RUN without a file: the program just loaded
        cmd_run();
    }
}
