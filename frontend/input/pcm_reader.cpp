/*
 * Pulls interleaved sample bytes from a FILE in pieces and spreads them over per-channel float
 * buffers, with integer samples scaled to the range -1.0 to 1.0. An open routine makes a zeroed
 * reader and puts it in the options record together with a read callback. The callback picks a
 * converter by depth and byte order and passes it to read_frames_with, which does the reading, the
 * frame limit and the early-end warning. The read area and the delivered count live in the reader
 * and carry over from call to call until pcm_close.
 */
#include "frontend/input/pcm_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/input/input_io.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

// Bytes of one read piece; a piece always holds at least one whole frame.
constexpr int32_t read_area_bytes = 64 * 1024;

enum class sample_layout { u8, s8, s16le, s16be, s24le, f32le };

template <sample_layout layout>
inline float sample_at(const unsigned char *p) {
    if constexpr (layout == sample_layout::u8) {
        // Silence is 128 in this layout: byte 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
        return float(int32_t(p[0]) - 128) * 0.0078125f;
    } else if constexpr (layout == sample_layout::s8) {
        return float(int8_t(p[0])) * 0.0078125f;
    } else if constexpr (layout == sample_layout::s16le) {
        return float(int16_t(uint16_t(p[0] | p[1] << 8))) * 3.0517578125e-05f;
    } else if constexpr (layout == sample_layout::s16be) {
        return float(int16_t(uint16_t(p[0] << 8 | p[1]))) * 3.0517578125e-05f;
    } else if constexpr (layout == sample_layout::s24le) {
        // The three bytes fill the top of a 32-bit word so that the shift back by 8 carries the
        // sign down: 00 00 80 becomes 0x80000000, then -8388608, and scales to -1.0.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) * 1.1920928955078125e-07f;
    } else {
        float v;
        uint32_t bits = get_le32(p);
        // Copying the bits reinterprets them without a pointer cast, which would break the
        // aliasing rules.
        std::memcpy(&v, &bits, sizeof v);
        return std::isfinite(v) ? v : 0.0f;
    }
}

template <sample_layout layout>
void convert_frames(const unsigned char *src, int32_t frames, int32_t channels, int32_t sample_bytes,
                    float **buffers, int32_t offset) {
    const int32_t frame_bytes = channels * sample_bytes;
    // Goes through one channel at a time, stepping a whole frame between samples: in 16-bit
    // stereo, channel 1 starts at byte 2 and moves on by 4.
    for (int32_t c = 0; c < channels; ++c) {
        float *out = buffers[c] + offset;
        const unsigned char *p = src + c * sample_bytes;
        for (int32_t i = 0; i < frames; ++i, p += frame_bytes) out[i] = sample_at<layout>(p);
    }
}

using convert_fn = void (*)(const unsigned char *, int32_t, int32_t, int32_t, float **, int32_t);

// Reads up to n frames through `convert`, honouring the reader's frame limit.
int32_t read_frames_with(pcm_reader *r, convert_fn convert, int32_t sample_bytes, float **buffers,
                         int32_t n) {
    // The channel test also keeps frame_bytes above zero for the divisions below, since raw_open
    // can store a count of 0.
    if (n <= 0 || r->channels < 1) return 0;
    const int32_t frame_bytes = r->channels * sample_bytes;
    int64_t wanted = n;
    // A known length caps the request, so bytes that follow the samples in the file are not taken
    // for sound.
    if (r->total_frames > 0) {
        int64_t remaining = r->total_frames - r->delivered;
        if (remaining <= 0) return 0;
        if (remaining < wanted) wanted = remaining;
    }
    if (!r->bytes) {
        // 16-bit stereo gets 65536 / 4 = 16384 frames; a frame of 64 KiB or more gets an area of
        // just one frame.
        int32_t frames = frame_bytes < read_area_bytes ? read_area_bytes / frame_bytes : 1;
        r->bytes = static_cast<unsigned char *>(std::malloc(size_t(frames) * size_t(frame_bytes)));
        if (!r->bytes) return 0;
        r->bytes_frames = frames;
    }
    int32_t done = 0;
    bool ended = false;
    while (done < wanted) {
        int32_t piece = int32_t(wanted - done < r->bytes_frames ? wanted - done : r->bytes_frames);
        size_t asked = size_t(piece) * size_t(frame_bytes);
        size_t got = read_bytes(r->file, r->bytes, asked);
        // Only whole frames count; the bytes of a frame cut off by the end of the input are
        // dropped.
        int32_t k = int32_t(got / size_t(frame_bytes));
        convert(r->bytes, k, r->channels, sample_bytes, buffers, done);
        done += k;
        if (got < asked) {
            ended = true;
            break;
        }
    }
    r->delivered += done;
    if (ended && r->total_frames > 0 && r->delivered < r->total_frames && !r->warned) {
        r->warned = 1;
        warn_input_short(r->owner, r->delivered, r->total_frames);
    }
    return done;
}

}  // namespace

