// Audio.cpp - PLAY: tones, WAV and FLAC files through the two DAC channels (1 left, 2 right),
// the sample routine on the sample clock's interrupt, the tick's checks and the foreground's
// refills and releases.
//
// Three contexts share the state. The sample routine only reads buffers and zeroes a buffer's
// count when it leaves it; the foreground fills only a buffer whose count is 0 and publishes it
// by writing the count, and the sample routine moves into a buffer only when its count is not
// 0. The tick stops the sound at its end but releases nothing: heap blocks and the file belong
// to the foreground, which releases them at its next poll (AudioCleanup).
#include "audio/Audio.h"

#include "audio/AudioFile.h"
#include "audio/Flac.h"
#include "audio/Wav.h"
#include "board/board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <cstring>

// ---- the sine table, built at compile time ----
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double Sine(double x) { // x from 0 to 2 pi
    if (x > kPi) x -= 2 * kPi;
    if (x > kPi / 2) x = kPi - x;
    else if (x < -kPi / 2) x = -kPi - x;
    double term = x, sum = x;
    for (int n = 1; n < 12; n++) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
struct SineTableT {
    int32_t t[4096];
    constexpr SineTableT() : t() {
        for (int i = 0; i < 4096; i++) {
            double v = 2000 + 1900 * Sine(2 * kPi * i / 4096);
            t[i] = (int32_t)(v + 0.5); // all positive: rounds to nearest
        }
    }
};
constexpr SineTableT kSine;
static_assert(kSine.t[0] == 2000 && kSine.t[1023] == 3900 && kSine.t[3071] == 100);
} // namespace

const int32_t *const SineTable = kSine.t;

volatile uint8_t CurrentlyPlaying;
uint32_t PhaseAC_left, PhaseAC_right, PhaseM_left, PhaseM_right;
volatile int SoundPlay;
int sinemin = 100, sinemax = 3900, sineavg = 2000;
volatile int vol_left = 100, vol_right = 100;
uint8_t *sbuff1, *sbuff2;
volatile uint32_t bcount[3];
volatile int swingbuf, nextbuf;
volatile uint32_t ppos;
int64_t wav_filesize;
volatile int playreadcomplete;
int nchannels;
uint8_t *SpeechBuffer;
int sample_bits = 8;
volatile int cleanup_pending;

namespace {
FlacDecoder *myflac;
volatile int speech_done;     // the sample routine reached the end of the speech
int flac_io_error;            // a read error inside the decoder, raised after it returns
} // namespace

// ---- the sample clock and the output ----

void AudioSetLevels() {
    sinemin = SineTable[3071];
    sinemax = SineTable[1023];
    sineavg = SineTable[0];
}

// The outputs wait at the rest level for the first sample (the DAC statement may have left
// them anywhere).
static void ParkOutputs() {
    board_dac_enable(1, true);
    board_dac_enable(2, true);
    board_dac_write(1, (uint32_t)sineavg);
    board_dac_write(2, (uint32_t)sineavg);
}

void AudioStartClock(uint32_t hz) {
    ParkOutputs();
    board_audio_clock_start(hz);
}

void StopAudio() {
    board_audio_clock_stop();
    board_dac_write(1, (uint32_t)sineavg);
    board_dac_write(2, (uint32_t)sineavg);
    ppos = 0;
    CurrentlyPlaying = P_NOTHING;
    SoundPlay = 0;
}

// A signed sample of `bits` bits into the DAC's range around the rest level, by the volume.
static inline uint32_t Level(int32_t s, int bits, int vol) {
    int64_t v = (int64_t)s * (sinemax - sineavg) * vol / ((int64_t)100 << (bits - 1));
    return (uint32_t)(sineavg + v);
}

static inline void Out(uint32_t l, uint32_t r) {
    board_dac_write(1, l);
    board_dac_write(2, r);
}

// One sample of a buffered sound; the end of a buffer hands over to the other one.
static void PlayBuffered() {
    int b = swingbuf;
    if (bcount[b] == 0) {
        int o = 3 - b;
        if (bcount[o] == 0) { // nothing to play yet (or any more): the rest level
            Out((uint32_t)sineavg, (uint32_t)sineavg);
            return;
        }
        swingbuf = b = o;
        ppos = 0;
    }
    uint32_t count = bcount[b], step = (uint32_t)nchannels;
    if (ppos + step > count) { // a partial frame at the end: dropped
        bcount[b] = 0;
        swingbuf = 3 - b;
        ppos = 0;
        Out((uint32_t)sineavg, (uint32_t)sineavg);
        return;
    }
    int32_t l, r;
    if (CurrentlyPlaying != P_FLAC) { // unsigned bytes
        const uint8_t *p = (b == 1 ? sbuff1 : sbuff2) + ppos;
        l = p[0] - 128;
        r = step == 2 ? p[1] - 128 : l;
    } else {
        const int32_t *p = (const int32_t *)(b == 1 ? sbuff1 : sbuff2) + ppos;
        l = p[0];
        r = step == 2 ? p[1] : l;
    }
    Out(Level(l, sample_bits, vol_left), Level(r, sample_bits, vol_right));
    ppos = ppos + step;
    if (ppos >= count) {
        bcount[b] = 0;
        if (CurrentlyPlaying == P_TTS) { // speech is one buffer: this was its end
            StopAudio();
            speech_done = 1;
            cleanup_pending = 1;
            WantPoll();
            return;
        }
        swingbuf = 3 - b;
        ppos = 0;
    }
}

