/*
 * Plays one recorded sample into a stereo mix at an arbitrary pitch. For each output frame
 * render_voice works out the envelope level, interpolates the source around a fractional read
 * position with a windowed-sinc kernel, applies level, filter and gains, and then advances the
 * position, wrapping it inside a loop. Kernels are built on first use and shared by later voices
 * through a cache guarded by a mutex.
 */
#include "tools/corpus/sampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "tools/corpus/biquad.h"
#include "tools/corpus/resample.h"

namespace corpus {
namespace {

constexpr int kPhases = 256;
constexpr int kZeros = 24;

// Interpolation kernel for one cut-off: rows for phases 0..kPhases (the last
// row repeats phase 0 one tap later, for the interpolation between phases).
struct Kernel {
    int half = kZeros;
    std::vector<float> rows;  // (kPhases + 1) x (2 * half)
    const float *row(int p) const { return rows.data() + static_cast<size_t>(p) * 2 * half; }
};

Kernel make_kernel(double cutoff) {
    Kernel k;
    // A lower cut-off stretches the sinc, so the kernel widens to keep kZeros crossings a side. A
    // cut-off of 0.9 gives half = 27 (54 taps), and 0.45 gives 54 (108 taps).
    k.half = static_cast<int>(std::ceil(kZeros / cutoff));
    const int taps = 2 * k.half;
    k.rows.resize(static_cast<size_t>(kPhases + 1) * taps);
    const double beta = 8.0, norm = bessel_i0(beta);
    for (int p = 0; p <= kPhases; ++p) {
        double sum = 0;
        std::vector<double> h(taps);
        for (int i = 0; i < taps; ++i) {
            const double t = static_cast<double>(p) / kPhases + k.half - 1 - i;
            const double u = t / k.half;
            const double w = std::fabs(u) >= 1 ? 0 : bessel_i0(beta * std::sqrt(1 - u * u)) / norm;
            const double a = M_PI * cutoff * t;
            h[i] = cutoff * (std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a) * w;
            sum += h[i];
        }
        // Dividing by the sum gives each row unit gain at DC; otherwise the level would ripple as
        // the read position moves through the phases.
        for (int i = 0; i < taps; ++i) k.rows[static_cast<size_t>(p) * taps + i] = static_cast<float>(h[i] / sum);
    }
    return k;
}

// Kernels by transposition class: a sixth of an octave up per class, the
// cut-off (at 0.9 of the output's Nyquist frequency in source terms) low
// enough that the stop band begins at that Nyquist frequency.
const Kernel &kernel_for(double step) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Kernel>> cache;
    // Rounding up picks a cut-off at or below the one the step needs. A step of 1.5 is 3.51 sixths
    // of an octave, so class 4, with a cut-off of 0.567 where 0.9 / 1.5 = 0.6 would do. Steps of 1
    // or less share class 0.
    const int cls = step <= 1 ? 0 : static_cast<int>(std::ceil(std::log2(step) * 6));
    std::lock_guard<std::mutex> g(lock);
    auto &slot = cache[cls];
    if (!slot) slot = std::make_unique<Kernel>(make_kernel(0.90 / std::pow(2.0, cls / 6.0)));
    // The reference outlives the lock because entries are never removed or replaced, and adding
    // one to the map does not move the others.
    return *slot;
}

// Envelope level (linear amplitude) at time t seconds after the note start,
// with the release at time `off` (level frozen at the release start).
struct EnvState {
    const Envelope &e;
    double release_from = -1;  // level in dB when the release began
    double level_db_at(double t) const {
        t -= e.delay;
        if (t < 0) return -200;
        // The floor of 1e-10 turns the start of the attack into -200 dB instead of the logarithm
        // of zero. With an attack of 0 this branch is not reached, so nothing divides by it.
        if (t < e.attack) return 20 * std::log10(std::max(t / e.attack, 1e-10));
        t -= e.attack;
        if (t < e.hold) return 0;
        t -= e.hold;
        if (e.decay <= 0) return -e.sustain_db;
        // The fall is 100 dB per decay time and stops at the sustain level: with a decay of 2 s
        // and a sustain of 20 dB it ends after 0.4 s.
        return -std::min(e.sustain_db, 100.0 * t / e.decay);
    }
};

}  // namespace

