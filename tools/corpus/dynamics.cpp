#include "tools/corpus/dynamics.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "tools/corpus/resample.h"
#include "tools/corpus/rng.h"

namespace corpus {
namespace {


// Peak of each sample's neighbourhood including the 4x interpolated points
// after it (cubic through four samples: cheap and close to the band-limited
// curve for the level decision; the final check uses the exact one).
std::vector<double> sample_peaks(const std::vector<std::vector<float>> &ch) {
    const size_t n = ch[0].size();
    std::vector<double> peak(n, 0.0);
    for (const auto &x : ch)
        for (size_t i = 0; i < n; ++i) {
            double p = std::fabs(x[i]);
            if (i >= 1 && i + 2 < n) {
                const double y0 = x[i - 1], y1 = x[i], y2 = x[i + 1], y3 = x[i + 2];
                for (double t : {0.25, 0.5, 0.75}) {
                    const double v = y1 + 0.5 * t * (y2 - y0 + t * (2 * y0 - 5 * y1 + 4 * y2 - y3 + t * (3 * (y1 - y2) + y3 - y0)));
                    p = std::max(p, std::fabs(v));
                }
            }
            peak[i] = std::max(peak[i], p);
        }
    return peak;
}

void limit_once(double ceiling, double release, int rate, std::vector<std::vector<float>> *ch) {
    const size_t n = (*ch)[0].size();
    const size_t L = static_cast<size_t>(0.0015 * rate);
    const std::vector<double> peak = sample_peaks(*ch);
    // need[k]: the gain that brings sample k to the ceiling. wmin[k]: the
    // smallest need over k..k+L (the file is processed whole, so the
    // look-ahead needs no delay). r: wmin released exponentially. The gain
    // of sample j is the mean of r over j-L..j; each of those values is at
    // or below need[j], so no peak passes the ceiling.
    std::vector<double> need(n), wmin(n);
    for (size_t k = 0; k < n; ++k) need[k] = peak[k] > ceiling ? ceiling / peak[k] : 1.0;
    std::deque<size_t> window;
    for (size_t k = n; k-- > 0;) {
        while (!window.empty() && need[window.back()] >= need[k]) window.pop_back();
        window.push_back(k);
        while (window.front() > k + L) window.pop_front();
        wmin[k] = need[window.front()];
    }
    const double a = 1 - std::exp(-1.0 / (release * rate));
    std::vector<double> r(n);
    double prev = 1;
    for (size_t k = 0; k < n; ++k) prev = r[k] = std::min(wmin[k], prev + (1 - prev) * a);
    std::vector<double> g(n);
    double sum = 0;
    for (size_t j = 0; j < n; ++j) {
        sum += r[j];
        if (j >= L + 1) sum -= r[j - L - 1];
        g[j] = j >= L ? sum / (L + 1) : std::min(sum / (j + 1), r[j]);
    }
    for (auto &x : *ch)
        for (size_t j = 0; j < n; ++j) x[j] = static_cast<float>(x[j] * g[j]);
}

}  // namespace

void compress(const CompressorSettings &s, int rate, std::vector<std::vector<float>> *ch) {
    const size_t n = (*ch)[0].size();
    const double att = std::exp(-1.0 / (s.attack * rate)), rel = std::exp(-1.0 / (s.release * rate));
    const double makeup = std::pow(10.0, s.makeup_db / 20);
    double env = 0;  // smoothed mean square of the loudest channel
    for (size_t i = 0; i < n; ++i) {
        double level = 0;
        for (const auto &x : *ch) level = std::max(level, static_cast<double>(x[i]) * x[i]);
        env = level > env ? att * env + (1 - att) * level : rel * env + (1 - rel) * level;
        const double in_db = 10 * std::log10(std::max(env, 1e-20)) + 3.01;  // sine-peak scale
        const double over = in_db - s.threshold_db;
        double cut = 0;
        if (over > s.knee_db / 2) cut = over * (1 - 1 / s.ratio);
        else if (over > -s.knee_db / 2) cut = (1 - 1 / s.ratio) * (over + s.knee_db / 2) * (over + s.knee_db / 2) / (2 * s.knee_db);
        const double g = std::pow(10.0, -cut / 20) * makeup;
        for (auto &x : *ch) x[i] = static_cast<float>(x[i] * g);
    }
}

void limit(double ceiling_db, double release, int rate, std::vector<std::vector<float>> *ch) {
    if (ch->empty() || (*ch)[0].empty()) return;
    double ceiling = std::pow(10.0, ceiling_db / 20);
    for (int pass = 0; pass < 8; ++pass) {
        limit_once(ceiling, release, rate, ch);
        double tp = 0;
        for (const auto &x : *ch) tp = std::max(tp, true_peak(x));
        const double target = std::pow(10.0, ceiling_db / 20);
        if (tp <= target) return;
        ceiling *= target / tp * 0.997;
    }
}

std::vector<int16_t> to_pcm16(const std::vector<std::vector<float>> &ch, uint64_t seed) {
    Rng rng(seed);
    const size_t n = ch.empty() ? 0 : ch[0].size();
    std::vector<int16_t> out(n * ch.size());
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch.size(); ++c) {
            const double d = rng.uniform() - rng.uniform();
            const double v = std::floor(ch[c][i] * 32768.0 + d + 0.5);
            out[i * ch.size() + c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    return out;
}

}  // namespace corpus
