// SerialFileIO.cpp - channels: OPEN, CLOSE, SEEK, EOF, LOC, LOF, INPUT$, the per-character
// channel primitives, the SD card's mounting and presence poll, and file errors.
#include "files/FileIO.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstdlib>
#include <cstring>

uintptr_t FileTable[MAXOPENFILES + 1];
int FSerror;
int SDCardStat = 1;
FATFS FatFs;

namespace {

// A channel closed because an operation on it failed while file errors do not abort: the rest
// of what the program does with it (the other characters of a PRINT, a read loop) does nothing
// and leaves VX.Errno telling why, instead of raising an error the program asked not to get.
// Cleared when the channel is opened or closed again.
bool DeadChannel[MAXOPENFILES + 1];

const char *const FErrorMsg[] = {
    "No error",
    "SD card not found",
    "SD card is write protected",
    "Not enough space",
    "", "",
    "Cannot find file",
    "Cannot find file or directory",
    "Cannot create directory",
    "", "", "",
    "Hardware error",
    "File system error",
    "Directory not empty",
    "Disk error", // FR_DISK_ERR's number; the table had no text for it
};
constexpr int FErrorCount = (int)(sizeof FErrorMsg / sizeof FErrorMsg[0]);

// FAT result to file error number
constexpr uint8_t ErrorMap[20] = {0, 15, 12, 1, 6, 7, 7, 14, 8, 13, 2, 13, 6, 13, 13, 13, 13, 13, 3, 13};

int ChannelArg(unsigned char *p) {
    p = skipspace(p);
    if (*p == '#') p++;
    int64_t n = getinteger(p);
    return n < 0 || n > MAXOPENFILES ? -1 : (int)n; // -1: "File number"

}

void CheckRange(int fnbr) {
    if (fnbr < 1 || fnbr > MAXOPENFILES) error("File number");
}

// The channel's file after the card was made ready: a mount done now closed every file, and a
// failing operation closes its own, so the slot is read again.
FIL *ReadyFile(int fnbr) {
    if (!InitSDCard()) return nullptr;
    if (KindOf(fnbr) != ChannelKind::File) error("File number is not open");
    return FileOf(fnbr);
}

} // namespace

ChannelKind KindOf(int fnbr) {
    uintptr_t s = FileTable[fnbr];
    return s == 0 ? ChannelKind::Closed : s <= 4 ? ChannelKind::Serial : ChannelKind::File;
}

const char *FileErrorMessage(int e) { return e >= 0 && e < FErrorCount ? FErrorMsg[e] : ""; }
int FatErrorNumber(int fr) { return fr >= 0 && fr < 20 ? ErrorMap[fr] : 13; }

// ---- errors ----

void ErrorThrow(int e) {
    VXerrno = e;
    FSerror = e;
    VXErrMsg = FileErrorMessage(e);
    if (e && OptionFileErrorAbort) error(VXErrMsg);
}

void ErrorCheck(int fnbr) {
    int e = FSerror;
    if (e == FR_OK) return;
    // a card that stopped answering is mounted afresh by the next file operation
    if (e == FR_NOT_READY || e == FR_DISK_ERR) SDCardStat |= 1;
    if (fnbr) {
        ForceFileClose(fnbr);
        DeadChannel[fnbr] = !OptionFileErrorAbort;
    }
    ErrorThrow(e >= 1 && e <= 19 ? ErrorMap[e] : 13);
}

// ---- the card ----

int InitSDCard() {
    VXerrno = 0;
    FSerror = 0;
    VXErrMsg = FErrorMsg[0];
    if (!(SDCardStat & 1)) return 1;
    if (!board_sd_init()) error("SD card initialisation failed");
    for (int i = 1; i <= MAXOPENFILES; i++) ForceFileClose(i); // they belong to the last mount
    FSerror = f_mount(&FatFs, "", 1);
    if (FSerror) {
        ErrorThrow(FatErrorNumber(FSerror));
        return 0;
    }
    SDCardStat &= ~1;
    return 1;
}

