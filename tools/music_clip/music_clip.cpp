/*
 * Renders a stereo clip sample by sample from plucked strings, a bass, a kick and a noise hat,
 * then adds a short echo and soft limiting. On each beat render restarts the envelopes and, on
 * even beats, three strings; between beats the voices only ring and decay. One Noise generator
 * feeds both the string starts and the hat, so an added, dropped or reordered draw changes the
 * samples after it.
 */
#include "tools/music_clip/music_clip.h"

#include <cmath>
#include <cstdint>

namespace music_clip {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator so that every run renders the same clip.
struct Noise {
    uint32_t state = 0x12345678u;
    float next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. They scale to 0 up to just under 2, so the result
        // lies in [-1, 1).
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Karplus-Strong plucked string.
struct Pluck {
    std::vector<float> line;
    size_t pos = 0;
    float gain = 0;
    float last = 0;
    void start(double freq, int rate, float level, Noise &noise) {
        // The line holds one period: 44100 Hz and 440 Hz give 100 samples. tick needs two samples
        // to average, hence the minimum.
        size_t len = static_cast<size_t>(rate / freq);
        if (len < 2) len = 2;
        line.assign(len, 0.0f);
        for (auto &x : line) x = noise.next() * level;
        pos = 0;
        gain = 0.996f;
    }
    float tick() {
        if (line.empty()) return 0.0f;
        float out = line[pos];
        size_t next = (pos + 1) % line.size();
        // Averaging neighbours damps high partials faster than low ones, so the tone dulls as it
        // fades.
        line[pos] = gain * 0.5f * (line[pos] + line[next]);
        pos = next;
        return out;
    }
};

double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

}  // namespace

std::vector<float> render(long frames, int rate) {
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    Noise noise;
    // I - vi - IV - V in C, one chord per beat pair at 120 bpm.
    static const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    static const int bass[4] = {36, 33, 29, 31};
    Pluck strings[6];
    double beat = rate * 0.5;  // 120 bpm
    long next_beat = 0;
    int beat_index = 0;
    double bass_phase = 0, kick_phase = 0;
    float kick_env = 0, hat_env = 0, bass_env = 0;
    double bass_freq = note_hz(bass[0]);
    float delay_l[4096] = {0}, delay_r[4096] = {0};
    int delay_pos = 0;
    for (long i = 0; i < frames; ++i) {
        if (i >= next_beat) {
            int chord = (beat_index / 4) % 4;
            if (beat_index % 2 == 0) {
                for (int s = 0; s < 3; ++s) {
                    // Successive plucks alternate between strings 0-2 and 3-5, so the previous
                    // chord rings on under the new one.
                    strings[s + 3 * ((beat_index / 2) % 2)].start(
                        note_hz(chords[chord][s] + 12 * (s == 2)), rate, 0.25f, noise);
                }
            }
            bass_freq = note_hz(bass[chord] + ((beat_index % 4 == 3) ? 7 : 0));
            bass_env = 0.35f;
            if (beat_index % 2 == 0) kick_env = 0.6f, kick_phase = 0;
            hat_env = (beat_index % 2) ? 0.12f : 0.06f;
            ++beat_index;
            // Multiplying the beat count keeps rounding from adding up: at 11025 Hz the beats
            // start at 0, 5512, 11025.
            next_beat = static_cast<long>(beat_index * beat);
        }
        float dry_l = 0, dry_r = 0;
        for (int s = 0; s < 6; ++s) {
            float v = strings[s].tick();
            float pan = 0.2f + 0.12f * s;
            dry_l += v * (1.0f - pan);
            dry_r += v * pan;
        }
        bass_phase += bass_freq / rate;
        float b = static_cast<float>(std::sin(2 * kPi * bass_phase) + 0.3 * std::sin(4 * kPi * bass_phase)) * bass_env;
        bass_env *= 0.99992f;
        double kick_freq = 50.0 + 120.0 * kick_env;
        kick_phase += kick_freq / rate;
        float k = static_cast<float>(std::sin(2 * kPi * kick_phase)) * kick_env;
        kick_env *= 0.9993f;
        float h = noise.next() * hat_env;
        hat_env *= 0.9985f;
        dry_l += b + k + 0.6f * h;
        dry_r += b + k + 0.9f * h;
        // A short cross-fed echo for some stereo width.
        float wet_l = delay_r[delay_pos], wet_r = delay_l[delay_pos];
        // The slot was read just before, so it gave the sample from one delay ago; each channel
        // feeds on the other.
        delay_l[delay_pos] = dry_l + 0.35f * wet_l;
        delay_r[delay_pos] = dry_r + 0.35f * wet_r;
        // The delay is 50 ms, 2205 samples at 44100 Hz, capped to fit the arrays. The rate must be
        // at least 20 to keep the modulus above zero.
        delay_pos = (delay_pos + 1) % (rate / 20 < 4096 ? rate / 20 : 4095);
        out[2 * i] = std::tanh(0.8f * (dry_l + 0.25f * wet_l));
        out[2 * i + 1] = std::tanh(0.8f * (dry_r + 0.25f * wet_r));
    }
    return out;
}

}  // namespace music_clip
