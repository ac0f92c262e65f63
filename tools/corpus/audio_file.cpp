/*
 * Loads FLAC, WAV and AIFF audio into one float vector per channel, and builds 16-bit WAV images
 * in memory. read_audio() reads the whole file and picks a reader by its first four bytes. The WAV
 * and AIFF readers walk the chunks of that buffer, take the format from one chunk and return at
 * the first sample chunk, so the format has to come first. FLAC is decoded from the path by
 * libFLAC, whose callbacks share a FlacState.
 */
#include "tools/corpus/audio_file.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace corpus {
namespace {

// Bytes are combined by shifts, so neither the host's byte order nor alignment matters. The top
// byte is widened to unsigned first, because shifting it as an int could run into the sign bit.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t be32(const unsigned char *p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Integer PCM sample of `bytes` bytes, little- or big-endian, to float.
float pcm_sample(const unsigned char *p, int bytes, bool big) {
    // One-byte WAV samples are unsigned around 128 (0 gives -1.0, 128 gives 0), while big-endian
    // AIFF ones are signed.
    if (bytes == 1) return big ? static_cast<int8_t>(p[0]) / 128.0f : (p[0] - 128) / 128.0f;
    int32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // Walks from the most significant byte down, which is the last byte of a little-endian
        // sample.
        const int b = big ? p[i] : p[bytes - 1 - i];
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(b));
    }
    const int shift = 32 - 8 * bytes;
    // Extends the sign: the 24-bit value 0xFFFFFE is moved up to 0xFFFFFE00, and the arithmetic
    // shift back gives -2. Dividing by 2^(bits - 1) then maps full scale to -1.0 up to just below
    // 1.0.
    v = static_cast<int32_t>(static_cast<uint32_t>(v) << shift) >> shift;
    return static_cast<float>(v / std::ldexp(1.0, 8 * bytes - 1));
}

// The 80-bit extended float of an AIFF sample rate.
double extended(const unsigned char *p) {
    // Removes the bias 16383, and a further 63 because the 64-bit mantissa is read as an integer.
    // For 44100 the exponent field is 16398, so exp is -48, and the mantissa 0xAC44 * 2^48 scales
    // back to 44100.
    const int exp = ((p[0] & 0x7f) << 8 | p[1]) - 16383 - 63;
    uint64_t mant = 0;
    for (int i = 2; i < 10; ++i) mant = mant << 8 | p[i];
    return std::ldexp(static_cast<double>(mant), exp) * (p[0] & 0x80 ? -1 : 1);
}

// Passed to the libFLAC callbacks as their client data; `out` is borrowed from the caller of
// read_flac().
struct FlacState {
    Audio *out;
    int bits = 0;
    bool failed = false;
};

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const buffer[], void *data) {
    auto *s = static_cast<FlacState *>(data);
    const unsigned ch = frame->header.channels;
    // The first frame fixes the channel count. A later frame with another count aborts the
    // decoding, which read_flac() then reports as a failure.
    if (s->out->ch.empty()) s->out->ch.resize(ch);
    if (ch != s->out->ch.size()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Taken from each frame's own sample width; 16 bits give a factor of 1/32768.
    const double scale = std::ldexp(1.0, -(static_cast<int>(frame->header.bits_per_sample) - 1));
    for (unsigned c = 0; c < ch; ++c)
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            s->out->ch[c].push_back(static_cast<float>(buffer[c][i] * scale));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *data) {
    auto *s = static_cast<FlacState *>(data);
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO) s->out->rate = static_cast<int>(m->data.stream_info.sample_rate);
}

void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data) {
    // libFLAC can resynchronise after an error and carry on, so the error is remembered here and
    // refuses the file afterwards.
    static_cast<FlacState *>(data)->failed = true;
}

bool read_flac(const std::string &path, Audio *out, std::string *error) {
    FlacState s{out};
    FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
    if (!dec || FLAC__stream_decoder_init_file(dec, path.c_str(), flac_write, flac_metadata, flac_error, &s) !=
                    FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        // The decoder may exist even though opening the file failed, and it has to be freed on
        // this path too.
        if (dec) FLAC__stream_decoder_delete(dec);
        *error = "cannot open FLAC file";
        return false;
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_delete(dec);
    if (!ok || s.failed || out->frames() == 0 || out->rate <= 0) {
        *error = "cannot decode FLAC file";
        return false;
    }
    return true;
}

}  // namespace

