// corpus-analyze: the manifest's figures and the realism figures of audio
// files, one tab-separated line per file:
//
//   corpus-analyze FILE...
//
// path rate channels seconds peak_dbfs loudness lra true_peak_dbfs crest_db
// high_mid_db side_mid_db, then octave band levels (dB relative to the
// 1-2 kHz octave) at 62.5, 125, 250, 500, 1k, 2k, 4k, 8k and 16k Hz (lower edges).
// high_mid_db: energy 4-16 kHz over energy 0.5-2 kHz (stereo: of the mid
// signal plus side); side_mid_db: energy of (L-R)/2 over (L+R)/2 (first two
// channels; "-" for mono). crest_db: sample peak over the RMS of all
// channels.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "tools/corpus/audio_file.h"
#include "tools/corpus/fft.h"
#include "tools/corpus/loudness.h"
#include "tools/corpus/resample.h"

namespace {

double db(double x) { return x > 0 ? 10 * std::log10(x) : -200; }

// Averaged power spectrum (Hann, 4096 points, half overlap) of the sum of
// all channels' spectra powers.
std::vector<double> spectrum(const corpus::Audio &a, size_t n = 4096) {
    std::vector<double> psd(n / 2 + 1, 0.0);
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
    std::vector<std::complex<double>> x(n);
    for (const auto &c : a.ch)
        for (size_t s = 0; s + n <= c.size(); s += n / 2) {
            for (size_t i = 0; i < n; ++i) x[i] = c[s + i] * w[i];
            corpus::fft(x);
            for (size_t k = 0; k <= n / 2; ++k) psd[k] += std::norm(x[k]);
        }
    return psd;
}

double band(const std::vector<double> &psd, int rate, double lo, double hi) {
    const size_t n = (psd.size() - 1) * 2;
    double e = 0;
    for (size_t k = 0; k < psd.size(); ++k) {
        const double f = static_cast<double>(k) * rate / n;
        if (f >= lo && f < hi) e += psd[k];
    }
    return e;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corpus-analyze FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        corpus::Audio a;
        std::string error;
        if (!corpus::read_audio(argv[i], &a, &error)) {
            std::fprintf(stderr, "corpus-analyze: %s\n", error.c_str());
            ++failed;
            continue;
        }
        double peak = 0, sum = 0, tp = 0;
        for (const auto &c : a.ch) {
            for (float v : c) peak = std::max(peak, static_cast<double>(std::fabs(v))), sum += static_cast<double>(v) * v;
            tp = std::max(tp, corpus::true_peak(c));
        }
        const double rms = std::sqrt(sum / std::max<size_t>(1, a.frames() * a.ch.size()));
        const corpus::Loudness lu = corpus::measure_loudness(a.ch, a.rate);
        const std::vector<double> psd = spectrum(a);
        std::string side = "-";
        if (a.channels() >= 2) {
            double m = 0, s = 0;
            const int r = a.channels() == 6 ? 2 : 1;  // six channels: front left and right
            for (size_t k = 0; k < a.frames(); ++k) {
                const double l = a.ch[0][k], rr = a.ch[r][k];
                m += (l + rr) * (l + rr) / 4;
                s += (l - rr) * (l - rr) / 4;
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", db(s) - db(m));
            side = buf;
        }
        const double ref = band(psd, a.rate, 1000, 2000);
        std::printf("%s\t%d\t%d\t%.3f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%s", argv[i], a.rate, a.channels(),
                    static_cast<double>(a.frames()) / a.rate, 20 * std::log10(std::max(peak, 1e-10)), lu.integrated,
                    lu.range, 20 * std::log10(std::max(tp, 1e-10)), 20 * std::log10(std::max(peak, 1e-10) / std::max(rms, 1e-10)),
                    db(band(psd, a.rate, 4000, 16000)) - db(band(psd, a.rate, 500, 2000)), side.c_str());
        for (double lo = 62.5; lo <= 16000; lo *= 2) std::printf("\t%.1f", db(band(psd, a.rate, lo, 2 * lo)) - db(ref));
        std::printf("\n");
    }
    return failed ? 1 : 0;
}
