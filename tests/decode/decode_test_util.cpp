/*
 * Makes test clips, serves them to the file reader from memory and collects what it decodes. Bytes
 * from encode_clip or a vector file go into a MemorySource, which open_memory rewinds and hands to
 * the reader together with the callbacks. The reader then pulls bytes through those callbacks,
 * which share the source's position, and read_all drains the opened file into interleaved samples.
 * The caller keeps the source alive and clears the file itself.
 */
#include "tests/decode/decode_test_util.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "melod/encode.h"
#include "tests/support/test_support.h"

namespace decode_test {

namespace {

size_t memory_read(void *ptr, size_t size, size_t count, void *data) {
    auto *s = static_cast<MemorySource *>(data);
    // With fail_reads_after at 2, calls one and two succeed and each later one fails; errno tells
    // the failure from an end of data, which also returns 0.
    if (s->fail_reads_after >= 0 && s->reads++ >= s->fail_reads_after) {
        errno = EIO;
        return 0;
    }
    // Negative when a seek went past the end; the clamp below then turns the read into an end of
    // data.
    const int64_t available = static_cast<int64_t>(s->bytes.size()) - s->position;
    const int64_t wanted = static_cast<int64_t>(size * count);
    const int64_t n = std::max<int64_t>(0, std::min(available, wanted));
    if (n > 0) std::memcpy(ptr, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<size_t>(n) / (size ? size : 1);
}

int memory_seek(void *data, int64_t offset, int whence) {
    auto *s = static_cast<MemorySource *>(data);
    if (!s->seekable) return -1;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position
                                                                 : static_cast<int64_t>(s->bytes.size());
    if (base + offset < 0) return -1;
    s->position = base + offset;
    return 0;
}

long memory_tell(void *data) { return static_cast<long>(static_cast<MemorySource *>(data)->position); }

}  // namespace

// A source that cannot seek is shown to the reader by null seek and tell callbacks. The close
// callback is null because the caller owns the source.
ov_callbacks memory_callbacks(bool seekable) {
    return ov_callbacks{memory_read, seekable ? memory_seek : nullptr, nullptr,
                        seekable ? memory_tell : nullptr};
}

int open_memory(MemorySource *source, ov_file *vf) {
    // Rewinding lets one source be opened again; its read counter carries on.
    source->position = 0;
    return ov_open_callbacks(source, vf, nullptr, 0, memory_callbacks(source->seekable));
}

long read_all(ov_file *vf, Decoded *out, int chunk) {
    for (;;) {
        float **pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(vf, &pcm, chunk, &link);
        // Must come before the test below, which would take the negative hole code for the end.
        if (got == MELOD_HOLE) continue;
        if (got <= 0) return got;
        // Asked for after each read, since a chained file can change channels and rate between
        // links; the last link's values remain in `out`.
        const vorbis_info *vi = ov_info(vf, -1);
        out->channels = vi->channels;
        out->rate = vi->rate;
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < vi->channels; ++c) out->samples.push_back(pcm[c][i]);
        }
    }
}

std::string encode_clip(int channels, int rate, float quality, double seconds, int serial,
                        const std::string &comment, float scale, float noise_level) {
    const long frames = static_cast<long>(seconds * rate);
    // Seeded by the serial number, so equal arguments give the same clip on every run.
    std::mt19937 rng(static_cast<unsigned>(serial));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return {};
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    if (!comment.empty()) vorbis_comment_add(&vc, comment.c_str());
    vorbis_dsp v;
    vorbis_block vb;
    vorbis_analysis_init(&v, &vi);
    vorbis_block_init(&v, &vb);
    ogg_stream os;
    ogg_stream_init(&os, serial);
    ogg_packet header[3];
    vorbis_analysis_headerout(&v, &vc, &header[0], &header[1], &header[2]);
    for (ogg_packet &h : header) ogg_stream_packetin(&os, &h);
    std::string out;
    ogg_page page;
    auto write_page = [&]() {
        out.append(reinterpret_cast<const char *>(page.page_header), page.page_header_len);
        out.append(reinterpret_cast<const char *>(page.page_body), page.page_body_len);
    };
    while (ogg_stream_flush(&os, &page)) write_page();
    bool done = false;
    for (long t = 0; !done; t += 1024) {
        // The last chunk is short: 132300 frames make 129 chunks of 1024 and one of 204, then n is
        // -820 and the end is signalled.
        const int n = static_cast<int>(std::min<long>(1024, frames - t));
        if (n <= 0) {
            vorbis_analysis_wrote(&v, 0);
        } else {
            float **buffer = vorbis_analysis_buffer(&v, n);
            for (int i = 0; i < n; ++i) {
                const double time = static_cast<double>(t + i) / rate;
                // Noise fills the first 50 ms of each half second, drawn once per frame and so
                // equal in all channels; the hiss below is drawn per channel.
                const double burst = std::fmod(time, 0.5) < 0.05 ? 0.3 * noise(rng) : 0.0;
                for (int c = 0; c < channels; ++c) {
                    // Each channel has its own pitch (330 Hz, 440 Hz, ...). The chirp's phase
                    // grows with time squared, so its frequency climbs from 200 to 6200 Hz, twice
                    // the 3000 in the formula.
                    const double tone = 0.3 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * time) +
                                        0.1 * std::sin(2 * M_PI * (200.0 + 3000.0 * time / seconds) * time);
                    const double hiss = noise_level != 0.0f ? noise_level * noise(rng) : 0.0;
                    buffer[c][i] = static_cast<float>(tone + burst + hiss) * scale;
                }
            }
            vorbis_analysis_wrote(&v, n);
        }
        while (vorbis_analysis_blockout(&v, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&v, &op) == 1) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page)) write_page();
                if (op.packet_eos) done = true;
            }
        }
        // Ends the loop if the encoder gives no end-of-stream packet after the end was signalled.
        if (n <= 0 && !done) break;
    }
    while (ogg_stream_flush(&os, &page)) write_page();
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&v);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<std::string> vector_names() {
    if (testing_support::testvectors_dir().empty()) return {};
    return {"bell", "complete", "dialog-warning", "audio-test-signal", "message-new-instant"};
}

std::string vector_path(const std::string &name) {
    return testing_support::testvectors_dir() + "/" + name + ".oga";
}

std::string reference_path(const std::string &name) {
    return testing_support::testvectors_dir() + "/" + name + ".ref.wav";
}

}  // namespace decode_test
