// A reader of SF2 sound fonts: the sample data and the preset and
// instrument zones, resolved into regions (a key and velocity range, a
// sample and the generator values that play it).
#ifndef TOOLS_CORPUS_SF2_H
#define TOOLS_CORPUS_SF2_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

// Generator numbers used by the sampler.
enum Sf2Gen : int {
    kStartOffset = 0, kEndOffset = 1, kLoopStartOffset = 2, kLoopEndOffset = 3, kStartCoarse = 4,
    kModEnvToPitch = 7, kFilterFc = 8, kFilterQ = 9, kModEnvToFilterFc = 11, kEndCoarse = 12,
    kPan = 17, kDelayModEnv = 25, kAttackModEnv = 26, kHoldModEnv = 27, kDecayModEnv = 28,
    kSustainModEnv = 29, kReleaseModEnv = 30, kDelayVolEnv = 33, kAttackVolEnv = 34,
    kHoldVolEnv = 35, kDecayVolEnv = 36, kSustainVolEnv = 37, kReleaseVolEnv = 38,
    kKeyToVolEnvHold = 39, kKeyToVolEnvDecay = 40, kInstrument = 41, kKeyRange = 43, kVelRange = 44,
    kLoopStartCoarse = 45, kKeynum = 46, kVelocity = 47, kAttenuation = 48, kLoopEndCoarse = 50,
    kCoarseTune = 51, kFineTune = 52, kSampleId = 53, kSampleModes = 54, kScaleTuning = 56,
    kExclusiveClass = 57, kOverridingRootKey = 58, kGenCount = 61
};

struct Sf2Sample {
    std::string name;
    uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;  // indexes into the sample data
    uint32_t rate = 0;
    int original_key = 60;
    int correction = 0;  // cents
    int type = 1;        // 1 mono, 2 right, 4 left, 8 linked
};

struct Sf2Region {
    int key_lo = 0, key_hi = 127, vel_lo = 0, vel_hi = 127;
    int sample = -1;
    std::array<int, kGenCount> gen{};  // instrument values plus the preset's offsets
};

struct Sf2Preset {
    std::string name;
    int bank = 0, program = 0;
    std::vector<Sf2Region> regions;
};

struct Sf2 {
    std::vector<float> data;  // the whole sample chunk, full scale 1.0
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Preset> presets;

    const Sf2Preset *find(int bank, int program) const;
    // Regions of the preset that sound for a key and velocity.
    std::vector<const Sf2Region *> regions(const Sf2Preset &p, int key, int velocity) const;
};

// Parses a whole SF2 file. False with a message in *error on malformed data.
bool parse_sf2(const std::vector<unsigned char> &bytes, Sf2 *out, std::string *error);
// The generator defaults of an instrument zone.
std::array<int, kGenCount> sf2_default_generators();

}  // namespace corpus

#endif