// Audio playback from a file takes the poll's turn to refill its buffers (weak until sound
// is linked in).
__attribute__((weak)) bool AudioStreaming() { return false; }
__attribute__((weak)) void checkWAVinput() {}

int SDCheckLeft = SD_CHECK_EVERY;

void CheckSDCardNow() {
    SDCheckLeft = SD_CHECK_EVERY;
    if (AudioStreaming()) {
        checkWAVinput();
        return;
    }
    if (!(SDCardStat & 1) && !board_sd_ready()) {
        SDCardStat = 1;
        memset(&FatFs, 0, sizeof FatFs);
    }
}

// ---- channels ----

void ConvertDrive(char *path) {
    if (path[0] && path[1] == ':') {
        int c = toupperc((unsigned char)path[0]);
        if (c >= 'A' && c <= 'Z') path[0] = (char)('0' + (c - 'A'));
    }
}

int FindFreeFileNbr() {
    for (int i = 1; i <= MAXOPENFILES; i++)
        if (FileTable[i] == 0) return i;
    error("Too many files open");
}

int BasicFileOpen(const char *fname, int fnbr, int mode) {
    CheckRange(fnbr);
    if (FileTable[fnbr]) error("File number already open");
    if (!InitSDCard()) return 0;
    DeadChannel[fnbr] = false;
    if ((mode & FA_WRITE) && Option.SdWP) {
        int level = board_pin_read(std::abs(Option.SdWP));
        if (Option.SdWP > 0 ? level != 0 : level == 0) {
            ErrorThrow(FERR_WRITE_PROTECTED);
            return 0;
        }
    }
    char name[FF_MAX_PATH + 8];
    size_t n = strlen(fname);
    if (n >= sizeof name) n = sizeof name - 1; // still longer than any path: refused by name
    memcpy(name, fname, n);
    name[n] = 0;
    ConvertDrive(name);
    FIL *f = (FIL *)GetMemory(sizeof(FIL));
    FileTable[fnbr] = (uintptr_t)f;
    FSerror = f_open(f, name, (BYTE)mode);
    ErrorCheck(fnbr);
    DeadChannel[fnbr] = false; // never opened: nothing for the program to carry on writing to
    return FSerror ? 0 : 1;
}

void FileOpen(const char *fname, unsigned char *mode, unsigned char *fnbr) {
    int m;
    if (checkstring(mode, "INPUT")) m = FA_READ;
    else if (checkstring(mode, "OUTPUT")) m = FA_WRITE | FA_CREATE_ALWAYS;
    else if (checkstring(mode, "APPEND")) m = FA_WRITE | FA_OPEN_APPEND;
    else if (checkstring(mode, "RANDOM")) m = FA_WRITE | FA_READ | FA_OPEN_APPEND;
    else error("File access mode");
    BasicFileOpen(fname, ChannelArg(fnbr), m);
}

int FileGetChar(int fnbr) {
    FIL *f = ReadyFile(fnbr);
    if (!f) return -1;
    unsigned char c;
    UINT n = 0;
    FSerror = f_read(f, &c, 1, &n);
    ErrorCheck(fnbr);
    return FSerror || n == 0 ? -1 : c;
}

int FilePutChar(char c, int fnbr) {
    FIL *f = ReadyFile(fnbr);
    if (!f) return -1;
    UINT n = 0;
    FSerror = f_write(f, &c, 1, &n);
    ErrorCheck(fnbr);
    if (FSerror == FR_OK && n != 1) { // a short write: the card is full
        ForceFileClose(fnbr);
        DeadChannel[fnbr] = !OptionFileErrorAbort;
        ErrorThrow(FERR_NOT_ENOUGH_SPACE);
    }
    return (unsigned char)c;
}

int FileEOF(int fnbr) {
    FIL *f = ReadyFile(fnbr);
    if (!f) return 1;
    return f_eof(f) ? 1 : 0;
}

void ForceFileClose(int fnbr) {
    if (fnbr < 1 || fnbr > MAXOPENFILES || KindOf(fnbr) != ChannelKind::File) return;
    FIL *f = FileOf(fnbr);
    FileTable[fnbr] = 0;
    FSerror = f_close(f);
    // a file of a mount that is gone has nothing left to write back
    if (SDCardStat & 1) FSerror = FR_OK;
    FreeMemory(f);
}

