// measure-bands: where a decode differs from its source, band by band.
//
//   measure-bands REF.wav TEST.wav [--bands HZ,HZ,...]
//
// From 2048-sample Hann-windowed STFTs (hop 1024) of both files, per band:
//   snr      signal to coding error (TEST - REF), dB, mean of the channels
//   energy   TEST energy over REF energy, dB (a codec that keeps the level: 0)
//   lost10   share of the REF bins above -90 dBFS that come back 10 dB or
//            more too weak
//   leak     (two channels) the gain with which one channel's source shows
//            up in the other channel's coding error: each channel's error is
//            regressed (least squares over the band's bins and frames) on
//            both REF channels; the coefficient on the other channel, dB, the
//            larger of the two channels
//   sidesnr  (two channels) SNR of the side signal (L - R) / 2
// Then one line for attacks: REF onsets (1 ms frames rising 15 dB over the
// mean of the 20 ms before, above -50 dBFS, at least 50 ms apart) and the
// median over them of the coding error power in the 5 ms before the onset
// relative to the REF power in its first 20 ms ("preecho", dB).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/measure/band_list.h"
#include "tools/measure/fft.h"
#include "tools/measure/wav_read.h"

namespace {

using cd = std::complex<double>;
using measure::Wav;

struct BandSums {
    std::vector<double> sig, err, out, kept, lost, sidesig, sideerr;
    // Normal equations of the leak regression per channel: sums of
    // conj(Xc)Xc, conj(Xc)Xo, conj(Xo)Xo, conj(Xc)E, conj(Xo)E.
    std::vector<double> cc, oo;
    std::vector<cd> co, ce, oe;
    explicit BandSums(int ch)
        : sig(ch), err(ch), out(ch), kept(ch), lost(ch), sidesig(1), sideerr(1), cc(ch), oo(ch), co(ch),
          ce(ch), oe(ch) {}
};

double db(double x) { return 10 * std::log10(std::max(x, 1e-30)); }

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double preecho(const Wav &ref, const Wav &test, size_t frames, int *attacks) {
    const size_t hop = std::max<size_t>(1, static_cast<size_t>(ref.rate / 1000));
    const size_t nf = frames / hop;
    std::vector<double> e(nf, 0.0);
    for (size_t f = 0; f < nf; ++f)
        for (int c = 0; c < ref.channels; ++c)
            for (size_t i = f * hop; i < (f + 1) * hop; ++i) e[f] += ref.ch[c][i] * ref.ch[c][i];
    std::vector<double> out;
    size_t last = 0;
    bool any = false;
    const double floor_energy = std::pow(10.0, -5.0) * hop * ref.channels;  // -50 dBFS
    for (size_t f = 20; f + 20 < nf; ++f) {
        if (any && f - last < 50) continue;
        double before = 0;
        for (size_t k = f - 20; k < f; ++k) before += db(e[k] / hop);
        before /= 20;
        if (e[f] < floor_energy || db(e[f] / hop) < before + 15) continue;
        // error in the 5 ms before, REF in the 20 ms from the onset
        double err = 0, sig = 0;
        for (int c = 0; c < ref.channels; ++c) {
            for (size_t i = (f - 5) * hop; i < f * hop; ++i) {
                const double d = test.ch[c][i] - ref.ch[c][i];
                err += d * d;
            }
            for (size_t i = f * hop; i < (f + 20) * hop; ++i) sig += ref.ch[c][i] * ref.ch[c][i];
        }
        out.push_back(db(err / 5) - db(sig / 20));
        last = f;
        any = true;
    }
    *attacks = static_cast<int>(out.size());
    return median(out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure-bands REF.wav TEST.wav [--bands HZ,HZ,...]\n");
        return 2;
    }
    std::vector<double> edges = {0, 500, 2000, 4000, 8000, 12000, 16000, 20000};
    for (int i = 3; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--bands")) edges = measure::parse_band_edges(argv[++i]);
    Wav ref, test;
    if (!measure::read_wav(argv[1], &ref) || !measure::read_wav(argv[2], &test) || ref.channels != test.channels ||
        edges.size() < 2) {
        std::fprintf(stderr, "measure-bands: unreadable or mismatched input\n");
        return 1;
    }
    const int ch = ref.channels;
    const size_t N = 2048, frames = std::min(ref.ch[0].size(), test.ch[0].size());
    const size_t nb = edges.size() - 1;
    std::vector<BandSums> bands(nb, BandSums(ch));
    std::vector<int> band_of(N / 2 + 1, -1);
    for (size_t k = 0; k <= N / 2; ++k) {
        const double f = k * static_cast<double>(ref.rate) / N;
        for (size_t b = 0; b < nb; ++b)
            if (f >= edges[b] && f < edges[b + 1]) band_of[k] = static_cast<int>(b);
    }
    const double lost_floor = std::pow(10.0, -9.0) * (N * N / 16.0);  // about -90 dBFS per bin
    std::vector<std::vector<cd>> X(ch, std::vector<cd>(N)), Y(ch, std::vector<cd>(N));
    for (size_t start = 0; start + N <= frames; start += N / 2) {
        for (int c = 0; c < ch; ++c) {
            for (size_t i = 0; i < N; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / N);
                X[c][i] = ref.ch[c][start + i] * w;
                Y[c][i] = test.ch[c][start + i] * w;
            }
            measure::fft(X[c]);
            measure::fft(Y[c]);
        }
        for (size_t k = 0; k <= N / 2; ++k) {
            const int b = band_of[k];
            if (b < 0) continue;
            BandSums &s = bands[b];
            for (int c = 0; c < ch; ++c) {
                const cd e = Y[c][k] - X[c][k];
                s.sig[c] += std::norm(X[c][k]);
                s.err[c] += std::norm(e);
                s.out[c] += std::norm(Y[c][k]);
                if (std::norm(X[c][k]) > lost_floor) {
                    s.kept[c] += 1;
                    if (std::norm(Y[c][k]) < 0.1 * std::norm(X[c][k])) s.lost[c] += 1;
                }
                if (ch == 2) {
                    const cd &xo = X[1 - c][k];
                    s.cc[c] += std::norm(X[c][k]);
                    s.oo[c] += std::norm(xo);
                    s.co[c] += std::conj(X[c][k]) * xo;
                    s.ce[c] += std::conj(X[c][k]) * e;
                    s.oe[c] += std::conj(xo) * e;
                }
            }
            if (ch == 2) {
                const cd sx = 0.5 * (X[0][k] - X[1][k]), sy = 0.5 * (Y[0][k] - Y[1][k]);
                s.sidesig[0] += std::norm(sx);
                s.sideerr[0] += std::norm(sy - sx);
            }
        }
    }
    std::printf("%-12s %7s %7s %7s %7s %7s\n", "band", "snr", "energy", "lost10", "leak", "sidesnr");
    for (size_t b = 0; b < nb; ++b) {
        const BandSums &s = bands[b];
        double snr = 0, sig = 0, out = 0, kept = 0, lost = 0;
        for (int c = 0; c < ch; ++c) {
            snr += db(s.sig[c] / std::max(s.err[c], 1e-30)) / ch;
            sig += s.sig[c];
            out += s.out[c];
            kept += s.kept[c];
            lost += s.lost[c];
        }
        double leak = NAN, side = NAN;
        if (ch == 2) {
            leak = -999;
            for (int c = 0; c < 2; ++c) {
                // Solve [cc co; conj(co) oo] [a; g] = [ce; oe] for the gain g.
                const double det = s.cc[c] * s.oo[c] - std::norm(s.co[c]);
                if (det <= 1e-12 * s.cc[c] * s.oo[c] || s.oo[c] <= 0) continue;
                const cd g = (s.cc[c] * s.oe[c] - std::conj(s.co[c]) * s.ce[c]) / det;
                leak = std::max(leak, db(std::norm(g)));
            }
            side = db(s.sidesig[0] / std::max(s.sideerr[0], 1e-30));
        }
        char name[32];
        std::snprintf(name, sizeof name, "%.0f-%.0f", edges[b], edges[b + 1]);
        std::printf("%-12s %7.2f %7.2f %7.3f %7.1f %7.2f\n", name, snr, db(out / std::max(sig, 1e-30)),
                    kept > 0 ? lost / kept : 0.0, leak, side);
    }
    int attacks = 0;
    const double pe = preecho(ref, test, frames, &attacks);
    std::printf("preecho %.2f attacks %d\n", pe, attacks);
    return 0;
}
