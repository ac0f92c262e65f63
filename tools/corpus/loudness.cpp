/*
 * Measures how loud a piece of audio sounds and how much its loudness varies. measure_loudness
 * runs each channel through the two k_weighting filters, stores the weighted power of each 100 ms
 * step, and builds longer overlapping windows from those steps. gated drops the quiet windows; the
 * rest are averaged for the integrated value or ranked by percentile for the range. Averages are
 * taken on powers, and conversion to LUFS comes last.
 */
#include "tools/corpus/loudness.h"

#include <algorithm>
#include <cmath>

namespace corpus {
namespace {

// Power 1 gives -0.691. Zero power has no logarithm, so -200 stands for silence, well below the
// absolute gate.
double to_lufs(double power) { return power > 0 ? -0.691 + 10 * std::log10(power) : -200; }

// Mean of the blocks' powers above an absolute and a relative gate; the
// relative gate sits `relative` LU below the loudness of the blocks that
// pass the absolute gate.
std::vector<double> gated(const std::vector<double> &powers, double relative) {
    std::vector<double> abs_pass;
    for (double p : powers)
        if (to_lufs(p) > -70) abs_pass.push_back(p);
    if (abs_pass.empty()) return {};
    double mean = 0;
    for (double p : abs_pass) mean += p;
    mean /= abs_pass.size();
    // With equal numbers of blocks at -20 and -40 the mean is about -23, so a relative gate of 10
    // sits near -33 and drops the quiet ones. The surviving powers are returned, and the caller
    // averages or ranks them.
    const double gate = to_lufs(mean) - relative;
    std::vector<double> out;
    for (double p : abs_pass)
        if (to_lufs(p) > gate) out.push_back(p);
    return out;
}

// Takes a copy because it sorts. Interpolates between neighbours: for 11 values, 0.95 falls at
// 9.5, halfway between the last two. The list must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double x = p * (v.size() - 1);
    const size_t i = static_cast<size_t>(x);
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * (x - i) : v.back();
}

}  // namespace

void k_weighting(double rate, Biquad *shelf, Biquad *highpass) {
    {
        const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
        // The tangent places the corner at the same frequency for any sample rate.
        const double K = std::tan(M_PI * f0 / rate), vh = std::pow(10.0, gain / 20), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1 + K / q + K * K;
        *shelf = Biquad();
        shelf->b0 = (vh + vb * K / q + K * K) / a0;
        shelf->b1 = 2 * (K * K - vh) / a0;
        shelf->b2 = (vh - vb * K / q + K * K) / a0;
        shelf->a1 = 2 * (K * K - 1) / a0;
        shelf->a2 = (1 - K / q + K * K) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double K = std::tan(M_PI * f0 / rate), a0 = 1 + K / q + K * K;
        *highpass = Biquad();
        highpass->b0 = 1, highpass->b1 = -2, highpass->b2 = 1;
        highpass->a1 = 2 * (K * K - 1) / a0;
        highpass->a2 = (1 - K / q + K * K) / a0;
    }
}

// Any count other than six weighs all channels equally.
std::vector<double> channel_weights(int channels) {
    std::vector<double> w(channels, 1.0);
    if (channels == 6) w = {1, 1, 1, 1.41, 1.41, 0};
    return w;
}

Loudness measure_loudness(const std::vector<std::vector<float>> &ch, int rate) {
    Loudness out;
    if (ch.empty() || rate <= 0) return out;
    const size_t frames = ch[0].size(), step = static_cast<size_t>(std::lround(rate * 0.1));
    // A remainder shorter than 100 ms is left out.
    const size_t blocks = frames / step;
    const std::vector<double> weights = channel_weights(static_cast<int>(ch.size()));
    std::vector<double> sub(blocks, 0.0);  // weighted mean square of each 100 ms
    for (size_t c = 0; c < ch.size(); ++c) {
        if (weights[c] == 0) continue;
        // Each channel gets fresh filters, whose state then runs on across the steps; resetting
        // them at each step would add false transients.
        Biquad shelf, hp;
        k_weighting(rate, &shelf, &hp);
        for (size_t b = 0; b < blocks; ++b) {
            double sum = 0;
            for (size_t i = b * step; i < (b + 1) * step; ++i) {
                const double y = hp.run(shelf.run(ch[c][i]));
                sum += y * y;
            }
            sub[b] += weights[c] * sum / step;
        }
    }
    auto windows = [&sub](size_t n) {
        std::vector<double> w;
        // Windows advance by one step: 1 s of audio has 10 steps, which gives 7 windows of four
        // and none of thirty. Too short an input therefore keeps the default results.
        for (size_t b = 0; b + n <= sub.size(); ++b) {
            double s = 0;
            for (size_t k = 0; k < n; ++k) s += sub[b + k];
            w.push_back(s / n);
        }
        return w;
    };
    const std::vector<double> momentary = gated(windows(4), 10);
    if (!momentary.empty()) {
        double mean = 0;
        for (double p : momentary) mean += p;
        out.integrated = to_lufs(mean / momentary.size());
    }
    std::vector<double> short_term = gated(windows(30), 20);
    if (short_term.size() > 1) {
        // The range is a difference in LU, so the powers are converted before the percentiles are
        // taken.
        for (double &p : short_term) p = to_lufs(p);
        out.range = percentile(short_term, 0.95) - percentile(short_term, 0.10);
    }
    return out;
}

}  // namespace corpus
