// Builders of input files for the reader tests, and helpers that open them
// as the driver would and read every frame back.
#ifndef TRELLIC_TESTS_INPUT_FIXTURES_H
#define TRELLIC_TESTS_INPUT_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/encode_options.h"
#include "frontend/input/input_format.h"
#include "melod/ogg.h"

namespace input_test {

// Little- and big-endian integers appended to a byte string.
void put_le(std::string &s, uint32_t v, int bytes);
void put_be(std::string &s, uint32_t v, int bytes);
std::string le(uint32_t v, int bytes);
std::string be(uint32_t v, int bytes);

// One RIFF chunk: id, stated length (defaults to the body's), body, and an
// optional pad byte after an odd body.
std::string riff_chunk(const std::string &id, const std::string &body, bool pad = false);
std::string riff_chunk_with_length(const std::string &id, uint32_t length, const std::string &body);
// A 16-byte format chunk body.
std::string wav_fmt(int tag, int channels, uint32_t rate, int align, int bits);
// "RIFF", size, "WAVE" and the chunks.
std::string wav_file(const std::string &chunks);

// An 80-bit extended sample-rate field.
std::string extended_rate(double rate);
// A COMM body: channels, frames, bits, rate, and for AIFF-C the compression
// type followed by an empty name.
std::string aiff_comm(int channels, uint32_t frames, int bits, double rate, const std::string &compression = "");
// One AIFF chunk (the pad byte after an odd body is added).
std::string aiff_chunk(const std::string &id, const std::string &body);
std::string aiff_chunk_with_length(const std::string &id, uint32_t length, const std::string &body);
// "FORM", size, "AIFF" or "AIFC", and the chunks.
std::string aiff_file(bool aifc, const std::string &chunks);

// A native FLAC stream made by libFLAC's encoder from interleaved integer
// samples. `pieces` receives what the encoder wrote piece by piece ("fLaC",
// each metadata block, each frame).
struct flac_spec {
    int channels = 2;
    int bits = 16;
    int rate = 44100;
    int blocksize = 4096;
    bool state_total = true;  // STREAMINFO holds the sample count
    std::vector<std::string> comments;
};
std::string flac_file(const flac_spec &spec, const std::vector<int32_t> &interleaved,
                      std::vector<std::string> *pieces = nullptr);

// An open input over bytes: a seekable temporary file, or a pipe.
class Input {
public:
    explicit Input(const std::string &bytes, bool pipe = false);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    FILE *file() const { return file_; }

private:
    FILE *file_ = nullptr;
};

// A record as the driver prepares it before the format is detected.
trellic::encode_options blank_options();

// Runs the probe and checks its outcome: the row named `row_name` (none
// when null) and exactly `messages` on standard error. Returns the row.
const trellic::input_format *expect_probe(Input &in, trellic::encode_options &opt, const char *row_name,
                                          const std::string &messages);

// Every frame the record's read callback delivers, per channel, reading
// `chunk` frames at a time.
std::vector<std::vector<float>> read_all(trellic::encode_options &opt, int32_t chunk = 1024);

// Binds the program's codec function set to the statically linked codec.
void bind_test_codec();

// Ogg FLAC made of the pieces of a native stream (see flac_file): the older
// mapping puts every piece in a packet of its own; the current mapping
// starts with 0x7F "FLAC", version 1.0, the header count, "fLaC" and
// STREAMINFO in one packet. The first page holds only the first packet.
enum class ogg_flac_mapping { older, current };
std::string ogg_flac_file(const std::vector<std::string> &pieces, ogg_flac_mapping mapping, int32_t serial = 77);
// The pages of an Ogg byte stream, each as its bytes.
std::vector<std::string> split_pages(const std::string &ogg);

}  // namespace input_test

#endif