pcm_reader *pcm_reader_create(FILE *in, const encode_options *opt, int32_t channels,
                              int32_t bits) {
    pcm_reader *r = static_cast<pcm_reader *>(std::calloc(1, sizeof(pcm_reader)));
    if (!r) return nullptr;
    r->channels = int16_t(channels);
    r->bits = int16_t(bits);
    r->file = in;
    r->owner = opt;
    return r;
}

int raw_open(FILE *in, encode_options *opt) {
    // The record's channel count is an int32; the reader keeps 16 bits, so a
    // count it cannot hold becomes 0 (the reader then delivers nothing).
    int32_t channels = opt->channels >= 1 && opt->channels <= INT16_MAX ? opt->channels : 0;
    int32_t bits = opt->raw_sample_bits >= 0 && opt->raw_sample_bits <= INT16_MAX
                       ? opt->raw_sample_bits
                       : 0;
    // If this returns null, the record still gets the callback with a null state, which
    // read_pcm_frames answers with 0 frames.
    pcm_reader *r = pcm_reader_create(in, opt, channels, bits);
    if (r) r->big_endian = int16_t(opt->raw_big_endian != 0);
    opt->read_frames = read_pcm_frames;
    opt->reader_state = r;
    opt->total_frames = 0;
    return 1;
}

int32_t read_pcm_frames(void *reader, float **buffers, int32_t n) {
    pcm_reader *r = static_cast<pcm_reader *>(reader);
    if (!r) return 0;
    switch (r->bits) {
    case 8:
        return r->signed_8bit ? read_frames_with(r, convert_frames<sample_layout::s8>, 1, buffers, n)
                              : read_frames_with(r, convert_frames<sample_layout::u8>, 1, buffers, n);
    case 16:
        return r->big_endian
                   ? read_frames_with(r, convert_frames<sample_layout::s16be>, 2, buffers, n)
                   : read_frames_with(r, convert_frames<sample_layout::s16le>, 2, buffers, n);
    case 24:
        if (r->big_endian) {
            std::fputs("Big endian 24 bit PCM data is not currently supported, aborting.\n", messages());
            return 0;
        }
        return read_frames_with(r, convert_frames<sample_layout::s24le>, 3, buffers, n);
    default:
        std::fprintf(messages(), "Internal error: attempt to read unsupported bitdepth %d\n", r->bits);
        return 0;
    }
}

int32_t read_float_frames(void *reader, float **buffers, int32_t n) {
    pcm_reader *r = static_cast<pcm_reader *>(reader);
    if (!r) return 0;
    return read_frames_with(r, convert_frames<sample_layout::f32le>, 4, buffers, n);
}

void pcm_close(void *reader) {
    pcm_reader *r = static_cast<pcm_reader *>(reader);
    if (!r) return;
    std::free(r->bytes);
    std::free(r);
}

}  // namespace trellic
