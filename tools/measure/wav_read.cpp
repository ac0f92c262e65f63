/*
 * Loads a whole WAV file into memory and splits it into one vector of doubles per channel, integer
 * samples scaled so that full scale is 1.0. The reader walks the RIFF chunks in file order, takes
 * the format from "fmt " and returns once it has decoded a "data" chunk, so the format has to come
 * first. The caller's Wav is filled along the way and may be partly set when the result is false.
 */
#include "tools/measure/wav_read.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace measure {

namespace {

uint32_t u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool read_wav(const char *path, Wav *w) {
    std::ifstream f(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto *d = reinterpret_cast<const unsigned char *>(b.data());
    if (b.size() < 12 || std::memcmp(d, "RIFF", 4) || std::memcmp(d + 8, "WAVE", 4)) return false;
    int fmt = 0;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t len = u32(d + pos + 4);
        const unsigned char *body = d + pos + 8;
        if (pos + 8 + len > b.size()) break;
        if (!std::memcmp(d + pos, "fmt ", 4) && len >= 16) {
            fmt = u16(body);
            // The extensible format keeps the actual format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (fmt == 0xFFFE && len >= 26) fmt = u16(body + 24);
            w->channels = u16(body + 2);
            w->rate = static_cast<int>(u32(body + 4));
            w->bits = u16(body + 14);
        } else if (!std::memcmp(d + pos, "data", 4) && w->channels > 0) {
            const int bits = w->bits, bytes = bits / 8;
            if (!((fmt == 1 && (bits == 16 || bits == 24)) || (fmt == 3 && bits == 32))) return false;
            // Rounds down, so an incomplete last frame is dropped.
            const size_t frames = len / (bytes * w->channels);
            w->ch.assign(w->channels, std::vector<double>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < w->channels; ++c) {
                    const unsigned char *s = body + (i * w->channels + c) * bytes;
                    double v;
                    if (fmt == 3) {
                        float x;
                        std::memcpy(&x, s, 4);
                        v = x;
                    } else if (bits == 16) {
                        v = static_cast<int16_t>(u16(s)) / 32768.0;
                    } else {
                        int32_t x = s[0] | s[1] << 8 | s[2] << 16;
                        // Sign-extends 24 bits: 0xffffff is 16777215, minus 16777216 gives -1.
                        if (x & 0x800000) x -= 1 << 24;
                        v = x / 8388608.0;
                    }
                    w->ch[c][i] = v;
                }
            return true;
        }
        // Chunks are padded to an even length, and len does not count the pad byte.
        pos += 8 + len + (len & 1);
    }
    return false;
}

}  // namespace measure