bool read_file(const std::string &path, std::vector<unsigned char> *bytes) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Earlier contents are dropped only once the file is open; if opening fails, the vector stays
    // as it was.
    bytes->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() comes first in the expression so that the file is closed even after a short write;
    // its result counts because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool read_wav_bytes(const std::vector<unsigned char> &bytes, Audio *out, std::string *error) {
    const unsigned char *d = bytes.data();
    if (bytes.size() < 12 || std::memcmp(d, "RIFF", 4) || std::memcmp(d + 8, "WAVE", 4)) {
        *error = "not a WAV file";
        return false;
    }
    int format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const size_t len = le32(d + pos + 4);
        const unsigned char *body = d + pos + 8;
        // Clips the chunk to the bytes present, so a truncated file, or a length field larger than
        // the file, still yields the samples that are there.
        const size_t avail = std::min(len, bytes.size() - pos - 8);
        if (!std::memcmp(d + pos, "fmt ", 4) && avail >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            out->rate = static_cast<int>(le32(body + 4));
            bits = le16(body + 14);
            // The extensible format keeps its real format code in the first two bytes of the
            // subformat identifier, at offset 24.
            if (format == 0xfffe && avail >= 26) format = le16(body + 24);
        } else if (!std::memcmp(d + pos, "data", 4)) {
            // If no format chunk came before, channels and bits are still 0 and the test below
            // refuses the file.
            const int bytes_per = bits / 8;
            if (channels < 1 || bytes_per < 1 || bits % 8 || (format != 1 && format != 3) ||
                (format == 3 && bits != 32 && bits != 64) || (format == 1 && bits > 32)) {
                *error = "unsupported WAV sample format";
                return false;
            }
            // Whole frames only: 10 bytes of 16-bit stereo make 2 frames, and the last 2 bytes are
            // ignored.
            const size_t frames = avail / (static_cast<size_t>(bytes_per) * channels);
            out->ch.assign(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) {
                    const unsigned char *p = body + (i * channels + c) * bytes_per;
                    float v;
                    if (format == 3 && bits == 32) {
                        uint32_t u = le32(p);
                        // memcpy reinterprets the bits as a float without breaking the aliasing
                        // rules.
                        std::memcpy(&v, &u, 4);
                    } else if (format == 3) {
                        uint64_t u = le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
                        double x;
                        std::memcpy(&x, &u, 8);
                        v = static_cast<float>(x);
                    } else {
                        v = pcm_sample(p, bytes_per, false);
                    }
                    out->ch[c][i] = v;
                }
            return frames > 0 && out->rate > 0;
        }
        // Chunks are padded to an even length that the length field leaves out: a chunk of 5 bytes
        // advances by 8 + 5 + 1 = 14.
        pos += 8 + len + (len & 1);
    }
    *error = "WAV file without audio data";
    return false;
}

bool read_aiff_bytes(const std::vector<unsigned char> &bytes, Audio *out, std::string *error) {
    const unsigned char *d = bytes.data();
    if (bytes.size() < 12 || std::memcmp(d, "FORM", 4) || (std::memcmp(d + 8, "AIFF", 4) && std::memcmp(d + 8, "AIFC", 4))) {
        *error = "not an AIFF file";
        return false;
    }
    int channels = 0, bits = 0;
    bool little = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const size_t len = be32(d + pos + 4);
        const unsigned char *body = d + pos + 8;
        const size_t avail = std::min(len, bytes.size() - pos - 8);
        if (!std::memcmp(d + pos, "COMM", 4) && avail >= 18) {
            channels = be16(body);
            bits = be16(body + 6);
            out->rate = static_cast<int>(std::lround(extended(body + 8)));
            // Only AIFF-C has a compression type after the 18 common bytes. "sowt" is
            // little-endian PCM; "NONE" and "twos" stay big-endian.
            if (avail >= 22) {
                if (!std::memcmp(body + 18, "sowt", 4)) little = true;
                else if (std::memcmp(body + 18, "NONE", 4) && std::memcmp(body + 18, "twos", 4)) {
                    *error = "compressed AIFF-C file";
                    return false;
                }
            }
        } else if (!std::memcmp(d + pos, "SSND", 4) && avail >= 8) {
            // Sample widths are rounded up to whole bytes, so 12-bit samples occupy 2 and are
            // scaled as 16-bit values.
            const int bytes_per = (bits + 7) / 8;
            if (channels < 1 || bytes_per < 1 || bytes_per > 4) {
                *error = "unsupported AIFF sample format";
                return false;
            }
            const size_t offset = be32(body);
            const unsigned char *s = body + 8 + offset;
            // The chunk starts with 8 bytes of offset and block size, and the offset skips further
            // bytes before the first sample. Limiting it to what remains keeps the unsigned
            // subtraction from wrapping; a larger offset gives 0 frames.
            const size_t frames = (avail - 8 - std::min(offset, avail - 8)) / (static_cast<size_t>(bytes_per) * channels);
            out->ch.assign(channels, std::vector<float>(frames));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    out->ch[c][i] = pcm_sample(s + (i * channels + c) * bytes_per, bytes_per, !little);
            return frames > 0 && out->rate > 0;
        }
        pos += 8 + len + (len & 1);
    }
    *error = "AIFF file without audio data";
    return false;
}

bool read_audio(const std::string &path, Audio *out, std::string *error) {
    *out = Audio();
    std::vector<unsigned char> bytes;
    if (!read_file(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    bool ok;
    // The buffer only identifies a FLAC file, which is then opened again by path. Data with
    // neither tag goes to the WAV reader, whose header check rejects foreign files.
    if (bytes.size() >= 4 && !std::memcmp(bytes.data(), "fLaC", 4)) ok = read_flac(path, out, error);
    else if (bytes.size() >= 4 && !std::memcmp(bytes.data(), "FORM", 4)) ok = read_aiff_bytes(bytes, out, error);
    else ok = read_wav_bytes(bytes, out, error);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

std::vector<unsigned char> wav16_bytes(int rate, int channels, const std::vector<int16_t> &interleaved) {
    std::vector<unsigned char> h;
    auto put32 = [&h](uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(v >> (8 * i))); };
    auto put16 = [&h](uint16_t v) { h.push_back(static_cast<unsigned char>(v)); h.push_back(static_cast<unsigned char>(v >> 8)); };
    auto tag = [&h](const char *t) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(t[i])); };
    const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * 2);
    // Plain PCM header at every channel count: the channels are in the
    // order the encoder codes them (for six: front left, centre, front
    // right, rear left, rear right, LFE), which no channel mask describes.
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    put32(36 + bytes);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    tag("data");
    put32(bytes);
    // Two bytes per sample keep the data length even, so no padding byte is needed.
    for (int16_t v : interleaved) put16(static_cast<uint16_t>(v));
    return h;
}

}  // namespace corpus