void FileClose(int fnbr) {
    if (fnbr) ForceFileClose(fnbr);
    ErrorThrow(FatErrorNumber(FSerror));
}

void CloseAllFiles() {
    for (int i = 1; i <= MAXOPENFILES; i++) {
        if (KindOf(i) == ChannelKind::File) ForceFileClose(i);
        else if (KindOf(i) == ChannelKind::Serial) SerialClose((int)FileTable[i]);
        FileTable[i] = 0;
        DeadChannel[i] = false;
    }
}

int CheckChannel(int fnbr) {
    if (fnbr == 0) return 0;
    CheckRange(fnbr);
    if (FileTable[fnbr] == 0 && !DeadChannel[fnbr]) error("File number is not open");
    return fnbr;
}

int VXfgetc(int fnbr) {
    if (CheckChannel(fnbr) == 0) return VXgetchar();
    switch (KindOf(fnbr)) {
    case ChannelKind::Serial: return SerialGetchar((int)FileTable[fnbr]);
    case ChannelKind::File: return FileGetChar(fnbr);
    case ChannelKind::Closed: break; // closed by a failure
    }
    return -1;
}

int VXfputc(int c, int fnbr) {
    if (CheckChannel(fnbr) == 0) return VXputchar(c);
    switch (KindOf(fnbr)) {
    case ChannelKind::Serial: return SerialPutchar((int)FileTable[fnbr], c);
    case ChannelKind::File: return FilePutChar((char)c, fnbr);
    case ChannelKind::Closed: break;
    }
    return c;
}

void VXfputs(const char *s, int fnbr) {
    while (*s) VXfputc((unsigned char)*s++, fnbr);
}

int VXfeof(int fnbr) {
    if (CheckChannel(fnbr) == 0) return kbhitConsole() ? 0 : 1;
    switch (KindOf(fnbr)) {
    case ChannelKind::Serial: return SerialRxStatus((int)FileTable[fnbr]) == 0;
    case ChannelKind::File: return FileEOF(fnbr);
    case ChannelKind::Closed: break;
    }
    return 1;
}

// A line from a file or serial channel: as the console's line input, without echo.
void FileGetLine(int fnbr, char *p) {
    int count = 0;
    int tab = Option.Tab ? Option.Tab : 2;
    for (;;) {
        CheckAbort();
        if (KindOf(fnbr) != ChannelKind::Serial && VXfeof(fnbr)) break;
        int c = VXfgetc(fnbr);
        if (c == -1) {
            if (KindOf(fnbr) != ChannelKind::Serial) break; // failed: the channel is closed
            board_wait_event();
            continue;
        }
        if (c == '\t') {
            do {
                if (count >= MAXSTRLEN) error("Line is too long");
                p[count++] = ' ';
            } while (count % tab);
            continue;
        }
        if (c == '\b') {
            if (count > 0) count--;
            continue;
        }
        if (c == '\n' && count == 0) continue;
        if (c == '\r' || c == '\n') break;
        if (count >= MAXSTRLEN) error("Line is too long");
        p[count++] = (char)c;
    }
    p[count] = 0;
}

// ---- the serial side, until the serial ports are linked in ----

__attribute__((weak)) void SerialOpen(const char *, unsigned char *) { error("COM ports are not available"); }
__attribute__((weak)) void SerialClose(int) {}
__attribute__((weak)) int SerialPutchar(int, int c) { return c; }
__attribute__((weak)) int SerialGetchar(int) { return -1; }
__attribute__((weak)) int SerialRxStatus(int) { return 0; }
__attribute__((weak)) int SerialTxStatus(int) { return 0; }

// ---- statements and functions ----

void cmd_open() {
    const char delim[3] = {(char)tokenFOR, (char)tokenAS, 0};
    getargs(&cmdline, 5, delim);
    if (argc == 3 && *argv[1] == tokenAS) {
        char *settings = getCstring(argv[0]);
        SerialOpen(settings, argv[2]);
        return;
    }
    if (argc != 5) error("Invalid Syntax");
    char *fname = getCstring(argv[0]);
    FileOpen(fname, argv[2], argv[4]);
}