extern "C" void TIM8_UP_TIM13_IRQHandler() {
    board_audio_clock_ack();
    switch (CurrentlyPlaying) {
    case P_TONE: {
        PhaseAC_left += PhaseM_left;
        PhaseAC_right += PhaseM_right;
        int32_t l = SineTable[PhaseAC_left >> 20], r = SineTable[PhaseAC_right >> 20];
        Out((uint32_t)(sineavg + (l - sineavg) * vol_left / 100),
            (uint32_t)(sineavg + (r - sineavg) * vol_right / 100));
        break;
    }
    case P_WAV:
    case P_FLAC:
    case P_TTS: PlayBuffered(); break;
    default: break; // paused: the outputs hold
    }
}

// ---- the tick ----

void audio_checks() {
    if (SoundPlay != 0 && SoundPlay != -1) {
        SoundPlay = SoundPlay - 1;
        if (SoundPlay == 0) StopAudio();
    }
    if (playreadcomplete == 1 && bcount[1] == 0 && bcount[2] == 0 &&
        (CurrentlyPlaying == P_WAV || CurrentlyPlaying == P_FLAC)) {
        StopAudio(); // everything read has been played
        playreadcomplete = 0;
        cleanup_pending = 1;
        WantPoll();
    }
}

// ---- releasing ----

static void ReleaseFileSound() {
    if (myflac) {
        FreeMemory(myflac);
        myflac = nullptr;
    }
    AudioFileClose();
    if (sbuff1) FreeMemory(sbuff1);
    if (sbuff2 && sbuff2 != sbuff1) FreeMemory(sbuff2);
    sbuff1 = sbuff2 = nullptr;
    bcount[1] = 0;
    bcount[2] = 0;
    wav_filesize = 0;
    playreadcomplete = 0;
}

__attribute__((noinline)) void AudioCleanup() { // kept off the dispatch point's path
    if (!cleanup_pending) return;
    cleanup_pending = 0;
    if (speech_done) {
        speech_done = 0;
        if (SpeechBuffer) FreeMemory(SpeechBuffer);
        SpeechBuffer = nullptr;
        sbuff1 = sbuff2 = nullptr;
    } else {
        ReleaseFileSound();
    }
    WAVcomplete = 1;
}

void CloseAudio() {
    switch (CurrentlyPlaying) {
    case P_PAUSE_TONE:
    case P_TONE: StopAudio(); break;
    case P_WAV:
    case P_PAUSE_WAV:
    case P_FLAC:
    case P_PAUSE_FLAC:
        wav_filesize = 0;
        bcount[1] = 0;
    bcount[2] = 0;
        StopAudio();
        ReleaseFileSound();
        if (!speech_done) cleanup_pending = 0; // the tick may have ended it meanwhile: once
        WAVcomplete = 1;
        break;
    default: break;
    }
}

void CloseAllAudio() {
    if (CurrentlyPlaying == P_TTS) {
        StopAudio();
        speech_done = 1;
        cleanup_pending = 1;
        WantPoll();
    }
    CloseAudio();
    AudioCleanup();
    // the heap is about to be cleared: nothing may point into it, and nothing is reported
    WAVInterrupt = nullptr;
    WAVcomplete = 0;
}

// ---- refills ----

// Reads up to `want` WAV data bytes into buf; the count read.
static uint32_t ReadWav(uint8_t *buf, uint32_t want) {
    if (wav_filesize <= 0) return 0;
    if (want > wav_filesize) want = (uint32_t)wav_filesize;
    uint32_t got = 0;
    if (AudioFileRead(buf, want, &got) != 0) { // a read error ends the sound
        wav_filesize = 0;
        return 0;
    }
    if (got < want) wav_filesize = 0; // the file is shorter than its header says
    else wav_filesize -= got;
    return got;
}

static uint32_t ReadFlac(uint8_t *buf) {
    uint32_t frames = WAV_BUFFER_SIZE / 4 / (uint32_t)nchannels;
    uint32_t n = flac_read(myflac, frames, (int32_t *)buf) * (uint32_t)nchannels;
    wav_filesize = n;
    return n;
}

