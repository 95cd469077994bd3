// Speech.h - the speech synthesiser: English text to phoneme codes by spelling rules, and
// phoneme codes to sound by formant synthesis (mono unsigned 8-bit samples at 22050 Hz).
//
// The phoneme codes (see the README): vowels EE I E A AH AW UU OO UH ER @ and the glides AY
// IE OI OU OH; consonants P B T D K G F V TH DH S Z SH ZH H M N NG L R W Y CH J. Codes follow
// each other without separators (the longest code matches); "-" joins two codes that would
// otherwise read as one. A digit 1 to 3 after a vowel sets its stress (1 strongest). A space
// separates words, "," is a short pause, "." a long one, "?" a pause after a rising end.
#pragma once
#include <cstdint>

constexpr int SPEECH_RATE = 22050;
constexpr int SPEECH_BUFFER_SIZE = 176400;      // 8 seconds
constexpr int SPEECH_WORK_SIZE = 3584;          // the working block of one synthesis
constexpr int SPEECH_INPUT_SIZE = 1024;         // the phoneme text it reads
constexpr int SPEECH_TEXT_SIZE = 1024;          // the phoneme text converted from English

// Voice: each 1 to 255. speed 72 is normal, higher is faster; pitch 64 is 120 Hz, 64 more is
// an octave higher; mouth (the first formant) and throat (the second and third) 128 neutral.
extern uint8_t speed, pitch, mouth, throat;

// The working tables, laid out in the working block by SpeechTables.
extern uint8_t *input;          // SPEECH_INPUT_SIZE: the phoneme text, NUL-terminated
extern uint8_t *phonemeindex;   // 512: the phonemes parsed from input (255 ends)
extern uint8_t *stress;         // 512
extern uint8_t *phonemeLength;  // 512: duration in milliseconds / 2
extern uint8_t *phonemeText;    // SPEECH_TEXT_SIZE: TextToPhonemes' output
extern uint8_t *buffer;         // SPEECH_BUFFER_SIZE: the samples
extern int bufferpos;           // fiftieths of a sample written

void SpeechTables(uint8_t *work); // lays the tables out in a SPEECH_WORK_SIZE block

// English text (upper case, ending in "[") into phoneme text in out (at most outsize bytes,
// ending in the byte 155). 0 when it cannot be converted or does not fit.
int TextToPhonemes(const unsigned char *text, unsigned char *out, int outsize);
// Copies phoneme text (ending in 155 or NUL) into input; 0 when it does not fit.
int SetInput(const char *text);
// Renders input into buffer with the voice; writes nothing for text it cannot analyse.
void SAMMain();
int GetBufferLength();
