// measure-compare: compares a decoded WAV file with its source.
//
//   measure-compare REF.wav TEST.wav [PASSBAND_HZ]
//
// Prints "frames REF TEST" and "segsnr X": the segmental SNR in dB of TEST
// against REF over the pass band (0 .. PASSBAND_HZ, default the whole band),
// from 2048-sample Hann-windowed segments whose reference energy is above
// -60 dB of full scale, each segment's SNR limited to -10 .. 80 dB.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/measure/fft.h"
#include "tools/measure/wav_read.h"

namespace {

using measure::Wav;
using measure::fft;
using measure::read_wav;

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure-compare REF.wav TEST.wav [PASSBAND_HZ]\n");
        return 2;
    }
    Wav ref, test;
    if (!read_wav(argv[1], &ref) || !read_wav(argv[2], &test) || ref.channels != test.channels) {
        std::fprintf(stderr, "measure-compare: unreadable or mismatched input\n");
        return 1;
    }
    const double passband = argc > 3 ? std::atof(argv[3]) : ref.rate / 2.0;
    std::printf("frames %zu %zu\n", ref.ch[0].size(), test.ch[0].size());
    const size_t N = 2048, frames = std::min(ref.ch[0].size(), test.ch[0].size());
    const size_t top = std::min<size_t>(N / 2, static_cast<size_t>(passband / ref.rate * N));
    double sum = 0;
    int segments = 0;
    for (size_t start = 0; start + N <= frames; start += N / 2) {
        double sig = 0, err = 0;
        for (int c = 0; c < ref.channels; ++c) {
            std::vector<std::complex<double>> a(N), b(N);
            for (size_t i = 0; i < N; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / N);
                a[i] = ref.ch[c][start + i] * w;
                b[i] = (test.ch[c][start + i] - ref.ch[c][start + i]) * w;
            }
            fft(a);
            fft(b);
            for (size_t k = 0; k < top; ++k) {
                sig += std::norm(a[k]);
                err += std::norm(b[k]);
            }
        }
        if (sig / (N * ref.channels) < 1e-8) continue;  // below about -60 dB: skip
        double snr = 10 * std::log10(sig / std::max(err, 1e-30));
        snr = std::max(-10.0, std::min(80.0, snr));
        sum += snr;
        ++segments;
    }
    std::printf("segsnr %.2f\n", segments ? sum / segments : 0.0);
    return 0;
}
