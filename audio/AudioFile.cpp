// AudioFile.cpp - the sound file on the card, through the FAT layer. It has a FIL of its own,
// outside the channel table: CLOSE #n and the channels' clean-up at a remount cannot take it
// (after a remount its reads fail, and the sound ends).
#include "audio/AudioFile.h"

#include "board/board.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"

#include <cstring>

namespace {
FIL sound;
bool is_open;
} // namespace

bool AudioCardReady() { return InitSDCard() != 0; }

void AudioFileOpen(const char *name) {
    char path[FF_MAX_PATH + 8];
    strncpy(path, name, sizeof path - 1);
    path[sizeof path - 1] = 0;
    ConvertDrive(path);
    FSerror = f_open(&sound, path, FA_READ);
    if (FSerror != FR_OK) {
        ErrorCheck(0); // raises unless file errors are ignored; then nothing plays
        return;
    }
    is_open = true;
}

bool AudioFileIsOpen() { return is_open; }

int AudioFileRead(void *buf, uint32_t n, uint32_t *got) {
    UINT br = 0;
    FRESULT r = is_open ? f_read(&sound, buf, n, &br) : FR_INVALID_OBJECT;
    *got = br;
    return r;
}

int AudioFileSeek(uint64_t pos) { return is_open ? f_lseek(&sound, pos) : FR_INVALID_OBJECT; }
uint64_t AudioFileTell() { return is_open ? f_tell(&sound) : 0; }

void AudioFileClose() {
    if (!is_open) return;
    is_open = false;
    f_close(&sound); // a failure to close a file only read loses nothing
}

void AudioFileError(int result) {
    FSerror = result;
    ErrorCheck(0);
}
