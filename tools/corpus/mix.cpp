/*
 * Mixes an arrangement down to a loudness-matched stereo master and a six-channel version. Each
 * track is rendered, shaped, brought to its own loudness and added to a bus, with an optional
 * share sent to the reverb. The stereo sum then goes through EQ, compression, room noise and a
 * limiter. The per-frame compressor gain and the final master gain found there are reused for the
 * six channels, so the stereo part has to run first. six_channel_master later resamples and limits
 * that second version.
 */
#include "tools/corpus/mix.h"

#include <cmath>

#include "tools/corpus/loudness.h"
#include "tools/corpus/resample.h"
#include "tools/corpus/rng.h"

namespace corpus {
namespace {

// Bands run in series, each with a new filter that starts from silence.
void apply_eq(const std::vector<Eq> &eq, int rate, std::vector<float> &x) {
    for (const Eq &e : eq) Biquad::design(e.kind, rate, e.hz, e.q, e.gain_db).process(x);
}

// src must be at least as long as dst.
void add(std::vector<float> &dst, const std::vector<float> &src, double g) {
    for (size_t i = 0; i < dst.size(); ++i) dst[i] += static_cast<float>(src[i] * g);
}

double loudness_of(const std::vector<float> &l, const std::vector<float> &r, int rate) {
    return measure_loudness({l, r}, rate).integrated;
}

void gain(std::vector<std::vector<float>> &ch, double g) {
    for (auto &c : ch)
        for (float &v : c) v = static_cast<float>(v * g);
}

}  // namespace

// The caller sets out->rate beforehand. If a track fails, the function returns before anything is
// written to out, with the arrangement and track named in the message.
bool render_arrangement(Library &lib, const Arrangement &a, Rendered *out, std::string *error) {
    const int rate = out->rate;
    const size_t frames = static_cast<size_t>(std::lround(a.seconds * rate));
    const size_t render_frames = frames + static_cast<size_t>(rate);  // one second of tails, cut at the end
    std::vector<float> z(render_frames, 0.0f);
    std::vector<float> drums_l = z, drums_r = z, front_l = z, front_r = z, lead_l = z, lead_r = z, sub = z;
    std::vector<float> send_l = z, send_r = z, amb_l = z, amb_r = z;
    for (size_t t = 0; t < a.tracks.size(); ++t) {
        const Track &tr = a.tracks[t];
        std::vector<float> l, r;
        // The seed comes from the arrangement's seed and the track's name, so reordering tracks
        // does not change their random choices.
        if (!render_notes(lib, tr.inst, tr.notes, tr.pan, rate, render_frames, derive_seed(a.seed, tr.name.c_str()), &l, &r,
                          error)) {
            *error = a.name + " " + tr.name + ": " + *error;
            return false;
        }
        apply_eq(tr.eq, rate, l);
        apply_eq(tr.eq, rate, r);
        if (tr.drive > 0) {
            double peak = 1e-9;
            for (size_t i = 0; i < l.size(); ++i) peak = std::max(peak, static_cast<double>(std::max(std::fabs(l[i]), std::fabs(r[i]))));
            // Drive is relative to the track's peak, so the saturation does not depend on the
            // rendered level. At drive 1 the peak falls to about 0.76 of its value, while quiet
            // samples pass almost unchanged.
            const double k = tr.drive / peak;
            for (size_t i = 0; i < l.size(); ++i) {
                l[i] = static_cast<float>(std::tanh(k * l[i]) / k);
                r[i] = static_cast<float>(std::tanh(k * r[i]) / k);
            }
        }
        if (tr.air > -90) {
            const double g_air = std::pow(10.0, tr.air / 20);
            for (std::vector<float> *x : {&l, &r}) {
                // The 3-8 kHz band rectified: its content an octave up, at a
                // level that follows the band's.
                std::vector<float> band = *x;
                for (int k = 0; k < 2; ++k) Biquad::design(BiquadKind::HighPass, rate, 3000, 0.7).process(band);
                for (float &v : band) v = std::fabs(v);
                // Rectifying also leaves an offset and low content, which these passes remove
                // before the band is added back.
                for (int k = 0; k < 3; ++k) Biquad::design(BiquadKind::HighPass, rate, 6500, 0.7).process(band);
                add(*x, band, g_air);
            }
        }
        if (tr.width != 1) {
            for (size_t i = 0; i < l.size(); ++i) {
                // Scales the difference between the sides: 0 gives mono, 1 no change, 2 twice the
                // difference.
                const double m = 0.5 * (l[i] + r[i]), s = 0.5 * (l[i] - r[i]) * tr.width;
                l[i] = static_cast<float>(m + s);
                r[i] = static_cast<float>(m - s);
            }
        }
        const double lu = loudness_of(l, r, rate);
        // Audio wholly below the gate measures -200; without this check the gain below would
        // become enormous.
        if (lu < -150) continue;  // a silent track
        // A track at -26 LUFS with a level of -20 gets 6 dB, a factor of about 2.
        const double g = std::pow(10.0, (tr.level - lu) / 20);
        switch (tr.bus) {
            case Bus::Drums: add(drums_l, l, g), add(drums_r, r, g); break;
            case Bus::Lead: add(lead_l, l, g), add(lead_r, r, g); break;
            case Bus::Sub:
                for (size_t i = 0; i < render_frames; ++i) sub[i] += static_cast<float>(0.5 * (l[i] + r[i]) * g);
                break;
            case Bus::Ambience: add(amb_l, l, g), add(amb_r, r, g); break;
            default: add(front_l, l, g), add(front_r, r, g); break;
        }
        if (tr.reverb > -90) {
            // The send includes the track's level gain, so the reverb setting is relative to the
            // track as heard in the mix. It is taken before the drum bus compression.
            const double s = g * std::pow(10.0, tr.reverb / 20);
            add(send_l, l, s);
            add(send_r, r, s);
        }
    }
    std::vector<std::vector<float>> drums = {drums_l, drums_r};
    if (a.master.drums.ratio > 1) compress(a.master.drums, rate, &drums);
    std::vector<float> wet_l, wet_r;
    render_reverb(a.reverb, rate, send_l, send_r, &wet_l, &wet_r);

    // Stereo: everything; six channels: the same sources on their own buses.
    std::vector<std::vector<float>> st = {z, z};
    for (int c = 0; c < 2; ++c) {
        add(st[c], drums[c], 1);
        add(st[c], c ? front_r : front_l, 1);
        add(st[c], c ? lead_r : lead_l, 1);
        add(st[c], sub, 1);
        add(st[c], c ? amb_r : amb_l, 1);
        add(st[c], c ? wet_r : wet_l, 1);
    }
    // Master: EQ, bus compression, gain to the target loudness, limiter;
    // the gain is corrected until the limited result meets the target.
    for (auto &c : st) apply_eq(a.master.eq, rate, c);
    // Kept so that the compressor's gain can be worked out by comparing its input and output.
    const std::vector<std::vector<float>> pre_comp = st;
    std::vector<double> comp_gain(render_frames, 1.0);
    if (a.master.compress && a.master.bus.ratio > 1) {
        compress(a.master.bus, rate, &st);
        // The compressor's gain per frame, to apply to the six channels too.
        for (size_t i = 0; i < render_frames; ++i) {
            const double in = std::fabs(pre_comp[0][i]) + std::fabs(pre_comp[1][i]);
            // If 0.8 goes in and 0.4 comes out, the gain is 0.5. On a near-silent frame the ratio
            // means nothing, so the previous frame's gain is held.
            comp_gain[i] = in > 1e-9 ? (std::fabs(st[0][i]) + std::fabs(st[1][i])) / in : (i ? comp_gain[i - 1] : 1.0);
        }
    }
    if (a.master.room_db > -150) {
        // Pink-ish noise (white through a one-pole low-pass and a gentle
        // high-pass), independent per channel, at the given RMS level.
        Rng rng(derive_seed(a.seed, "room"));
        for (auto &c : st) {
            std::vector<float> n(render_frames);
            double lp = 0;
            for (float &v : n) {
                lp += 0.08 * (rng.gauss() - lp);
                v = static_cast<float>(lp + 0.05 * rng.gauss());
            }
            Biquad::design(BiquadKind::HighPass, rate, 40, 0.7).process(n);
            double e = 0;
            for (float v : n) e += static_cast<double>(v) * v;
            // Dividing by the noise's measured RMS makes the level exact whatever the filters did:
            // -60 dB gives an RMS of 0.001.
            add(c, n, std::pow(10.0, a.master.room_db / 20) / std::sqrt(e / render_frames));
        }
    }
    // The extra second is cut before the loudness is measured, so the target applies to the length
    // that is delivered.
    for (auto &c : st) c.resize(frames);
    // Short fades keep the cut clean.
    const size_t fade = static_cast<size_t>(0.02 * rate);
    // Counts back from the end: the last sample is multiplied by 0, and the factor rises to nearly
    // 1 over 20 ms.
    for (auto &c : st)
        for (size_t i = 0; i < fade && i < frames; ++i) c[frames - 1 - i] *= static_cast<float>(i) / fade;
    double g = std::pow(10.0, (a.master.target_lufs - loudness_of(st[0], st[1], rate)) / 20);
    std::vector<std::vector<float>> mastered;
    // Limiting lowers the loudness, so the gain is raised by what is missing, up to five passes or
    // until within 0.05 LU. Each pass starts again from the unlimited mix, so limiting does not
    // build up.
    for (int iter = 0; iter < 5; ++iter) {
        mastered = st;
        gain(mastered, g);
        limit(a.master.ceiling_db, a.master.limiter_release, rate, &mastered);
        const double err = a.master.target_lufs - loudness_of(mastered[0], mastered[1], rate);
        if (std::fabs(err) < 0.05) break;
        g *= std::pow(10.0, err / 20);
    }
    out->stereo = mastered;

    // Six channels: front L/R get drums, bass, music; the centre the lead;
    // the rears the reverb return and ambience; the LFE the sub bass.
    Biquad lfe = Biquad::design(BiquadKind::LowPass, rate, 120, 0.707), lfe2 = lfe;
    out->six.assign(6, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double cg = comp_gain[i] * g;
        // The same end fade as in the stereo mix: 0 on the last frame, and 1 before the final 20
        // ms.
        const double fade_g = i + fade >= frames ? static_cast<double>(frames - 1 - i) / fade : 1.0;
        const double k = cg * fade_g;
        out->six[0][i] = static_cast<float>((drums_l[i] + front_l[i] + 0.3 * sub[i]) * k);
        out->six[2][i] = static_cast<float>((drums_r[i] + front_r[i] + 0.3 * sub[i]) * k);
        // Adding both sides at 0.7071 keeps the power of a centred lead: 0.5 in each side becomes
        // 0.7071 in one channel.
        out->six[1][i] = static_cast<float>((lead_l[i] + lead_r[i]) * 0.7071 * k);
        out->six[3][i] = static_cast<float>((wet_l[i] + amb_l[i]) * k);
        out->six[4][i] = static_cast<float>((wet_r[i] + amb_r[i]) * k);
        out->six[5][i] = static_cast<float>(lfe2.run(lfe.run(sub[i])) * k);
    }
    // The stereo mix had this EQ before its compressor; here it follows the gain and the fade.
    for (auto &c : out->six) apply_eq(a.master.eq, rate, c);
    return true;
}

// Expects six channels filled in by render_arrangement. Limiting comes after resampling, because
// resampling can raise peaks above the ceiling.
std::vector<std::vector<float>> six_channel_master(const Rendered &r, double ceiling_db, int rate) {
    std::vector<std::vector<float>> out;
    for (const auto &c : r.six) out.push_back(resample(c, r.rate, rate));
    limit(ceiling_db, 0.08, rate, &out);
    return out;
}

}  // namespace corpus
