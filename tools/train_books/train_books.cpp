// train-books: encodes the training corpus at every template the built-in
// books serve and counts how often each codebook entry is used. The counts
// (JSON, one array per book name) feed the table generator, which turns them
// into code lengths.
//
//   train-books OUT.json FILE.wav... [--at-own-rate FILE.wav...]
//
// Every file is encoded at each sample rate family (resampled), at every
// quality step and at a few managed bitrates; stereo files also go through
// the uncoupled templates as a mono downmix. Files after --at-own-rate
// (material already made at another rate) are encoded at their own rate
// only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "melod/encode.h"
#include "tools/train_books/book_names.h"
#include "tools/train_books/packet_walker.h"

namespace {

// Samples are held per channel at full scale 1.0, all channels having the same length.
struct Audio {
    int channels = 0;
    int rate = 0;
    bool own_rate_only = false;
    std::vector<std::vector<float>> ch;
};

// Only the top byte needs the cast: shifted as an int, a value of 128 or more would reach the sign
// bit.
uint32_t u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t u16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// 16-bit PCM WAV files only (the corpus is written that way).
bool read_wav(const std::string &path, Audio *a) {
    // Loads the whole file and walks its chunks. A file that cannot be opened yields no bytes and
    // fails the size test below.
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.data());
    if (bytes.size() < 12 || std::memcmp(d, "RIFF", 4) || std::memcmp(d + 8, "WAVE", 4)) return false;
    size_t pos = 12;
    int bits = 0;
    while (pos + 8 <= bytes.size()) {
        const uint32_t len = u32(d + pos + 4);
        const unsigned char *body = d + pos + 8;
        // A chunk that claims more bytes than the file has ends the search, so a cut-off data
        // chunk makes the read fail.
        if (pos + 8 + len > bytes.size()) break;
        if (!std::memcmp(d + pos, "fmt ", 4) && len >= 16) {
            if (u16(body) != 1) return false;
            a->channels = u16(body + 2);
            a->rate = static_cast<int>(u32(body + 4));
            bits = u16(body + 14);
        } else if (!std::memcmp(d + pos, "data", 4) && bits == 16 && a->channels > 0) {
            // This branch needs bits set, so a data chunk ahead of the format chunk is passed
            // over. Stereo takes 4 bytes per frame, and a trailing partial frame is dropped.
            const size_t frames = len / (2 * a->channels);
            a->ch.assign(a->channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < a->channels; ++c)
                    a->ch[c][i] = static_cast<int16_t>(u16(body + 2 * (i * a->channels + c))) / 32768.0f;
            return frames > 0;
        }
        // Chunks are padded to an even length, and the pad byte is not part of len.
        pos += 8 + len + (len & 1);
    }
    return false;
}

// Windowed-sinc rate conversion (good enough for training material).
std::vector<float> resample(const std::vector<float> &in, int from, int to) {
    if (from == to) return in;
    const double ratio = static_cast<double>(to) / from;
    // The cutoff follows the lower of the two rates, with a 5% margin, to hold back aliasing. The
    // kernel widens as the cutoff drops: halving the rate gives fc 0.475 and half 26, while
    // raising it gives 0.95 and 13.
    const double fc = std::min(1.0, ratio) * 0.95;
    const int half = static_cast<int>(std::ceil(12.0 / fc));
    const size_t out_len = static_cast<size_t>(in.size() * ratio);
    std::vector<float> out(out_len);
    for (size_t i = 0; i < out_len; ++i) {
        const double x = i / ratio;
        const long c = static_cast<long>(std::floor(x));
        double acc = 0;
        for (long k = c - half + 1; k <= c + half; ++k) {
            // Input beyond either end counts as silence, so the edges fade slightly.
            if (k < 0 || k >= static_cast<long>(in.size())) continue;
            const double t = x - k;
            const double arg = M_PI * fc * t;
            const double sinc = std::fabs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
            // The raised cosine is 1 at the centre and falls to 0 at a distance of half, so the
            // kernel ends without a step. The factor fc below keeps the level about the same
            // whatever the cutoff.
            const double w = 0.5 + 0.5 * std::cos(M_PI * t / half);
            acc += in[static_cast<size_t>(k)] * fc * sinc * w;
        }
        out[i] = static_cast<float>(acc);
    }
    return out;
}

