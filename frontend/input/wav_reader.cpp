#include "frontend/input/wav_reader.h"

#include <climits>
#include <cstring>

#include "frontend/input/input_io.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

constexpr const char *eof_warning = "Warning: Unexpected EOF in reading WAV header\n";

bool is_chunk_id(const unsigned char *p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e) return false;
    return true;
}

// Walks RIFF chunk headers. Chunk lengths count the body only; writers pad a
// body of odd length with one zero byte that the length does not count, so
// after an odd body a zero byte followed by a chunk identifier is taken as
// that pad (files without the pad read the same).
struct chunk_walker {
    FILE *in;
    bool pad_possible = false;

    bool next_header(unsigned char id[4], uint32_t *length) {
        unsigned char h[9];
        if (read_bytes(in, h, 8) < 8) return false;
        const unsigned char *start = h;
        if (pad_possible && h[0] == 0 && is_chunk_id(h + 1)) {
            if (read_bytes(in, h + 8, 1) < 1) return false;
            start = h + 1;
        }
        pad_possible = false;
        std::memcpy(id, start, 4);
        *length = get_le32(start + 4);
        return true;
    }

    // Skips the body of a chunk of `length` bytes; false when the input ends.
    bool skip_body(uint64_t length) {
        if (!skip_forward(in, length)) return false;
        pad_possible = (length & 1) != 0;
        return true;
    }

    // Reads headers until one with identifier `wanted`, skipping the others
    // with a message. False (after any message) when it is not found.
    bool find(const char *wanted, uint32_t *length) {
        unsigned char id[4];
        for (;;) {
            if (!next_header(id, length)) {
                std::fputs(eof_warning, messages());
                return false;
            }
            if (std::memcmp(id, wanted, 4) == 0) return true;
            // A length of 2^31 or more cannot belong to a real chunk before
            // the samples: treat the header as broken.
            if (*length > uint32_t(INT32_MAX)) {
                std::fputs(eof_warning, messages());
                return false;
            }
            if (!skip_body(*length)) return false;
            char name[5];
            std::memcpy(name, id, 4);
            name[4] = 0;
            std::fprintf(messages(), "Skipping chunk of type \"%s\", length %d\n", name,
                         int32_t(*length));
        }
    }
};

// Frames from `bytes` of sample data; a count beyond the 32-bit signed range
// is treated as unknown (0).
int64_t frames_of(uint64_t bytes, int32_t frame_bytes) {
    uint64_t frames = bytes / uint64_t(frame_bytes);
    return frames > uint64_t(INT32_MAX) ? 0 : int64_t(frames);
}

}  // namespace

int wav_identify(const unsigned char *bytes, int32_t length) {
    return length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

int wav_open(FILE *in, encode_options *opt, const unsigned char *, int32_t) {
    chunk_walker walker{in};
    uint32_t fmt_length = 0;
    if (!walker.find("fmt ", &fmt_length)) return 0;
    if (fmt_length < 16) {
        std::fputs("Warning: Unrecognised format chunk in WAV header\n", messages());
        return 0;
    }
    if (fmt_length != 16 && fmt_length != 18)
        std::fputs("Warning: INVALID format chunk in wav header.\n Trying to read anyway (may not work)...\n",
                   messages());
    unsigned char fmt[16];
    if (read_bytes(in, fmt, 16) < 16) {
        std::fputs(eof_warning, messages());
        return 0;
    }
    if (fmt_length > 16 && !walker.skip_body(fmt_length - 16)) return 0;
    const int16_t format_tag = int16_t(get_le16(fmt));
    const int16_t channels = int16_t(get_le16(fmt + 2));
    const int32_t rate = int32_t(get_le32(fmt + 4));
    const int16_t align = int16_t(get_le16(fmt + 12));
    const int16_t bits = int16_t(get_le16(fmt + 14));

    uint32_t data_length = 0;
    if (!walker.find("data", &data_length)) return 0;

    read_frames_fn read;
    int32_t sample_bytes;
    if (format_tag == 1) {
        read = read_pcm_frames;
        sample_bytes = bits / 8;
    } else if (format_tag == 3) {
        read = read_float_frames;
        sample_bytes = 4;
    } else {
        std::fputs("ERROR: Wav file is unsupported type (must be standard PCM\n or type 3 floating point PCM\n",
                   messages());
        return 0;
    }
    const int32_t frame_bytes = int32_t(channels) * sample_bytes;
    const bool depth_ok = bits == 8 || bits == 16 || bits == 24 || (bits == 32 && format_tag == 3);
    if (channels < 1 || align != frame_bytes || bits != 8 * sample_bytes || !depth_ok) {
        std::fputs("ERROR: Wav file is unsupported subformat (must be 8,16, or 24 bit PCM\nor floating point PCM\n",
                   messages());
        return 0;
    }

    int64_t total = 0;
    if (data_length != 0) {
        total = frames_of(data_length, frame_bytes);
    } else {
        // No length stated: on a seekable input everything up to the end.
        long here = std::ftell(in);
        if (here >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
            long end = std::ftell(in);
            if (end >= here) total = frames_of(uint64_t(end - here), frame_bytes);
            if (std::fseek(in, here, SEEK_SET) != 0) total = 0;
        }
    }

    pcm_reader *r = pcm_reader_create(in, opt, channels, bits);
    if (!r) return 0;
    r->total_frames = total;
    opt->rate = rate;
    opt->channels = channels;
    opt->total_frames = total;
    opt->read_frames = read;
    opt->reader_state = r;
    return 1;
}

}  // namespace trellic