// Adds to what the buffers already hold, so voices can be layered. out_r must be at least as long
// as out_l, whose size sets the frame count. A voice without data or with an empty range adds
// nothing and returns 0.
long render_voice(const Voice &v, int out_rate, std::vector<float> *out_l, std::vector<float> *out_r) {
    if (!v.data[0] || v.end <= v.start) return 0;
    const Kernel &k = kernel_for(v.step);
    const int H = k.half, taps = 2 * H;
    const long frames = static_cast<long>(out_l->size());
    const int nch = v.data[1] ? 2 : 1;
    // A loop that is shorter than two samples or runs past the end is ignored, and the sample
    // plays once. This also keeps loop_len above zero for the modulo below.
    const bool loops = v.loop_mode != 0 && v.loop_end > v.loop_start + 1 && v.loop_end <= v.end;
    const size_t loop_len = loops ? v.loop_end - v.loop_start : 0;
    EnvState env{v.env}, menv{v.mod_env};
    // The 2 ms minimum prevents a division by zero and softens the click of an instant stop.
    const double release_s = std::max(v.env.release, 0.002), mrelease_s = std::max(v.mod_env.release, 0.002);
    const double off_s = static_cast<double>(v.off - v.on) / out_rate;
    // The release starts from whatever level the envelope has at the note's end, even in
    // mid-attack, so the level does not jump there.
    const double at_off_db = env.level_db_at(off_s), mat_off_db = menv.level_db_at(off_s);
    Biquad filt[2];
    const bool filtered = v.filter_hz > 0;
    auto set_filter = [&](double shift_cents) {
        const double hz = std::min(v.filter_hz * std::pow(2.0, shift_cents / 1200), 0.45 * out_rate);
        const Biquad b = Biquad::design(BiquadKind::LowPass, out_rate, hz, v.filter_q);
        for (Biquad &f : filt) {
            // Only the coefficients change. The filter's memory is carried over, as clearing it at
            // each update would be heard as clicks.
            const double z1 = f.z1, z2 = f.z2;
            f = b;
            f.z1 = z1, f.z2 = z2;
        }
    };
    if (filtered) set_filter(0);

    double pos = static_cast<double>(v.start);
    bool wrapped = false;
    long written = 0;
    std::vector<float> win(taps);
    for (long n = std::max(0L, -v.on); v.on + n < frames; ++n) {
        const double t = static_cast<double>(n) / out_rate;
        const bool released = v.on + n >= v.off;
        double level_db = released ? at_off_db - 100.0 * (t - off_s) / release_s : env.level_db_at(t);
        if (released && level_db < -100) break;
        // The test on t keeps the voice alive through the delay and the quiet start of the attack,
        // which also lie below -100 dB.
        if (!released && level_db < -100 && t > v.env.delay + v.env.attack) break;  // decayed to silence
        const bool looping = loops && (v.loop_mode == 1 || (v.loop_mode == 3 && !released));
        if (!looping && pos >= static_cast<double>(v.end)) break;
        // The cut-off is redesigned only every 32 frames to save work. The shift in cents follows
        // the envelope's linear amplitude: 2400 cents at -20 dB shifts by 240.
        if (filtered && v.mod_env_cents != 0 && n % 32 == 0) {
            const double m_db = released ? mat_off_db - 100.0 * (t - off_s) / mrelease_s : menv.level_db_at(t);
            set_filter(v.mod_env_cents * std::pow(10.0, m_db / 20));
        }
        const double amp = level_db <= -200 ? 0.0 : std::pow(10.0, level_db / 20);
        const long ip = static_cast<long>(std::floor(pos));
        // A position of 10.3 gives ip = 10 and frac = 76.8, so rows 76 and 77 are blended with
        // weights 0.2 and 0.8. The extra last row lets phase 255 do the same.
        const double frac = (pos - ip) * kPhases;
        const int ph = std::min(kPhases - 1, static_cast<int>(frac));
        const float w1 = static_cast<float>(frac - ph), w0 = 1 - w1;
        const float *r0 = k.row(ph), *r1 = k.row(ph + 1);
        const long k0 = ip - H + 1;
        float acc[2] = {0, 0};
        // True when every tap falls on consecutive samples that need no folding, which allows the
        // plain loop. After a wrap the lower bound is the loop start, because earlier taps must
        // come from the loop's end.
        const bool direct = k0 >= static_cast<long>(wrapped ? v.loop_start : v.start) && k0 + taps <= static_cast<long>(looping ? v.loop_end : v.end);
        for (int c = 0; c < nch; ++c) {
            const float *d = v.data[c];
            float s = 0;
            if (direct) {
                const float *p = d + k0;
                for (int i = 0; i < taps; ++i) s += (w0 * r0[i] + w1 * r1[i]) * p[i];
            } else {
                for (int i = 0; i < taps; ++i) {
                    long idx = k0 + i;
                    // The modulo also handles loops shorter than the kernel: with a loop of 100 to
                    // 110, index 123 reads sample 103.
                    if (looping && idx >= static_cast<long>(v.loop_end))
                        idx = static_cast<long>(v.loop_start + (static_cast<size_t>(idx) - v.loop_start) % loop_len);
                    // Once the loop has wrapped, the samples before its start
                    // are those before its end.
                    else if (wrapped && idx < static_cast<long>(v.loop_start)) idx += static_cast<long>(loop_len);
                    if (idx < static_cast<long>(v.start) || idx >= static_cast<long>(v.end)) continue;
                    s += (w0 * r0[i] + w1 * r1[i]) * d[idx];
                }
            }
            acc[c] = s;
        }
        double outv[2] = {0, 0};
        for (int c = 0; c < nch; ++c) {
            double s = acc[c] * amp;
            // The envelope is applied before the filter, so the filter's ringing is not itself
            // scaled by the envelope. Each source channel has its own filter state.
            if (filtered) s = filt[c].run(s);
            outv[0] += s * v.gain[c][0];
            outv[1] += s * v.gain[c][1];
        }
        (*out_l)[v.on + n] += static_cast<float>(outv[0]);
        (*out_r)[v.on + n] += static_cast<float>(outv[1]);
        ++written;
        pos += v.step;
        if (looping && pos >= static_cast<double>(v.loop_end)) {
            // Subtracting the length instead of jumping to loop_start keeps the fraction of the
            // position, so the loop stays in tune.
            pos -= static_cast<double>(loop_len);
            wrapped = true;
        }
    }
    return written;
}

}  // namespace corpus
