// Throughput of the input side, as multiples of real time: reading 16-bit
// WAV, decoding FLAC, and resampling 44.1 kHz to 48 kHz stereo, each pulled
// 1024 frames at a time as the encoding loop does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <FLAC/stream_encoder.h>

#include "frontend/input/input_format.h"
#include "frontend/input/stages.h"

namespace {

// Builds a 30-second stereo signal, stores it as a temporary WAV or FLAC file or as float buffers,
// and times how fast the frontend delivers it as frames. The source is prepared once, before the
// timed loop. Each iteration moves it back to the start, fills new options by format detection or
// resampler set-up, drains the read callback and releases the reader state. Frames add up over the
// iterations and are reported as seconds of audio per second.
constexpr int rate = 44100;
constexpr int seconds = 30;
constexpr int frames = rate * seconds;

// A stereo test signal: two tones and a little noise, at 16 bits.
std::vector<int32_t> stereo_signal() {
    std::vector<int32_t> s(size_t(frames) * 2);
    uint32_t noise = 1;
    for (int i = 0; i < frames; ++i) {
        // The generator wraps modulo 2^32 and starts from a fixed seed, so every call yields the
        // same signal.
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i) / rate;
        // The top 16 bits, centred on zero, give noise within 0.02; scaled by 3000 it adds at most
        // 60, so the left channel peaks near 12060, well inside 16 bits.
        const double n = double(int32_t(noise >> 16) - 32768) / 32768.0 * 0.02;
        s[size_t(2 * i)] = int32_t(12000 * std::sin(2 * M_PI * 440 * t) + 3000 * n);
        s[size_t(2 * i + 1)] = int32_t(9000 * std::sin(2 * M_PI * 660 * t + 1) + 3000 * n);
    }
    return s;
}

void put_le(std::string &s, uint32_t v, int bytes) {
    // Low byte first: 44100 (0xAC44) in four bytes becomes 44 AC 00 00. A negative sample cast to
    // unsigned keeps its two's complement low bytes, so -2 in two bytes is FE FF.
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

FILE *wav_input() {
    const std::vector<int32_t> s = stereo_signal();
    std::string file = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36, plus two bytes per sample.
    put_le(file, uint32_t(36 + s.size() * 2), 4);
    file += "WAVEfmt ";
    put_le(file, 16, 4);
    put_le(file, 1, 2);
    put_le(file, 2, 2);
    put_le(file, rate, 4);
    put_le(file, rate * 4, 4);
    put_le(file, 4, 2);
    put_le(file, 16, 2);
    file += "data";
    put_le(file, uint32_t(s.size() * 2), 4);
    for (int32_t v : s) put_le(file, uint32_t(v), 2);
    // The temporary file disappears when closed, which read_file does; it is returned positioned
    // at its end.
    FILE *f = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), f);
    return f;
}

FLAC__StreamEncoderWriteStatus to_file(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                       uint32_t, void *client) {
    std::fwrite(buffer, 1, bytes, static_cast<FILE *>(client));
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FILE *flac_input() {
    const std::vector<int32_t> s = stereo_signal();
    FILE *f = std::tmpfile();
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    // No seek callback is given, so the encoder cannot go back to correct its header; the length
    // must be announced before encoding starts.
    FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    FLAC__stream_encoder_init_stream(e, to_file, nullptr, nullptr, nullptr, f);
    // The count is per channel, hence frames and not the size of the interleaved vector.
    FLAC__stream_encoder_process_interleaved(e, s.data(), frames);
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return f;
}

// Pulls every frame through the record's callback; returns the frame count.
int64_t drain(trellic::encode_options &opt) {
    std::vector<float> left(1024), right(1024);
    float *buffers[2] = {left.data(), right.data()};
    int64_t total = 0;
    for (int32_t k; (k = opt.read_frames(opt.reader_state, buffers, 1024)) > 0;) total += k;
    benchmark::DoNotOptimize(left.data());
    return total;
}

// out_rate must be the rate of the frames that were counted: 48000 after resampling, the source
// rate otherwise.
void report(benchmark::State &state, int64_t frames_read, int32_t out_rate) {
    state.counters["x_realtime"] =
        benchmark::Counter(double(frames_read) / out_rate, benchmark::Counter::kIsRate);
}

// Takes ownership of f. The failure path leaves the loop with break, not return, so that the file
// is still closed.
void read_file(benchmark::State &state, FILE *f) {
    int64_t total = 0;
    for (auto _ : state) {
        // The previous iteration left the file at its end, and detection has to see the header
        // again.
        std::rewind(f);
        trellic::encode_options opt{};
        const trellic::input_format *row = trellic::detect_input_format(f, &opt);
        if (!row) {
            state.SkipWithError("input not recognised");
            break;
        }
        total += drain(opt);
        row->close(opt.reader_state);
    }
    report(state, total, rate);
    std::fclose(f);
}

void BM_wav16_stereo(benchmark::State &state) { read_file(state, wav_input()); }
void BM_flac16_stereo(benchmark::State &state) { read_file(state, flac_input()); }

// Resampling alone: the source hands out a prepared float signal.
struct memory_source {
    std::vector<float> left, right;
    size_t pos = 0;
    static int32_t read(void *state, float **buffers, int32_t n) {
        auto *s = static_cast<memory_source *>(state);
        // Hands out no more than what is left, so the call after the last frame returns 0 and ends
        // the drain.
        int32_t k = int32_t(std::min(size_t(n), s->left.size() - s->pos));
        std::copy_n(s->left.begin() + long(s->pos), k, buffers[0]);
        std::copy_n(s->right.begin() + long(s->pos), k, buffers[1]);
        s->pos += size_t(k);
        return k;
    }
};

void BM_resample_44100_to_48000_stereo(benchmark::State &state) {
    memory_source src;
    const std::vector<int32_t> s = stereo_signal();
    for (size_t i = 0; i < s.size(); i += 2) {
        src.left.push_back(float(s[i]) / 32768);
        src.right.push_back(float(s[i + 1]) / 32768);
    }
    int64_t total = 0;
    for (auto _ : state) {
        src.pos = 0;
        trellic::encode_options opt{};
        opt.channels = 2;
        opt.rate = rate;
        opt.target_rate = 48000;
        opt.read_frames = memory_source::read;
        opt.reader_state = &src;
        if (trellic::resample_setup(&opt) != 0) {
            state.SkipWithError("resampler set-up failed");
            break;
        }
        total += drain(opt);
        trellic::resample_teardown(&opt);
    }
    // drain counted the resampler's output, so the duration is taken at 48000 frames per second.
    report(state, total, 48000);
}

}  // namespace

BENCHMARK(BM_wav16_stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flac16_stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample_44100_to_48000_stereo)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
