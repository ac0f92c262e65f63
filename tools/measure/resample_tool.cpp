// measure-resample: makes test material for the other sample-rate families
// and channel counts from a 16-bit stereo WAV file.
//
//   measure-resample IN.wav OUT.wav RATE CHANNELS
//
// Converts the rate with a windowed-sinc filter, then writes CHANNELS
// channels: 1 = mid (L+R)/2, 2 = L and R, more = L, R, mid, side and delayed
// copies. Output is 16-bit PCM.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tools/measure/wav_read.h"

namespace {

// Each output sample sits at position x = i / ratio in the input and is the sum of the inputs
// around it, weighted by a sinc under a Hann window.
std::vector<double> resample(const std::vector<double> &in, int from, int to) {
    if (from == to) return in;
    // fc is the cutoff as a fraction of the input's Nyquist frequency. When the rate goes down it
    // follows the output's Nyquist to prevent aliasing, and 0.95 leaves room for the filter's
    // slope. Halving the rate gives fc = 0.475 and half = 34, a wider kernel for the lower cutoff.
    const double ratio = static_cast<double>(to) / from, fc = std::min(1.0, ratio) * 0.95;
    const int half = static_cast<int>(std::ceil(16.0 / fc));
    std::vector<double> out(static_cast<size_t>(in.size() * ratio));
    for (size_t i = 0; i < out.size(); ++i) {
        const double x = i / ratio;
        const long c = static_cast<long>(std::floor(x));
        double acc = 0;
        // x lies between c and c + 1, so these 2 * half taps keep t within -half to half, where
        // the window falls to zero without rising again.
        for (long k = c - half + 1; k <= c + half; ++k) {
            // Input beyond either end counts as silence.
            if (k < 0 || k >= static_cast<long>(in.size())) continue;
            const double t = x - k, arg = M_PI * fc * t;
            // The factor fc keeps the gain at low frequencies near one; the limit 1.0 replaces
            // sin(arg) / arg where it would be 0/0.
            acc += in[static_cast<size_t>(k)] * fc * (std::fabs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg) *
                   (0.5 + 0.5 * std::cos(M_PI * t / half));
        }
        out[i] = acc;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: measure-resample IN.wav OUT.wav RATE CHANNELS\n");
        return 2;
    }
    measure::Wav wav;
    if (!measure::read_wav(argv[1], &wav) || wav.bits != 16) return 1;
    const int rate = wav.rate;
    const std::vector<std::vector<double>> &in = wav.ch;
    const int to = std::atoi(argv[3]), channels = std::atoi(argv[4]);
    if (to < 1000 || channels < 1 || channels > 255) return 2;
    const std::vector<double> L = resample(in[0], rate, to);
    // A mono source serves as both sides, which makes mid equal to L and side zero.
    const std::vector<double> R = in.size() > 1 ? resample(in[1], rate, to) : L;
    const size_t n = L.size();
    std::vector<std::vector<double>> out(channels, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i) {
        const double mid = 0.5 * (L[i] + R[i]), side = 0.5 * (L[i] - R[i]);
        for (int c = 0; c < channels; ++c) {
            double v;
            if (channels == 1) v = mid;
            else if (c == 0) v = L[i];
            else if (c == 1) v = R[i];
            else if (c == 2) v = mid;
            else if (c == 3) v = side;
            else {
                // Each extra channel gets its own lag, even ones from L and odd ones from R:
                // channel 4 is L 388 samples late, channel 5 is R 485 samples late.
                const size_t delay = static_cast<size_t>(c) * 97;
                v = i >= delay ? (c % 2 ? R[i - delay] : L[i - delay]) * 0.7 : 0.0;
            }
            out[c][i] = v;
        }
    }
    std::string h = "RIFF";
    auto put32 = [&h](uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i))); };
    auto put16 = [&h](uint16_t v) { h.push_back(static_cast<char>(v)); h.push_back(static_cast<char>(v >> 8)); };
    const uint32_t bytes = static_cast<uint32_t>(n * channels * 2);
    put32(36 + bytes);
    h += "WAVEfmt ";
    put32(16); put16(1); put16(static_cast<uint16_t>(channels)); put32(static_cast<uint32_t>(to));
    put32(static_cast<uint32_t>(to * channels * 2)); put16(static_cast<uint16_t>(channels * 2)); put16(16);
    h += "data";
    put32(bytes);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            // Filtering and the L, R mix can overshoot full scale, so clamp before the narrowing
            // to 16 bits, which would otherwise wrap.
            const long v = std::lrint(std::max(-1.0, std::min(1.0, out[c][i])) * 32767.0);
            put16(static_cast<uint16_t>(static_cast<int16_t>(v)));
        }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file.
    std::ofstream(argv[2], std::ios::binary) << h;
    return 0;
}