__attribute__((noinline)) void checkWAVinput() { // as AudioCleanup
    if (CurrentlyPlaying != P_WAV && CurrentlyPlaying != P_FLAC) return;
    if (!playreadcomplete) {
        int b = 3 - swingbuf; // the buffer not being played
        if (bcount[b] == 0) {
            uint8_t *buf = b == 1 ? sbuff1 : sbuff2;
            uint32_t n = CurrentlyPlaying == P_FLAC ? ReadFlac(buf) : ReadWav(buf, WAV_BUFFER_SIZE);
            if (flac_io_error) {
                int fr = flac_io_error;
                flac_io_error = 0;
                CloseAudio(); // the sound stops and lets go of the file before the error
                AudioFileError(fr);
                return;
            }
            bcount[b] = n;
            nextbuf = b;
        }
        if (wav_filesize <= 0) playreadcomplete = 1;
    }
}

// The card's presence poll gives its turn to the refill while a file plays.
bool AudioStreaming() { return CurrentlyPlaying == P_WAV || CurrentlyPlaying == P_FLAC; }

void audio_poll() {
    if (cleanup_pending) AudioCleanup();
    if (CurrentlyPlaying == P_WAV || CurrentlyPlaying == P_FLAC) checkWAVinput();
}

// ---- the file callbacks ----

static bool WavReadCb(void *, void *buf, uint32_t n) {
    uint32_t got = 0;
    return AudioFileRead(buf, n, &got) == 0 && got == n;
}
static bool WavSeekCb(void *, uint64_t pos) { return AudioFileSeek(pos) == 0; }

static size_t onRead(void *, void *buf, size_t n) {
    uint32_t got = 0;
    int fr = AudioFileRead(buf, (uint32_t)n, &got);
    if (fr != 0) {
        if (!Option.AudioReadErrorsIgnored) flac_io_error = fr;
        return 0;
    }
    return got;
}
static bool onSeek(void *, int64_t offset, int origin) {
    int64_t to = origin == 1 ? (int64_t)AudioFileTell() + offset : offset;
    if (to >= 0) AudioFileSeek((uint64_t)to);
    return true;
}
static void *HeapAlloc(size_t n) { return GetMemory((int)n); }

// ---- PLAY ----

// Whatever a failed start took is given back as the error unwinds.
struct StartGuard {
    bool done = false;
    ~StartGuard() {
        if (!done) ReleaseFileSound();
    }
};

static void OpenSoundFile(unsigned char *tp, const char *ext) {
    getargs(&tp, 5, ",");
    if (argc != 1 && argc != 3) error("Argument count");
    if (CurrentlyPlaying != P_NOTHING) error("Sound output in use");
    char *s = getCstring(argv[0]);
    char name[STRINGSIZE + 8];
    strcpy(name, s);
    if (!strchr(name, '.')) strcat(name, ext);
    if (!AudioCardReady()) return;
    WAVInterrupt = nullptr;
    if (argc == 3) {
        WAVInterrupt = GetIntAddress(argv[2]);
        InterruptUsed = 1;
        WantPoll();
    }
    WAVcomplete = 0;
    AudioFileOpen(name);
}

static void StartBuffered(int state, uint32_t rate) {
    ppos = 0;
    swingbuf = 1;
    nextbuf = 1;
    playreadcomplete = 0;
    AudioSetLevels();
    CurrentlyPlaying = (uint8_t)state;
    WantPoll();
    AudioStartClock(rate);
    if (wav_filesize <= 0) playreadcomplete = 1;
}

static void PlayWav(unsigned char *tp) {
    OpenSoundFile(tp, ".WAV");
    if (!AudioFileIsOpen()) return;
    StartGuard guard;
    WavFormat f;
    if (const char *msg = WavParse(WavReadCb, WavSeekCb, nullptr, &f)) error(msg);
    if (AudioFileSeek(f.data_start) != 0) error("File format");
    nchannels = (int)f.channels;
    sample_bits = 8;
    wav_filesize = f.data_size;
    sbuff1 = (uint8_t *)GetMemory(WAV_BUFFER_SIZE);
    sbuff2 = (uint8_t *)GetMemory(WAV_BUFFER_SIZE);
    // the first read reaches the next 8192-byte boundary of the file (whole frames), so that
    // later reads are aligned card reads
    uint32_t first = WAV_BUFFER_SIZE - (uint32_t)(f.data_start % WAV_BUFFER_SIZE);
    first -= first % f.channels;
    bcount[1] = ReadWav(sbuff1, first);
    bcount[2] = bcount[1] == first ? ReadWav(sbuff2, WAV_BUFFER_SIZE) : 0;
    guard.done = true;
    StartBuffered(P_WAV, f.rate);
}

