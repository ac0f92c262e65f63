/*
 * Reads a SoundFont 2 file from memory and flattens it into presets made of ready-to-play regions.
 * parse_sf2 finds the sample and preset lists, converts the audio to floats, and then builds
 * sample headers, instruments and presets in that order, since each level refers to the one before
 * by index. Instrument values are absolute, while preset values are added to them. Afterwards find
 * picks a preset and regions returns the parts of it that sound for a key and velocity.
 */
#include "tools/corpus/sf2.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace corpus {
namespace {

// Bytes are joined one at a time, so neither alignment nor the machine's byte order matters. The
// top byte is widened first because shifting it as an int could overflow the sign.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A view into the caller's file bytes, which must outlive it. A null body means that the chunk was
// not found.
struct Chunk {
    const unsigned char *body = nullptr;
    size_t size = 0;
};

// The sub-chunks of a LIST body, by four-character id.
std::map<std::string, Chunk> sub_chunks(const unsigned char *p, size_t size) {
    std::map<std::string, Chunk> out;
    size_t pos = 0;
    while (pos + 8 <= size) {
        const size_t len = le32(p + pos + 4);
        // A chunk claiming more bytes than remain ends the scan, and those already found are kept.
        // The subtraction cannot wrap, because the loop condition guarantees 8 bytes.
        if (len > size - pos - 8) break;
        out[std::string(reinterpret_cast<const char *>(p + pos), 4)] = {p + pos + 8, len};
        // Chunks are padded to an even length, so a body of 5 bytes advances by 14: 8 of header, 5
        // of data and 1 of padding.
        pos += 8 + len + (len & 1);
    }
    return out;
}

// The field need not be terminated: a name that fills all 20 bytes has no zero, so the count stops
// the scan.
std::string name20(const unsigned char *p) {
    size_t n = 0;
    while (n < 20 && p[n]) ++n;
    return std::string(reinterpret_cast<const char *>(p), n);
}

struct Gen {
    int oper;
    int amount;  // signed 16 bits; ranges as lo | hi << 8
};

struct Zone {
    std::vector<Gen> gens;
};

// Zones from a bag list: zone i has generators [bag[i].gen, bag[i+1].gen).
bool read_zones(const Chunk &bag, const Chunk &gen, size_t first, size_t end, std::vector<Zone> *zones) {
    const size_t bags = bag.size / 4, gens = gen.size / 4;
    for (size_t z = first; z < end; ++z) {
        // A zone ends where the next bag entry begins, so the last entry can only close a zone. On
        // failure the zones already read stay in the list.
        if (z + 1 >= bags) return false;
        const size_t g0 = le16(bag.body + 4 * z), g1 = le16(bag.body + 4 * (z + 1));
        if (g0 > g1 || g1 > gens) return false;
        Zone zone;
        for (size_t g = g0; g < g1; ++g)
            zone.gens.push_back({le16(gen.body + 4 * g), static_cast<int16_t>(le16(gen.body + 4 * g + 2))});
        zones->push_back(std::move(zone));
    }
    return true;
}

bool has(const Zone &z, int oper) {
    return std::any_of(z.gens.begin(), z.gens.end(), [oper](const Gen &g) { return g.oper == oper; });
}

// Masking after the shift makes this work for amounts that were sign-extended as well. A range of
// 36 to 47 is stored as 12068, whose low byte is 36 and high byte 47.
void range_of(int amount, int *lo, int *hi) {
    *lo = amount & 0xff;
    *hi = (amount >> 8) & 0xff;
}

// Generators that the preset level may not offset.
bool preset_may_offset(int oper) {
    // Addresses, ranges, indices and fixed keys are absolute, so adding an offset would point them
    // elsewhere. Operators outside the table are refused too, which lets callers index their
    // arrays with any operator accepted here.
    switch (oper) {
        case kStartOffset: case kEndOffset: case kLoopStartOffset: case kLoopEndOffset: case kStartCoarse:
        case kEndCoarse: case kLoopStartCoarse: case kLoopEndCoarse: case kKeynum: case kVelocity:
        case kSampleModes: case kExclusiveClass: case kOverridingRootKey: case kInstrument: case kSampleId:
        case kKeyRange: case kVelRange:
            return false;
        default:
            return oper >= 0 && oper < kGenCount;
    }
}

}  // namespace

std::array<int, kGenCount> sf2_default_generators() {
    std::array<int, kGenCount> g{};
    g[kFilterFc] = 13500;
    // Times are in timecents, where 0 means a full second; -12000 is 2^-10 s, about 1 ms, and so
    // practically instant.
    for (int i : {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38}) g[i] = -12000;
    g[kKeyRange] = 127 << 8;
    g[kVelRange] = 127 << 8;
    // -1 means that the zone sets no value, because 0 is a valid key and velocity.
    g[kKeynum] = -1;
    g[kVelocity] = -1;
    g[kScaleTuning] = 100;
    g[kOverridingRootKey] = -1;
    return g;
}

