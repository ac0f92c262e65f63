// The sound font reader on a small font built in memory: zones, global
// zones, preset offsets, range intersection, sample headers, bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/corpus/sf2.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low byte first, the order RIFF files use: 300 (0x012C) becomes 2C 01. Higher bits are
// dropped, and a negative value keeps its two's complement form.
void put16(Bytes &b, int v) { b.push_back(static_cast<unsigned char>(v)), b.push_back(static_cast<unsigned char>(v >> 8)); }
void put32(Bytes &b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i))); }
// Copies at most 19 characters into a zeroed 20-byte field, so the name is always terminated and
// padded with zeros.
void name20(Bytes &b, const char *s) {
    char n[20] = {};
    std::strncpy(n, s, 19);
    b.insert(b.end(), n, n + 20);
}
// The size field counts the body without its padding. A 3-byte body is stored with size 3 plus one
// zero byte, 12 bytes in all, which keeps the next chunk on an even offset.
Bytes chunk(const char *id, const Bytes &body) {
    Bytes b(id, id + 4);
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}
// The four-character list type is part of the body, so the LIST size includes it.
Bytes list(const char *type, const std::vector<Bytes> &chunks) {
    Bytes body(type, type + 4);
    for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("LIST", body);
}
void gen(Bytes &b, int oper, int amount) { put16(b, oper), put16(b, amount); }

// One preset (bank 0, program 5) with a global zone (coarse tune +2) and a
// zone on instrument 0 limited to keys 0-65; the instrument has a global
// zone (attenuation 100 cB) and one zone: keys 60-72, velocities 1-100,
// root key 64, looping, sample 0.
Bytes tiny_font() {
    Bytes smpl;
    // A ramp makes each sample's value tell its index: sample 3 is 300, which the reader test
    // checks. The 46 zeros after it are the gap the format asks for behind each sample.
    for (int i = 0; i < 100; ++i) put16(smpl, i * 100);
    for (int i = 0; i < 46; ++i) put16(smpl, 0);
    // The two modulator tables hold just their 10-byte terminal record, since the font has no
    // modulators.
    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    name20(phdr, "Tiny");
    // The fields are program, bank and first zone index. The EOP record's index of 2 ends the
    // preset's zones, so it owns zones 0 and 1.
    put16(phdr, 5), put16(phdr, 0), put16(phdr, 0), put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
    name20(phdr, "EOP");
    put16(phdr, 0), put16(phdr, 0), put16(phdr, 2), put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
    // A zone stores only where its generators start; the next record's start ends it. That is why
    // the tables need a terminal record, and why adding a generator means shifting the later
    // indices.
    put16(pbag, 0), put16(pbag, 0);  // global zone: pgen 0
    put16(pbag, 1), put16(pbag, 0);  // zone: pgen 1..2
    put16(pbag, 3), put16(pbag, 0);  // terminal
    gen(pgen, corpus::kCoarseTune, 2);
    // Ranges pack the low bound in the low byte and the high bound in the high byte, so keys 0-65
    // are stored as 65 * 256 = 16640.
    gen(pgen, corpus::kKeyRange, 0 | 65 << 8);
    gen(pgen, corpus::kInstrument, 0);
    gen(pgen, 0, 0);
    name20(inst, "TinyInst");
    put16(inst, 0);
    name20(inst, "EOI");
    put16(inst, 2);
    put16(ibag, 0), put16(ibag, 0);  // global: igen 0
    put16(ibag, 1), put16(ibag, 0);  // zone: igen 1..6
    put16(ibag, 7), put16(ibag, 0);
    gen(igen, corpus::kAttenuation, 100);
    // The format wants the key range first in a zone, the velocity range after it and the sample
    // index last, so new generators belong between these.
    gen(igen, corpus::kKeyRange, 60 | 72 << 8);
    gen(igen, corpus::kVelRange, 1 | 100 << 8);
    gen(igen, corpus::kOverridingRootKey, 64);
    gen(igen, corpus::kCoarseTune, 1);
    gen(igen, corpus::kSampleModes, 1);
    gen(igen, corpus::kSampleId, 0);
    gen(igen, 0, 0);
    name20(shdr, "Saw");
    // In order: start, end, loop start, loop end and sample rate.
    put32(shdr, 0), put32(shdr, 100), put32(shdr, 10), put32(shdr, 90), put32(shdr, 22050);
    // Original key 60, then a pitch correction of -7 stored as the byte 249, which the reader must
    // take as signed. The last two fields are the sample link and type 1, mono.
    shdr.push_back(60), shdr.push_back(static_cast<unsigned char>(-7)), put16(shdr, 0), put16(shdr, 1);
    name20(shdr, "EOS");
    // Fills the terminal record to the 46 bytes of a sample header: 20 for the name and 26 here.
    for (int i = 0; i < 26; ++i) shdr.push_back(0);
    Bytes body = {'s', 'f', 'b', 'k'};
    for (const Bytes &c : {list("INFO", {chunk("ifil", {2, 0, 1, 0})}), list("sdta", {chunk("smpl", smpl)}),
                           list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod), chunk("pgen", pgen),
                                         chunk("inst", inst), chunk("ibag", ibag), chunk("imod", imod), chunk("igen", igen),
                                         chunk("shdr", shdr)})})
        body.insert(body.end(), c.begin(), c.end());
    return chunk("RIFF", body);
}

