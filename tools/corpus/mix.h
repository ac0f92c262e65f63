// Arrangements and their mix: tracks (an instrument, its notes, level, pan,
// width, EQ, reverb send, bus), the bus and master processing, and the
// renders the corpus keeps (stereo master, six-channel buses).
#ifndef TOOLS_CORPUS_MIX_H
#define TOOLS_CORPUS_MIX_H

#include <string>
#include <vector>

#include "tools/corpus/biquad.h"
#include "tools/corpus/dynamics.h"
#include "tools/corpus/instruments.h"
#include "tools/corpus/reverb.h"

namespace corpus {

// Where a track goes in the six-channel version.
enum class Bus { Drums, Bass, Music, Lead, Sub, Ambience };

struct Eq {
    BiquadKind kind;
    double hz, q, gain_db;
};

struct Track {
    std::string name;
    Instrument inst;
    std::vector<Note> notes;
    double level = -20;        // the stem's integrated loudness in the mix (LUFS, before the master gain)
    double pan = 0;            // -1..1
    double width = 1;          // side gain of the stem (0 mono, 1 as rendered, >1 wider)
    double reverb = -100;      // send level, dB
    double drive = 0;          // soft saturation amount (0 none)
    double air = -100;         // dB: harmonics above 6 kHz generated from the 2-6 kHz band, for samples
                               // recorded or stored without their top octave
    std::vector<Eq> eq;
    Bus bus = Bus::Music;
};

struct Master {
    double target_lufs = -10;
    double ceiling_db = -0.3;    // true peak
    bool compress = true;
    CompressorSettings bus;      // stereo bus compressor
    CompressorSettings drums;    // drum bus compressor (ratio 1: none)
    std::vector<Eq> eq;
    double limiter_release = 0.08;
    double room_db = -200;       // RMS of the room and microphone noise floor (dBFS), decorrelated
};

struct Arrangement {
    std::string name, genre;
    uint64_t seed = 0;
    double seconds = 20;
    std::vector<Track> tracks;
    ReverbSettings reverb;
    Master master;
};

struct Rendered {
    int rate = 44100;
    std::vector<std::vector<float>> stereo;  // mastered, before dither
    // Six channels (front left, centre, front right, rear left, rear right,
    // LFE) before their own limiter, at the stereo master's gain.
    std::vector<std::vector<float>> six;
};

bool render_arrangement(Library &lib, const Arrangement &a, Rendered *out, std::string *error);
// The six-channel buses resampled to `rate`, limited and ready to dither.
std::vector<std::vector<float>> six_channel_master(const Rendered &r, double ceiling_db, int rate);

}  // namespace corpus

#endif