void cmd_close() {
    getargs(&cmdline, 2 * MAXOPENFILES + 1, ",");
    if ((argc & 1) == 0) error("Syntax");
    for (int i = 0; i < argc; i += 2) {
        int fnbr = ChannelArg(argv[i]);
        CheckRange(fnbr);
        if (DeadChannel[fnbr] && FileTable[fnbr] == 0) { // its failure was reported already
            DeadChannel[fnbr] = false;
            continue;
        }
        switch (KindOf(fnbr)) {
        case ChannelKind::Closed: error("File number is not open");
        case ChannelKind::Serial:
            SerialClose((int)FileTable[fnbr]);
            FileTable[fnbr] = 0;
            break;
        case ChannelKind::File: FileClose(fnbr); break;
        }
    }
}

void cmd_seek() {
    getargs(&cmdline, 5, ",");
    if (argc != 3) error("Syntax");
    int fnbr = ChannelArg(argv[0]);
    if (fnbr < 1 || fnbr > MAXOPENFILES || KindOf(fnbr) == ChannelKind::Serial) error("File number");
    if (KindOf(fnbr) == ChannelKind::Closed) error("File number #% is not open", fnbr);
    int64_t pos = getinteger(argv[2]);
    // positions count from 1; FAT's largest file ends at 4 GB - 1
    constexpr int64_t MAXPOS = 0x100000000LL;
    if (pos < 1 || pos > MAXPOS) error("% is invalid (valid is % to %)", pos, 1, MAXPOS);
    FIL *f = ReadyFile(fnbr);
    if (!f) return;
    FSerror = f_lseek(f, (FSIZE_t)(pos - 1));
    ErrorCheck(fnbr);
}

namespace {

// LOC and LOF: the channel number and its checks
int OpenChannelOf(unsigned char *args) {
    getargs(&args, 1, ",");
    if (argc == 0) error("Syntax");
    int fnbr = ChannelArg(argv[0]);
    if (fnbr == 0) return 0;
    CheckRange(fnbr);
    if (KindOf(fnbr) == ChannelKind::Closed) error("File number is not open");
    return fnbr;
}

} // namespace

void fun_eof() {
    getargs(&ep, 1, ",");
    if (argc == 0) error("Syntax");
    iret = VXfeof(ChannelArg(argv[0]));
    targ = T_INT;
}

void fun_loc() {
    int fnbr = OpenChannelOf(ep);
    if (fnbr == 0) iret = kbhitConsole();
    else if (KindOf(fnbr) == ChannelKind::Serial) iret = SerialRxStatus((int)FileTable[fnbr]);
    else iret = (int64_t)f_tell(FileOf(fnbr)) + 1;
    targ = T_INT;
}

void fun_lof() {
    int fnbr = OpenChannelOf(ep);
    if (fnbr == 0) iret = 0;
    else if (KindOf(fnbr) == ChannelKind::Serial) iret = 256 - SerialTxStatus((int)FileTable[fnbr]);
    else iret = (int64_t)f_size(FileOf(fnbr));
    targ = T_INT;
}

void fun_inputstr() {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Syntax");
    int count = getint(argv[0], 1, MAXSTRLEN);
    int fnbr = CheckChannel(ChannelArg(argv[2]));
    unsigned char *s = GetTempStrMemory();
    s[0] = 0;
    while (s[0] < count) {
        int c;
        if (fnbr == 0) {
            if (!kbhitConsole()) break;
            c = getConsole();
        } else if (KindOf(fnbr) == ChannelKind::Serial) {
            if (!SerialRxStatus((int)FileTable[fnbr])) break;
            c = SerialGetchar((int)FileTable[fnbr]);
        } else {
            if (KindOf(fnbr) != ChannelKind::File || VXfeof(fnbr)) break;
            c = FileGetChar(fnbr);
        }
        if (c < 0) break;
        s[++s[0]] = (unsigned char)c;
    }
    sret = s;
    targ = T_STR;
}
