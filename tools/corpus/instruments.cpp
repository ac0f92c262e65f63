/*
 * Turns the notes of one instrument into left and right sample buffers by one of three routes:
 * sound font regions, recorded drum hits, or a synthesised sine bass. render_notes picks the
 * route; for the first two, region_voice or hit_voice fills in a Voice and render_voice mixes it
 * into the buffers. Library loads the font and the drum pieces on first use and keeps them. Voices
 * point straight into that sample memory, so the Library has to outlive the rendering. A null drum
 * piece with an empty error text means that the kit lacks the key, and render_notes relies on this
 * to try the next kit.
 */
#include "tools/corpus/instruments.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/corpus/rng.h"
#include "tools/corpus/sampler.h"

namespace corpus {
namespace {

// Drum kits: per key the files of one piece (any order: layers are sorted
// by level when loaded). Paths are below DIR/pkg.
struct PieceDef {
    int key;
    std::vector<std::string> files;
    // Cut group, 0 for none: hi-hats share group 1, and the open and mute triangles of the
    // freepats kit share group 2.
    int choke;
};
// kit_piece joins the library root, dir and a file name without adding a separator after dir, so
// dir has to end in a slash.
struct KitDef {
    const char *name;
    const char *dir;
    std::vector<PieceDef> pieces;
};

// Appends each suffix to the base name: "PearlKick" with "-Soft.wav" gives "PearlKick-Soft.wav".
std::vector<std::string> layered(const std::string &base, const std::vector<std::string> &suffixes) {
    std::vector<std::string> out;
    for (const auto &s : suffixes) out.push_back(base + s);
    return out;
}

// The tables are built on the first call and live until the program ends, so pointers to their
// entries stay valid.
const std::vector<KitDef> &kit_table() {
    static const std::vector<std::string> pearl = {"-Softest.wav", "-Soft.wav", "-Med.wav", "-Hard.wav", "-Hardest.wav"};
    static const std::vector<std::string> f5 = {"-0.wav", "-1.wav", "-2.wav", "-3.wav", "-4.wav"};
    static const std::vector<std::string> f4 = {"-0.wav", "-1.wav", "-2.wav", "-3.wav"};
    static const std::vector<std::string> f3 = {"-0.wav", "-1.wav", "-2.wav"};
    static const std::vector<KitDef> kits = {
        {"pearl", "hydrogen-drumkits/usr/share/hydrogen/data/drumkits/The Black Pearl 1.0/",
         {{36, layered("PearlKick", pearl), 0}, {38, layered("PearlSnare", pearl), 0},
          {40, layered("PearlSnareRimshot", pearl), 0}, {37, layered("PearlSideStick", pearl), 0},
          {42, layered("SabianHatClosed", pearl), 1}, {44, layered("SabianHatPedal", pearl), 1},
          {46, layered("SabianHatOpen", pearl), 1}, {23, layered("SabianHatSemiOpen", pearl), 1},
          {49, layered("SabianCrash", pearl), 0}, {57, layered("SabianCrashFlink", pearl), 0},
          {51, layered("PaisteRide", pearl), 0}, {59, layered("PaisteRideFlink", pearl), 0},
          {53, layered("PaisteBell", pearl), 0}, {55, layered("ZildjianSplash", pearl), 0},
          {50, layered("PearlTom1", pearl), 0}, {47, layered("PearlTom2", pearl), 0},
          {43, layered("PearlTomFloor", pearl), 0}, {56, layered("Cowbell", pearl), 0},
          {39, {"HandClap.wav"}, 0}}},
        {"forzee", "hydrogen-drumkits/usr/share/hydrogen/data/drumkits/ForzeeStereo/",
         {{36, layered("Kick", f5), 0}, {38, layered("Snare", f5), 0}, {40, layered("SnareRim", f5), 0},
          {37, layered("RimClick", f5), 0}, {42, layered("HiHatClosed", f5), 1}, {44, layered("HiHatFoot", f5), 1},
          {46, layered("HiHatOpen", f4), 1}, {23, layered("HiHatSemiopen", f5), 1}, {49, layered("Crash18", f4), 0},
          {57, layered("CrashRide18", f4), 0}, {51, layered("RideBow", f4), 0}, {59, layered("Ride", f3), 0},
          {53, layered("RideBell", f4), 0}, {55, layered("Splash10", f5), 0}, {52, layered("China", f5), 0},
          {50, layered("TomHigh", f5), 0}, {47, layered("TomMid", f5), 0}, {43, layered("TomLow", f5), 0},
          {54, layered("Tambourine", f5), 0}, {67, layered("AgogoHigh", f5), 0}, {68, layered("AgogoLow", f5), 0}}},
        {"millo", "hydrogen-drumkits/usr/share/hydrogen/data/drumkits/Millo_MultiLayered3/",
         {{36, {"bd_01.flac", "bd_02.flac", "bd_03.flac", "bd_04.flac"}, 0},
          {38, {"sd_01.flac", "sd_02.flac", "sd_03.flac", "sd_04.flac", "sd_05.flac", "sd_06.flac"}, 0},
          {37, {"rs_01.flac", "rs_02.flac", "rs_03.flac"}, 0},
          {42, {"hh_01.flac", "hh_02.flac", "hh_03.flac", "hh_04.flac"}, 1}, {44, {"hh_p.flac"}, 1},
          {46, {"ho_01.flac", "ho_02.flac", "ho_03.flac"}, 1}, {49, {"cc_01.flac", "cc_02.flac", "cc_03.flac"}, 0},
          {51, {"rc_01.flac", "rc_02.flac", "rc_03.flac"}, 0}, {50, {"t1_01.flac", "t1_02.flac", "t1_03.flac"}, 0},
          {47, {"t2_01.flac", "t2_02.flac", "t2_03.flac"}, 0}, {43, {"ft_01.flac", "ft_02.flac", "ft_03.flac"}, 0}}},
        {"hand", "hydrogen-drumkits/usr/share/hydrogen/data/drumkits/Gimme A Hand 1.0/",
         {{39, layered("HandClap", pearl), 0}, {75, layered("Clave", pearl), 0}, {56, layered("Cowbell", pearl), 0},
          {76, layered("WoodBlock", pearl), 0}, {54, layered("Tambourine", pearl), 0}, {70, layered("Maraca", pearl), 0},
          {60, layered("BongoHi", pearl), 0}, {61, layered("BongoLo", pearl), 0},
          {62, layered("CajonSlaps", pearl), 0}, {64, layered("CajonThumps", pearl), 0},
          {26, layered("Fingersnap", pearl), 0}}},
        {"electro", "hydrogen-drumkits/usr/share/hydrogen/data/drumkits/",
         {{36, {"ElectricEmpireKit/EE_Kick_Power.flac", "ElectricEmpireKit/EE_Kick_Hard_1.flac", "ElectricEmpireKit/EE_Kick_Hard_2.flac"}, 0},
          {35, {"HardElectro1/HardHse_K_02.flac", "HardElectro1/PowR_BD_1.flac"}, 0},
          {38, {"ElectricEmpireKit/EE_Snare_1.flac", "ElectricEmpireKit/EE_Snare_2.flac"}, 0},
          {40, {"HardElectro1/PowR_SN_1.flac"}, 0},
          {39, {"ElectricEmpireKit/EE_Clap.flac", "ElectricEmpireKit/EE_Clap_Hard.flac", "HardElectro1/Clap_1.flac"}, 0},
          {42, {"HardElectro1/Hard_CHH_01.flac", "HardElectro1/Hard_CHH_02.flac", "ElectricEmpireKit/EE_Hat_Cl_Dirty.flac"}, 1},
          {46, {"HardElectro1/Hard_Hse_OHH_1.flac", "ElectricEmpireKit/EE_Hat_Op_Dirty.flac"}, 1},
          {44, {"HardElectro1/PowR_HH_1.flac", "HardElectro1/PowR_HH_2.flac"}, 1},
          {63, {"ElectricEmpireKit/EE_Conga_1.flac", "ElectricEmpireKit/EE_Conga_2.flac"}, 0},
          {37, {"ElectricEmpireKit/EE_Click.flac"}, 0}}},
        {"freepats", "freepats/usr/share/midi/freepats/Drum_000/",
         {{82, {"082_Shaker.pat"}, 0}, {69, {"069_Cabasa.pat"}, 0}, {81, {"081_Triangle_2_Open.pat"}, 2},
          {80, {"080_Triangle_1_Mute.pat"}, 2}, {73, {"073_Guiro_1_Short.pat"}, 0}, {84, {"084_Belltree.pat"}, 0},
          {65, {"065_Timbale_High.pat"}, 0}, {66, {"066_Timbale_Low.pat"}, 0}}},
    };
    return kits;
}

// The result is the largest sum of squares over all channels in one window, without a division or
// a root; that is enough for ordering layers, its one use here. A clip shorter than one window
// gives 0.
double level_of(const Audio &a) {
    // Loudest 20 ms RMS: the hit's strength.
    const size_t w = static_cast<size_t>(0.02 * a.rate);
    double best = 0;
    // Windows overlap by half, so a peak that straddles two windows is still caught: at 44100 Hz a
    // window is 882 frames and the hop 441. The hop must not be zero, which needs a rate of at
    // least 100.
    for (size_t s = 0; s + w <= a.frames(); s += w / 2) {
        double e = 0;
        for (const auto &c : a.ch)
            for (size_t i = s; i < s + w; ++i) e += static_cast<double>(c[i]) * c[i];
        best = std::max(best, e);
    }
    return best;
}

// Sound font times are in timecents, 1200 to a doubling: 0 is 1 s, 1200 is 2 s. The floor of
// -12000 makes the shortest time about 1 ms.
double timecents(int tc) { return std::pow(2.0, std::max(tc, -12000) / 1200.0); }

void pan_gains(double pan, double *gl, double *gr) {
    const double p = std::clamp(pan, -1.0, 1.0), th = (p + 1) * M_PI / 4;
    *gl = std::cos(th) * std::sqrt(2.0);
    *gr = std::sin(th) * std::sqrt(2.0);
}

// A sound font region played as one voice.
Voice region_voice(const Sf2 &sf, const Sf2Region &r, const Note &n, double pan, int rate, double release_scale) {
    // The voice borrows the font's sample data instead of copying it. Generator values are read as
    // given in the region and turned into seconds, Hz, dB and linear gains here.
    const auto &g = r.gen;
    const Sf2Sample &s = sf.samples[r.sample];
    Voice v;
    // Address offsets come in two parts, single samples and steps of 32768: fine 100 with coarse 1
    // moves the point by 32868.
    auto off = [&](int fine, int coarse) { return static_cast<long>(g[fine]) + 32768L * g[coarse]; };
    const long size = static_cast<long>(sf.data.size());
    v.data[0] = sf.data.data();
    // Each point is clamped to the sample data, so an offset that leads outside cannot make the
    // voice start or end beyond the buffer.
    v.start = static_cast<size_t>(std::clamp(static_cast<long>(s.start) + off(kStartOffset, kStartCoarse), 0L, size));
    v.end = static_cast<size_t>(std::clamp(static_cast<long>(s.end) + off(kEndOffset, kEndCoarse), 0L, size));
    v.loop_start = static_cast<size_t>(std::clamp(static_cast<long>(s.loop_start) + off(kLoopStartOffset, kLoopStartCoarse), 0L, size));
    v.loop_end = static_cast<size_t>(std::clamp(static_cast<long>(s.loop_end) + off(kLoopEndOffset, kLoopEndCoarse), 0L, size));
    v.loop_mode = g[kSampleModes] & 3;
    // Mode 2 is unused in the sound font format and plays as unlooped.
    if (v.loop_mode == 2) v.loop_mode = 0;
    // A negative value means that the generator is not set, and the sample's own key or the note's
    // key applies.
    const int root = g[kOverridingRootKey] >= 0 ? g[kOverridingRootKey] : s.original_key;
    const int key = g[kKeynum] >= 0 ? g[kKeynum] : n.key;
    // Pitch distance from the recorded key in cents. Scale tuning is cents per key: with 100, key
    // 62 on root 60 gives 200. Coarse tune counts semitones, hence the factor 100.
    const double cents = (key - root) * g[kScaleTuning] + 100.0 * g[kCoarseTune] + g[kFineTune] + s.correction + n.cents;
    // Source frames per output frame. The rate ratio corrects for differing sample rates: a 44100
    // Hz sample at its root key advances 0.91875 per frame at 48000 Hz.
    v.step = std::pow(2.0, cents / 1200) * s.rate / rate;
    // Hold and decay are scaled around key 60. With a generator value of 100, key 72 gives an
    // exponent of -1 and halves the time. This uses the played key even where the region fixes the
    // pitch key.
    const double key_scale = 60 - n.key;
    v.env.delay = timecents(g[kDelayVolEnv]);
    v.env.attack = timecents(g[kAttackVolEnv]);
    v.env.hold = timecents(g[kHoldVolEnv]) * std::pow(2.0, g[kKeyToVolEnvHold] * key_scale / 1200);
    v.env.decay = timecents(g[kDecayVolEnv]) * std::pow(2.0, g[kKeyToVolEnvDecay] * key_scale / 1200);
    v.env.sustain_db = std::clamp(g[kSustainVolEnv] / 10.0, 0.0, 144.0);
    v.env.release = timecents(g[kReleaseVolEnv]) * release_scale;
    // A cutoff of 13500 cents or more counts as open: the filter fields keep their defaults and
    // velocity does not darken the sound.
    if (g[kFilterFc] < 13500) {
        // Softer notes are duller: velocity 127 leaves the cutoff alone, 64 lowers it by about 595
        // cents, and 0 by a full octave.
        const double vel_cents = -1200.0 * (1 - n.vel / 127.0);
        // 8.176 Hz is the pitch of MIDI key 0, the zero point of absolute cents.
        v.filter_hz = 8.176 * std::pow(2.0, (g[kFilterFc] + vel_cents) / 1200);
        // Resonance is in tenths of a dB above a flat response; subtracting 3.01 dB makes 0 come
        // out as a Q of about 0.707.
        v.filter_q = std::max(0.5, std::pow(10.0, (g[kFilterQ] / 10.0 - 3.01) / 20));
        v.mod_env_cents = g[kModEnvToFilterFc];
        v.mod_env.delay = timecents(g[kDelayModEnv]);
        v.mod_env.attack = timecents(g[kAttackModEnv]);
        v.mod_env.hold = timecents(g[kHoldModEnv]);
        v.mod_env.decay = timecents(g[kDecayModEnv]);
        // The modulation sustain is a drop in tenths of a percent, converted to dB to fit the
        // shared envelope type: 500 leaves half, about 6 dB down. The floor of 1e-5 keeps the
        // logarithm finite at a full drop and limits it to 100 dB.
        v.mod_env.sustain_db = -20 * std::log10(std::max(1e-5, 1 - g[kSustainModEnv] / 1000.0));
        v.mod_env.release = timecents(g[kReleaseModEnv]);
    }
    // Attenuation is in tenths of a dB and counts at 0.4 of its value, so 100 gives 4 dB. Velocity
    // follows a square law: 64 is about 12 dB below 127. Velocity 0 is treated as 1 to keep the
    // logarithm finite.
    const double atten_db = 0.4 * g[kAttenuation] / 10.0 - 40 * std::log10(std::max(n.vel, 1) / 127.0);
    const double amp = std::pow(10.0, -atten_db / 20);
    double gl, gr;
    // The region's pan runs from -500 to 500; the track's and the note's pans are added and the
    // sum is clamped in pan_gains.
    pan_gains(g[kPan] / 500.0 + pan + n.pan, &gl, &gr);
    v.gain[0][0] = amp * gl;
    v.gain[0][1] = amp * gr;
    v.on = std::lround(n.t * rate);
    // At least one frame lies between note on and note off, even for a zero duration.
    v.off = v.on + std::max(1L, std::lround(n.dur * rate));
    return v;
}

// A recorded hit (mono or stereo) at the velocity's layer.
Voice hit_voice(const KitPiece &p, const Note &n, double pan, int rate, Rng &rng, long choke_at) {
    // The piece needs at least one layer. The voice points into the layer's audio, which the
    // Library's cache owns.
    const int count = static_cast<int>(p.layers.size());
    // Maps velocity to a position among the layers. With five layers, velocity 64 gives about
    // 1.76; after the random shift it rounds to layer 1 or 2, so repeated notes vary. The shift
    // stays below half a layer, so a position exactly on a layer keeps it. One random number is
    // drawn per hit, which ties the result to the order of the hits.
    const double x = std::pow(n.vel / 127.0, 1.2) * (count - 1);
    int layer = static_cast<int>(std::lround(x + rng.uniform(-0.45, 0.45)));
    layer = std::clamp(layer, 0, count - 1);
    const Audio &a = p.layers[layer];
    Voice v;
    v.data[0] = a.ch[0].data();
    v.data[1] = a.channels() > 1 ? a.ch[1].data() : nullptr;
    v.start = 0;
    v.end = a.frames();
    v.step = std::pow(2.0, n.cents / 1200) * a.rate / rate;
    v.env.attack = 0.0005;
    v.env.release = 0.03;
    // Fine level between layers: a velocity off the layer's centre changes
    // the gain a little (at most 4 dB either way).
    const double centre = count > 1 ? 127.0 * std::pow(static_cast<double>(layer) / (count - 1), 1 / 1.2) : 100.0;
    // Layer 0 of several has a centre of 0, so the divisor is held at 20 or more.
    const double fine_db = std::clamp(20 * std::log10(std::max(n.vel, 1) / std::max(centre, 20.0)), -4.0, 4.0);
    // A piece with a single recording has no layers to express velocity, so its gain also scales
    // with velocity directly.
    const double amp = std::pow(10.0, fine_db / 20) * (count == 1 ? n.vel / 110.0 : 1.0);
    double gl, gr;
    pan_gains(pan + n.pan, &gl, &gr);
    if (v.data[1]) {  // stereo recording: balance only
        // Pan gains go up to 1.414; capping them at 1 means that panning only turns the far side
        // down and leaves the near side as recorded.
        v.gain[0][0] = amp * std::min(1.0, gl);
        v.gain[1][1] = amp * std::min(1.0, gr);
        v.gain[0][1] = v.gain[1][0] = 0;
    } else {
        v.gain[0][0] = amp * gl;
        v.gain[0][1] = amp * gr;
    }
    v.on = std::lround(n.t * rate);
    // Without a choke, the note off is set beyond the end of the recording, late enough even for a
    // hit played at a quarter of its speed. A choke on the same frame as the start is ignored;
    // otherwise the 30 ms release above softens the cut.
    v.off = choke_at > v.on ? choke_at : v.on + static_cast<long>(a.frames() * 4 + rate);
    return v;
}

// Adds each note as a softly saturated sine, the same in both channels; the notes' pan and cents
// are not used. Notes are independent, so their order does not matter, and overlapping ones sum.
void render_sub(const std::vector<Note> &notes, int rate, std::vector<float> *l, std::vector<float> *r) {
    const size_t frames = l->size();
    for (const Note &n : notes) {
        const double f = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
        // After the note ends, a tail of 60 ms is five times the 12 ms decay constant, so the
        // level is below 1 percent when it stops.
        const long on = std::lround(n.t * rate), len = std::lround(n.dur * rate), tail = std::lround(0.06 * rate);
        const double amp = n.vel / 127.0;
        double phase = 0;
        for (long i = 0; i < len + tail && on + i < static_cast<long>(frames); ++i) {
            // A note may start before frame 0; those frames are skipped, but the envelope still
            // counts from the note's real start.
            if (on + i < 0) continue;
            const double t = static_cast<double>(i) / rate;
            // A linear rise over 4 ms avoids a click at the start.
            double env = std::min(1.0, t / 0.004);
            if (i >= len) env *= std::exp(-(i - len) / (0.012 * rate));
            phase += 2 * M_PI * f / rate;
            // The tanh adds harmonics that make a low note easier to hear; dividing by tanh(1.4)
            // brings the peak back to 1.
            const double s = std::tanh(1.4 * std::sin(phase)) / std::tanh(1.4) * amp * env;
            (*l)[on + i] += static_cast<float>(s);
            (*r)[on + i] += static_cast<float>(s);
        }
    }
}

}  // namespace

// Decodes the first sample to one channel of floats in -1 to 1. A patch without frames returns
// false but sets no message; kit_piece supplies one.
bool read_gus_patch(const std::vector<unsigned char> &b, Audio *out, std::string *error) {
    // File header 129 bytes, instrument 63, layer 47, then the samples.
    const size_t h = 129 + 63 + 47;
    // The first sample's 96-byte header has to be present before its fields are read.
    if (b.size() < h + 96 || std::memcmp(b.data(), "GF1PATCH1", 9)) {
        *error = "not a GUS patch";
        return false;
    }
    const unsigned char *s = b.data() + h;
    // Multi-byte fields are little-endian and put together byte by byte, which works on any host
    // byte order and alignment.
    const uint32_t size = s[8] | s[9] << 8 | s[10] << 16 | static_cast<uint32_t>(s[11]) << 24;
    const int rate = s[20] | s[21] << 8;
    const int modes = s[55];
    const bool wide = modes & 1, unsig = modes & 2;
    // The declared size has to fit the buffer before the data loop relies on it.
    if (rate <= 0 || h + 96 + size > b.size()) {
        *error = "GUS patch sample out of range";
        return false;
    }
    const unsigned char *d = s + 96;
    const size_t frames = wide ? size / 2 : size;
    out->rate = rate;
    out->ch.assign(1, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        // Unsigned data is shifted down by half its range, so 8-bit 128 becomes 0; signed data is
        // reinterpreted, so 8-bit 255 becomes -1.
        int v = wide ? (d[2 * i] | d[2 * i + 1] << 8) : d[i];
        if (wide) v = unsig ? v - 32768 : static_cast<int16_t>(v);
        else v = unsig ? v - 128 : static_cast<int8_t>(v);
        out->ch[0][i] = static_cast<float>(v / (wide ? 32768.0 : 128.0));
    }
    return frames > 0;
}

// The font is kept only after a complete parse, so a failed load leaves nothing behind and the
// next call tries again. The Library owns the result.
const Sf2 *Library::sound_font(std::string *error) {
    if (sf2_) return sf2_.get();
    const std::string path = root_ + "/fluid-soundfont-gm/usr/share/sounds/sf2/FluidR3_GM.sf2";
    std::vector<unsigned char> bytes;
    auto sf = std::make_unique<Sf2>();
    if (!read_file(path, &bytes)) {
        *error = "cannot read " + path;
        return nullptr;
    }
    if (!parse_sf2(bytes, sf.get(), error)) return nullptr;
    sf2_ = std::move(sf);
    return sf2_.get();
}

// Looks in the cache, then in the table, then loads every file of the piece. Pieces are held
// through unique_ptr, so returned pointers stay valid as more are added.
const KitPiece *Library::kit_piece(const std::string &kit, int key, std::string *error) {
    const std::string id = kit + ":" + std::to_string(key);
    auto it = pieces_.find(id);
    // A cached null is returned as well: this key is already known to be missing.
    if (it != pieces_.end()) return it->second.get();
    const KitDef *def = nullptr;
    for (const KitDef &k : kit_table())
        if (kit == k.name) def = &k;
    const PieceDef *piece = nullptr;
    if (def)
        for (const PieceDef &p : def->pieces)
            if (p.key == key) piece = &p;
    if (!piece) {
        // A missing piece is remembered as null and the error text is left alone, which is how the
        // caller tells it from a failed load.
        pieces_[id] = nullptr;
        return nullptr;
    }
    auto kp = std::make_unique<KitPiece>();
    kp->choke = piece->choke;
    for (const std::string &f : piece->files) {
        const std::string path = root_ + "/" + def->dir + f;
        Audio a;
        bool ok;
        if (f.size() > 4 && f.substr(f.size() - 4) == ".pat") {
            std::vector<unsigned char> bytes;
            ok = read_file(path, &bytes) && read_gus_patch(bytes, &a, error);
            if (!ok && error->empty()) *error = "cannot read " + path;
        } else {
            ok = read_audio(path, &a, error);
        }
        // One failed file fails the whole piece, and nothing is cached.
        if (!ok) return nullptr;
        if (a.channels() > 2) a.ch.resize(2);
        kp->layers.push_back(std::move(a));
    }
    // hit_voice maps rising velocity to rising index, so the layers must run from soft to loud.
    // Files of equal level keep their table order.
    std::stable_sort(kp->layers.begin(), kp->layers.end(),
                     [](const Audio &a, const Audio &b) { return level_of(a) < level_of(b); });
    pieces_[id] = std::move(kp);
    return pieces_[id].get();
}

// Clears both buffers and then adds voices to them. For kits, *error has to be empty on entry,
// because a missing piece is told from a failure by that text alone.
bool render_notes(Library &lib, const Instrument &inst, const std::vector<Note> &notes, double pan, int rate,
                  size_t frames, uint64_t seed, std::vector<float> *l, std::vector<float> *r, std::string *error) {
    l->assign(frames, 0.0f);
    r->assign(frames, 0.0f);
    if (inst.source == Source::Sub) {
        render_sub(notes, rate, l, r);
        return true;
    }
    // Random numbers are used for recorded hits only; the same seed and notes pick the same
    // layers.
    Rng rng(seed);
    std::vector<Note> sorted = notes;
    // The choke search below needs hits in time order; notes at the same time keep their given
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Note &a, const Note &b) { return a.t < b.t; });
    if (inst.source == Source::Program) {
        const Sf2 *sf = lib.sound_font(error);
        if (!sf) return false;
        const Sf2Preset *p = sf->find(inst.bank, inst.program);
        if (!p) {
            *error = "sound font has no preset " + std::to_string(inst.bank) + ":" + std::to_string(inst.program);
            return false;
        }
        for (const Note &n : sorted)
            for (const Sf2Region *reg : sf->regions(*p, n.key, n.vel))
                render_voice(region_voice(*sf, *reg, n, pan, rate, inst.release_scale), rate, l, r);
        return true;
    }
    // Kits: the first kit with the piece, else the sound font's drum set.
    std::vector<std::pair<const KitPiece *, Note>> hits;
    for (const Note &n : sorted) {
        const KitPiece *piece = nullptr;
        for (const std::string &k : inst.kits)
            if ((piece = lib.kit_piece(k, n.key, error))) break;
        // No piece and no message means that no listed kit has this key, so the sound font takes
        // over.
        if (!piece && !error->empty()) return false;
        if (piece) {
            // Recorded hits are held back until all are known, since a choke depends on later
            // hits.
            hits.push_back({piece, n});
            continue;
        }
        const Sf2 *sf = lib.sound_font(error);
        if (!sf) return false;
        // Bank 128 holds the percussion presets, so the instrument's own bank is not used here. If
        // the preset is missing, the note is dropped without an error.
        const Sf2Preset *p = sf->find(128, inst.program);
        if (!p) continue;
        for (const Sf2Region *reg : sf->regions(*p, n.key, n.vel))
            render_voice(region_voice(*sf, *reg, n, pan, rate, 1.0), rate, l, r);
    }
    for (size_t i = 0; i < hits.size(); ++i) {
        // The first strictly later hit of the same group ends this one; hits at the same time let
        // each other ring. With an open hat at 1.0 s and a closed one at 1.5 s, the open hat stops
        // at frame 72000 at 48000 Hz. Groups are compared by number alone, also across kits.
        long choke_at = -1;
        const int group = hits[i].first->choke;
        if (group)
            for (size_t j = i + 1; j < hits.size(); ++j)
                if (hits[j].first->choke == group && hits[j].second.t > hits[i].second.t) {
                    choke_at = std::lround(hits[j].second.t * rate);
                    break;
                }
        render_voice(hit_voice(*hits[i].first, hits[i].second, pan, rate, rng, choke_at), rate, l, r);
    }
    return true;
}

}  // namespace corpus