// The first match wins, and null means there is none. The pointer refers into presets, so it is
// valid only while that vector is unchanged.
const Sf2Preset *Sf2::find(int bank, int program) const {
    for (const Sf2Preset &p : presets)
        if (p.bank == bank && p.program == program) return &p;
    return nullptr;
}

// Bounds are inclusive and several regions may match, for instance the two sides of a stereo
// sample or stacked layers. The pointers refer into the preset and must not outlive its regions.
std::vector<const Sf2Region *> Sf2::regions(const Sf2Preset &p, int key, int velocity) const {
    std::vector<const Sf2Region *> out;
    for (const Sf2Region &r : p.regions)
        if (key >= r.key_lo && key <= r.key_hi && velocity >= r.vel_lo && velocity <= r.vel_hi) out.push_back(&r);
    return out;
}

// The result is cleared first and filled as parsing goes on, so after a false return it may hold
// part of the file and only the error is of use. The parsed result owns its data and does not need
// the bytes afterwards.
bool parse_sf2(const std::vector<unsigned char> &bytes, Sf2 *out, std::string *error) {
    *out = Sf2();
    const unsigned char *d = bytes.data();
    if (bytes.size() < 12 || std::memcmp(d, "RIFF", 4) || std::memcmp(d + 8, "sfbk", 4)) {
        *error = "not an SF2 file";
        return false;
    }
    Chunk sdta, pdta;
    size_t pos = 12;
    // A stated size beyond the real one is cut to the bytes present, so every later bound is
    // checked against memory that exists.
    const size_t riff_end = std::min(bytes.size(), static_cast<size_t>(le32(d + 4)) + 8);
    while (pos + 12 <= riff_end) {
        const size_t len = le32(d + pos + 4);
        if (len > riff_end - pos - 8) break;
        if (!std::memcmp(d + pos, "LIST", 4) && len >= 4) {
            // The length counts the four-character list type, which is skipped here. The check for
            // len >= 4 keeps the subtraction from wrapping.
            const Chunk c{d + pos + 12, len - 4};
            if (!std::memcmp(d + pos + 8, "sdta", 4)) sdta = c;
            if (!std::memcmp(d + pos + 8, "pdta", 4)) pdta = c;
        }
        pos += 8 + len + (len & 1);
    }
    if (!sdta.body || !pdta.body) {
        *error = "SF2 file without sample or preset data";
        return false;
    }
    const auto s = sub_chunks(sdta.body, sdta.size);
    const auto smpl = s.find("smpl");
    if (smpl == s.end()) {
        *error = "SF2 file without a smpl chunk";
        return false;
    }
    // Two bytes make one sample, and an odd last byte is dropped. Dividing by 32768 maps -32768 to
    // -1 and 32767 to just under 1.
    out->data.resize(smpl->second.size / 2);
    for (size_t i = 0; i < out->data.size(); ++i)
        out->data[i] = static_cast<int16_t>(le16(smpl->second.body + 2 * i)) / 32768.0f;

    auto p = sub_chunks(pdta.body, pdta.size);
    for (const char *id : {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"})
        if (!p.count(id)) {
            *error = std::string("SF2 file without a ") + id + " chunk";
            return false;
        }
    const Chunk phdr = p["phdr"], pbag = p["pbag"], pgen = p["pgen"], inst = p["inst"], ibag = p["ibag"],
                igen = p["igen"], shdr = p["shdr"];
    const size_t nsamples = shdr.size / 46;
    // Written as i + 1 < nsamples so that an empty chunk gives no iterations; nsamples - 1 would
    // wrap around at zero.
    for (size_t i = 0; i + 1 < nsamples; ++i) {  // the last record is the terminal one
        const unsigned char *r = shdr.body + 46 * i;
        Sf2Sample smp;
        smp.name = name20(r);
        smp.start = le32(r + 20);
        smp.end = le32(r + 24);
        smp.loop_start = le32(r + 28);
        smp.loop_end = le32(r + 32);
        smp.rate = le32(r + 36);
        // A key outside the MIDI range falls back to 60, middle C.
        smp.original_key = r[40] > 127 ? 60 : r[40];
        smp.correction = static_cast<int8_t>(r[41]);
        smp.type = le16(r + 44);
        // A sample with a bad range is emptied but still stored, because instruments refer to
        // samples by position and dropping it would shift the later ones.
        if (smp.end > out->data.size() || smp.start >= smp.end) smp.start = smp.end = 0;
        out->samples.push_back(smp);
    }

    // Instruments: zones with their global zone's values as defaults.
    const size_t ninst = inst.size / 22;
    std::vector<std::vector<Sf2Region>> instruments;
    for (size_t i = 0; i + 1 < ninst; ++i) {
        // The end of an instrument's zones is the start of the next record's, which is why the
        // terminal record must exist even though it describes no instrument.
        const size_t b0 = le16(inst.body + 22 * i + 20), b1 = le16(inst.body + 22 * (i + 1) + 20);
        std::vector<Zone> zones;
        if (b0 > b1 || !read_zones(ibag, igen, b0, b1, &zones)) {
            *error = "SF2 instrument zones out of range";
            return false;
        }
        std::array<int, kGenCount> global = sf2_default_generators();
        std::vector<Sf2Region> regions;
        for (size_t z = 0; z < zones.size(); ++z) {
            // Only the first zone may lack a sample and act as the global one; a later zone
            // without a sample is ignored. Since the global zone comes first, its values are in
            // place before any region copies them.
            if (!has(zones[z], kSampleId)) {
                if (z == 0)
                    for (const Gen &g : zones[z].gens)
                        if (g.oper < kGenCount) global[g.oper] = g.amount;
                continue;
            }
            Sf2Region r;
            r.gen = global;
            // A zone's own generators replace the global values and are not added to them. The
            // bound on oper keeps unknown operators out of the array.
            for (const Gen &g : zones[z].gens)
                if (g.oper < kGenCount) r.gen[g.oper] = g.amount;
            range_of(r.gen[kKeyRange], &r.key_lo, &r.key_hi);
            range_of(r.gen[kVelRange], &r.vel_lo, &r.vel_hi);
            // Undoes the sign extension of the amount: sample 40000 was read as -25536, and the
            // mask restores it.
            r.sample = r.gen[kSampleId] & 0xffff;
            if (r.sample >= static_cast<int>(out->samples.size()) || out->samples[r.sample].end == 0) continue;
            regions.push_back(r);
        }
        // Stored even when no region survived, so that the indices used by preset zones still
        // match.
        instruments.push_back(std::move(regions));
    }

    // Presets: every preset zone picks an instrument; its generators offset
    // the instrument's values and its ranges narrow the instrument's.
    const size_t npresets = phdr.size / 38;
    for (size_t i = 0; i + 1 < npresets; ++i) {
        const unsigned char *r = phdr.body + 38 * i;
        Sf2Preset preset;
        preset.name = name20(r);
        preset.program = le16(r + 20);
        preset.bank = le16(r + 22);
        const size_t b0 = le16(r + 24), b1 = le16(r + 38 + 24);
        std::vector<Zone> zones;
        if (b0 > b1 || !read_zones(pbag, pgen, b0, b1, &zones)) {
            *error = "SF2 preset zones out of range";
            return false;
        }
        // Starts at zero and not at the defaults, because these values are added to an instrument
        // that already contains the defaults. Ranges are kept apart, since they intersect instead
        // of adding.
        std::array<int, kGenCount> global{};
        int global_key = 127 << 8, global_vel = 127 << 8;
        for (size_t z = 0; z < zones.size(); ++z) {
            if (!has(zones[z], kInstrument)) {
                if (z == 0)
                    for (const Gen &g : zones[z].gens) {
                        if (g.oper == kKeyRange) global_key = g.amount;
                        else if (g.oper == kVelRange) global_vel = g.amount;
                        else if (preset_may_offset(g.oper)) global[g.oper] = g.amount;
                    }
                continue;
            }
            // A zone's offset replaces the global offset for the same generator: with 50 in the
            // global zone and 20 here, 20 is added, not 70.
            std::array<int, kGenCount> offset = global;
            int key = global_key, vel = global_vel, instrument = -1;
            for (const Gen &g : zones[z].gens) {
                if (g.oper == kKeyRange) key = g.amount;
                else if (g.oper == kVelRange) vel = g.amount;
                else if (g.oper == kInstrument) instrument = g.amount & 0xffff;
                else if (preset_may_offset(g.oper)) offset[g.oper] = g.amount;
            }
            // A zone that names an instrument outside the list is skipped, and the rest of the
            // preset is still loaded.
            if (instrument < 0 || instrument >= static_cast<int>(instruments.size())) continue;
            int klo, khi, vlo, vhi;
            range_of(key, &klo, &khi);
            range_of(vel, &vlo, &vhi);
            // Each region is copied, because several presets may use the same instrument and each
            // narrows and offsets it differently.
            for (Sf2Region reg : instruments[instrument]) {
                reg.key_lo = std::max(reg.key_lo, klo);
                reg.key_hi = std::min(reg.key_hi, khi);
                reg.vel_lo = std::max(reg.vel_lo, vlo);
                reg.vel_hi = std::min(reg.vel_hi, vhi);
                // Ranges that do not meet leave lo above hi, so the region could never sound. Keys
                // 36 to 59 narrowed by 48 to 72 leave 48 to 59.
                if (reg.key_lo > reg.key_hi || reg.vel_lo > reg.vel_hi) continue;
                // Generators that a preset may not change have an offset of zero, so sample number
                // and key settings pass through. The narrowed ranges are only in key_lo to vel_hi;
                // gen keeps the instrument's own.
                for (int g = 0; g < kGenCount; ++g) reg.gen[g] += offset[g];
                preset.regions.push_back(reg);
            }
        }
        // A preset left without regions is still listed, so find can return one for which regions
        // yields nothing.
        out->presets.push_back(std::move(preset));
    }
    return true;
}

}  // namespace corpus
