// Second-order filter sections (EQ, K-weighting, the sampler's low-pass).
#ifndef TOOLS_CORPUS_BIQUAD_H
#define TOOLS_CORPUS_BIQUAD_H

#include <vector>

namespace corpus {

enum class BiquadKind { LowPass, HighPass, LowShelf, HighShelf, Peak };

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    // The usual analog prototypes through the bilinear transform with
    // pre-warping: the response at f0 is the same at every sample rate.
    static Biquad design(BiquadKind kind, double rate, double f0, double q, double gain_db = 0);
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void process(std::vector<float> &x) {
        for (float &v : x) v = static_cast<float>(run(v));
    }
    void reset() { z1 = z2 = 0; }
};

}  // namespace corpus

#endif
