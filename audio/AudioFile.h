// AudioFile.h - the sound file: one file of the card, opened by PLAY WAV and PLAY FLAC and kept
// apart from the user's channels, so CLOSE #n cannot take it from under the playback.
#pragma once
#include <cstdint>

// Whether the card is ready; PLAY of a file ends silently when it is not.
bool AudioCardReady();
// Opens the file for reading; raises the file errors.
void AudioFileOpen(const char *name);
bool AudioFileIsOpen();
// The file system's result code (0 success); *got the bytes read.
int AudioFileRead(void *buf, uint32_t n, uint32_t *got);
int AudioFileSeek(uint64_t pos);
uint64_t AudioFileTell();
void AudioFileClose(); // never raises
void AudioFileError(int result); // the file error for a failed result (raised unless ignored)