static void PlayFlac(unsigned char *tp) {
    OpenSoundFile(tp, ".FLAC");
    if (!AudioFileIsOpen()) return;
    StartGuard guard;
    flac_io_error = 0;
    FlacStatus st;
    myflac = flac_open(onRead, onSeek, nullptr, HeapAlloc, FreeMemory, &st);
    if (flac_io_error) return AudioFileError(flac_io_error);
    if (!myflac) error("File format");
    const FlacInfo &info = flac_info(myflac);
    // what the sample clock can pace and the output can play; the decoder has checked the rest
    if (info.rate < 8000 || info.rate > 96000) error("File format");
    nchannels = (int)info.channels;
    sample_bits = (int)info.bits;
    sbuff1 = (uint8_t *)GetMemory(WAV_BUFFER_SIZE);
    sbuff2 = (uint8_t *)GetMemory(WAV_BUFFER_SIZE);
    bcount[1] = ReadFlac(sbuff1);
    if (flac_io_error) return AudioFileError(flac_io_error);
    bcount[2] = bcount[1] ? ReadFlac(sbuff2) : 0;
    if (flac_io_error) return AudioFileError(flac_io_error);
    guard.done = true;
    StartBuffered(P_FLAC, info.rate);
}

static double GetFrequency(unsigned char *p) {
    double f = getnumber(p);
    if (!(f >= 1 && f <= 20000)) error("% is invalid (valid is % to %)", (int64_t)f, 1, 20000);
    return f;
}

static void PlayTone(unsigned char *tp) {
    getargs(&tp, 7, ","); // room for one argument too many, to say so
    if (argc != 3 && argc != 5) error("Argument count");
    if (CurrentlyPlaying >= P_WAV) error("Sound output in use");
    if (CurrentlyPlaying == P_TONE || CurrentlyPlaying == P_PAUSE_TONE) StopAudio();
    double fl = GetFrequency(argv[0]), fr = GetFrequency(argv[2]);
    int duration = -1;
    if (argc == 5) {
        duration = getint(argv[4], 0, 2147483647);
        if (duration == 0) return;
    }
    // the phase steps from the rate the clock really runs at (the timer divides 200 MHz)
    PhaseAC_left = PhaseAC_right = 0;
    AudioSetLevels();
    ParkOutputs();
    double rate = board_audio_clock_start(PWM_FREQ);
    PhaseM_left = (uint32_t)(fl * 4294967295.0 / rate);
    PhaseM_right = (uint32_t)(fr * 4294967295.0 / rate);
    SoundPlay = duration;
    CurrentlyPlaying = P_TONE;
}

void cmd_play() {
    AudioCleanup();
    unsigned char *tp;
    if ((tp = checkstring(cmdline, "STOP")) || (tp = checkstring(cmdline, "CLOSE"))) {
        checkend(tp);
        CloseAudio();
        return;
    }
    if ((tp = checkstring(cmdline, "PAUSE"))) {
        checkend(tp);
        switch (CurrentlyPlaying) {
        case P_TONE: CurrentlyPlaying = P_PAUSE_TONE; break;
        case P_FLAC: CurrentlyPlaying = P_PAUSE_FLAC; break;
        case P_WAV: CurrentlyPlaying = P_PAUSE_WAV; break;
        default: error("Nothing playing");
        }
        return;
    }
    if ((tp = checkstring(cmdline, "RESUME"))) {
        checkend(tp);
        switch (CurrentlyPlaying) {
        case P_PAUSE_TONE: CurrentlyPlaying = P_TONE; break;
        case P_PAUSE_FLAC: CurrentlyPlaying = P_FLAC; WantPoll(); break;
        case P_PAUSE_WAV: CurrentlyPlaying = P_WAV; WantPoll(); break;
        default: error("Nothing to resume");
        }
        return;
    }
    if ((tp = checkstring(cmdline, "VOLUME"))) {
        getargs(&tp, 5, ",");
        if (argc < 1 || argc > 3) error("Argument count");
        // the argument splitter gives no entry for an empty first argument: ", r" is [",", r]
        if (argv[0][0] == ',' && argv[0][1] == 0) {
            if (argc != 2) error("Argument count");
            vol_right = getint(argv[1], 0, 100);
            return;
        }
        if (argc == 2) error("Argument count"); // a trailing comma
        vol_left = getint(argv[0], 0, 100);
        if (argc == 3) vol_right = getint(argv[2], 0, 100);
        return;
    }
    if ((tp = checkstring(cmdline, "TONE"))) return PlayTone(tp);
    if ((tp = checkstring(cmdline, "WAV"))) return PlayWav(tp);
    if ((tp = checkstring(cmdline, "FLAC"))) return PlayFlac(tp);
    error("Unknown command");
}
