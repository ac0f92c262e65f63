/*
 * Recognises AIFF and AIFF-C input and prepares it for the shared PCM reader. aiff_open walks the
 * chunks forward, taking the sample format from COMM and then stopping at the samples in SSND.
 * Because the search never goes back, COMM has to precede SSND. Once the format is accepted, the
 * reader and the file's rate, channels and length are stored in the encode options, and
 * read_pcm_frames delivers the samples from there. Each rejection in aiff_open's own checks prints
 * a warning and returns 0.
 */
#include "frontend/input/aiff_reader.h"

#include <cmath>
#include <cstring>

#include "frontend/input/input_io.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

constexpr const char *chunk_eof = "Warning: Unexpected EOF in AIFF chunk\n";
constexpr const char *no_comm = "Warning: No common chunk found in AIFF file\n";
constexpr const char *no_ssnd = "Warning: No SSND chunk found in AIFF file\n";
constexpr const char *unsupported =
    "Warning: Trellic does not support this type of AIFF/AIFC file\n Must be 8, 16, or 24 bit PCM.\n";

// Reads chunk headers until one with identifier `wanted`; other chunks are
// skipped with their pad byte. `not_found` is printed when the search fails.
bool find_chunk(FILE *in, const char *wanted, const char *not_found, uint32_t *length) {
    // On success the stream stands at the first data byte and `length` holds the stated size
    // without padding. When skipping, a chunk of 5 bytes advances by 6.
    unsigned char h[8];
    for (;;) {
        if (read_bytes(in, h, 8) < 8) {
            std::fputs(chunk_eof, messages());
            std::fputs(not_found, messages());
            return false;
        }
        *length = get_be32(h + 4);
        if (std::memcmp(h, wanted, 4) == 0) return true;
        // Chunk lengths are signed: 2^31 or more is not a chunk that can be
        // skipped forward.
        if (*length > uint32_t(INT32_MAX) || !skip_forward(in, uint64_t(*length) + (*length & 1))) {
            std::fputs(not_found, messages());
            return false;
        }
    }
}

}  // namespace

// Bytes 4 to 7, the size of the form, are not examined. The last letter separates plain AIFF from
// AIFF-C.
int aiff_identify(const unsigned char *bytes, int32_t length) {
    return length >= 12 && std::memcmp(bytes, "FORM", 4) == 0 && std::memcmp(bytes + 8, "AIF", 3) == 0 &&
           (bytes[11] == 'C' || bytes[11] == 'F');
}

// Decodes an 80-bit extended float: a sign bit, 15 exponent bits and a 64-bit mantissa. The sign
// is masked off and a fraction is dropped. On false, `rate` is left untouched.
bool aiff_rate_from_extended(const unsigned char b[10], int32_t *rate) {
    const int32_t exponent = int32_t(b[0] & 0x7f) << 8 | b[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | b[i];
    if (exponent == 0x7fff) return false;  // infinity or NaN
    // The exponent is biased by 16383, and the mantissa has 63 bits below its integer bit. For
    // 44100 the exponent is 16398 and the mantissa 44100 * 2^48, so the scale is 2^(15 - 63) =
    // 2^-48 and the result is 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    // From 2^31 upward the value would not fit the int32_t result.
    if (!(value < 2147483648.0)) return false;
    *rate = int32_t(value);
    return true;
}

// Expects the stream to stand at a chunk header, since the search starts reading there.
int aiff_open(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length) {
    const bool aifc = probe_length >= 12 && probe[11] == 'C';

    uint32_t comm_length = 0;
    if (!find_chunk(in, "COMM", no_comm, &comm_length)) return 0;
    if (comm_length < 18) {
        std::fputs("Warning: Truncated common chunk in AIFF header\n", messages());
        return 0;
    }
    // Only the first 22 bytes carry fields; the rest (the compression name)
    // is read and dropped so that a short file is still noticed here.
    unsigned char comm[22] = {};
    // Plain AIFF needs 18 bytes; the four that follow name the AIFF-C compression.
    const uint32_t head = comm_length < 22 ? comm_length : 22;
    if (read_bytes(in, comm, head) < head) {
        std::fputs("Warning: Unexpected EOF in reading AIFF header\n", messages());
        return 0;
    }
    for (uint32_t left = comm_length - head; left > 0;) {
        // The length comes from the file and can approach 4 GiB, so a small fixed buffer is
        // reused.
        unsigned char scrap[1024];
        uint32_t piece = left < sizeof scrap ? left : uint32_t(sizeof scrap);
        if (read_bytes(in, scrap, piece) < piece) {
            std::fputs("Warning: Unexpected EOF in reading AIFF header\n", messages());
            return 0;
        }
        left -= piece;
    }
    // Read as signed, so a count of 32768 or more turns negative and fails the channel check
    // below.
    const int16_t channels = int16_t(get_be16(comm));
    const uint32_t frames = get_be32(comm + 2);
    const int16_t bits = int16_t(get_be16(comm + 6));
    int32_t rate = 0;
    // A bad rate is remembered and reported after the sample format checks, so an unsupported
    // format is named first.
    const bool rate_ok = aiff_rate_from_extended(comm + 8, &rate);
    // AIFF samples are big-endian; the "sowt" type of AIFF-C marks uncompressed little-endian
    // ones.
    int16_t big_endian = 1;
    if (aifc) {
        if (comm_length < 22) {
            std::fputs("Warning: AIFF-C header truncated.\n", messages());
            return 0;
        }
        if (std::memcmp(comm + 18, "sowt", 4) == 0) {
            big_endian = 0;
        } else if (std::memcmp(comm + 18, "NONE", 4) != 0) {
            std::fprintf(messages(), "Warning: Can't handle compressed AIFF-C (%c%c%c%c)\n", comm[18], comm[19],
                         comm[20], comm[21]);
            return 0;
        }
    }

    uint32_t ssnd_length = 0;
    if (!find_chunk(in, "SSND", no_ssnd, &ssnd_length)) return 0;
    if (ssnd_length < 8) {
        std::fputs("Warning: Corrupted SSND chunk in AIFF header\n", messages());
        return 0;
    }
    unsigned char ssnd[8];
    if (read_bytes(in, ssnd, 8) < 8) {
        std::fputs("Warning: Unexpected EOF reading AIFF header\n", messages());
        return 0;
    }
    // Number of bytes between this 8-byte header and the first sample, skipped at the end.
    const uint32_t offset = get_be32(ssnd);
    const uint32_t block_size = get_be32(ssnd + 4);
    if (block_size != 0 || (bits != 8 && bits != 16) || channels < 1) {
        std::fputs(unsupported, messages());
        return 0;
    }
    if (!rate_ok) {
        std::fputs("Warning: Unsupported sample rate in AIFF header\n", messages());
        return 0;
    }

    pcm_reader *r = pcm_reader_create(in, opt, channels, bits);
    if (!r) return 0;
    // The length is taken from COMM; the size of SSND is checked only for room for its header.
    r->total_frames = frames;
    r->big_endian = big_endian;
    // AIFF stores 8-bit samples signed, whereas WAV stores them unsigned, so the shared reader has
    // to be told.
    r->signed_8bit = 1;
    opt->rate = rate;
    opt->channels = channels;
    opt->read_frames = read_pcm_frames;
    opt->total_frames = frames;
    opt->reader_state = r;
    skip_forward(in, offset);  // an input that ends here simply has no samples
    return 1;
}

}  // namespace trellic
