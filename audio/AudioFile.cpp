// AudioFile.cpp - the sound file on the card.
// The file system is not in this build yet: there is no card, so PLAY of a file ends silently.
#include "audio/AudioFile.h"

#include "core/Ostrel.h"

bool AudioCardReady() { return false; }
void AudioFileOpen(const char *) { error("Not implemented"); }
bool AudioFileIsOpen() { return false; }
int AudioFileRead(void *, uint32_t, uint32_t *got) {
    *got = 0;
    return 1;
}
int AudioFileSeek(uint64_t) { return 1; }
uint64_t AudioFileTell() { return 0; }
void AudioFileClose() {}
void AudioFileError(int result) { error("File error %", result); }