TEST(Sf2Reader, ResolvesZonesOfATinyFont) {
    corpus::Sf2 sf;
    std::string error;
    ASSERT_TRUE(corpus::parse_sf2(tiny_font(), &sf, &error)) << error;
    ASSERT_EQ(sf.samples.size(), 1u);
    const corpus::Sf2Sample &s = sf.samples[0];
    EXPECT_EQ(s.name, "Saw");
    EXPECT_EQ(s.end, 100u);
    EXPECT_EQ(s.loop_start, 10u);
    EXPECT_EQ(s.loop_end, 90u);
    EXPECT_EQ(s.rate, 22050u);
    EXPECT_EQ(s.correction, -7);
    EXPECT_NEAR(sf.data[3], 300 / 32768.0, 1e-7);

    const corpus::Sf2Preset *p = sf.find(0, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "Tiny");
    ASSERT_EQ(p->regions.size(), 1u);
    const corpus::Sf2Region &r = p->regions[0];
    EXPECT_EQ(r.key_lo, 60);  // instrument 60-72 within preset 0-65
    EXPECT_EQ(r.key_hi, 65);
    EXPECT_EQ(r.vel_lo, 1);
    EXPECT_EQ(r.vel_hi, 100);
    EXPECT_EQ(r.sample, 0);
    EXPECT_EQ(r.gen[corpus::kAttenuation], 100);      // from the instrument's global zone
    // Differs from the sample header's key of 60, so mixing up the two would show.
    EXPECT_EQ(r.gen[corpus::kOverridingRootKey], 64);
    EXPECT_EQ(r.gen[corpus::kCoarseTune], 3);         // 1 plus the preset's +2
    EXPECT_EQ(r.gen[corpus::kSampleModes], 1);
    EXPECT_EQ(r.gen[corpus::kFilterFc], 13500);       // default
    EXPECT_EQ(r.gen[corpus::kReleaseVolEnv], -12000); // default

    // Key 66 lies inside the instrument's range but outside the preset's, so the lookup must use
    // the intersection. Velocity 101 is one past the upper bound.
    EXPECT_EQ(sf.regions(*p, 62, 90).size(), 1u);
    EXPECT_TRUE(sf.regions(*p, 66, 90).empty());
    EXPECT_TRUE(sf.regions(*p, 62, 101).empty());
    EXPECT_EQ(sf.find(0, 6), nullptr);
}

TEST(Sf2Reader, RefusesBrokenFonts) {
    const Bytes good = tiny_font();
    // The first cut ends inside the 12-byte RIFF header; the second leaves a declared size larger
    // than the data that follows.
    std::vector<Bytes> bad = {Bytes(good.begin(), good.begin() + 11), Bytes(good.begin(), good.begin() + good.size() / 2)};
    Bytes wrong_form = good;
    wrong_form[8] = 'W';  // no longer "sfbk"
    bad.push_back(wrong_form);
    for (const Bytes &b : bad) {
        corpus::Sf2 sf;
        std::string error;
        EXPECT_FALSE(corpus::parse_sf2(b, &sf, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