// One encode to run. managed decides whether bitrate or quality is used, and audio points into
// main's vector, which must not grow once jobs exist.
struct Job {
    const Audio *audio;
    int channels;       // 1 = mono (downmix when the source is stereo)
    int rate;
    bool managed;
    float quality;      // quality mode
    long bitrate;       // managed nominal, bits/s for all channels
};

// Encodes one job in-process and counts the entries of its packets.
std::atomic<uint64_t> g_packets{0}, g_out_of_step{0};

// Runs on several threads at once, so it touches only its own encoder state, the caller's out and
// the two atomic counters. False means the encoder refused the settings, in which case out is
// unchanged.
bool run(const Job &j, trainer::EntryCounts *out) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    int ret = j.managed ? vorbis_encode_setup_managed(&vi, j.channels, j.rate, -1, j.bitrate, -1)
                        : vorbis_encode_setup_vbr(&vi, j.channels, j.rate, j.quality);
    if (ret || vorbis_encode_setup_init(&vi)) {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_dsp vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    // The walker reads the codebooks from vi's setup, so it is made after the setup calls and last
    // used before vi is cleared.
    trainer::PacketWalker walker(&vi);

    const Audio &a = *j.audio;
    std::vector<std::vector<float>> src;
    if (j.channels == 1 && a.channels == 2) {
        std::vector<float> m(a.ch[0].size());
        // The mix is done ahead of the rate conversion, so only one channel has to be resampled.
        for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (a.ch[0][i] + a.ch[1][i]);
        src.push_back(resample(m, a.rate, j.rate));
    } else {
        for (int c = 0; c < j.channels; ++c) src.push_back(resample(a.ch[c], a.rate, j.rate));
    }
    const size_t frames = src[0].size();
    size_t pos = 0;
    bool done = false;
    int passes_after_end = 0;
    // Ends at the packet marked end of stream; the limit on empty rounds stops the loop should
    // that packet never come.
    while (!done && passes_after_end < 64) {
        // 2500 frames go in as 1024, 1024 and 452. After that n is 0, and passing 0 to
        // vorbis_analysis_wrote tells the encoder that the input has ended.
        const int n = static_cast<int>(std::min<size_t>(1024, frames - pos));
        if (n > 0) {
            float **buf = vorbis_analysis_buffer(&vd, 1024);
            for (int c = 0; c < j.channels; ++c) std::memcpy(buf[c], src[c].data() + pos, sizeof(float) * n);
            pos += n;
        }
        vorbis_analysis_wrote(&vd, n);
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            // Packets come out through the bitrate manager, which may hand back none or several
            // for a block, so it is drained before the next block.
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ++g_packets;
                // A packet that does not parse adds to the out-of-step total, but the entries read
                // from it up to that point are still counted.
                if (!walker.walk(op.packet_data, op.packet_bytes)) ++g_out_of_step;
                if (op.packet_eos) done = true;
            }
        }
        if (n == 0) ++passes_after_end;  // the end-of-stream packet should come at once
    }
    // The keys are book addresses, which lets main add up encodes with different setups and look
    // the books up by name.
    for (auto &[book, counts] : walker.counts()) {
        auto &dst = (*out)[book];
        if (dst.size() < counts.size()) dst.resize(counts.size(), 0);
        for (size_t i = 0; i < counts.size(); ++i) dst[i] += counts[i];
    }
    vorbis_comment_clear(&vc);
    // Block, then analysis state, then info: each one refers to the next, so the order matters.
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: train-books OUT.json FILE.wav... [--at-own-rate FILE.wav...]\n");
        return 2;
    }
    std::vector<Audio> audio;
    bool own_rate = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--at-own-rate")) {
            // The switch holds for every file after it; there is no way back to the full set of
            // rates.
            own_rate = true;
            continue;
        }
        Audio a;
        a.own_rate_only = own_rate;
        // An unreadable file or one with more than two channels is reported and skipped, and the
        // run goes on with the others.
        if (!read_wav(argv[i], &a) || a.channels > 2) {
            std::fprintf(stderr, "skipping %s\n", argv[i]);
            continue;
        }
        audio.push_back(std::move(a));
    }
    const int rates[] = {44100, 32000, 22050, 16000, 11025, 8000, 7000};
    std::vector<Job> jobs;
    for (const Audio &a : audio) {
        for (int rate : rates) {
            // A file kept at its own rate uses only the first turn of this loop, where its rate
            // replaces the listed one. rate is a copy, so the table is unchanged.
            if (a.own_rate_only && rate != rates[0]) continue;
            if (a.own_rate_only) rate = a.rate;
            for (int ch = 1; ch <= a.channels; ++ch) {
                // Twelve quality steps, -0.1 to 1.0. With the managed encodes below, a stereo file
                // at all seven rates makes 2 * (7 * 12 + 3 * 4) = 192 jobs.
                for (int q = -1; q <= 10; ++q) jobs.push_back({&a, ch, rate, false, q * 0.1f, 0});
                if (rate == 44100 || rate == 22050 || rate == 11025) {
                    // Bitrates shrink with the sample rate: 64000 per channel in stereo at 22050
                    // Hz asks for 64000 in total.
                    for (long per_channel : {24000L, 40000L, 64000L, 96000L})
                        jobs.push_back({&a, ch, rate, true, 0.0f, per_channel * ch * rate / 44100});
                }
            }
        }
    }
    std::fprintf(stderr, "train-books: %zu files, %zu encodes\n", audio.size(), jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    std::mutex lock;
    trainer::EntryCounts total;
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0 when the number is unknown, and at least one worker is
    // needed.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            trainer::EntryCounts mine;
            // The atomic increment hands each job index to exactly one worker; a worker stops once
            // its index is past the end.
            for (size_t k; (k = next++) < jobs.size();)
                if (!run(jobs[k], &mine)) failed++;
            // Each worker counts on its own and takes the lock once, at the end. The sums do not
            // depend on which worker ran which job.
            std::lock_guard<std::mutex> g(lock);
            for (auto &[book, counts] : mine) {
                auto &dst = total[book];
                if (dst.size() < counts.size()) dst.resize(counts.size(), 0);
                for (size_t i = 0; i < counts.size(); ++i) dst[i] += counts[i];
            }
        });
    // total is read without the lock below, so every worker must have finished first.
    for (auto &t : pool) t.join();

    // Sorting by name gives the output a fixed order, which the address keys of total would not.
    // The pointers stay valid because total no longer changes, and named books that appear in no
    // setup are left out.
    std::map<std::string, const std::vector<uint64_t> *> named;
    for (int i = 0; i < trainer::kBookNameCount; ++i) {
        auto it = total.find(trainer::kBookNames[i].book);
        if (it != total.end()) named[trainer::kBookNames[i].name] = &it->second;
    }
    std::ostringstream js;
    js << "{\n";
    bool first = true;
    for (auto &[name, counts] : named) {
        js << (first ? "" : ",\n") << "  \"" << name << "\": [";
        for (size_t i = 0; i < counts->size(); ++i) js << (i ? ", " : "") << (*counts)[i];
        js << "]";
        first = false;
    }
    js << "\n}\n";
    std::ofstream(argv[1]) << js.str();
    // Refused encodes and packets out of step are only reported here; the exit status is still 0.
    std::fprintf(stderr, "train-books: %zu books counted, %zu encodes refused, %llu of %llu packets out of step\n",
                 named.size(), failed.load(), static_cast<unsigned long long>(g_out_of_step.load()),
                 static_cast<unsigned long long>(g_packets.load()));
    return 0;
}
