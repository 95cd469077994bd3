// Speech.cpp - phoneme codes to sound: a formant synthesiser.
//
// The vocal tract is three resonators in cascade (the first three formants) driven by a
// glottal pulse train (a raised-cosine opening, a quicker closing, then closed) for voiced
// sounds and by noise for aspiration; fricatives and bursts add noise through a resonator of
// their own. Each phoneme has formant targets held in its middle, with straight transitions to
// its neighbours; stops are a closure, a burst and (voiceless) aspiration shaped by the next
// sound. Vowel formants are the averages measured for adult speakers of American English;
// consonants take the values phonetics gives for their place of articulation.
#include "audio/Speech.h"

#include <cmath>
#include <cstring>

uint8_t speed = 72, pitch = 64, mouth = 128, throat = 128;
uint8_t *input, *phonemeindex, *stress, *phonemeLength, *phonemeText, *buffer;
int bufferpos;

namespace {

constexpr float kPi = 3.14159265f;

enum Kind : uint8_t {
    VOWEL,  // voiced, open tract
    GLIDE,  // a vowel moving from one target to another (AY IE OI OU OH)
    APPROX, // L R W Y
    NASAL,
    FRIC,   // voiceless fricative
    VFRIC,  // voiced fricative
    STOP,   // voiceless stop
    VSTOP,  // voiced stop
    AFFR,   // voiceless affricate (CH)
    VAFFR,  // voiced affricate (J)
    ASPIR,  // H
    PAUSE,
};

struct Phoneme {
    const char *code;
    Kind kind;
    uint16_t ms;           // duration at normal speed, unstressed
    uint16_t f1, f2, f3;   // formant targets (Hz); for a glide the start
    uint16_t e1, e2, e3;   // a glide's end targets
    uint16_t fn, bn;       // the noise resonator: centre and bandwidth (Hz)
    uint8_t av, an;        // voicing and noise amplitudes, 0 to 100
};

// Durations in ms; formants in Hz.
const Phoneme kPh[] = {
    {"EE", VOWEL, 110, 270, 2290, 3010, 0, 0, 0, 0, 0, 100, 0},
    {"I", VOWEL, 80, 390, 1990, 2550, 0, 0, 0, 0, 0, 100, 0},
    {"E", VOWEL, 90, 530, 1840, 2480, 0, 0, 0, 0, 0, 100, 0},
    {"A", VOWEL, 120, 660, 1720, 2410, 0, 0, 0, 0, 0, 100, 0},
    {"AH", VOWEL, 120, 730, 1090, 2440, 0, 0, 0, 0, 0, 100, 0},
    {"AW", VOWEL, 120, 570, 840, 2410, 0, 0, 0, 0, 0, 100, 0},
    {"UU", VOWEL, 80, 440, 1020, 2240, 0, 0, 0, 0, 0, 100, 0},
    {"OO", VOWEL, 110, 300, 870, 2240, 0, 0, 0, 0, 0, 100, 0},
    {"UH", VOWEL, 90, 640, 1190, 2390, 0, 0, 0, 0, 0, 100, 0},
    {"ER", VOWEL, 110, 490, 1350, 1690, 0, 0, 0, 0, 0, 100, 0},
    {"@", VOWEL, 55, 500, 1500, 2500, 0, 0, 0, 0, 0, 90, 0},
    {"AY", GLIDE, 140, 480, 1950, 2600, 390, 1990, 2550, 0, 0, 100, 0},
    {"IE", GLIDE, 160, 730, 1150, 2440, 390, 1990, 2550, 0, 0, 100, 0},
    {"OI", GLIDE, 170, 570, 840, 2410, 390, 1990, 2550, 0, 0, 100, 0},
    {"OU", GLIDE, 160, 700, 1200, 2440, 440, 1020, 2240, 0, 0, 100, 0},
    {"OH", GLIDE, 140, 500, 900, 2400, 440, 1020, 2240, 0, 0, 100, 0},
    {"L", APPROX, 70, 360, 1050, 2900, 0, 0, 0, 0, 0, 80, 0},
    {"R", APPROX, 70, 310, 1060, 1380, 0, 0, 0, 0, 0, 80, 0},
    {"W", APPROX, 60, 290, 610, 2150, 0, 0, 0, 0, 0, 75, 0},
    {"Y", APPROX, 60, 260, 2070, 3020, 0, 0, 0, 0, 0, 75, 0},
    {"M", NASAL, 70, 250, 1000, 2300, 0, 0, 0, 0, 0, 80, 0},
    {"N", NASAL, 80, 250, 1700, 2600, 0, 0, 0, 0, 0, 100, 0},
    {"NG", NASAL, 80, 250, 2300, 2750, 0, 0, 0, 0, 0, 80, 0},
    {"F", FRIC, 100, 400, 1100, 2400, 0, 0, 0, 6000, 3000, 0, 25},
    {"TH", FRIC, 100, 400, 1400, 2600, 0, 0, 0, 6500, 3500, 0, 20},
    {"S", FRIC, 110, 400, 1700, 2700, 0, 0, 0, 6500, 1500, 0, 70},
    {"SH", FRIC, 110, 400, 1900, 2500, 0, 0, 0, 3000, 1200, 0, 70},
    {"V", VFRIC, 70, 300, 1100, 2400, 0, 0, 0, 6000, 3000, 45, 15},
    {"DH", VFRIC, 55, 300, 1400, 2600, 0, 0, 0, 6500, 3500, 45, 12},
    {"Z", VFRIC, 90, 300, 1700, 2700, 0, 0, 0, 6500, 1500, 60, 45},
    {"ZH", VFRIC, 80, 300, 1900, 2500, 0, 0, 0, 3000, 1200, 45, 40},
    {"P", STOP, 90, 300, 900, 2200, 0, 0, 0, 1200, 3000, 0, 45},
    {"T", STOP, 90, 300, 1800, 2700, 0, 0, 0, 4500, 2500, 0, 55},
    {"K", STOP, 95, 300, 2000, 2500, 0, 0, 0, 2200, 1200, 0, 55},
    {"B", VSTOP, 70, 250, 900, 2200, 0, 0, 0, 1200, 3000, 20, 35},
    {"D", VSTOP, 70, 250, 1800, 2700, 0, 0, 0, 4500, 2500, 20, 40},
    {"G", VSTOP, 75, 250, 2000, 2500, 0, 0, 0, 2200, 1200, 20, 40},
    {"CH", AFFR, 130, 350, 1900, 2500, 0, 0, 0, 3000, 1200, 0, 65},
    {"J", VAFFR, 110, 300, 1900, 2500, 0, 0, 0, 3000, 1200, 30, 40},
    {"H", ASPIR, 70, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 35},
    {" ", PAUSE, 60, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0},
    {",", PAUSE, 160, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0},
    {".", PAUSE, 300, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0},
    {"?", PAUSE, 300, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0},
};
constexpr int kCount = sizeof kPh / sizeof kPh[0];
constexpr uint8_t kEnd = 255;
constexpr int kMaxPhonemes = 511;

bool IsVowelKind(Kind k) { return k == VOWEL || k == GLIDE; }

// input into phonemeindex and stress; false when the text holds something that is no code
bool Parse() {
    int n = 0;
    for (const uint8_t *p = input; *p && *p != 155;) {
        if (*p == '-') {
            p++;
            continue;
        }
        if (*p >= '1' && *p <= '3') {
            if (n == 0 || !IsVowelKind(kPh[phonemeindex[n - 1]].kind)) return false;
            stress[n - 1] = (uint8_t)(4 - (*p - '0')); // 1 strongest: 3
            p++;
            continue;
        }
        int best = -1;
        size_t bestlen = 0;
        for (int i = 0; i < kCount; i++) {
            size_t l = strlen(kPh[i].code);
            if (l > bestlen && strncmp((const char *)p, kPh[i].code, l) == 0) {
                best = i;
                bestlen = l;
            }
        }
        if (best < 0 || n >= kMaxPhonemes) return false;
        phonemeindex[n] = (uint8_t)best;
        stress[n] = 0;
        n++;
        p += bestlen;
    }
    phonemeindex[n] = kEnd;
    // a word without a stress mark stresses its first full vowel
    for (int w = 0; w < n;) {
        int e = w;
        bool marked = false;
        while (e < n && kPh[phonemeindex[e]].kind != PAUSE) marked |= stress[e++] != 0;
        if (!marked)
            for (int i = w; i < e; i++)
                if (IsVowelKind(kPh[phonemeindex[i]].kind) && kPh[phonemeindex[i]].code[0] != '@') {
                    stress[i] = 2;
                    break;
                }
        w = e + 1;
    }
    for (int i = 0; i < n; i++) {
        const Phoneme &ph = kPh[phonemeindex[i]];
        int ms = ph.ms;
        if (IsVowelKind(ph.kind)) ms = ms * (4 + stress[i]) / 5; // stressed vowels are longer
        ms = ms * 72 / (speed ? speed : 1);
        if (ms > 510) ms = 510;
        if (ms < 4) ms = 4;
        phonemeLength[i] = (uint8_t)(ms / 2);
    }
    return n > 0;
}

// ---- the renderer ----

struct Params {
    float f1, f2, f3; // formants
    float av;         // voicing into the tract
    float ah;         // aspiration noise into the tract
    float af;         // noise through the noise resonator
    float fn, bn;     // that resonator
    float f0;         // pitch factor (stress, question rise)
};

struct Resonator {
    float a = 0, b = 0, c = 0, y1 = 0, y2 = 0;
    void Set(float f, float bw) {
        const float t = 1.0f / SPEECH_RATE;
        float r = std::exp(-kPi * bw * t);
        c = -r * r;
        b = 2 * r * std::cos(2 * kPi * f * t);
        a = 1 - b - c;
    }
    // Scales the input so the gain at the centre frequency is 1 (not at 0 Hz): for the noise,
    // whose loudness should not depend on where its band lies.
    void PeakNormalise(float f) {
        const float w = 2 * kPi * f / SPEECH_RATE;
        float re = 1 - b * std::cos(w) - c * std::cos(2 * w);
        float im = b * std::sin(w) + c * std::sin(2 * w);
        a = std::sqrt(re * re + im * im);
    }
    float Run(float x) {
        float y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Synth {
    Resonator r1, r2, r3, rn;
    float phase = 0, last_pulse = 0, last_out = 0;
    uint32_t noise = 0x1234567;
    float Noise() {
        noise = noise * 1664525u + 1013904223u;
        return (float)(int32_t)noise / 2147483648.0f;
    }
    // one sample at pitch f0 (Hz)
    float Sample(const Params &p, float f0) {
        phase += f0 / SPEECH_RATE;
        if (phase >= 1) phase -= 1;
        float g; // the glottal flow
        if (phase < 0.4f) g = 0.5f * (1 - std::cos(kPi * phase / 0.4f));
        else if (phase < 0.56f) g = std::cos(kPi * (phase - 0.4f) / 0.32f);
        else g = 0;
        float src = (g - last_pulse) * 12; // its change: the sound radiated at the lips
        last_pulse = g;
        float n = Noise();
        float x = src * p.av + n * p.ah * 0.5f;
        float v = r3.Run(r2.Run(r1.Run(x)));
        float e = v - 0.9f * last_out; // a lift of the upper formants
        last_out = v;
        float f = rn.Run(n) * p.af;
        return e + f;
    }
};

// Where a phoneme's sound is during its span: its targets, the next one's for the aspiration.
Params Target(int i, float frac) {
    const Phoneme &ph = kPh[phonemeindex[i]];
    Params p;
    float m = 0.5f + mouth / 256.0f, th = 0.5f + throat / 256.0f;
    float f1 = ph.f1, f2 = ph.f2, f3 = ph.f3;
    if (ph.kind == GLIDE) {
        float k = frac < 0.3f ? 0 : (frac - 0.3f) / 0.7f;
        f1 += (ph.e1 - f1) * k;
        f2 += (ph.e2 - f2) * k;
        f3 += (ph.e3 - f3) * k;
    }
    p.f1 = f1 * m;
    p.f2 = f2 * th;
    p.f3 = f3 * th;
    p.av = ph.av / 100.0f;
    p.ah = 0;
    p.af = ph.an / 100.0f;
    p.fn = ph.fn ? ph.fn : 2000;
    p.bn = ph.bn ? ph.bn : 1000;
    p.f0 = 1 + 0.06f * stress[i];
    switch (ph.kind) {
    case ASPIR: { // breath through the shape of the sound that follows
        p.ah = ph.an / 100.0f;
        p.af = 0;
        int n = phonemeindex[i + 1] != kEnd ? i + 1 : i;
        const Phoneme &nx = kPh[phonemeindex[n]];
        if (nx.kind != PAUSE) p.f1 = nx.f1 * m, p.f2 = nx.f2 * th, p.f3 = nx.f3 * th;
        break;
    }
    case STOP:
    case VSTOP:
    case AFFR:
    case VAFFR: {
        // closure, then the burst (for affricates a long frication), then for a voiceless
        // stop before a voiced sound the aspiration
        bool affr = ph.kind == AFFR || ph.kind == VAFFR;
        bool voiced = ph.kind == VSTOP || ph.kind == VAFFR;
        float closure = affr ? 0.35f : 0.55f, burst = affr ? 0.95f : 0.68f;
        if (frac < closure) {
            p.af = 0;
            p.av = voiced ? 0.12f : 0; // the voice bar of a voiced closure
        } else if (frac < burst) {
            p.av = voiced ? ph.av / 100.0f : 0;
        } else {
            p.af = 0;
            int n = phonemeindex[i + 1] != kEnd ? i + 1 : i;
            const Phoneme &nx = kPh[phonemeindex[n]];
            if (!voiced && nx.av) p.ah = 0.35f;
            p.av = voiced ? 0.6f : 0;
        }
        break;
    }
    case PAUSE: p.av = 0; break;
    default: break;
    }
    return p;
}

Params Mix(const Params &a, const Params &b, float k) {
    Params p;
    p.f1 = a.f1 + (b.f1 - a.f1) * k;
    p.f2 = a.f2 + (b.f2 - a.f2) * k;
    p.f3 = a.f3 + (b.f3 - a.f3) * k;
    p.av = a.av + (b.av - a.av) * k;
    p.ah = a.ah + (b.ah - a.ah) * k;
    p.af = a.af + (b.af - a.af) * k;
    p.fn = a.fn + (b.fn - a.fn) * k;
    p.bn = a.bn + (b.bn - a.bn) * k;
    p.f0 = a.f0 + (b.f0 - a.f0) * k;
    return p;
}

bool Abrupt(Kind k) { return k == STOP || k == VSTOP || k == AFFR || k == VAFFR || k == PAUSE; }

} // namespace

void SpeechTables(uint8_t *work) {
    input = work;
    phonemeindex = work + SPEECH_INPUT_SIZE;
    stress = phonemeindex + 512;
    phonemeLength = stress + 512;
    phonemeText = phonemeLength + 512;
    static_assert(SPEECH_INPUT_SIZE + 3 * 512 + SPEECH_TEXT_SIZE <= SPEECH_WORK_SIZE);
}

int SetInput(const char *text) {
    size_t n = 0;
    while (text[n] && (uint8_t)text[n] != 155) n++;
    if (n >= SPEECH_INPUT_SIZE) return 0;
    memcpy(input, text, n);
    input[n] = 0;
    return 1;
}

int GetBufferLength() { return bufferpos; }

void SAMMain() {
    bufferpos = 0;
    if (!Parse()) return;
    int n = 0;
    while (phonemeindex[n] != kEnd) n++;
    int total_ms = 0;
    for (int i = 0; i < n; i++) total_ms += phonemeLength[i] * 2;
    bool question = false;
    for (int i = 0; i < n; i++) question = kPh[phonemeindex[i]].code[0] == '?' ? true : question;

    float m = 0.5f + mouth / 256.0f, th = 0.5f + throat / 256.0f;
    float base = 120.0f * std::exp2((pitch - 64) / 64.0f);
    if (base < 40) base = 40;
    if (base > 600) base = 600;
    Synth s;
    s.r1.Set(500 * m, 70);
    s.r2.Set(1500 * th, 90);
    s.r3.Set(2500 * th, 150);
    uint32_t out = 0, t_ms0 = 0;
    const uint32_t limit = SPEECH_BUFFER_SIZE;
    constexpr int kStep = 64; // samples between parameter updates
    constexpr float kGain = 0.7f;
    for (int i = 0; i < n && out < limit; i++) {
        const Phoneme &ph = kPh[phonemeindex[i]];
        uint32_t len = phonemeLength[i] * 2u * SPEECH_RATE / 1000u;
        // transitions: a quarter of the span at each end blends with the neighbour's target
        bool prev_ok = i > 0 && !Abrupt(ph.kind) && !Abrupt(kPh[phonemeindex[i - 1]].kind);
        bool next_ok = i + 1 < n && !Abrupt(ph.kind) && !Abrupt(kPh[phonemeindex[i + 1]].kind);
        for (uint32_t k = 0; k < len && out < limit; k += kStep) {
            float frac = (float)k / len;
            Params p = Target(i, frac);
            if (prev_ok && frac < 0.25f)
                p = Mix(Target(i - 1, 1.0f), p, 0.5f + frac * 2);
            else if (next_ok && frac > 0.75f)
                p = Mix(p, Target(i + 1, 0.0f), (frac - 0.75f) * 2);
            else if (Abrupt(kPh[phonemeindex[i]].kind) == false && i + 1 < n &&
                     Abrupt(kPh[phonemeindex[i + 1]].kind) && frac > 0.8f) {
                // formants move towards a following stop's place (its locus)
                const Phoneme &nx = kPh[phonemeindex[i + 1]];
                float k2 = (frac - 0.8f) * 2.5f;
                if (nx.kind != PAUSE) {
                    p.f1 += (nx.f1 * m - p.f1) * k2 * 0.5f;
                    p.f2 += (nx.f2 * th - p.f2) * k2 * 0.5f;
                    p.f3 += (nx.f3 * th - p.f3) * k2 * 0.5f;
                }
            }
            // a nasal's murmur: the mouth closed, its upper formants damped
            float damp = ph.kind == NASAL && frac > 0.15f && frac < 0.85f ? 4.0f : 1.0f;
            s.r1.Set(p.f1, 60 + p.f1 * 0.05f);
            s.r2.Set(p.f2, (80 + p.f2 * 0.03f) * damp);
            s.r3.Set(p.f3, (120 + p.f3 * 0.02f) * damp);
            s.rn.Set(p.fn, p.bn);
            s.rn.PeakNormalise(p.fn);
            // intonation: falling through the utterance, rising at the end of a question
            float t = (float)(t_ms0 + k * 1000.0f / SPEECH_RATE) / (total_ms ? total_ms : 1);
            float f0 = base * p.f0 * (1.1f - 0.2f * t);
            if (question && t > 0.75f) f0 *= 1 + (t - 0.75f) * 1.6f;
            for (uint32_t j = 0; j < (uint32_t)kStep && k + j < len && out < limit; j++) {
                float v = s.Sample(p, f0) * kGain;
                // above 0.7 a soft knee instead of clipping
                if (v > 0.7f) v = 0.7f + 0.3f * (v - 0.7f) / (0.3f + (v - 0.7f));
                else if (v < -0.7f) v = -0.7f - 0.3f * (-v - 0.7f) / (0.3f + (-v - 0.7f));
                int b = 128 + (int)std::lround(v * 127);
                buffer[out++] = (uint8_t)(b < 0 ? 0 : b > 255 ? 255 : b);
            }
        }
        t_ms0 += phonemeLength[i] * 2u;
    }
    // a short fade to the rest level, so the end does not click
    for (int k = 0; k < 64 && out < limit; k++) buffer[out++] = 128;
    bufferpos = (int)out * 50;
}
