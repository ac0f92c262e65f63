// corpus-flac2wav: decodes a FLAC file into a 16-bit PCM WAV file, for the
// training and measurement corpus.
//
//   corpus-flac2wav IN.flac OUT.wav [--loop SECONDS]
//
// --loop repeats the decoded audio until it lasts at least SECONDS (short
// loops become excerpts of a useful length).
#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// State shared by the decoder callbacks, which receive it as their void pointer. `bits` keeps the
// source depth, while `samples` are already scaled to 16 bits.
struct Decoded {
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    std::vector<int16_t> samples;  // interleaved
    bool failed = false;
};

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                        const FLAC__int32 *const buffer[], void *data) {
    Decoded *d = static_cast<Decoded *>(data);
    const unsigned ch = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    // Falls back to the first frame's count when no stream info has set it. A later frame with
    // another count aborts, because the interleaved buffer has a single layout.
    if (d->channels == 0) d->channels = ch;
    if (ch != d->channels) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
        for (unsigned c = 0; c < ch; ++c) {
            int32_t v = buffer[c][i];
            // Deeper samples lose their low bits without dither: 24-bit 0x123456 becomes 0x1234.
            if (bits > 16) v >>= bits - 16;
            // Scales shallow samples to full range, so 8-bit -128 becomes -32768. Multiplying
            // avoids left-shifting a negative value, which is undefined before C++20.
            if (bits < 16) v *= 1 << (16 - bits);
            d->samples.push_back(static_cast<int16_t>(v));
        }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *m, void *data) {
    Decoded *d = static_cast<Decoded *>(data);
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO) {
        d->channels = m->data.stream_info.channels;
        d->rate = m->data.stream_info.sample_rate;
        d->bits = m->data.stream_info.bits_per_sample;
    }
}

// Decoding can carry on after a stream error, so the flag is kept for main to check at the end.
void on_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data) {
    static_cast<Decoded *>(data)->failed = true;
}

// Emits the low byte first, as WAV headers require, whatever the host's byte order.
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string &s, uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

bool write_wav(const char *path, const Decoded &d) {
    const uint32_t bytes = static_cast<uint32_t>(d.samples.size() * 2);
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk header make 36.
    put32(h, 36 + bytes);
    h += "WAVEfmt ";
    put32(h, 16);
    // Format tag 1 is plain PCM.
    put16(h, 1);
    put16(h, static_cast<uint16_t>(d.channels));
    put32(h, d.rate);
    // Bytes per second: 44100 Hz stereo gives 176400.
    put32(h, d.rate * d.channels * 2);
    put16(h, static_cast<uint16_t>(d.channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, bytes);
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    for (int16_t v : d.samples) {  // little-endian regardless of the host
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8)};
        ok = ok && std::fwrite(b, 1, 2, f) == 2;
    }
    // Closing comes first so the file is closed even after a failed write, and errors from
    // flushing the buffer still count.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--loop") == 0)) {
        std::fprintf(stderr, "usage: corpus-flac2wav IN.flac OUT.wav [--loop SECONDS]\n");
        return 2;
    }
    Decoded d;
    FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
    if (!dec || FLAC__stream_decoder_init_file(dec, argv[1], on_write, on_metadata, on_error, &d) !=
                    FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec);
    FLAC__stream_decoder_delete(dec);
    // A successful return alone is not enough, since on_error may have flagged damage along the
    // way.
    if (!ok || d.failed || d.channels == 0 || d.samples.empty()) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    if (argc == 5) {
        const double seconds = std::atof(argv[4]);
        // Truncates to whole frames before multiplying by the channels, so 2.5 s of 44100 Hz
        // stereo is 110250 frames, or 220500 samples.
        const size_t want = static_cast<size_t>(seconds * d.rate) * d.channels;
        // The copy is needed because a vector cannot insert a range of itself. Whole repeats are
        // appended, so a 1 s clip looped to 2.5 s ends up 3 s long.
        const std::vector<int16_t> once = d.samples;
        while (d.samples.size() < want) d.samples.insert(d.samples.end(), once.begin(), once.end());
    }
    if (!write_wav(argv[2], d)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
