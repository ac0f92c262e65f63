// The seeded random numbers of the corpus generator: one stream per use, the
// same values on every run and every machine.
#ifndef TOOLS_CORPUS_RNG_H
#define TOOLS_CORPUS_RNG_H

#include <cmath>
#include <cstdint>

namespace corpus {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull) {}
    uint64_t next() {  // splitmix64
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(double p) { return uniform() < p; }
    // Roughly normal (sum of four uniforms), unit variance.
    double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }
    template <class T>
    const T &pick(const T *items, int n) { return items[below(n)]; }

private:
    uint64_t state_;
};

// A seed derived from a clip seed and a name, so that streams for different
// uses do not overlap.
inline uint64_t derive_seed(uint64_t seed, const char *name) {
    uint64_t h = 1469598103934665603ull ^ seed;
    for (const char *p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h;
}

}  // namespace corpus

#endif
