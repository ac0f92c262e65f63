#include "tests/input/input_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include "frontend/codec_api.h"

namespace input_test {

void put_le(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
void put_be(std::string &s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xff));
}
std::string le(uint32_t v, int bytes) {
    std::string s;
    put_le(s, v, bytes);
    return s;
}
std::string be(uint32_t v, int bytes) {
    std::string s;
    put_be(s, v, bytes);
    return s;
}

std::string riff_chunk_with_length(const std::string &id, uint32_t length, const std::string &body) {
    return id + le(length, 4) + body;
}
std::string riff_chunk(const std::string &id, const std::string &body, bool pad) {
    std::string c = riff_chunk_with_length(id, uint32_t(body.size()), body);
    if (pad && body.size() % 2) c.push_back('\0');
    return c;
}
std::string wav_fmt(int tag, int channels, uint32_t rate, int align, int bits) {
    return le(uint32_t(tag), 2) + le(uint32_t(channels), 2) + le(rate, 4) + le(rate * uint32_t(align), 4) +
           le(uint32_t(align), 2) + le(uint32_t(bits), 2);
}
std::string wav_file(const std::string &chunks) { return "RIFF" + le(uint32_t(4 + chunks.size()), 4) + "WAVE" + chunks; }

std::string extended_rate(double rate) {
    std::string s;
    if (rate == 0) return std::string(10, '\0');
    int e;
    double m = std::frexp(rate, &e);  // rate = m * 2^e, 0.5 <= m < 1
    uint64_t mantissa = uint64_t(std::ldexp(m, 64));
    put_be(s, uint32_t(e - 1 + 16383), 2);
    put_be(s, uint32_t(mantissa >> 32), 4);
    put_be(s, uint32_t(mantissa), 4);
    return s;
}
std::string aiff_comm(int channels, uint32_t frames, int bits, double rate, const std::string &compression) {
    std::string s = be(uint32_t(channels), 2) + be(frames, 4) + be(uint32_t(bits), 2) + extended_rate(rate);
    if (!compression.empty()) s += compression + std::string(2, '\0');
    return s;
}
std::string aiff_chunk_with_length(const std::string &id, uint32_t length, const std::string &body) {
    return id + be(length, 4) + body;
}
std::string aiff_chunk(const std::string &id, const std::string &body) {
    std::string c = aiff_chunk_with_length(id, uint32_t(body.size()), body);
    if (body.size() % 2) c.push_back('\0');
    return c;
}
std::string aiff_file(bool aifc, const std::string &chunks) {
    return "FORM" + be(uint32_t(4 + chunks.size()), 4) + (aifc ? "AIFC" : "AIFF") + chunks;
}

namespace {

struct flac_sink {
    std::string bytes;
    std::vector<std::string> *pieces;
};

FLAC__StreamEncoderWriteStatus on_encoded(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void *client) {
    flac_sink *sink = static_cast<flac_sink *>(client);
    sink->bytes.append(reinterpret_cast<const char *>(buffer), bytes);
    if (sink->pieces) sink->pieces->emplace_back(reinterpret_cast<const char *>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

std::string flac_file(const flac_spec &spec, const std::vector<int32_t> &interleaved,
                      std::vector<std::string> *pieces) {
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, uint32_t(spec.channels));
    FLAC__stream_encoder_set_bits_per_sample(e, uint32_t(spec.bits));
    FLAC__stream_encoder_set_sample_rate(e, uint32_t(spec.rate));
    FLAC__stream_encoder_set_blocksize(e, uint32_t(spec.blocksize));
    const uint64_t frames = interleaved.size() / size_t(spec.channels);
    if (spec.state_total) FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    FLAC__StreamMetadata *vc = nullptr;
    if (!spec.comments.empty()) {
        vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const std::string &c : spec.comments) {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = uint32_t(c.size());
            entry.entry = reinterpret_cast<FLAC__byte *>(const_cast<char *>(c.data()));
            FLAC__metadata_object_vorbiscomment_append_comment(vc, entry, true);
        }
        FLAC__StreamMetadata *blocks[1] = {vc};
        FLAC__stream_encoder_set_metadata(e, blocks, 1);
    }
    flac_sink sink{{}, pieces};
    if (FLAC__stream_encoder_init_stream(e, on_encoded, nullptr, nullptr, nullptr, &sink) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error("FLAC encoder init failed");
    if (frames > 0) FLAC__stream_encoder_process_interleaved(e, interleaved.data(), uint32_t(frames));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    if (vc) FLAC__metadata_object_delete(vc);
    return sink.bytes;
}

Input::Input(const std::string &bytes, bool pipe) {
    if (pipe) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        // Fixtures fit in the pipe's buffer, so everything is written first.
        if (bytes.size() > 60000) throw std::runtime_error("fixture too large for a pipe");
        if (!bytes.empty() && ::write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            throw std::runtime_error("pipe write");
        ::close(fds[1]);
        file_ = ::fdopen(fds[0], "rb");
    } else {
        file_ = std::tmpfile();
        if (file_) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
            std::rewind(file_);
        }
    }
    if (!file_) throw std::runtime_error("cannot open fixture");
}

Input::~Input() {
    if (file_) std::fclose(file_);
}

trellic::encode_options blank_options() {
    trellic::encode_options opt{};
    opt.raw_sample_bits = 16;
    opt.copy_comments = 1;
    opt.input_name = "fixture";
    return opt;
}

std::vector<std::vector<float>> read_all(trellic::encode_options &opt, int32_t chunk) {
    const int channels = opt.channels;
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels),
                                            std::vector<float>(static_cast<size_t>(chunk)));
    std::vector<float *> pointers;
    for (auto &b : buffers) pointers.push_back(b.data());
    for (int guard = 0; guard < 1000000; ++guard) {
        int32_t k = opt.read_frames(opt.reader_state, pointers.data(), chunk);
        if (k <= 0) break;
        if (k > chunk) throw std::runtime_error("read callback returned more than asked");
        for (int c = 0; c < channels; ++c) out[size_t(c)].insert(out[size_t(c)].end(), pointers[size_t(c)], pointers[size_t(c)] + k);
    }
    return out;
}

std::vector<std::string> &recorded_comments() {
    static std::vector<std::string> comments;
    return comments;
}

namespace {
void record_comment(vorbis_comment *, const char *text) { recorded_comments().emplace_back(text); }
}  // namespace

void bind_test_codec() {
    trellic::codec.vorbis_comment_add = record_comment;
}

}  // namespace input_test

// Until the program's binding lands in trellic_core, the tests provide the
// function set themselves; the program's own definition takes precedence.
namespace trellic {
__attribute__((weak)) codec_api codec = {};
}
