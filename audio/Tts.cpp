// Tts.cpp - TTS [PHONETIC] text [, speed [, pitch [, mouth [, throat [, interrupt]]]]]: the
// whole utterance rendered into one buffer, then played by the sample clock at 22050 Hz.
#include "audio/Audio.h"
#include "audio/Speech.h"
#include "board/board.h"
#include "core/Ostrel.h"
#include "timing/Timers.h"

#include <cstring>

namespace {
// The working block and the output buffer while the statement runs; an error gives them back.
struct TtsBlocks {
    uint8_t *work = nullptr, *out = nullptr;
    ~TtsBlocks() {
        if (work) FreeMemory(work);
        if (out) FreeMemory(out);
    }
};
} // namespace

void cmd_tts() {
    AudioCleanup();
    if (CurrentlyPlaying != P_NOTHING) error("Sound output in use");
    unsigned char *tp = cmdline;
    bool phonetic = false;
    if (unsigned char *q = checkstring(tp, "PHONETIC")) {
        phonetic = true;
        tp = q;
    }
    getargs(&tp, 11, ",");
    if (argc == 0 || (argc & 1) == 0) error("Argument count");
    char *text = getCstring(argv[0]);
    speed = 72;
    pitch = 64;
    mouth = 128;
    throat = 128;
    uint8_t *voice[4] = {&speed, &pitch, &mouth, &throat};
    for (int i = 0; i < 4; i++)
        if (argc > 2 * (i + 1) && *argv[2 * (i + 1)]) *voice[i] = (uint8_t)getint(argv[2 * (i + 1)], 1, 255);
    WAVInterrupt = nullptr;
    WAVcomplete = 0;
    if (argc == 11) {
        WAVInterrupt = GetIntAddress(argv[10]);
        InterruptUsed = 1;
        WantPoll();
    }

    TtsBlocks blocks;
    blocks.work = (uint8_t *)GetMemory(SPEECH_WORK_SIZE);
    SpeechTables(blocks.work);
    memset(input, 0, SPEECH_INPUT_SIZE);
    for (char *p = text; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
    // the phoneme text goes to a bounded buffer of its own, not over the statement's text
    unsigned char *phon = phonemeText;
    if (!phonetic) {
        char tx[STRINGSIZE + 2];
        size_t n = strlen(text);
        memcpy(tx, text, n);
        tx[n] = '[';
        tx[n + 1] = 0;
        if (!TextToPhonemes((unsigned char *)tx, phon, SPEECH_TEXT_SIZE))
            error("Failed phonetic conversion");
    } else {
        size_t n = strlen(text);
        memcpy(phon, text, n);
        phon[n] = 155;
    }
    if (!SetInput((const char *)phon)) error("Failed phonetic conversion");
    blocks.out = (uint8_t *)GetMemory(SPEECH_BUFFER_SIZE);
    buffer = blocks.out;
    SAMMain();
    uint32_t samples = (uint32_t)(GetBufferLength() / 50);
    if (samples == 0) error("Invalid phonetic text");

    sbuff1 = sbuff2 = SpeechBuffer = blocks.out;
    blocks.out = nullptr; // the sound owns it now; released when it has played
    bcount[1] = samples;
    bcount[2] = 0;
    ppos = 0;
    swingbuf = 1;
    nextbuf = 1;
    nchannels = 1;
    sample_bits = 8;
    AudioSetLevels();
    CurrentlyPlaying = P_TTS;
    AudioStartClock(SPEECH_RATE);
}
