/*
 * Converts sample rates by whole-number ratios and estimates peaks that fall between samples. Both
 * jobs weight the input with a windowed-sinc table that has one row per fractional position, and
 * samples beyond either end of the input count as zero. bessel_i0 supplies the window's shape.
 */
#include "tools/corpus/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corpus {

// Sums the power series, getting each term from the last by the factor (x / 2k)^2, so no factorial
// is formed. It stops once a term is too small to change the double.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

namespace {

// Phase table of a windowed sinc: phases[p][i] weights input sample
// base - half + 1 + i for an output at base + p / phases. `cutoff` is the
// -6 dB point as a fraction of the input Nyquist frequency.
std::vector<std::vector<double>> polyphase(int phases, int half, double cutoff, double beta) {
    std::vector<std::vector<double>> table(phases, std::vector<double>(2 * half));
    const double norm = bessel_i0(beta);
    for (int p = 0; p < phases; ++p) {
        double sum = 0;
        for (int i = 0; i < 2 * half; ++i) {
            const double t = static_cast<double>(p) / phases + half - 1 - i;  // output time minus tap time
            const double u = t / half;
            const double w = std::fabs(u) >= 1 ? 0 : bessel_i0(beta * std::sqrt(1 - u * u)) / norm;
            const double a = M_PI * cutoff * t;
            const double s = std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            table[p][i] = cutoff * s * w;
            sum += table[p][i];
        }
        for (double &v : table[p]) v /= sum;  // unit gain at DC in every phase
    }
    return table;
}

}  // namespace

std::vector<float> resample(const std::vector<float> &in, int from, int to) {
    if (from == to) return in;
    // In lowest terms 44100 to 48000 gives g = 300, L = 160 and M = 147, so output j lies at j *
    // 147 / 160 input samples and 160 rows cover its phases.
    const int g = std::gcd(from, to), L = to / g, M = from / g;
    const double r = std::min(1.0, static_cast<double>(to) / from);
    // Going down, the cut-off falls with r, so the kernel widens by 1 / r to keep its sinc lobes:
    // 44100 to 8000 gives half = 392.
    const int half = static_cast<int>(std::ceil(71.0 / r));
    const auto table = polyphase(L, half, 0.955 * r, 10.0);
    const long n = static_cast<long>(in.size());
    const long frames = static_cast<long>((static_cast<long long>(n) * to + from / 2) / from);
    std::vector<float> out(static_cast<size_t>(frames));
    for (long j = 0; j < frames; ++j) {
        // Whole-number positions cannot drift. At 147 / 160, j = 2 gives pos 294, base 1 and phase
        // 134.
        const long long pos = static_cast<long long>(j) * M;
        const long base = static_cast<long>(pos / L);
        const int phase = static_cast<int>(pos % L);
        const std::vector<double> &h = table[phase];
        const long k0 = base - half + 1;
        const int i0 = static_cast<int>(std::max(0L, -k0));
        const int i1 = static_cast<int>(std::min<long>(2 * half, n - k0));
        double acc = 0;
        for (int i = i0; i < i1; ++i) acc += h[i] * in[static_cast<size_t>(k0 + i)];
        out[static_cast<size_t>(j)] = static_cast<float>(acc);
    }
    return out;
}

double true_peak(const std::vector<float> &x) {
    static const auto table = polyphase(4, 16, 0.95, 8.0);
    const long n = static_cast<long>(x.size());
    double peak = 0;
    for (long base = 0; base < n; ++base) {
        // Phase 0 is the sample itself, because the table's cut-off below Nyquist would smooth it;
        // the result is thus at least the largest sample.
        peak = std::max(peak, static_cast<double>(std::fabs(x[static_cast<size_t>(base)])));
        const long k0 = base - 16 + 1;
        for (int p = 1; p < 4; ++p) {
            double acc = 0;
            for (int i = 0; i < 32; ++i) {
                const long k = k0 + i;
                if (k >= 0 && k < n) acc += table[p][i] * x[static_cast<size_t>(k)];
            }
            peak = std::max(peak, std::fabs(acc));
        }
    }
    return peak;
}

}  // namespace corpus
