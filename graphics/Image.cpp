// Image.cpp - LOAD IMAGE and SAVE IMAGE: BMP files on the SD card through the channel layer.
// SAVE and LOAD hand their IMAGE forms here.
#include "files/FileIO.h"
#include "graphics/Graphics.h"

#include "core/Ostrel.h"

#include <cstring>

namespace {

// The file name argument, with ".BMP" when it has no extension.
void ImageName(unsigned char *arg, char *name, size_t size) {
    const char *s = getCstring(arg);
    size_t n = strlen(s);
    if (n + 5 > size) error("String too long");
    memcpy(name, s, n + 1);
    if (!strchr(name, '.')) strcat(name, ".BMP");
}

// The channel closes however the statement ends.
struct Channel {
    int fnbr;
    ~Channel() {
        if (FileTable[fnbr]) ForceFileClose(fnbr);
    }
};

int ReadFn(void *ctx, unsigned char *buf, int n) {
    int fnbr = *(int *)ctx;
    if (!FileTable[fnbr]) return 0;
    UINT got = 0;
    FRESULT fr = f_read(FileOf(fnbr), buf, (UINT)n, &got);
    if (fr != FR_OK) {
        FSerror = fr;
        ErrorCheck(fnbr); // raises while file errors abort; the channel is closed
        return 0;
    }
    return (int)got;
}

bool WriteFn(void *ctx, const unsigned char *p, int n) {
    int fnbr = *(int *)ctx;
    UINT put = 0;
    FRESULT fr = f_write(FileOf(fnbr), p, (UINT)n, &put);
    if (fr != FR_OK) {
        FSerror = fr;
        ErrorCheck(fnbr);
        return false;
    }
    if ((int)put < n) {
        ErrorThrow(FERR_NOT_ENOUGH_SPACE);
        return false;
    }
    return true;
}

} // namespace

void LoadImage(unsigned char *p) {
    getargs(&p, 5, ",");
    if (argc == 0) error("Argument count");
    if (!(argc & 1)) error("Syntax");
    if (!InitSDCard()) return;
    int x = argc >= 3 && *argv[2] ? (int)getinteger(argv[2]) : 0;
    int y = argc >= 5 && *argv[4] ? (int)getinteger(argv[4]) : 0;
    char name[STRINGSIZE + 8];
    ImageName(argv[0], name, sizeof name);
    int fnbr = FindFreeFileNbr();
    if (!BasicFileOpen(name, fnbr, FA_READ)) return;
    Channel ch{fnbr};
    BmpReader in{ReadFn, &ch.fnbr};
    BMP_bDecode(x, y, in);
    if (FileTable[fnbr]) FileClose(fnbr);
}

void SaveImage(unsigned char *p) {
    if (!InitSDCard()) return;
    int fnbr = FindFreeFileNbr();
    if (!CanReadBack()) error("SAVE IMAGE not available on this display");
    char name[STRINGSIZE + 8];
    ImageName(p, name, sizeof name);
    if (!BasicFileOpen(name, fnbr, FA_WRITE | FA_CREATE_ALWAYS)) return;
    Channel ch{fnbr};
    if (BmpSaveScreen(WriteFn, &ch.fnbr) && FileTable[fnbr]) FileClose(fnbr);
}
