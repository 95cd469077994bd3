// fat_none.cpp - the FAT layer of board/ff.h for a board without an SD card driver yet (the chip
// and the emulator board): the card never answers, so every call reports FR_NOT_READY, which
// the file statements turn into their normal "no card" error. The wildcard match is plain
// logic and works. Replaced by the FAT module over the card's block driver when that lands.
#include "board/board.h"

FRESULT f_mount(FATFS *fs, const TCHAR *, BYTE) { return fs ? FR_NOT_READY : FR_OK; }
FRESULT f_open(FIL *, const TCHAR *, BYTE) { return FR_NOT_READY; }
FRESULT f_close(FIL *) { return FR_NOT_READY; }
FRESULT f_read(FIL *, void *, UINT, UINT *br) {
    if (br) *br = 0;
    return FR_NOT_READY;
}
FRESULT f_write(FIL *, const void *, UINT, UINT *bw) {
    if (bw) *bw = 0;
    return FR_NOT_READY;
}
FRESULT f_lseek(FIL *, FSIZE_t) { return FR_NOT_READY; }
FRESULT f_sync(FIL *) { return FR_NOT_READY; }
FRESULT f_opendir(DIR *, const TCHAR *) { return FR_NOT_READY; }
FRESULT f_closedir(DIR *) { return FR_NOT_READY; }
FRESULT f_readdir(DIR *, FILINFO *fno) {
    if (fno) fno->fname[0] = 0;
    return FR_NOT_READY;
}
FRESULT f_findfirst(DIR *, FILINFO *fno, const TCHAR *, const TCHAR *) {
    if (fno) fno->fname[0] = 0;
    return FR_NOT_READY;
}
FRESULT f_findnext(DIR *, FILINFO *fno) {
    if (fno) fno->fname[0] = 0;
    return FR_NOT_READY;
}
FRESULT f_stat(const TCHAR *, FILINFO *) { return FR_NOT_READY; }
FRESULT f_unlink(const TCHAR *) { return FR_NOT_READY; }
FRESULT f_rename(const TCHAR *, const TCHAR *) { return FR_NOT_READY; }
FRESULT f_mkdir(const TCHAR *) { return FR_NOT_READY; }
FRESULT f_chdir(const TCHAR *) { return FR_NOT_READY; }
FRESULT f_getcwd(TCHAR *buff, UINT len) {
    if (buff && len) buff[0] = 0;
    return FR_NOT_READY;
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

// "*" any run (backtracking to the last star), "?" one character, letters without regard to case.
bool f_match(const TCHAR *pattern, const TCHAR *name) {
    const TCHAR *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && Upper(*pattern) == Upper(*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return !*pattern;
}

BYTE disk_status(BYTE) { return STA_NOINIT | STA_NODISK; }
bool board_sd_init() { return false; }
bool board_sd_ready() { return false; }
