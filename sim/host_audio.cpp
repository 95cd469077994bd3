// host_audio.cpp - the DAC's two channels on the host's sound output, in real-time pacing: the
// codes at every update of the audio sample clock (TIM8), as 16-bit stereo at the clock's rate,
// (code - 2048) * 16 like the WAV capture. Where the host has no sound output (or in fast
// pacing, where virtual time does not follow the wall clock) nothing is played.
#include "sim/host_audio.h"

#include "sim/clock.h"
#include "sim/dac.h"
#include "sim/host_lib.h"
#include "sim/tim8.h"

#include <cstdint>

#if defined(OSTREL_HAVE_ALSA)
#include <alsa/asoundlib.h>

namespace sim {
namespace {
#define ALSA_FNS(X)                                                                                \
    X(snd_lib_error_set_handler) X(snd_pcm_open) X(snd_pcm_set_params) X(snd_pcm_writei)           \
    X(snd_pcm_recover) X(snd_pcm_drain) X(snd_pcm_close)
struct Alsa {
    ALSA_FNS(HOST_LIB_FN)
} alsa;

snd_pcm_t *pcm;
int16_t pending[2 * 512];
int npending;

void Quiet(const char *, int, const char *, int, const char *, ...) {}

void Flush() {
    if (!pcm || !npending) return;
    snd_pcm_sframes_t n = alsa.snd_pcm_writei(pcm, pending, (snd_pcm_uframes_t)npending);
    if (n == -EPIPE || n == -ESTRPIPE) alsa.snd_pcm_recover(pcm, (int)n, 1); // an underrun: go on
    npending = 0; // what did not fit is dropped: the board never waits for the host
}

void Close() {
    if (!pcm) return;
    Flush();
    alsa.snd_pcm_drain(pcm);
    alsa.snd_pcm_close(pcm);
    pcm = nullptr;
}

void OnEdge(Tim8Edge e) {
    if (e == Tim8Edge::Start) {
        Close();
        if (GetPacing() != Pacing::RealTime) return;
        if (!HOST_LIB_LOAD(alsa, "libasound.so.2", ALSA_FNS)) return;
        alsa.snd_lib_error_set_handler(Quiet);
        if (alsa.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            pcm = nullptr;
            return;
        }
        unsigned rate = (unsigned)((kTim8ClockHz + Tim8Counts() / 2) / Tim8Counts());
        if (alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1,
                               100000) < 0) {
            alsa.snd_pcm_close(pcm);
            pcm = nullptr;
        }
    } else if (e == Tim8Edge::Update) {
        if (!pcm) return;
        pending[2 * npending] = (int16_t)(((int)DacCode(1) - 2048) * 16);
        pending[2 * npending + 1] = (int16_t)(((int)DacCode(2) - 2048) * 16);
        if (++npending == 512) Flush();
    } else {
        Close();
    }
}
} // namespace

void HostAudioStart() { Tim8Listen(OnEdge); }

} // namespace sim
#else
namespace sim {
void HostAudioStart() {}
} // namespace sim
#endif
