// The transient detector on crafted input: silence, a burst, and huge or
// non-finite samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/analysis/envelope.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"

namespace {

using namespace melod;

struct Detector {
    vorbis_info vi{};
    vorbis_dsp v{};
    explicit Detector(int channels) {
        vorbis_info_init(&vi);
        vi.channels = channels;
        vi.rate = 44100;
        codec_setup *ci = setup_of(&vi);
        ci->block_sizes[0] = 256;
        ci->block_sizes[1] = 2048;
        const float attack[7] = {10, 8, 8, 8, 8, 8, 8};
        const float release[7] = {-20, -15, -12, -12, -12, -12, -12};
        std::memcpy(ci->psy_global.attack_threshold_db, attack, sizeof attack);
        std::memcpy(ci->psy_global.release_threshold_db, release, sizeof release);
        ci->psy_global.attack_min_energy_db = -80;
        vorbis_analysis_init(&v, &vi);
    }
    ~Detector() {
        vorbis_dsp_clear(&v);
        vorbis_info_clear(&vi);
    }
    envelope_state *env() { return backend_of(&v)->envelope; }
    // Puts samples into the buffer (after the lead-in) and analyses them.
    int analyse(const std::vector<float> &x) {
        float **buf = vorbis_analysis_buffer(&v, static_cast<int>(x.size()));
        for (int c = 0; c < vi.channels; ++c) std::memcpy(buf[c], x.data(), x.size() * sizeof(float));
        vorbis_analysis_wrote(&v, static_cast<int>(x.size()));
        return envelope_search(&v);
    }
};

TEST(Envelope, SetupTables) {
    Detector d(2);
    const envelope_state *e = d.env();
    EXPECT_EQ(e->window_length, 128);
    EXPECT_EQ(e->search_step, 64);
    EXPECT_EQ(e->cursor, 1024);
    EXPECT_EQ(e->mark_capacity, 128);
    EXPECT_EQ(e->analysis_window[0], 0.f);
    EXPECT_NEAR(e->analysis_window[127], 0.f, 1e-6);
    const int layout[7][2] = {{2, 4}, {4, 5}, {6, 6}, {9, 8}, {13, 8}, {17, 8}, {22, 8}};
    for (int b = 0; b < 7; ++b) {
        EXPECT_EQ(e->bands[b].begin, layout[b][0]);
        EXPECT_EQ(e->bands[b].length, layout[b][1]);
        float sum = 0;
        for (int i = 0; i < layout[b][1]; ++i) sum += e->bands[b].window[i];
        EXPECT_NEAR(e->bands[b].norm * sum, 1.f, 1e-6);
    }
}

TEST(Envelope, SilenceSettlesWithoutMarks) {
    Detector d(1);
    EXPECT_EQ(d.analyse(std::vector<float>(20000, 0.f)), 1);  // long blocks allowed
    const envelope_state *e = d.env();
    // Past the first few windows (whose history starts from zero) no band moves.
    for (int j = 20; j < e->current / 64; ++j) EXPECT_EQ(e->marks[j], 0) << j;
    for (int b = 0; b < 7; ++b) EXPECT_NEAR(e->filters[b].amp_history[0], -80.f, 1e-4);
}

TEST(Envelope, BurstMarksItsAttackAndRelease) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> x(12000);
    for (float &s : x) s = 1e-3f * dist(rng);
    // Buffer position 1024 + at is a multiple of 64, and early enough for the
    // first block decision, which is as far as the detector scans.
    const int at = 960;
    for (int i = 0; i < 64; ++i) x[at + i] = 0.9f * dist(rng);
    Detector d(1);
    d.analyse(x);
    const envelope_state *e = d.env();
    const int window = (1024 + at) / 64;
    bool near = false;
    for (int j = 20; j < e->current / 64; ++j) {
        if (!e->marks[j]) continue;
        EXPECT_GE(j, window - 2) << j;
        EXPECT_LE(j, window + 2) << j;
        near = true;
    }
    EXPECT_TRUE(near);
    EXPECT_TRUE(e->marks[window - 1] || e->marks[window]);  // attack
    EXPECT_TRUE(e->marks[window + 1]);                      // release
}

TEST(Envelope, HugeAndNonFiniteSamplesAreSafe) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f, -1e30f, 1e-40f};
    for (float value : values) {
        Detector d(2);
        std::vector<float> x(9000, 0.1f);
        for (size_t i = 3000; i < 3500; ++i) x[i] = value;
        const int r = d.analyse(x);
        EXPECT_GE(r, -1);
        EXPECT_LE(r, 1);
        // The mark test and the shift keep every position in range.
        EXPECT_GE(envelope_mark(&d.v), 0);
        envelope_shift(d.env(), 576);
        EXPECT_GE(d.analyse(std::vector<float>(3000, 0.f)), -1);
    }
}

}  // namespace
