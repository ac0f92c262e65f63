// Renders of the corpus: byte-identical on repeated runs, mastered to the
// loudness and ceiling asked for. The package-based test skips when the
// unpacked packages are absent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "tools/corpus/compose.h"
#include "tools/corpus/loudness.h"
#include "tools/corpus/resample.h"

namespace {

// Needs no sample files, because its one track takes its sound from the built-in Sub source. The
// last of the eight notes starts at 0.3 * 7 = 2.1 s and ends at 2.3 s, so the whole sequence fits
// in the 3 seconds rendered.
corpus::Arrangement sub_only() {
    corpus::Arrangement a;
    a.name = "test";
    a.seed = 99;
    a.seconds = 3;
    corpus::Track t;
    t.name = "sub";
    t.inst.source = corpus::Source::Sub;
    for (int i = 0; i < 8; ++i) {
        corpus::Note n;
        n.t = 0.3 * i;
        n.dur = 0.2;
        n.key = 36 + 3 * i;
        n.vel = 90 + i;
        t.notes.push_back(n);
    }
    t.reverb = -6;
    t.bus = corpus::Bus::Sub;
    a.tracks = {t};
    a.master.target_lufs = -12;
    a.master.ceiling_db = -1;
    a.master.room_db = -70;
    return a;
}

// The library path does not exist, so rendering must succeed without reading any package. Each
// render gets a freshly built arrangement and its own output.
TEST(CorpusRender, SynthesisedArrangementIsDeterministicAndMastered) {
    corpus::Library lib("/nonexistent");
    corpus::Rendered r1, r2;
    std::string error;
    ASSERT_TRUE(corpus::render_arrangement(lib, sub_only(), &r1, &error)) << error;
    ASSERT_TRUE(corpus::render_arrangement(lib, sub_only(), &r2, &error)) << error;
    // Both conversions use seed 5, since the seed changes the 16-bit samples; a mismatch can then
    // only come from the renders.
    EXPECT_EQ(corpus::to_pcm16(r1.stereo, 5), corpus::to_pcm16(r2.stereo, 5));
    EXPECT_NEAR(corpus::measure_loudness(r1.stereo, r1.rate).integrated, -12, 0.1);
    for (const auto &c : r1.stereo) EXPECT_LE(20 * std::log10(corpus::true_peak(c)), -1 + 1e-6);
    ASSERT_EQ(r1.six.size(), 6u);
    double lfe = 0, centre = 0;
    // Squares cannot cancel out, so a centre sum of exactly 0 means a silent channel. The loop
    // takes its length from channel 5 and indexes channel 1 with it, so both must be equally long.
    for (size_t i = 0; i < r1.six[5].size(); ++i) lfe += r1.six[5][i] * r1.six[5][i], centre += r1.six[1][i] * r1.six[1][i];
    EXPECT_GT(lfe, 0);     // the sub bass goes to the LFE
    EXPECT_EQ(centre, 0);  // no lead in this arrangement
}

TEST(CorpusRender, ClipsFromThePackagesAreDeterministic) {
    const char *env = std::getenv("CORPUS_PKG");
    const std::string pkg = env ? env : "/work/corpus/pkg";
    struct stat st;
    if (stat((pkg + "/fluid-soundfont-gm").c_str(), &st) != 0 || stat((pkg + "/hydrogen-drumkits").c_str(), &st) != 0)
        GTEST_SKIP() << "the unpacked corpus packages are not in " << pkg << " (scripts/make-corpus unpacks them)";
    corpus::Library lib(pkg);
    for (const char *name : {"rock_1", "percussion_2"}) {
        corpus::ClipSpec spec;
        // The names above must exist in music_clips(); an unmatched one would leave spec
        // default-constructed.
        for (const auto &c : corpus::music_clips())
            if (c.name == name) spec = c;
        corpus::Arrangement a = corpus::compose(spec);
        // Set after compose(), so only the rendered length changes and the master settings checked
        // below stay as composed.
        a.seconds = 4;
        corpus::Rendered r1, r2;
        std::string error;
        ASSERT_TRUE(corpus::render_arrangement(lib, a, &r1, &error)) << error;
        ASSERT_TRUE(corpus::render_arrangement(lib, a, &r2, &error)) << error;
        EXPECT_EQ(corpus::to_pcm16(r1.stereo, 1), corpus::to_pcm16(r2.stereo, 1)) << name;
        EXPECT_NEAR(corpus::measure_loudness(r1.stereo, r1.rate).integrated, a.master.target_lufs, 0.1) << name;
    }
}

TEST(CorpusRender, ClipListSpreadsEveryGenreOverBothGroups) {
    std::map<std::string, std::map<std::string, int>> count;
    for (const auto &c : corpus::music_clips()) count[c.genre][c.group]++;
    EXPECT_GE(count.size(), 8u);
    int measure = 0;
    for (auto &[genre, groups] : count) {
        // operator[] adds a missing group with count 0, so a genre absent from one group fails
        // here. That insertion is why the loop binds by non-const reference.
        EXPECT_GT(groups["train"], 0) << genre;
        EXPECT_GT(groups["measure"], 0) << genre;
        EXPECT_GE(groups["train"], groups["measure"]) << genre;
        measure += groups["measure"];
    }
    // Stricter than the per-genre checks, which eight genres could meet with only 8 measure clips.
    EXPECT_GE(measure, 20);
}

}  // namespace
