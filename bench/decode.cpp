// Decoding speed of the file reader: whole-file ov_read_float (and ov_read)
// from memory, reported as a multiple of real time ("x_realtime").
//
// The source is the file named by MELOD_BENCH_DECODE_FILE, or else the
// shared conformance vector "complete" (stereo, 44.1 kHz) when present.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "melod/file.h"

namespace {

// Times how fast a whole audio file held in memory decodes. The file is loaded once and kept for
// the life of the process; each iteration lays a fresh cursor over those bytes, opens a decoder on
// it through the read, seek and tell callbacks, pulls frames to the end and clears the decoder.
// Decoded seconds add up over the iterations and become a rate at the end. The float and 16-bit
// benchmarks share this loop and differ in the read call.
struct Memory {
    const std::string *bytes;
    int64_t position;
};

size_t memory_read(void *ptr, size_t size, size_t count, void *s) {
    auto *m = static_cast<Memory *>(s);
    size_t n = size * count;
    // Clamping to the bytes left makes a read at the end return 0, the fread-style sign of end of
    // file.
    const size_t left = m->bytes->size() - static_cast<size_t>(m->position);
    if (n > left) n = left;
    std::memcpy(ptr, m->bytes->data() + m->position, n);
    m->position += static_cast<int64_t>(n);
    return n / size;
}

int memory_seek(void *s, int64_t offset, int whence) {
    auto *m = static_cast<Memory *>(s);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end: with 1000 bytes, offset
    // -100 gives position 900.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position
                                                                       : static_cast<int64_t>(m->bytes->size());
    m->position = base + offset;
    return 0;
}

long memory_tell(void *s) { return static_cast<long>(static_cast<Memory *>(s)->position); }

const std::string &source_bytes() {
    static const std::string bytes = [] {
        const char *env = std::getenv("MELOD_BENCH_DECODE_FILE");
        std::string root = __FILE__;
        root = root.substr(0, root.rfind("/bench/"));
        for (const std::string &path : {env ? std::string(env) : std::string(),
                                        root + "/../shared/testvectors/complete.oga",
                                        root + "/../../shared/testvectors/complete.oga"}) {
            // An unset variable gives an empty path, and a path that does not open falls through
            // to the next candidate.
            if (path.empty()) continue;
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::stringstream ss;
            ss << in.rdbuf();
            return ss.str();
        }
        return std::string();
    }();
    return bytes;
}

void decode_all(benchmark::State &state, bool as_float) {
    const std::string &bytes = source_bytes();
    if (bytes.empty()) {
        state.SkipWithError("no source file (set MELOD_BENCH_DECODE_FILE)");
        return;
    }
    double audio_seconds = 0;
    std::string buffer(16384, '\0');
    for (auto _ : state) {
        Memory m{&bytes, 0};
        ov_file vf;
        if (ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{memory_read, memory_seek, nullptr, memory_tell})) {
            state.SkipWithError("cannot open the source");
            return;
        }
        int64_t frames = 0;
        for (;;) {
            long got;
            if (as_float) {
                float **pcm;
                got = ov_read_float(&vf, &pcm, 4096, nullptr);
            } else {
                got = ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, nullptr);
                // ov_read returns bytes, so they are turned into frames here: 4096 bytes of 16-bit
                // stereo are 1024 frames.
                if (got > 0) got /= 2 * ov_info(&vf, -1)->channels;
            }
            if (got == 0) break;
            if (got > 0) frames += got;
        }
        // The rate is read before ov_clear, which releases what ov_info points to.
        audio_seconds += static_cast<double>(frames) / ov_info(&vf, 0)->rate;
        ov_clear(&vf);
    }
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void BM_DecodeFloat(benchmark::State &state) { decode_all(state, true); }
void BM_DecodeInt16(benchmark::State &state) { decode_all(state, false); }

BENCHMARK(BM_DecodeFloat)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeInt16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
