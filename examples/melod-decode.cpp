// melod-decode: decodes an Ogg Vorbis file to a WAV file with the codec
// library's file reader.
//
//   melod-decode [-f | -r] IN.ogg OUT.wav
//
// Writes 16-bit PCM rounded with a shaped rounding error (noise_shaping.h),
// 32-bit float samples with -f, or 16-bit PCM plainly rounded by the file
// reader with -r. "-" reads standard input or writes standard output. Exit
// status 0 on success, 1 when the input cannot be decoded or the output
// cannot be written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "examples/noise_shaping.h"
#include "melod/file.h"

namespace {

const char kUsage[] = "usage: melod-decode [-f | -r] IN.ogg OUT.wav\n";

void put_le(std::string *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A canonical WAV header for `data_bytes` bytes of samples.
std::string wav_header(int channels, int rate, bool is_float, uint64_t data_bytes) {
    const int bits = is_float ? 32 : 16;
    const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
    const uint32_t data = data_bytes > 0xffffffdbu ? 0xffffffdbu : static_cast<uint32_t>(data_bytes);
    std::string h = "RIFF";
    put_le(&h, 36 + data, 4);
    h += "WAVEfmt ";
    put_le(&h, 16, 4);
    put_le(&h, is_float ? 3 : 1, 2);
    put_le(&h, static_cast<uint32_t>(channels), 2);
    put_le(&h, static_cast<uint32_t>(rate), 4);
    put_le(&h, static_cast<uint32_t>(rate) * block, 4);
    put_le(&h, block, 2);
    put_le(&h, static_cast<uint32_t>(bits), 2);
    h += "data";
    put_le(&h, data, 4);
    return h;
}

void append_float_le(std::string *out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_le(out, bits, 4);
}

struct Output {
    FILE *file = nullptr;
    bool seekable = false;
    std::string pending;  // everything, when the header cannot be rewritten later
    uint64_t data_bytes = 0;
};

bool write_samples(Output *out, const std::string &bytes) {
    out->data_bytes += bytes.size();
    if (!out->seekable) {
        out->pending += bytes;
        return true;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), out->file) == bytes.size();
}

int fail(const std::string &message) {
    std::fprintf(stderr, "melod-decode: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    enum class Format { kShaped16, kPlain16, kFloat } format = Format::kShaped16;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "-f") == 0) {
        format = Format::kFloat;
        ++arg;
    } else if (arg < argc && std::strcmp(argv[arg], "-r") == 0) {
        format = Format::kPlain16;
        ++arg;
    }
    if (argc - arg != 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string in_name = argv[arg];
    const std::string out_name = argv[arg + 1];

    FILE *in = in_name == "-" ? stdin : std::fopen(in_name.c_str(), "rb");
    if (!in) return fail("cannot open " + in_name + ": " + std::strerror(errno));
    ov_file vf;
    const int opened = ov_open(in, &vf, nullptr, 0);
    if (opened < 0) {
        if (in != stdin) std::fclose(in);
        return fail(in_name + ": not a decodable Ogg Vorbis file (error " + std::to_string(opened) + ")");
    }
    const vorbis_info *first = ov_info(&vf, 0);
    if (!first || first->channels < 1 || first->rate < 1) {
        ov_clear(&vf);
        return fail(in_name + ": the stream has no usable header");
    }
    const int channels = first->channels;
    const int rate = first->rate;

    Output out;
    out.file = out_name == "-" ? stdout : std::fopen(out_name.c_str(), "wb");
    if (!out.file) {
        ov_clear(&vf);
        return fail("cannot create " + out_name + ": " + std::strerror(errno));
    }
    out.seekable = out.file != stdout && std::fseek(out.file, 0, SEEK_SET) == 0;
    if (out.seekable) {
        const std::string header = wav_header(channels, rate, format == Format::kFloat, 0);
        std::fwrite(header.data(), 1, header.size(), out.file);
    }

    int status = 0;
    std::vector<char> buffer(4096 * channels * 2);
    examples::NoiseShaper shaper(rate, channels);
    std::vector<int16_t> shaped;
    std::string bytes;
    for (;;) {
        int link = 0;
        float **pcm = nullptr;
        const long got = format == Format::kPlain16
                             ? ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link)
                             : ov_read_float(&vf, &pcm, 4096, &link);
        if (got == 0) break;
        if (got == -3) continue;  // a hole in the data: decoding goes on after it
        if (got < 0) {
            status = fail(in_name + ": decoding failed (error " + std::to_string(got) + ")");
            break;
        }
        const vorbis_info *vi = ov_info(&vf, -1);
        if (vi->channels != channels || vi->rate != rate) {
            status = fail(in_name + ": its links differ in channels or rate; a WAV file cannot hold them");
            break;
        }
        bytes.clear();
        if (format == Format::kPlain16) {
            bytes.assign(buffer.data(), static_cast<size_t>(got));
        } else if (format == Format::kFloat) {
            for (long i = 0; i < got; ++i) {
                for (int c = 0; c < channels; ++c) append_float_le(&bytes, pcm[c][i]);
            }
        } else {
            shaped.resize(static_cast<size_t>(got) * static_cast<size_t>(channels));
            shaper.convert(pcm, got, shaped.data());
            for (int16_t v : shaped) put_le(&bytes, static_cast<uint16_t>(v), 2);
        }
        if (!write_samples(&out, bytes)) {
            status = fail("cannot write " + out_name);
            break;
        }
    }
    ov_clear(&vf);

    const std::string header = wav_header(channels, rate, format == Format::kFloat, out.data_bytes);
    bool written;
    if (out.seekable) {
        written = std::fseek(out.file, 0, SEEK_SET) == 0 &&
                  std::fwrite(header.data(), 1, header.size(), out.file) == header.size();
    } else {
        written = std::fwrite(header.data(), 1, header.size(), out.file) == header.size() &&
                  std::fwrite(out.pending.data(), 1, out.pending.size(), out.file) == out.pending.size();
    }
    if (std::fflush(out.file) != 0) written = false;
    if (out.file != stdout) {
        if (std::fclose(out.file) != 0) written = false;
    }
    if (!written && status == 0) status = fail("cannot write " + out_name);
    return status;
}
