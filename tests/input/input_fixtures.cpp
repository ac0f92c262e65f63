/*
 * Builds audio files as byte strings and runs them through the program's input code. Small byte
 * writers feed the WAV and AIFF chunk builders, while FLAC comes from the real encoder, whose
 * separate writes can be kept as pieces and packed into Ogg pages. Input turns such a string into
 * a FILE, expect_probe detects its format and fills the options, and read_all then drains the read
 * callback found there. The codec table must be bound before code that calls through it runs.
 */
#include "tests/input/input_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <FLAC/stream_encoder.h>

#include "frontend/codec_api.h"

namespace input_test {

// Writes the low `bytes` bytes, at most 4, and drops higher ones: 0x0102 in 2 bytes becomes 02 01
// here and 01 02 in put_be.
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

// The length is independent of the body, so a fixture can declare more or less than it holds.
std::string riff_chunk_with_length(const std::string &id, uint32_t length, const std::string &body) {
    return id + le(length, 4) + body;
}
// The pad byte is not counted in the length field: a 3-byte body has length 3 but takes 8 + 3 + 1
// bytes.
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

// Makes an 80-bit extended float, whose mantissa has an explicit leading one; hence the exponent e
// - 1. For 44100, e is 16, the exponent field 16398 (0x400E) and the mantissa starts with AC 44.
// Zero has no leading one and is written as ten zero bytes.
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
    // The two zero bytes are an empty compression name: its length byte and a pad that keeps the
    // chunk even.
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

// Keeps each write as one piece. libFLAC writes the marker, each metadata block and each audio
// frame separately, which is what lets callers address them by index.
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
    // The encoder gets no seek callback below, so it cannot go back and fill in the length at the
    // end. Without this estimate the header's total stays 0, meaning unknown.
    if (spec.state_total) FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    FLAC__StreamMetadata *vc = nullptr;
    if (!spec.comments.empty()) {
        // The comment block is filled in directly: an entry array and entry
        // texts from malloc (the object's delete frees them) and the block
        // length, 4 + vendor + 4 + (4 + text) per entry.
        vc = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        auto &block = vc->data.vorbis_comment;
        using comment_entry = std::remove_pointer_t<decltype(block.comments)>;
        block.comments = static_cast<comment_entry *>(std::calloc(spec.comments.size(), sizeof(comment_entry)));
        block.num_comments = uint32_t(spec.comments.size());
        // The 8 covers the two 4-byte count fields. An entry such as "ARTIST=Somebody" then adds 4
        // + 15 = 19; its terminating null is stored but not counted.
        vc->length = 8 + block.vendor_string.length;
        for (size_t i = 0; i < spec.comments.size(); ++i) {
            const std::string &c = spec.comments[i];
            block.comments[i].length = uint32_t(c.size());
            block.comments[i].entry = static_cast<FLAC__byte *>(std::malloc(c.size() + 1));
            std::memcpy(block.comments[i].entry, c.c_str(), c.size() + 1);
            vc->length += 4 + uint32_t(c.size());
        }
        FLAC__StreamMetadata *blocks[1] = {vc};
        // The encoder refers to the block until it has finished, so `vc` is deleted only after
        // that.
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
        // The write end is already closed, so reading past the last byte gives end of file instead
        // of blocking. From here the stream owns the read descriptor.
        file_ = ::fdopen(fds[0], "rb");
    } else {
        file_ = std::tmpfile();
        if (file_) {
            std::fwrite(bytes.data(), 1, bytes.size(), file_);
            // Puts the reader at byte 0, and is also required when a stream switches from writing
            // to reading.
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

const trellic::input_format *expect_probe(Input &in, trellic::encode_options &opt, const char *row_name,
                                          const std::string &messages) {
    testing::internal::CaptureStderr();
    const trellic::input_format *row = trellic::detect_input_format(in.file(), &opt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), messages);
    // When no row is expected the result is null even if the probe found one, so callers can skip
    // such a case.
    if (!row_name) {
        EXPECT_EQ(row, nullptr);
        return nullptr;
    }
    EXPECT_NE(row, nullptr);
    if (row) {
        EXPECT_STREQ(row->name, row_name);
    }
    return row;
}

// Needs options filled by a successful probe. Short reads are accepted, and the first result of 0
// or less ends the loop, so an error looks like the end; the guard stops a callback that never
// ends.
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

void bind_test_codec() {
// The list macro applies this to each codec function name; the leading :: selects the linked
// library function of that name.
#define BIND_STATIC(name) trellic::codec.name = &::name;
    TRELLIC_CODEC_FUNCTIONS(BIND_STATIC)
#undef BIND_STATIC
}

namespace {

// Without flush, a page comes out only once enough data has gathered; with it, whatever is left is
// forced out. One packet may fill several pages, hence the loop, and each page is copied before
// the next call reuses the stream's memory.
void write_pages(ogg_stream &os, std::string &out, bool flush) {
    ogg_page og;
    while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
        out.append(reinterpret_cast<const char *>(og.page_header), size_t(og.page_header_len));
        out.append(reinterpret_cast<const char *>(og.page_body), size_t(og.page_body_len));
    }
}

void put_packet(ogg_stream &os, const std::string &bytes, bool bos, bool eos, int64_t granule, int64_t number) {
    ogg_packet op{};
    op.packet_data = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()));
    op.packet_bytes = int32_t(bytes.size());
    op.packet_bos = bos;
    op.packet_eos = eos;
    op.packet_granule = granule;
    op.packet_number = number;
    ogg_stream_packetin(&os, &op);
}

}  // namespace

