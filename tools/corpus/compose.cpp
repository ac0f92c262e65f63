/*
 * Writes the corpus's pieces as note lists: music_clips and voice_clips name the clips and their
 * seeds, and compose turns one such spec into an Arrangement. It seeds a Ctx, then hands it to the
 * genre's function, which calls setup, chooses chords, fills tracks through the shared part
 * writers and ends with reverb, mastering and length. Tempo, key and progression have to be in the
 * Ctx before notes are written, because note times and pitches are computed from them at once. The
 * random choices draw on the one generator in the Ctx, so adding, removing or moving a draw
 * changes what follows it in that clip.
 */
#include "tools/corpus/compose.h"

#include <algorithm>
#include <cmath>

#include "tools/corpus/rng.h"

namespace corpus {
namespace {

// ---- harmony -------------------------------------------------------------

struct Chord {
    int root;                  // semitones above the key
    std::vector<int> tones;    // intervals above the chord root
};

// Intervals ascend from the root, and jazz's bass reads tones[1] and tones[2], so a chord needs at
// least three. The ninth is written as 14, above the octave; users that want a pitch class reduce
// it modulo 12.
const std::vector<int> kMaj = {0, 4, 7}, kMin = {0, 3, 7}, kDom7 = {0, 4, 7, 10}, kMin7 = {0, 3, 7, 10},
                       kMaj7 = {0, 4, 7, 11}, kSus2 = {0, 2, 7}, kMin9 = {0, 3, 7, 10, 14}, kMaj9 = {0, 4, 7, 11, 14};

// Picks one four-chord row and gives each degree, in semitones above the key, a chord quality. In
// a major key 2, 4 and 9 become minor chords. In a minor key 0 and 5 do, and 7 does half the time,
// so a random draw is spent only on a 7 there.
std::vector<Chord> progression(Rng &rng, bool minor, bool sevenths) {
    static const std::vector<std::vector<int>> major_degrees = {
        {0, 7, 9, 5}, {0, 9, 5, 7}, {9, 5, 0, 7}, {0, 5, 9, 7}, {5, 0, 7, 9}, {0, 7, 5, 5}, {0, 4, 5, 7}};
    static const std::vector<std::vector<int>> minor_degrees = {
        {0, 8, 3, 10}, {0, 5, 10, 3}, {0, 10, 8, 10}, {0, 8, 5, 7}, {0, 3, 10, 8}, {0, 5, 8, 7}};
    const auto &set = minor ? minor_degrees : major_degrees;
    const auto &deg = set[rng.below(static_cast<int>(set.size()))];
    std::vector<Chord> out;
    for (int d : deg) {
        const bool minor_chord = minor ? (d == 0 || d == 5 || (d == 7 && rng.chance(0.5))) : (d == 2 || d == 4 || d == 9);
        std::vector<int> t = minor_chord ? kMin : kMaj;
        // Among the major-type chords just the one on 7 gets the flat seventh; the others get the
        // major seventh. In a minor key the chord on 10 is therefore a kMaj7.
        if (sevenths) t = minor_chord ? kMin7 : (d == 7 ? kDom7 : kMaj7);
        out.push_back({d, t});
    }
    return out;
}

// Unlike progression, the qualities are spelled out per chord, since they don't follow from the
// degree: the chord on 9 is a kDom7 in three rows and a kMin7 in the other.
std::vector<Chord> jazz_progression(Rng &rng) {
    static const std::vector<std::vector<Chord>> set = {
        {{2, kMin9}, {7, kDom7}, {0, kMaj9}, {9, kDom7}},
        {{0, kMaj7}, {9, kMin7}, {2, kMin7}, {7, kDom7}},
        {{4, kMin7}, {9, kDom7}, {2, kMin9}, {7, kDom7}},
        {{0, kMaj9}, {5, kDom7}, {4, kMin7}, {9, kDom7}},
    };
    return set[rng.below(static_cast<int>(set.size()))];
}

const std::vector<int> kMajorScale = {0, 2, 4, 5, 7, 9, 11}, kMinorScale = {0, 2, 3, 5, 7, 8, 10};

// Chord tones at or above `lo`, `count` of them, closest voicing.
std::vector<int> voicing(int key, const Chord &c, int lo, int count) {
    std::vector<int> out;
    // The two loops after this put the root in the range lo to lo + 11 whatever octave key is in.
    // With key 60, root 7 and lo 55, base starts at 67 and drops to 55.
    int base = key + c.root;
    while (base < lo) base += 12;
    while (base - 12 >= lo) base -= 12;
    // Runs through the tones in order and starts again an octave higher when they run out. A triad
    // with count 4 gives 0, 4, 7, 12, so the root is doubled; a ninth chord with count 4 loses its
    // ninth. The first entry is the root, which jazz relies on to remove it.
    for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
        const int t = c.tones[i % c.tones.size()] + 12 * (i / static_cast<int>(c.tones.size()));
        out.push_back(base + t);
    }
    return out;
}

// pcs holds semitones above the key, not absolute pitch classes. Offsets are tried from -6 up and
// only a strictly smaller distance wins, so a tie goes to the lower note: with a major scale on
// key 60, pitch 61 becomes 60, not 62. An empty pcs returns the pitch unchanged.
int nearest_in(const std::vector<int> &pcs, int key, int pitch) {
    int best = pitch, dist = 99;
    for (int d = -6; d <= 6; ++d)
        for (int pc : pcs)
            if (((pitch + d - key - pc) % 12 + 12) % 12 == 0 && std::abs(d) < dist) dist = std::abs(d), best = pitch + d;
    return best;
}

// ---- the clip context ------------------------------------------------------

struct Ctx {
    // One stream for the whole clip, passed by reference to humanize and progression so that their
    // draws advance it too.
    Rng rng;
    // beat is the length of one beat in seconds, 60 / bpm; change the two together.
    double bpm = 120, beat = 0.5;
    int key = 0;  // MIDI pitch of the key's root near middle C (60-71)
    bool minor = false;
    // The part writers place bars at bar * 4 and end their patterns at 4, not at this field, so
    // another meter needs changes there as well.
    int bars = 8, beats_per_bar = 4;
    double swing = 0;  // fraction of an eighth the off-beats move late
    // Must be filled before chord() is called, which takes an index modulo its size.
    std::vector<Chord> prog;
    explicit Ctx(uint64_t seed) : rng(seed) {}
    // The 0.05 s lead-in leaves humanize room to move the first notes early. Only positions
    // exactly halfway through a beat swing; sixteenths at .25 and .75 stay put. At 120 bpm with
    // swing 0.3, beat 1.5 maps to 0.05 + 1.65 * 0.5 = 0.875 s instead of 0.8 s.
    double at(double beats) const {  // beat position -> seconds, with swing on off-beat eighths
        const double whole = std::floor(beats), frac = beats - whole;
        double f = frac;
        if (swing > 0 && std::fabs(frac - 0.5) < 1e-9) f = 0.5 + swing * 0.5;
        return 0.05 + (whole + f) * beat;
    }
    // The progression repeats for as long as the clip lasts, so asking for the bar after the last
    // one is fine. per_bar is the number of chords in a bar and sub the one wanted: bar 3 with
    // per_bar 2 and sub 1 is entry 7 % 4 = 3.
    const Chord &chord(int bar, int per_bar = 1, int sub = 0) const {
        return prog[(bar * per_bar + sub) % prog.size()];
    }
    const std::vector<int> &scale() const { return minor ? kMinorScale : kMajorScale; }
    // The end of the last bar plus 1.5 s for notes and reverb to die away.
    double seconds() const { return at(bars * beats_per_bar) + 1.5; }
};

// Has to run first in a genre, as it sets the tempo, key and bar count that the rest reads. A
// genre may override a field afterwards, as jazz does with the key, provided no note has been
// written yet.
void setup(Ctx &c, double bpm_lo, double bpm_hi, double seconds, double minor_chance) {
    c.bpm = std::round(c.rng.uniform(bpm_lo, bpm_hi));
    c.beat = 60.0 / c.bpm;
    c.key = 60 + c.rng.below(12);
    c.minor = c.rng.chance(minor_chance);
    // Rounds to whole bars: 24 s at 120 bpm is 12 bars of 2 s. The cap below comes last and rounds
    // down, so 30 s at 60 bpm gives 8 bars here and 7 after it. It would undercut the minimum of 4
    // only below about 34 bpm.
    c.bars = std::max(4, static_cast<int>(std::lround(seconds / (c.beat * c.beats_per_bar))));
    // At most 30 s with the lead-in and the 1.5 s tail.
    c.bars = std::min(c.bars, static_cast<int>((30.0 - 1.55) / (c.beat * c.beats_per_bar)));
}

// The start goes through Ctx::at and so picks up lead-in and swing, while the duration is a plain
// multiple of the beat. Velocity stops at 1 because in MIDI a note-on with velocity 0 means
// note-off.
Note note(const Ctx &c, double beats, double dur_beats, int key, int vel) {
    Note n;
    n.t = c.at(beats);
    n.dur = dur_beats * c.beat;
    n.key = key;
    n.vel = std::clamp(vel, 1, 127);
    return n;
}

// Takes two draws per note, one for time and one for velocity; length and pitch stay as they are.
// t_sd is in seconds, not beats. The notes aren't sorted again, so their starts may end up out of
// order.
void humanize(std::vector<Note> &notes, Rng &rng, double t_sd, double vel_sd) {
    for (Note &n : notes) {
        n.t = std::max(0.0, n.t + rng.gauss() * t_sd);
        n.vel = std::clamp(static_cast<int>(std::lround(n.vel + rng.gauss() * vel_sd)), 1, 127);
    }
}

// Sets what the tracks have in common; the genres then change reverb, width, eq, drive or air on
// the result where they want something other than the Track defaults. Pan is negative on the left,
// with -1 and 1 as the extremes used here.
Track track(const std::string &name, Source s, int program, double level, double pan, Bus bus) {
    Track t;
    t.name = name;
    t.inst.source = s;
    t.inst.program = program;
    t.level = level;
    t.pan = pan;
    t.bus = bus;
    return t;
}

// For these tracks a note's key selects a drum piece rather than a pitch, and the program stays 0.
Track kit_track(const std::string &name, std::vector<std::string> kits, double level, double pan) {
    Track t = track(name, Source::Kit, 0, level, pan, Bus::Drums);
    t.inst.kits = std::move(kits);
    return t;
}

// A melody over the progression: stepwise with leaps, chord tones on strong
// beats, rests; rhythm from a few cells.
std::vector<Note> melody(Ctx &c, int bar0, int bar1, int lo, int hi, int vel, double density, int per_bar = 1) {
    // Onsets in beats within one bar, ascending and below 4, since a note's length is taken from
    // the gap to the next onset. The cell that starts at 0.5 leaves the downbeat empty.
    static const std::vector<std::vector<double>> cells = {
        {0, 1, 2, 3}, {0, 1.5, 2, 3}, {0, 0.5, 1, 2, 3}, {0, 2, 2.5, 3}, {0, 0.5, 1.5, 2.5, 3},
        {0.5, 1, 1.5, 3}, {0, 0.75, 1.5, 2, 3}, {0, 1, 1.5, 2, 2.5, 3, 3.5}};
    std::vector<Note> out;
    // Starts on the scale note nearest the middle of the range: 64 to 86 on a major key of 60 aims
    // for 75 and gets 74. The range should span at least an octave, because the folding further
    // down moves the pitch by 12 at a time and could otherwise leave it below lo.
    int pitch = nearest_in(c.scale(), c.key, (lo + hi) / 2);
    for (int bar = bar0; bar < bar1; ++bar) {
        // A skipped bar is a rest. pitch is kept, so the line resumes from where it stopped.
        if (!c.rng.chance(density)) continue;
        const auto &cell = cells[c.rng.below(static_cast<int>(cells.size()))];
        for (size_t i = 0; i < cell.size(); ++i) {
            const double b = cell[i];
            // The last note of a cell has the bar line as its end.
            const double next = i + 1 < cell.size() ? cell[i + 1] : 4.0;
            // With per_bar 2, onsets from beat 2 on use the bar's second chord; with 1 the
            // sub-index is 0 throughout.
            const Chord &ch = c.chord(bar, per_bar, static_cast<int>(b * per_bar / 4));
            // A move of -2 to 2 scale steps, 0 being a repeated note; doubling allows leaps of up
            // to 4 steps.
            int step = c.rng.below(5) - 2;
            if (c.rng.chance(0.15)) step *= 2;
            // Walk on the scale, then snap strong beats to chord tones.
            int idx = 0;
            // Finds which scale step the current pitch is. A pitch outside the scale, which the
            // snap to a chord tone can leave behind, matches nothing and counts as step 0.
            const auto &sc = c.scale();
            for (size_t k = 0; k < sc.size(); ++k)
                if (((pitch - c.key - sc[k]) % 12 + 12) % 12 == 0) idx = static_cast<int>(k);
            // Integer division truncates towards zero, so pitches below the key need their own
            // rounding down: pitch 58 with key 60 gives -(13 / 12) = -1.
            int octave = (pitch - c.key) >= 0 ? (pitch - c.key) / 12 : -((c.key - pitch + 11) / 12);
            // Both scales have seven notes, which the 7 in the two loops depends on. Step 6 plus 2
            // is 8, which becomes step 1 an octave up.
            idx += step;
            while (idx < 0) idx += 7, --octave;
            while (idx >= 7) idx -= 7, ++octave;
            pitch = c.key + 12 * octave + sc[idx];
            // The test for a whole beat is exact because the onsets are multiples of 0.25, which a
            // double holds without error. Three strong beats in ten keep their scale note.
            if (std::fmod(b, 1.0) == 0 && c.rng.chance(0.7)) {
                std::vector<int> pcs;
                // Relative to the key, as nearest_in expects; the modulo folds a ninth on root 2
                // from 16 to 4.
                for (int t : ch.tones) pcs.push_back((ch.root + t) % 12);
                pitch = nearest_in(pcs, c.key, pitch);
            }
            while (pitch < lo) pitch += 12;
            while (pitch > hi) pitch -= 12;
            // Shortening to 70-98% of the gap separates the notes. The closest onsets in the cells
            // are 0.5 beats apart, which leaves at least 0.35, so the floor of 0.25 matters only
            // for tighter cells.
            const double dur = std::max(0.25, (next - b) * c.rng.uniform(0.7, 0.98));
            // Beats 0 and 2 are accented by 8.
            out.push_back(note(c, bar * 4 + b, dur, pitch, vel + (std::fmod(b, 2.0) == 0 ? 8 : 0)));
        }
    }
    return out;
}

// Chords held or struck with a rhythm; `strum` seconds between strings.
std::vector<Note> chords(Ctx &c, int bar0, int bar1, int lo, int count, const std::vector<double> &hits, double dur,
                         int vel, double strum = 0, int per_bar = 1) {
    std::vector<Note> out;
    for (int bar = bar0; bar < bar1; ++bar)
        for (double h : hits) {
            const Chord &ch = c.chord(bar, per_bar, static_cast<int>(h * per_bar / 4));
            // Taking 12 off the key doesn't lower the chord, as voicing moves the root to lo in
            // any case; lo alone sets the register.
            const auto v = voicing(c.key - 12, ch, lo, count);
            // The draw comes before the strum test, so it is spent even for chords struck together
            // and the strum setting doesn't shift later random choices.
            const bool up = c.rng.chance(0.5) || strum == 0;
            for (size_t i = 0; i < v.size(); ++i) {
                Note n = note(c, bar * 4 + h, dur, v[i], vel);
                // Delays are in seconds, added after the beat was converted. With strum 0.01 and
                // four notes struck from the top, the lowest sounds 0.03 s late and the highest on
                // time.
                n.t += strum * (up ? i : v.size() - 1 - i);
                out.push_back(n);
            }
        }
    return out;
}

std::vector<Note> bass_line(Ctx &c, int bar0, int bar1, int lo, const std::vector<double> &hits, double dur, int vel,
                            double octave_chance, int per_bar = 1) {
    std::vector<Note> out;
    for (int bar = bar0; bar < bar1; ++bar)
        for (double h : hits) {
            const Chord &ch = c.chord(bar, per_bar, static_cast<int>(h * per_bar / 4));
            // The loops fold the root into lo to lo + 11: key 60, root 7 and lo 28 give 43, then
            // 31.
            int p = c.key + ch.root - 24;
            while (p < lo) p += 12;
            while (p >= lo + 12) p -= 12;
            // The fifth is tried only when the octave jump fails, so a note never gets both and
            // stays below lo + 24. Even with octave_chance 0 some notes move up a fifth.
            if (c.rng.chance(octave_chance)) p += 12;
            else if (c.rng.chance(0.12)) p += 7;
            out.push_back(note(c, bar * 4 + h, dur, p, vel + (std::fmod(h, 1.0) == 0 ? 6 : -4)));
        }
    return out;
}

// One drum piece on a grid of beat positions within each bar.
void hits(Ctx &c, std::vector<Note> &out, int bar0, int bar1, int key, const std::vector<double> &pos, int vel,
          int accent = 0, double chance = 1.0) {
    for (int bar = bar0; bar < bar1; ++bar)
        for (double p : pos) {
            // Drawn separately for each position, so a chance below 1 thins the pattern
            // differently in each bar.
            if (!c.rng.chance(chance)) continue;
            const bool on_beat = std::fmod(p, 1.0) == 0;
            // Notes are appended to out, which lets a genre layer several patterns and drum pieces
            // into one track.
            out.push_back(note(c, bar * 4 + p, 0.2, key, vel + (on_beat ? accent : 0)));
        }
}

// The end is left out: grid(0.5, 0, 2) is 0, 0.5, 1, 1.5. The small margin keeps rounding from
// letting the end in, and step must be positive for the loop to finish.
std::vector<double> grid(double step, double from = 0, double to = 4) {
    std::vector<double> g;
    for (double p = from; p < to - 1e-9; p += step) g.push_back(p);
    return g;
}

// A tom or snare fill over the last beat(s) of a bar.
void fill(Ctx &c, std::vector<Note> &out, int bar, double from_beat, const std::vector<int> &keys, int vel) {
    // Sixteenths up to the bar line, so from_beat must be below 4.
    for (double p = from_beat; p < 4 - 1e-9; p += 0.25) {
        // Spreads the keys evenly over the fill, in order. From beat 2 with three keys there are
        // eight strokes: three on the first, three on the second, two on the last. The min keeps
        // the index in range; keys must not be empty, or size() - 1 wraps around.
        const int k = keys[std::min(keys.size() - 1, static_cast<size_t>((p - from_beat) / (4 - from_beat) * keys.size()))];
        out.push_back(note(c, bar * 4 + p, 0.2, k, vel + c.rng.below(15)));
    }
}

// pop picks from this with below(3), so the number there has to follow the size of the array.
const std::string kBalladKits[] = {"pearl", "forzee", "millo"};

// ---- genres ----------------------------------------------------------------

// Mastering of the dynamic genres: no bus compression, the limiter only
// catches peaks; a room noise floor (RMS room_db minus up to room_span dB,
// none below -150), a loudness between -lufs_lo and -lufs_hi, a high-pass.
Master plain_master(Ctx &c, double room_db, double room_span, double lufs_lo, double lufs_hi, double ceiling,
                    double highpass) {
    Master m;
    // Callers without room noise pass -200, which fails this test: room_db keeps the Master
    // default and no draw is spent.
    if (room_db > -150) m.room_db = room_db - c.rng.uniform(0, room_span);
    // The bounds are given as positive numbers and the sign is added here. Rounded to a tenth:
    // 17.26 becomes -17.3.
    m.target_lufs = -std::round(c.rng.uniform(lufs_lo, lufs_hi) * 10) / 10;
    m.ceiling_db = ceiling;
    m.compress = false;
    // A ratio of 1 leaves levels as they are, so the drums aren't compressed either.
    m.drums.ratio = 1;
    if (highpass > 0) m.eq = {{BiquadKind::HighPass, highpass, 0.7, 0}};
    return m;
}

Master loud_master(Ctx &c, double lo, double hi) {
    Master m;
    m.target_lufs = -std::round(c.rng.uniform(lo, hi) * 10) / 10;
    // Between -0.3 and -1.0, in steps of a tenth.
    m.ceiling_db = -0.3 - std::round(c.rng.uniform(0, 0.7) * 10) / 10;
    m.bus = {-16, 2.5, 6, 0.015, 0.180, 0};
    m.drums = {-18, 4, 6, 0.004, 0.090, 0};
    // Air and presence, as mastering adds to loud mixes.
    m.eq = {{BiquadKind::HighPass, 28, 0.7, 0}, {BiquadKind::HighShelf, 9000, 0.7, c.rng.uniform(1.0, 3.0)}};
    return m;
}

// Rock: full kit with crash and ride, double-tracked distorted guitars hard
// left and right, picked bass, lead guitar or synth in the second half.
Arrangement rock(Ctx &c, Arrangement a) {
    // The length is drawn first, being an argument; setup then draws tempo, key and mode.
    setup(c, 96, 156, c.rng.uniform(20, 28), 0.6);
    c.prog = progression(c.rng, c.minor, false);
    const std::string kit = c.rng.chance(0.5) ? "pearl" : "forzee";
    // Splits the clip into a verse and a chorus: the lead and organ enter here, and the cymbals
    // take over from the hi-hat.
    const int half = c.bars / 2;
    std::vector<Note> kick, snare, hat, cym, tom;
    for (int bar = 0; bar < c.bars; ++bar) {
        const bool chorus = bar >= half;
        // Beats 0 and 2 are fixed and the rest are random extras. Their order in the list doesn't
        // matter, since each note carries its own time.
        std::vector<double> kp = {0, 2};
        if (c.rng.chance(0.5)) kp.push_back(2.5);
        if (c.rng.chance(0.3)) kp.push_back(1.5);
        if (chorus && c.rng.chance(0.4)) kp.push_back(3.5);
        hits(c, kick, bar, bar + 1, 36, kp, 112, 0);
        // Every fourth bar gives its last two beats to the toms, so the snare loses its stroke on
        // 3 and the hat or ride pattern stops at 2.
        const bool fill_bar = bar % 4 == 3;
        hits(c, snare, bar, bar + 1, 38, fill_bar ? std::vector<double>{1} : std::vector<double>{1, 3}, 118);
        if (c.rng.chance(0.4)) hits(c, snare, bar, bar + 1, 38, {2.75}, 45);
        if (fill_bar) fill(c, tom, bar, 2, {50, 47, 43}, 100);
        if (!chorus) {
            hits(c, hat, bar, bar + 1, 42, grid(0.5, 0, fill_bar ? 2 : 4), 92, 18);
            if (c.rng.chance(0.4)) hits(c, hat, bar, bar + 1, 46, {3.5}, 96);
        } else {
            hits(c, cym, bar, bar + 1, c.rng.chance(0.5) ? 51 : 59, grid(0.5, 0, fill_bar ? 2 : 4), 100, 12);
        }
        // Accents the start, the chorus entry and every second chorus bar, using one key in bars
        // divisible by four and the other elsewhere.
        if (bar == 0 || bar == half || (chorus && bar % 2 == 0)) hits(c, cym, bar, bar + 1, bar % 4 == 0 ? 49 : 57, {0}, 118);
    }
    hits(c, cym, c.bars - 1, c.bars, 49, {3.5}, 110);
    // Each part is shifted on its own, so strokes written on the same beat no longer coincide
    // exactly.
    for (auto *v : {&kick, &snare, &hat, &cym, &tom}) humanize(*v, c.rng, 0.004, 6);
    Track k = kit_track("kick", {kit}, -15.5, 0);
    k.notes = kick;
    k.eq = {{BiquadKind::Peak, 60, 1.2, 4}, {BiquadKind::Peak, 350, 1.5, -4}, {BiquadKind::Peak, 3500, 1.5, 4}};
    Track s = kit_track("snare", {kit}, -16.5, 0);
    s.notes = snare;
    s.reverb = -10;
    s.eq = {{BiquadKind::Peak, 200, 1.2, 2}, {BiquadKind::HighShelf, 6000, 0.7, 3}};
    Track h = kit_track("hats", {kit}, -24, 0.3);
    h.notes = hat;
    h.eq = {{BiquadKind::HighPass, 300, 0.7, 0}, {BiquadKind::HighShelf, 8000, 0.7, 3}};
    Track cy = kit_track("cymbals", {kit}, -20.5, -0.2);
    cy.notes = cym;
    cy.eq = {{BiquadKind::HighPass, 250, 0.7, 0}, {BiquadKind::HighShelf, 9000, 0.7, 2}};
    cy.reverb = -16;
    Track t = kit_track("toms", {kit}, -20, 0);
    t.notes = tom;
    t.reverb = -12;
    t.width = 1.3;
    a.tracks = {k, s, h, cy, t};

    const int bass_prog = c.rng.chance(0.5) ? 34 : 33;
    Track b = track("bass", Source::Program, bass_prog, -16, 0, Bus::Bass);
    b.notes = bass_line(c, 0, c.bars, 28, grid(0.5), 0.45, 100, 0.15);
    humanize(b.notes, c.rng, 0.005, 5);
    b.eq = {{BiquadKind::HighPass, 35, 0.7, 0}, {BiquadKind::Peak, 800, 1, 3}};
    b.drive = 1.5;
    a.tracks.push_back(b);

    // Power chords: root, fifth, octave, palm-muted eighths first, open later.
    const int gprog = c.rng.chance(0.6) ? 30 : 29;
    // The two sides play the same notes but differ in program, one taking 29 and the other 30, and
    // in their random timing. That keeps them from merging into a single centred guitar.
    for (int side = 0; side < 2; ++side) {
        Track g = track(side ? "guitar_r" : "guitar_l", Source::Program, side ? gprog : (gprog == 30 ? 29 : 30), -17.5,
                        side ? 0.85 : -0.85, Bus::Music);
        for (int bar = 0; bar < c.bars; ++bar) {
            const bool chorus = bar >= half;
            // Raised by octaves to at least 40 with no fold from above, so roots lie between 40
            // and 57.
            int root = c.key + c.chord(bar).root - 24;
            while (root < 40) root += 12;
            for (double p : grid(0.5)) {
                // Out of a 0.5 beat step: 0.22 leaves a clear gap after each stroke, 0.48 nearly
                // fills it.
                const double dur = chorus ? 0.48 : 0.22;
                for (int iv : {0, 7, 12}) g.notes.push_back(note(c, bar * 4 + p, dur, root + iv, chorus ? 108 : 92));
            }
        }
        humanize(g.notes, c.rng, 0.006, 6);
        g.eq = {{BiquadKind::HighPass, 90, 0.7, 0}, {BiquadKind::LowShelf, 300, 0.7, 3}, {BiquadKind::Peak, 2600, 0.7, -6},
                {BiquadKind::HighShelf, 8000, 0.7, 1}};
        g.reverb = -18;
        a.tracks.push_back(g);
    }
    // pick gets a bare pointer and a count, so the count must match the list. The temporary vector
    // lives until the end of this statement, which is long enough because the chosen value is
    // copied into an int. The other calls to pick follow the same pattern.
    const int lead_prog = c.rng.pick(std::vector<int>{30, 29, 81, 87}.data(), 4);
    Track ld = track("lead", Source::Program, lead_prog, -16.5, 0.1, Bus::Lead);
    ld.notes = melody(c, half, c.bars, 64, 86, 104, 0.95);
    humanize(ld.notes, c.rng, 0.008, 6);
    ld.reverb = -9;
    ld.eq = {{BiquadKind::HighPass, 200, 0.7, 0}, {BiquadKind::Peak, 3000, 0.8, -3}};
    a.tracks.push_back(ld);
    if (c.rng.chance(0.5)) {
        Track o = track("organ", Source::Program, c.rng.chance(0.5) ? 16 : 17, -25, 0, Bus::Music);
        o.notes = chords(c, half, c.bars, 55, 4, {0}, 4, 80);
        o.width = 1.5;
        o.reverb = -10;
        a.tracks.push_back(o);
    }
    a.reverb = {1.4, 0.5, 0.9, 0.012, 200, 9000};
    a.master = loud_master(c, 9.0, 10.8);
    a.seconds = c.seconds();
    return a;
}

// Pop: drums with clap and tambourine, syncopated bass, piano or electric
// piano chords, a wide pad, a hard-panned arpeggio, a vocal-like lead.
Arrangement pop(Ctx &c, Arrangement a) {
    setup(c, 88, 126, c.rng.uniform(20, 28), 0.3);
    c.prog = progression(c.rng, c.minor, c.rng.chance(0.4));
    const std::string kit = kBalladKits[c.rng.below(3)];
    const int half = c.bars / 2;
    const bool four = c.rng.chance(0.4);
    std::vector<Note> kick, snare, hat, perc, cym;
    // For the first fifth of the clip, at least one bar, the kit plays just the hi-hat; shaker,
    // bass, keys and arpeggio are already running.
    const int intro = std::max(1, c.bars / 5);
    for (int bar = 0; bar < c.bars; ++bar) {
        const bool chorus = bar >= half;
        if (bar < intro) {
            hits(c, hat, bar, bar + 1, 42, grid(0.5), 70, 12);
            continue;
        }
        hits(c, kick, bar, bar + 1, 36, four ? std::vector<double>{0, 1, 2, 3} : std::vector<double>{0, 1.5, 2.5}, 110);
        hits(c, snare, bar, bar + 1, 38, {1, 3}, 112);
        // The claps double the snare, reliably in the chorus and about half the time before it.
        hits(c, perc, bar, bar + 1, 39, {1, 3}, 100, 0, chorus ? 1.0 : 0.5);
        hits(c, hat, bar, bar + 1, 42, grid(0.25), 78, 22, 0.95);
        if (c.rng.chance(0.5)) hits(c, hat, bar, bar + 1, 46, {1.5, 3.5}, 90);
        if (chorus) hits(c, perc, bar, bar + 1, 54, grid(0.5), 88, 10);
        if (bar == half || bar == 0 || (chorus && bar % 4 == 0)) hits(c, cym, bar, bar + 1, 49, {0}, 112);
        if (chorus) hits(c, cym, bar, bar + 1, 51, grid(1.0), 82);
    }
    std::vector<Note> shaker;
    // Written outside the bar loop so that the intro's continue doesn't skip it.
    hits(c, shaker, 0, c.bars, 82, grid(0.25), 84, 12);
    for (auto *v : {&kick, &snare, &hat, &perc, &cym, &shaker}) humanize(*v, c.rng, 0.003, 6);
    Track k = kit_track("kick", {kit}, -15, 0);
    k.notes = kick;
    k.eq = {{BiquadKind::Peak, 55, 1.0, 5}, {BiquadKind::Peak, 400, 1.4, -5}, {BiquadKind::Peak, 4000, 1.5, 3}};
    Track s = kit_track("snare", {kit, "hand"}, -17.5, 0);
    s.notes = snare;
    s.reverb = -8;
    s.eq = {{BiquadKind::HighShelf, 5000, 0.7, 3}};
    Track h = kit_track("hats", {kit}, -22.5, 0.35);
    h.notes = hat;
    h.eq = {{BiquadKind::HighPass, 400, 0.7, 0}, {BiquadKind::HighShelf, 9000, 0.7, 3}};
    Track p = kit_track("perc", {"hand", "forzee"}, -22, -0.4);
    p.notes = perc;
    p.width = 1.4;
    p.reverb = -10;
    Track cy = kit_track("cymbals", {kit}, -22.5, -0.25);
    cy.notes = cym;
    cy.eq = {{BiquadKind::HighPass, 300, 0.7, 0}};
    Track sh = kit_track("shaker", {"freepats"}, -25, 0.6);
    sh.notes = shaker;
    sh.eq = {{BiquadKind::HighPass, 2000, 0.7, 0}};
    a.tracks = {k, s, h, p, cy, sh};

    Track b = track("bass", Source::Program, c.rng.pick(std::vector<int>{33, 38, 34, 39}.data(), 4), -16.5, 0, Bus::Bass);
    b.notes = bass_line(c, 0, c.bars, 28, {0, 0.75, 1.5, 2, 2.75, 3.5}, 0.4, 100, 0.25);
    humanize(b.notes, c.rng, 0.004, 5);
    b.eq = {{BiquadKind::HighPass, 32, 0.7, 0}};
    a.tracks.push_back(b);
    const int keys_prog = c.rng.pick(std::vector<int>{0, 4, 5, 1}.data(), 4);
    Track pk = track("keys", Source::Program, keys_prog, -19, -0.15, Bus::Music);
    pk.notes = chords(c, 0, c.bars, 55, 4, {0, 1.5, 2.5, 3.5}, 0.9, 84);
    humanize(pk.notes, c.rng, 0.006, 8);
    pk.reverb = -12;
    pk.width = 1.2;
    pk.eq = {{BiquadKind::Peak, 2500, 0.8, 3}};
    pk.air = -18;
    a.tracks.push_back(pk);
    Track pad = track("pad", Source::Program, c.rng.pick(std::vector<int>{89, 88, 48, 50, 91}.data(), 5), -22, 0, Bus::Music);
    pad.notes = chords(c, half, c.bars, 60, 4, {0}, 4.0, 78);
    pad.width = 1.4;
    pad.reverb = -8;
    a.tracks.push_back(pad);
    Track arp = track("arp", Source::Program, c.rng.pick(std::vector<int>{46, 11, 8, 81, 108}.data(), 5), -22,
                      c.rng.chance(0.5) ? -0.95 : 0.95, Bus::Music);
    for (int bar = 0; bar < c.bars; ++bar) {
        const auto v = voicing(c.key, c.chord(bar), 67, 4);
        // (i * 3) % 4 runs 0, 3, 2, 1: the root, then down from the top note, twice per bar.
        for (int i = 0; i < 8; ++i) arp.notes.push_back(note(c, bar * 4 + i * 0.5, 0.45, v[(i * 3) % 4], 82));
    }
    humanize(arp.notes, c.rng, 0.003, 6);
    arp.reverb = -10;
    a.tracks.push_back(arp);
    Track ld = track("lead", Source::Program, c.rng.pick(std::vector<int>{53, 54, 73, 80, 85, 52}.data(), 6), -15.5, 0, Bus::Lead);
    ld.notes = melody(c, 1, c.bars, 62, 81, 100, 0.9);
    humanize(ld.notes, c.rng, 0.01, 6);
    ld.reverb = -7;
    ld.eq = {{BiquadKind::HighPass, 150, 0.7, 0}, {BiquadKind::Peak, 3000, 0.8, 5}, {BiquadKind::HighShelf, 10000, 0.7, 3}};
    ld.air = -10;
    a.tracks.push_back(ld);
    a.reverb = {1.8, 0.55, 1.0, 0.02, 200, 10000};
    a.master = loud_master(c, 9.0, 11.0);
    // Added after loud_master has filled eq, because that call replaces the whole Master.
    a.master.eq.push_back({BiquadKind::Peak, 3500, 0.7, 2});
    a.seconds = c.seconds();
    return a;
}

// Electronic: four on the floor (or half time), clap, sixteenth hats and
// off-beat open hats, sine sub bass under a synth bass, detuned saw chords
// hard left and right, a one-sided arpeggio with its echo on the other side.
Arrangement electronic(Ctx &c, Arrangement a) {
    setup(c, 118, 140, c.rng.uniform(20, 28), 0.7);
    c.prog = progression(c.rng, c.minor, c.rng.chance(0.3));
    const int half = c.bars / 2;
    const bool halftime = c.rng.chance(0.3);
    std::vector<Note> kick, clap, hat, ohat, perc;
    // At least two bars in which hi-hats are the only drums, while the saws, arpeggio and pad play
    // from the start.
    const int intro = std::max(2, c.bars / 5);
    for (int bar = 0; bar < c.bars; ++bar) {
        if (bar < intro) {
            hits(c, hat, bar, bar + 1, 42, grid(0.25), 70, 0, 0.9);
            continue;
        }
        hits(c, kick, bar, bar + 1, c.rng.chance(0.5) ? 36 : 35, halftime ? std::vector<double>{0, 2.5} : std::vector<double>{0, 1, 2, 3}, 120);
        hits(c, clap, bar, bar + 1, 39, halftime ? std::vector<double>{2} : std::vector<double>{1, 3}, 115);
        hits(c, hat, bar, bar + 1, 42, grid(0.25), 80, 0, 0.9);
        hits(c, ohat, bar, bar + 1, 46, {0.5, 1.5, 2.5, 3.5}, 100);
        if (bar >= half) hits(c, perc, bar, bar + 1, 63, {0.75, 2.25, 3.75}, 90, 0, 0.7);
    }
    for (auto *v : {&kick, &clap, &hat, &ohat, &perc}) humanize(*v, c.rng, 0.0015, 4);
    Track k = kit_track("kick", {"electro"}, -14, 0);
    k.notes = kick;
    k.eq = {{BiquadKind::Peak, 50, 1, 3}};
    Track cl = kit_track("clap", {"electro"}, -18, 0);
    cl.notes = clap;
    cl.reverb = -6;
    Track h = kit_track("hats", {c.rng.chance(0.5) ? "forzee" : "pearl"}, -18.5, 0.5);
    h.notes = hat;
    h.width = 1.5;
    h.eq = {{BiquadKind::HighPass, 600, 0.7, 0}, {BiquadKind::HighShelf, 10000, 0.7, 3}};
    Track oh = kit_track("open_hats", {c.rng.chance(0.5) ? "electro" : "forzee"}, -19.5, -0.5);
    oh.notes = ohat;
    oh.eq = {{BiquadKind::HighPass, 500, 0.7, 0}};
    Track pc = kit_track("perc", {"electro"}, -23, 0.7);
    pc.notes = perc;
    pc.reverb = -8;
    a.tracks = {k, cl, h, oh, pc};

    Track sub = track("sub", Source::Sub, 0, -15, 0, Bus::Sub);
    // With four on the floor the sub plays between the kicks: a note at 0.5 lasting 0.42 beats
    // ends before the kick on 1. In half time it sounds together with the kick on 0 and 2.5.
    for (int bar = intro; bar < c.bars; ++bar) {
        // Roots end up between 28 and 45.
        int root = c.key + c.chord(bar).root - 36;
        while (root < 28) root += 12;
        for (double p : halftime ? std::vector<double>{0, 2.5} : std::vector<double>{0.5, 1.5, 2.5, 3.5})
            sub.notes.push_back(note(c, bar * 4 + p, halftime ? 1.4 : 0.42, root, 110));
    }
    a.tracks.push_back(sub);
    Track sb = track("synth_bass", Source::Program, c.rng.pick(std::vector<int>{38, 39, 87}.data(), 3), -21, 0, Bus::Bass);
    sb.notes = bass_line(c, intro, c.bars, 40, {0.5, 1.5, 2.5, 3.5}, 0.3, 96, 0.3);
    // 120 Hz is just above the sub's highest root, pitch 45 or 110 Hz, which leaves the
    // fundamentals down there to the sub.
    sb.eq = {{BiquadKind::HighPass, 120, 0.7, 0}};
    a.tracks.push_back(sb);
    const int saw = c.rng.pick(std::vector<int>{81, 90, 62, 63}.data(), 4);
    for (int side = 0; side < 2; ++side) {
        Track s = track(side ? "saw_r" : "saw_l", Source::Program, saw, -20, side ? 1 : -1, Bus::Music);
        s.notes = chords(c, 0, c.bars, 58, 4, halftime ? std::vector<double>{0, 2} : std::vector<double>{0, 0.75, 1.5, 2.5, 3.25}, 0.5, 96);
        // The sides share program and notes, so the 18 cents between them and the separate jitter
        // are what make the pair wide.
        for (Note &n : s.notes) n.cents = side ? 9 : -9;
        humanize(s.notes, c.rng, 0.002, 3);
        s.reverb = -9;
        s.eq = {{BiquadKind::HighPass, 200, 0.7, 0}, {BiquadKind::HighShelf, 8000, 0.7, 2}};
        s.air = -8;
        a.tracks.push_back(s);
    }
    const double side = c.rng.chance(0.5) ? -1 : 1;
    Track arp = track("arp", Source::Program, c.rng.pick(std::vector<int>{80, 81, 84, 98}.data(), 4), -21, side, Bus::Music);
    // Takes the arpeggio's own program, so the echo has the same sound on the opposite side.
    Track echo = track("arp_echo", Source::Program, arp.inst.program, -25, -side, Bus::Ambience);
    for (int bar = 0; bar < c.bars; ++bar) {
        const auto v = voicing(c.key, c.chord(bar), 64, 5);
        for (int i = 0; i < 16; ++i) {
            // (i * 2) % 5 runs 0, 2, 4, 1, 3. This cycle of five drifts against the accent on
            // every fourth sixteenth and the octave jump on every eighth.
            const Note n = note(c, bar * 4 + i * 0.25, 0.2, v[(i * 2) % 5] + (i % 8 == 7 ? 12 : 0), 90 + (i % 4 == 0 ? 12 : 0));
            arp.notes.push_back(n);
            Note e = n;
            // Three sixteenths late and 20 softer. The lowest velocity written above is 90, so the
            // result stays at 70 or more without a clamp. Neither track is humanized, which keeps
            // the delay constant.
            e.t += 0.75 * c.beat;
            e.vel = n.vel - 20;
            echo.notes.push_back(e);
        }
    }
    arp.reverb = -12;
    a.tracks.push_back(arp);
    a.tracks.push_back(echo);
    Track pad = track("pad", Source::Program, c.rng.pick(std::vector<int>{89, 90, 94, 95, 91}.data(), 5), -23, 0, Bus::Music);
    pad.notes = chords(c, 0, c.bars, 55, 5, {0}, 4.0, 80);
    pad.width = 2.0;
    pad.reverb = -4;
    pad.air = -12;
    a.tracks.push_back(pad);
    Track ld = track("lead", Source::Program, c.rng.pick(std::vector<int>{81, 80, 84, 87}.data(), 4), -17, 0, Bus::Lead);
    ld.notes = melody(c, half, c.bars, 67, 88, 104, 0.9);
    ld.reverb = -7;
    ld.air = -8;
    a.tracks.push_back(ld);
    a.reverb = {2.4, 0.45, 1.2, 0.03, 250, 11000};
    a.master = loud_master(c, 8.0, 10.0);
    a.seconds = c.seconds();
    return a;
}

// Acoustic: strummed steel or nylon guitar, picked second guitar, acoustic
// bass, cajon and shaker, a lead of flute, violin, harmonica or voice.
Arrangement acoustic(Ctx &c, Arrangement a) {
    setup(c, 78, 118, c.rng.uniform(20, 28), 0.4);
    c.prog = progression(c.rng, c.minor, c.rng.chance(0.3));
    Track g = track("guitar", Source::Program, c.rng.chance(0.6) ? 25 : 24, -17, -0.35, Bus::Music);
    for (int bar = 0; bar < c.bars; ++bar)
        for (double p : {0.0, 1.0, 1.5, 2.5, 3.0, 3.5}) {
            const auto v = voicing(c.key - 12, c.chord(bar), 48, 5);
            const bool down = std::fmod(p, 1.0) == 0;
            for (size_t i = 0; i < v.size(); ++i) {
                // Strokes on the beat run from the low string up, the others from the top down and
                // softer.
                Note n = note(c, bar * 4 + p, 0.9, v[down ? i : v.size() - 1 - i], down ? 92 : 76);
                // 12 ms between strings, so the fifth sounds 48 ms after the first. This is done
                // here rather than through chords, which chooses its direction at random.
                n.t += 0.012 * i;
                g.notes.push_back(n);
            }
        }
    humanize(g.notes, c.rng, 0.006, 7);
    g.reverb = -14;
    g.eq = {{BiquadKind::HighPass, 80, 0.7, 0}, {BiquadKind::HighShelf, 7000, 0.7, 2}};
    Track g2 = track("guitar_pick", Source::Program, 24 + c.rng.below(2), -21, 0.55, Bus::Music);
    for (int bar = 0; bar < c.bars; ++bar) {
        const auto v = voicing(c.key, c.chord(bar), 55, 4);
        // (i * 5) % 4 equals i % 4, so the four chord notes are played upwards twice per bar.
        for (int i = 0; i < 8; ++i) g2.notes.push_back(note(c, bar * 4 + i * 0.5, 0.9, v[(i * 5) % 4], 80));
    }
    humanize(g2.notes, c.rng, 0.007, 8);
    g2.reverb = -12;
    Track b = track("bass", Source::Program, 32, -19, 0, Bus::Bass);
    b.notes = bass_line(c, 0, c.bars, 31, {0, 2, 2.5}, 0.9, 92, 0.1);
    humanize(b.notes, c.rng, 0.006, 5);
    std::vector<Note> cajon, shaker;
    for (int bar = 0; bar < c.bars; ++bar) {
        hits(c, cajon, bar, bar + 1, 64, {0, 1.75, 2.5}, 100);
        hits(c, cajon, bar, bar + 1, 62, {1, 3}, 104);
        hits(c, shaker, bar, bar + 1, 70, grid(0.5), 80, 12);
    }
    humanize(cajon, c.rng, 0.006, 8);
    humanize(shaker, c.rng, 0.006, 8);
    Track cj = kit_track("cajon", {"hand"}, -19, 0.1);
    cj.notes = cajon;
    cj.reverb = -14;
    Track sh = kit_track("shaker", {"hand"}, -25, 0.5);
    sh.notes = shaker;
    Track ld = track("lead", Source::Program, c.rng.pick(std::vector<int>{73, 40, 22, 53, 71, 75}.data(), 6), -17, -0.05, Bus::Lead);
    ld.notes = melody(c, 1, c.bars, 62, 84, 92, 0.85);
    humanize(ld.notes, c.rng, 0.012, 8);
    ld.reverb = -9;
    // The first bars without percussion and bass: a verse before the band.
    const double band_in = c.at(4 * (c.bars / 3));
    // Notes are removed after they were written and humanized, so the entry point has no effect on
    // the random sequence. This must come before a.tracks is filled, because that copies the
    // tracks.
    for (auto *v : {&b.notes, &cj.notes, &sh.notes, &g2.notes})
        v->erase(std::remove_if(v->begin(), v->end(), [band_in](const Note &n) { return n.t < band_in; }), v->end());
    a.tracks = {g, g2, b, cj, sh, ld};
    a.reverb = {1.2, 0.55, 0.8, 0.01, 180, 9000};
    a.master = loud_master(c, 12.0, 14.5);
    // Keeps the loudness and ceiling drawn by loud_master but replaces its bus settings and EQ,
    // and turns drum compression off with a ratio of 1.
    a.master.bus = {-20, 2, 8, 0.02, 0.25, 0};
    a.master.drums.ratio = 1;
    a.master.eq = {{BiquadKind::HighPass, 30, 0.7, 0}};
    a.master.room_db = -74;
    a.seconds = c.seconds();
    return a;
}

// Jazz: swung ride and hi-hat, brushed snare comping, walking bass,
// rootless piano comping on the off-beats, a horn melody.
Arrangement jazz(Ctx &c, Arrangement a) {
    setup(c, 100, 180, c.rng.uniform(20, 28), 0);
    // Off-beat eighths land at 0.625 to 0.7 of the beat, around the triplet position of 0.667. Set
    // before any note is written, since note() applies it.
    c.swing = c.rng.uniform(0.25, 0.4);
    c.prog = jazz_progression(c.rng);
    // Replaces the key setup drew with one from 53 to 64. The minor chance of 0 above goes with
    // jazz_progression, whose roots are counted from a major key.
    c.key = 53 + c.rng.below(12);
    const std::string kit = c.rng.chance(0.5) ? "pearl" : "forzee";
    std::vector<Note> ride, hat, snare, kick;
    for (int bar = 0; bar < c.bars; ++bar) {
        hits(c, ride, bar, bar + 1, 51, {0, 1, 1.5, 2, 3, 3.5}, 70, 10);
        hits(c, hat, bar, bar + 1, 44, {1, 3}, 70);
        // Two random eighths per bar; they may fall on the same spot, and each sounds about 60% of
        // the time.
        hits(c, snare, bar, bar + 1, 38, {c.rng.below(8) * 0.5, c.rng.below(8) * 0.5}, 38, 0, 0.6);
        hits(c, kick, bar, bar + 1, 36, {0, 2}, 36, 0, 0.5);
    }
    for (auto *v : {&ride, &hat, &snare, &kick}) humanize(*v, c.rng, 0.007, 8);
    Track r = kit_track("ride", {kit}, -26, 0.4);
    r.notes = ride;
    r.reverb = -12;
    Track h = kit_track("hat", {kit}, -30, -0.3);
    h.notes = hat;
    Track s = kit_track("snare", {kit}, -30, 0.1);
    s.notes = snare;
    s.reverb = -12;
    Track k = kit_track("kick", {kit}, -30, 0);
    k.notes = kick;
    Track b = track("bass", Source::Program, 32, -19, -0.1, Bus::Bass);
    for (int bar = 0; bar < c.bars; ++bar) {
        const Chord &ch = c.chord(bar);
        // In the last bar this wraps round to a chord from the progression, so the line still has
        // a target.
        const Chord &nx = c.chord(bar + 1);
        int root = c.key + ch.root - 24;
        while (root < 31) root += 12;
        int target = c.key + nx.root - 24;
        while (target < 31) target += 12;
        // Root, third, fifth, then a semitone above or below the next bar's root to lead into it.
        // On key 60, going from the chord on 2 to the one on 7 gives 38, 41, 45, then 42 or 44.
        const int pts[4] = {root, root + ch.tones[1], root + ch.tones[2], target + (c.rng.chance(0.5) ? 1 : -1)};
        for (int i = 0; i < 4; ++i) b.notes.push_back(note(c, bar * 4 + i, 0.95, pts[i], 88 + (i == 0 ? 8 : 0)));
    }
    humanize(b.notes, c.rng, 0.008, 6);
    Track p = track("piano", Source::Program, 0, -20, 0.2, Bus::Music);
    for (int bar = 0; bar < c.bars; ++bar) {
        // The first stroke is on beat 0 or on the last off-beat, -0.5 + 4 = 3.5. In bar 0 the
        // second case stays at -0.5 and is dropped below, as there is no earlier bar to anticipate
        // from. The last stroke is at 2.5 or 3.
        const std::vector<double> pos = {c.rng.chance(0.5) ? 0.0 : -0.5 + 4 * (bar > 0), 1.5, 2.5 + 0.5 * c.rng.below(2)};
        for (double pp : pos) {
            if (pp < 0) continue;
            const Chord &ch = c.chord(bar);
            // Four notes are requested so that three remain, the third, fifth and seventh; a ninth
            // isn't reached and is left to the melody.
            auto v = voicing(c.key, ch, 52, 4);
            v.erase(v.begin());  // rootless
            for (int x : v) p.notes.push_back(note(c, bar * 4 + pp, c.rng.uniform(0.4, 1.2), x, 70));
        }
    }
    humanize(p.notes, c.rng, 0.01, 9);
    p.reverb = -14;
    p.width = 0.6;
    p.air = -20;
    Track hn = track("horn", Source::Program, c.rng.pick(std::vector<int>{65, 66, 56, 64, 71}.data(), 5), -17, -0.2, Bus::Lead);
    hn.notes = melody(c, 0, c.bars, 58, 80, 88, 0.85);
    humanize(hn.notes, c.rng, 0.012, 10);
    hn.reverb = -10;
    a.tracks = {r, h, s, k, b, p, hn};
    a.reverb = {1.6, 0.5, 1.0, 0.015, 150, 8000};
    a.master = plain_master(c, -70, 6, 16, 20, -1.0, 25);
    a.seconds = c.seconds();
    return a;
}

// Orchestral: string ensemble chords, cellos and basses, violins on the
// melody, horns or brass swells, timpani, harp and choir, in a large hall.
Arrangement orchestral(Ctx &c, Arrangement a) {
    setup(c, 60, 92, c.rng.uniform(22, 30), 0.5);
    c.prog = progression(c.rng, c.minor, false);
    const int per_bar = 1;
    // Scales velocity from 0.55 at the start towards 1.05 at the end: 96 becomes 52 on the first
    // beat and 76 halfway. It has to be called after a part's notes are in place.
    auto swell = [&](std::vector<Note> &v) {  // a crescendo over the clip
        for (Note &n : v) n.vel = std::clamp(static_cast<int>(n.vel * (0.55 + 0.5 * n.t / c.seconds())), 1, 127);
    };
    Track st = track("strings", Source::Program, c.rng.chance(0.5) ? 48 : 49, -19, 0, Bus::Music);
    st.notes = chords(c, 0, c.bars, 55, 4, {0}, 4.0, 96, 0, per_bar);
    swell(st.notes);
    st.width = 0.6;
    st.reverb = -11;
    st.air = -10;
    Track lo = track("low_strings", Source::Program, c.rng.chance(0.5) ? 42 : 43, -21, 0.35, Bus::Music);
    // No octave jumps, so the notes stay within 36 to 47 apart from the occasional fifth.
    lo.notes = bass_line(c, 0, c.bars, 36, {0, 2}, 1.9, 96, 0.0);
    swell(lo.notes);
    lo.reverb = -11;
    Track vn = track("violins", Source::Program, c.rng.chance(0.5) ? 40 : 48, -19, -0.3, Bus::Lead);
    vn.notes = melody(c, 1, c.bars, 67, 91, 92, 0.9);
    swell(vn.notes);
    humanize(vn.notes, c.rng, 0.015, 6);
    vn.reverb = -10;
    vn.air = -10;
    Track br = track("brass", Source::Program, c.rng.pick(std::vector<int>{60, 61, 57, 58}.data(), 4), -22, 0.25, Bus::Music);
    br.notes = chords(c, c.bars / 2, c.bars, 50, 3, {0, 2}, 1.8, 90, 0, per_bar);
    swell(br.notes);
    br.reverb = -10;
    std::vector<Note> timp;
    // One stroke every second bar, and in the last pass a roll of 12 strokes over 1.5 beats,
    // rising from 60 to 104. The roll starts four beats after that stroke: in the last bar when
    // the count is even, in the tail when it is odd.
    for (int bar = 0; bar < c.bars; bar += 2) {
        const int root = c.key - 24 + c.chord(bar).root % 12;
        timp.push_back(note(c, bar * 4, 1.5, std::clamp(root, 36, 55), 100));
        if (bar + 2 >= c.bars)
            for (int i = 0; i < 12; ++i) timp.push_back(note(c, bar * 4 + 4 + i * 0.125, 0.2, std::clamp(root, 36, 55), 60 + i * 4));
    }
    Track tp = track("timpani", Source::Program, 47, -21, -0.2, Bus::Music);
    tp.notes = timp;
    tp.reverb = -9;
    Track hp = track("harp", Source::Program, 46, -23, -0.55, Bus::Music);
    for (int bar = 0; bar < c.bars; ++bar) {
        const auto v = voicing(c.key - 12, c.chord(bar), 48, 8);
        // Eight notes climb through more than two octaves. Each lasts 2 beats at half-beat
        // spacing, so about four ring together.
        for (int i = 0; i < 8; ++i) hp.notes.push_back(note(c, bar * 4 + i * 0.5, 2.0, v[i], 76));
    }
    humanize(hp.notes, c.rng, 0.008, 8);
    hp.reverb = -10;
    hp.air = -12;
    Track ch = track("choir", Source::Program, 52, -24, 0, Bus::Ambience);
    ch.notes = chords(c, c.bars / 2, c.bars, 57, 3, {0}, 4.0, 84, 0, per_bar);
    ch.width = 0.8;
    ch.reverb = -10;
    a.tracks = {st, lo, vn, br, tp, hp, ch};
    a.reverb = {c.rng.uniform(2.4, 3.4), 0.45, 1.5, 0.03, 120, 7500};
    a.master = plain_master(c, -68, 6, 18, 23, -1.0, 25);
    a.seconds = c.seconds();
    return a;
}

// Solo piano: left-hand patterns (broken chords, Alberti, octaves) and a
// right-hand melody with dynamics, long pedalled notes.
Arrangement piano(Ctx &c, Arrangement a) {
    setup(c, 62, 108, c.rng.uniform(20, 28), 0.45);
    c.prog = progression(c.rng, c.minor, c.rng.chance(0.4));
    Track lh = track("left_hand", Source::Program, c.rng.chance(0.75) ? 0 : 1, -20, -0.1, Bus::Music);
    // Drawn once, so the left hand keeps one pattern throughout. Style 0 goes up and back through
    // the five notes, 0 1 2 3 4 3 2 1, with long overlaps; style 1 repeats 0 2 1 2; style 2
    // alternates bass octaves and chords.
    const int style = c.rng.below(3);
    for (int bar = 0; bar < c.bars; ++bar) {
        const auto v = voicing(c.key - 24, c.chord(bar), 40, 5);
        if (style == 0)
            for (int i = 0; i < 8; ++i) lh.notes.push_back(note(c, bar * 4 + i * 0.5, 2.5, v[std::min(4, i < 5 ? i : 8 - i)], 70));
        else if (style == 1)
            for (int i = 0; i < 8; ++i) lh.notes.push_back(note(c, bar * 4 + i * 0.5, 0.9, v[(i % 4 == 0) ? 0 : (i % 2 ? 2 : 1)], 64));
        else
            for (int i = 0; i < 2; ++i) {
                // Octaves fall on beats 0 and 2, and the third and fifth above them on beats 1 and
                // 3.
                lh.notes.push_back(note(c, bar * 4 + 2 * i, 1.9, v[0], 76));
                lh.notes.push_back(note(c, bar * 4 + 2 * i, 1.9, v[0] + 12, 66));
                for (int x : {v[1] + 12, v[2] + 12}) lh.notes.push_back(note(c, bar * 4 + 2 * i + 1, 0.9, x, 60));
            }
    }
    humanize(lh.notes, c.rng, 0.01, 8);
    // Shares the left hand's program, so that both hands sound like one instrument.
    Track rh = track("right_hand", Source::Program, lh.inst.program, -17, 0.1, Bus::Lead);
    rh.notes = melody(c, 0, c.bars, 64, 88, 84, 0.95);
    // melody leaves notes at 70-98% of their gap; times 1.6 that is 112-157%, so each runs into
    // the next as if pedalled.
    for (Note &n : rh.notes) n.dur *= 1.6;
    // Phrase dynamics: louder towards the middle of each four bars.
    for (Note &n : rh.notes) {
        // Position within a four-bar phrase, from 0 to 1, with the lead-in taken off. The velocity
        // factor goes from 0.75 at the phrase's edges to 1.15 in its middle, turning 84 into 63
        // and 96. Done before humanize so that it works on exact times.
        const double ph = std::fmod((n.t - 0.05) / (4 * c.beat), 4.0) / 4;
        n.vel = std::clamp(static_cast<int>(n.vel * (0.75 + 0.4 * std::sin(M_PI * ph))), 1, 127);
    }
    humanize(rh.notes, c.rng, 0.012, 9);
    lh.reverb = rh.reverb = -13;
    lh.width = rh.width = 0.45;
    lh.air = rh.air = -12;
    a.tracks = {lh, rh};
    a.reverb = {c.rng.uniform(1.8, 2.6), 0.5, 1.2, 0.02, 120, 8000};
    a.master = plain_master(c, -72, 6, 16, 21, -1.0, 25);
    a.seconds = c.seconds();
    return a;
}

// Quiet and sparse: a soft pad, a few bell or celesta notes, long silences
// and a long reverb.
Arrangement ambient(Ctx &c, Arrangement a) {
    setup(c, 56, 80, c.rng.uniform(20, 28), 0.5);
    c.prog = progression(c.rng, c.minor, true);
    Track pad = track("pad", Source::Program, c.rng.pick(std::vector<int>{89, 88, 91, 94, 92, 49}.data(), 6), -28, 0, Bus::Music);
    // Each chord covers two bars, hence chord(bar / 2). A note lasts 6.5 of the 8 beats, and a
    // quarter of the chords are left out, which gives the silences.
    for (int bar = 0; bar < c.bars; bar += 2) {
        if (c.rng.chance(0.25)) continue;
        for (int x : voicing(c.key - 12, c.chord(bar / 2), 50, 3)) pad.notes.push_back(note(c, bar * 4, 6.5, x, 60));
    }
    pad.width = 1.0;
    pad.reverb = -8;
    pad.air = -12;
    Track bell = track("bells", Source::Program, c.rng.pick(std::vector<int>{8, 10, 9, 11, 14, 108}.data(), 6), -27,
                       c.rng.uniform(-0.6, 0.6), Bus::Lead);
    for (int bar = 0; bar < c.bars; ++bar)
        for (int i = 0; i < 4; ++i)
            if (c.rng.chance(0.22)) {
                std::vector<int> pcs;
                for (int t : c.chord(bar).tones) pcs.push_back((c.chord(bar).root + t) % 12);
                // On a beat or half a beat after it. A random pitch from 72 to 85 is moved to the
                // nearest chord tone, including the seventh that the pad's three-note voicing
                // omits.
                bell.notes.push_back(note(c, bar * 4 + i + 0.5 * c.rng.below(2), 3, nearest_in(pcs, c.key, 72 + c.rng.below(14)), 40 + c.rng.below(40)));
            }
    bell.reverb = -6;
    Track pno = track("piano", Source::Program, 0, -30, 0.3, Bus::Music);
    // Plays in the odd bars, where bar / 2 still gives the chord the pad has held since the bar
    // before.
    for (int bar = 1; bar < c.bars; bar += 2)
        if (c.rng.chance(0.6))
            for (int x : voicing(c.key - 12, c.chord(bar / 2), 48, 3)) pno.notes.push_back(note(c, bar * 4 + 2, 4, x, 36 + c.rng.below(20)));
    humanize(pno.notes, c.rng, 0.02, 5);
    pno.reverb = -8;
    pno.width = 0.5;
    a.tracks = {pad, bell, pno};
    a.reverb = {c.rng.uniform(3.5, 5.0), 0.4, 1.6, 0.04, 100, 6500};
    a.master = plain_master(c, -76, 6, 24, 30, -3.0, 30);
    a.seconds = c.seconds();
    return a;
}

// Transient-heavy percussion: castanet rolls, palmas (claps), rim shots,
// side stick, clave, woodblock, bongos, triangle; little sustain.
Arrangement percussion(Ctx &c, Arrangement a) {
    setup(c, 90, 140, c.rng.uniform(18, 26), 0);
    c.prog = progression(c.rng, false, false);
    std::vector<Note> cast, clap, rim, wood, bongo, tri;
    // Palmas on a 12-beat or a 4/4 grid.
    for (int bar = 0; bar < c.bars; ++bar) {
        // Drawn once per bar and used for both claps and wood, so the two play the same rhythm.
        const std::vector<double> clave_pat = c.rng.chance(0.5) ? std::vector<double>{0, 0.75, 1.5, 2.5, 3} : std::vector<double>{0.5, 1, 2, 2.75, 3.5};
        hits(c, clap, bar, bar + 1, 39, clave_pat, 112);
        hits(c, clap, bar, bar + 1, 26, grid(0.5), 70, 0, 0.5);
        hits(c, rim, bar, bar + 1, c.rng.chance(0.5) ? 40 : 37, {1, 3}, 110);
        hits(c, wood, bar, bar + 1, c.rng.chance(0.5) ? 75 : 76, clave_pat, 100, 0, 0.8);
        hits(c, bongo, bar, bar + 1, c.rng.chance(0.5) ? 60 : 61, grid(0.25), 80, 20, 0.6);
        if (c.rng.chance(0.5)) hits(c, tri, bar, bar + 1, 81, {0}, 70);
        // Castanets: single clicks and rolls (fast repeated strokes).
        for (int beat = 0; beat < 4; ++beat) {
            if (c.rng.chance(0.45)) {
                // Three to six strokes an eighth of a beat apart, each 8 louder than the last. Six
                // strokes end at 0.625 beats with velocity 120, before the next beat begins.
                const int strokes = 3 + c.rng.below(4);
                for (int i = 0; i < strokes; ++i) cast.push_back(note(c, bar * 4 + beat + i * (1.0 / 8), 0.1, 85, 80 + 8 * i));
            } else {
                cast.push_back(note(c, bar * 4 + beat, 0.1, 85, 104));
                if (c.rng.chance(0.5)) cast.push_back(note(c, bar * 4 + beat + 0.5, 0.1, 85, 90));
            }
        }
    }
    for (auto *v : {&cast, &clap, &rim, &wood, &bongo, &tri}) humanize(*v, c.rng, 0.005, 8);
    Track ca = kit_track("castanets", {}, -17, c.rng.uniform(-0.4, 0.4));
    ca.notes = cast;
    ca.reverb = -14;
    Track cl = kit_track("claps", {"hand", "pearl"}, -18, -0.3);
    cl.notes = clap;
    cl.width = 1.5;
    cl.reverb = -12;
    Track ri = kit_track("rims", {c.rng.chance(0.5) ? "pearl" : "forzee"}, -19, 0.2);
    ri.notes = rim;
    ri.reverb = -14;
    Track wo = kit_track("wood", {"hand"}, -21, 0.6);
    wo.notes = wood;
    Track bo = kit_track("bongos", {"hand"}, -21, -0.6);
    bo.notes = bongo;
    Track tr = kit_track("triangle", {"freepats"}, -26, 0.5);
    tr.notes = tri;
    tr.reverb = -8;
    a.tracks = {ca, cl, ri, wo, bo, tr};
    a.reverb = {0.9, 0.6, 0.7, 0.008, 200, 10000};
    a.master = plain_master(c, -200, 0, 14, 18, -0.5, 40);
    a.seconds = c.seconds();
    return a;
}

// A sung line on a voice patch: phrases with breaths, slight vibrato-free
// legato, mono, a little room.
Arrangement voice_line(Ctx &c, Arrangement a) {
    setup(c, 70, 110, c.rng.uniform(14, 20), 0.4);
    c.prog = progression(c.rng, c.minor, false);
    Track v = track("voice", Source::Program, c.rng.pick(std::vector<int>{52, 53, 54, 85}.data(), 4), -18, 0, Bus::Lead);
    // Even the narrowest range, 62 to 74, spans the octave that melody needs to fold its pitches.
    v.notes = melody(c, 0, c.bars, c.rng.chance(0.5) ? 55 : 62, c.rng.chance(0.5) ? 74 : 80, 90, 0.8);
    // Lengths become 84-118% of the gap, so some notes touch or overlap and others leave a breath.
    for (Note &n : v.notes) n.dur *= 1.2;
    humanize(v.notes, c.rng, 0.015, 8);
    v.reverb = -14;
    a.tracks = {v};
    a.reverb = {0.8, 0.5, 0.7, 0.01, 200, 8000};
    // The -200 skips room noise and the final 0 leaves out the high-pass.
    a.master = plain_master(c, -200, 0, 17, 22, -1.0, 0);
    a.seconds = c.seconds();
    return a;
}

// One row per musical style. The name is more than a label: it goes into clip names and seeds and
// is what compose compares with spec.genre.
struct Genre {
    const char *name;
    Arrangement (*make)(Ctx &, Arrangement);
    int clips;
};

// Row order sets the order of the clip list. The voice genre isn't here, because music_clips would
// then include it.
const Genre kGenres[] = {{"rock", rock, 7},         {"pop", pop, 7},     {"electronic", electronic, 7},
                         {"acoustic", acoustic, 7}, {"jazz", jazz, 7},   {"orchestral", orchestral, 7},
                         {"piano", piano, 7},       {"quiet", ambient, 7}, {"percussion", percussion, 7}};

}  // namespace

