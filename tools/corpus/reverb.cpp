/*
 * Turns a stereo send into a wet reverb signal, one frame at a time. Each channel is filtered,
 * pre-delayed and smeared by a chain of all-passes, then fed into a loop of eight delay lines
 * whose outputs are damped, attenuated, mixed and written back. The state lives in locals of
 * render_reverb, so each call starts from silence.
 */
#include "tools/corpus/reverb.h"

#include <cmath>

#include "tools/corpus/biquad.h"

namespace corpus {
namespace {

// A ring buffer in which pos is both the oldest sample and the next slot to overwrite. Reading
// before writing delays by buf.size() samples, writing first by one less. The size is at least 1,
// so pos is valid.
struct Delay {
    std::vector<double> buf;
    size_t pos = 0;
    explicit Delay(size_t n) : buf(std::max<size_t>(n, 1), 0.0) {}
    double read() const { return buf[pos]; }
    void write(double v) {
        buf[pos] = v;
        pos = pos + 1 == buf.size() ? 0 : pos + 1;
    }
};

struct Allpass {
    Delay d;
    double g;
    Allpass(size_t n, double gain) : d(n), g(gain) {}
    double run(double x) {
        const double z = d.read(), v = x + g * z;
        d.write(v);
        return z - g * v;
    }
};

}  // namespace

void render_reverb(const ReverbSettings &s, int rate, const std::vector<float> &in_l, const std::vector<float> &in_r,
                   std::vector<float> *out_l, std::vector<float> *out_r) {
    // in_r must be at least as long as in_l, and an output must not be one of the inputs, since
    // the outputs are zeroed before the inputs are read.
    const size_t n = in_l.size();
    // Tail of two decay times after the input ends is cut by the caller's
    // buffer length: the outputs have the input's length.
    out_l->assign(n, 0.0f);
    out_r->assign(n, 0.0f);
    static const double kLineMs[8] = {31.7, 37.9, 41.3, 45.1, 53.3, 59.9, 67.7, 73.1};
    static const double kDiffMs[4] = {4.77, 3.59, 12.73, 9.31};
    const int kLines = 8;
    std::vector<Delay> lines;
    std::vector<double> gain(kLines), damp(kLines), state(kLines, 0.0);
    for (int i = 0; i < kLines; ++i) {
        const double len = kLineMs[i] * 1e-3 * s.size * rate;
        lines.emplace_back(static_cast<size_t>(len));
        const double t = len / rate;
        // A line of t seconds loses 60 * t / decay dB per pass, so lines of different lengths fade
        // together. At size 1 and a decay of 1.8 s the 31.7 ms line gets a gain of about 0.885.
        gain[i] = std::pow(10.0, -3 * t / s.decay);
        const double g_hf = std::pow(10.0, -3 * t / (s.decay * s.hf_decay));
        // One-pole low-pass in the loop whose high-frequency gain brings the
        // line's loop gain from gain[i] to g_hf.
        damp[i] = std::min(0.95, std::max(0.0, 1 - g_hf / gain[i]));
    }
    std::vector<Allpass> diff_l, diff_r;
    for (int i = 0; i < 4; ++i) {
        diff_l.emplace_back(static_cast<size_t>(kDiffMs[i] * 1e-3 * rate), 0.6);
        diff_r.emplace_back(static_cast<size_t>(kDiffMs[(i + 2) % 4] * 1.13e-3 * rate), 0.6);
    }
    // One slot more than the delay, because the loop writes these before it reads them; a
    // pre-delay of 0 then passes the sample straight through.
    Delay pre_l(static_cast<size_t>(s.predelay * rate) + 1), pre_r(static_cast<size_t>(s.predelay * rate) + 1);
    Biquad hp_l = Biquad::design(BiquadKind::HighPass, rate, s.low_cut, 0.7), hp_r = hp_l;
    Biquad lp_l = Biquad::design(BiquadKind::LowPass, rate, s.high_cut, 0.7), lp_r = lp_l;
    // Makes the Hadamard mix preserve energy, leaving the decay to gain and damp. Unscaled, each
    // pass would multiply the level by about 2.83 and the loop could blow up.
    const double scale = 1 / std::sqrt(8.0);
    double x[8], y[8];
    for (size_t t = 0; t < n; ++t) {
        double l = lp_l.run(hp_l.run(in_l[t])), r = lp_r.run(hp_r.run(in_r[t]));
        pre_l.write(l);
        pre_r.write(r);
        l = pre_l.read();
        r = pre_r.read();
        for (auto &a : diff_l) l = a.run(l);
        for (auto &a : diff_r) r = a.run(r);
        for (int i = 0; i < kLines; ++i) {
            state[i] += (1 - damp[i]) * (lines[i].read() - state[i]);
            x[i] = state[i] * gain[i];
        }
        // Fast Hadamard transform of order 8.
        for (int h = 1; h < 8; h *= 2)
            for (int i = 0; i < 8; i += 2 * h)
                for (int j = i; j < i + h; ++j) {
                    const double a = x[j], b = x[j + h];
                    x[j] = a + b;
                    x[j + h] = a - b;
                }
        for (int i = 0; i < kLines; ++i) {
            y[i] = x[i] * scale + (i % 2 ? r : l);
            lines[i].write(y[i]);
        }
        // The two sums use orthogonal sign patterns over the same eight lines, which makes left
        // and right differ without a second network. The trailing underscore is needed because
        // "or" is an operator token in C++.
        double ol = 0, or_ = 0;
        for (int i = 0; i < kLines; ++i) {
            ol += (i & 1 ? -1 : 1) * state[i];
            or_ += (i & 2 ? -1 : 1) * state[i];
        }
        (*out_l)[t] = static_cast<float>(ol * 0.25);
        (*out_r)[t] = static_cast<float>(or_ * 0.25);
    }
}

}  // namespace corpus
