// demo-clip OUT.wav [SECONDS]: writes the built-in demo clip as a 16-bit stereo
// 44.1 kHz WAV file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/music_clip/music_clip.h"

namespace {

// Writes the low bytes of v with the least significant first, the order WAV fields need on any
// host.
void put(FILE *f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), f);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: demo-clip OUT.wav [SECONDS]\n");
        return 1;
    }
    const int rate = 44100;
    double seconds = argc > 2 ? std::atof(argv[2]) : 12.0;
    // Phrased as a negated range so NaN fails too; text that atof cannot read gives 0 and also
    // falls back to 12.
    if (!(seconds > 0 && seconds < 3600)) seconds = 12.0;
    long frames = static_cast<long>(seconds * rate);
    std::vector<float> pcm = music_clip::render(frames, rate);
    FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte chunk header: 36 more header bytes, then the
    // samples.
    put(f, 36 + data_bytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put(f, 16, 4);
    put(f, 1, 2);
    put(f, 2, 2);
    put(f, rate, 4);
    put(f, rate * 4, 4);
    put(f, 4, 2);
    put(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    put(f, data_bytes, 4);
    for (float x : pcm) {
        long v = std::lround(x * 32767.0f);
        // The unsigned conversion wraps, so the low 16 bits are two's complement: -1 becomes
        // 0xffff.
        put(f, static_cast<uint32_t>(v), 2);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