std::vector<ClipSpec> music_clips() {
    std::vector<ClipSpec> out;
    for (const Genre &g : kGenres)
        for (int i = 0; i < g.clips; ++i) {
            ClipSpec c;
            c.genre = g.name;
            c.index = i;
            c.name = std::string(g.name) + "_" + std::to_string(i + 1);
            // Depends on the clip's index and genre name, not on the row, so reordering genres or
            // adding clips at the end leaves existing seeds alone.
            c.seed = derive_seed(1000 + i, g.name);
            // Within a genre, in seed order: even positions train, odd ones
            // measure (4 of 7 train).
            c.group = i % 2 ? "measure" : "train";
            out.push_back(c);
        }
    return out;
}

// Six clips, three in each group, with a different number range for the seeds than the music.
std::vector<ClipSpec> voice_clips() {
    std::vector<ClipSpec> out;
    for (int i = 0; i < 6; ++i) {
        ClipSpec c;
        c.genre = "voice";
        c.index = i;
        c.name = "voice_" + std::to_string(i + 1);
        c.seed = derive_seed(2000 + i, "voice");
        c.group = i % 2 ? "measure" : "train";
        out.push_back(c);
    }
    return out;
}

// Everything random starts from spec.seed in a fresh Ctx, so calls share no state. Voice is tested
// first because it has no row in kGenres. An unknown genre returns an Arrangement with only its
// name, genre and seed filled in.
Arrangement compose(const ClipSpec &spec) {
    Ctx c(spec.seed);
    Arrangement a;
    a.name = spec.name;
    a.genre = spec.genre;
    a.seed = spec.seed;
    if (spec.genre == "voice") return voice_line(c, a);
    for (const Genre &g : kGenres)
        if (spec.genre == g.name) return g.make(c, a);
    return a;
}

}  // namespace corpus
