// Audio.h - sound through the two DAC channels: tones, WAV and FLAC files, speech.
#pragma once
#include <cstdint>

// CurrentlyPlaying
enum : uint8_t {
    P_NOTHING = 0,
    P_PAUSE_TONE = 1,
    P_TONE = 2,
    P_WAV = 3,
    P_PAUSE_WAV = 4,
    P_FLAC = 5,
    P_PAUSE_FLAC = 6,
    P_TTS = 7,
};
extern volatile uint8_t CurrentlyPlaying;
extern volatile int cleanup_pending; // the sound ended: its blocks and file wait for the foreground
// Whether audio_poll has anything to do: a sound's end to clean up, or a file to read ahead.
inline bool AudioPollWanted() {
    uint8_t playing = CurrentlyPlaying; // read once: the sound's interrupt may change it
    return cleanup_pending || playing == P_WAV || playing == P_FLAC;
}

constexpr int PWM_FREQ = 96000;   // the tone sample rate
constexpr int WAV_BUFFER_SIZE = 8192;
extern const int32_t *const SineTable; // 4096 entries: 2000 + 1900 sin(2 pi i / 4096)
extern uint32_t PhaseAC_left, PhaseAC_right, PhaseM_left, PhaseM_right;
extern volatile int SoundPlay;    // ms of tone left; -1 until stopped; 0 no timed tone
extern int sinemin, sinemax, sineavg;
extern volatile int vol_left, vol_right;

// streaming: the sample routine plays buffer `swingbuf`; a buffer whose count is 0 is free and
// the foreground refills it (only then does the sample routine move into it)
extern uint8_t *sbuff1, *sbuff2;
extern volatile uint32_t bcount[3]; // [1], [2]: bytes (WAV, speech) or samples (FLAC)
extern volatile int swingbuf, nextbuf;
extern volatile uint32_t ppos;
extern int64_t wav_filesize;        // WAV: data bytes still to read; FLAC: samples last read
extern volatile int playreadcomplete;
extern int nchannels;
extern int sample_bits;             // bits of a sample: 8 (WAV, speech: unsigned bytes) or FLAC's
// WAVInterrupt (the end-of-sound interrupt target) and WAVcomplete (set once when a sound
// ends; the interrupt dispatcher clears it) are the interrupt subsystem's (timing/Timers.h).

void StopAudio();
void CloseAudio();    // PLAY STOP / CLOSE: ends a tone or a file playback (not speech)
void CloseAllAudio(); // every sound, speech too, and what it holds (a program reset)
void checkWAVinput(); // refill a free buffer from the file
void audio_checks();  // the millisecond tick's part
void audio_poll();    // foreground: refills and the releases the tick left to it

// The sample clock, started by playback: the tone rate or the file's.
void AudioStartClock(uint32_t hz);
// The rest level and range, as every start sets them.
void AudioSetLevels();
// Releases what a finished sound held (heap blocks, the file), then reports its end.
void AudioCleanup();

// speech (Speech.cpp)
extern uint8_t *SpeechBuffer;