std::string ogg_flac_file(const std::vector<std::string> &pieces, ogg_flac_mapping mapping, int32_t serial) {
    // pieces: "fLaC", STREAMINFO, further metadata blocks, then frames.
    size_t metadata = 2;
    // Counts the pieces before the first audio frame, which starts with the sync byte 0xff.
    // Marker, STREAMINFO and one comment block give 3.
    while (metadata < pieces.size() && (uint8_t(pieces[metadata][0]) & 0x7f) != 0x7f &&
           uint8_t(pieces[metadata][0]) != 0xff)
        ++metadata;
    std::vector<std::string> packets;
    if (mapping == ogg_flac_mapping::older) {
        packets = pieces;
    } else {
        // The current mapping joins a signature, version 1.0, the big-endian count of further
        // header packets, the marker and STREAMINFO in one packet. The literal is split because
        // the F of FLAC would otherwise be read as part of the hex escape, and the zero is added
        // separately because it would end a C string.
        packets.push_back("\x7f" "FLAC\x01" + std::string(1, '\0') + be(uint32_t(metadata - 2), 2) + pieces[0] +
                          pieces[1]);
        packets.insert(packets.end(), pieces.begin() + 2, pieces.end());
    }
    // With 3 metadata pieces the older mapping has 3 header packets and the current one 2, its
    // first two pieces being merged.
    const size_t headers = mapping == ogg_flac_mapping::older ? metadata : metadata - 1;
    ogg_stream os;
    ogg_stream_init(&os, serial);
    std::string out;
    int64_t samples = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i >= headers) samples += 1000;  // granule positions are not used by the reader
        put_packet(os, packets[i], i == 0, i + 1 == packets.size(), i >= headers ? samples : 0, int64_t(i));
        // The first packet has a page of its own, and so do the headers.
        write_pages(os, out, i == 0 || i + 1 == headers || i + 1 == packets.size());
    }
    ogg_stream_clear(&os);
    return out;
}

// Expects whole pages back to back. Byte 26 gives the number of segments and the table after it
// their sizes: two segments of 255 and 10 make a page of 27 + 2 + 265 = 294 bytes.
std::vector<std::string> split_pages(const std::string &ogg) {
    std::vector<std::string> pages;
    size_t pos = 0;
    while (pos + 27 <= ogg.size()) {
        const size_t segments = uint8_t(ogg[pos + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += uint8_t(ogg[pos + 27 + i]);
        const size_t length = 27 + segments + body;
        pages.push_back(ogg.substr(pos, length));
        pos += length;
    }
    return pages;
}

}  // namespace input_test
