// melod-decode: decodes an Ogg Vorbis file to a WAV file with the codec
// library's file reader.
//
//   melod-decode [-f | -r] IN.ogg OUT.wav
//
// Writes 16-bit PCM rounded with a shaped rounding error (noise_shaping.h),
// 32-bit float samples with -f, or 16-bit PCM plainly rounded by the file
// reader with -r. "-" reads standard input or writes standard output. The
// output is written as it is decoded; when it cannot seek, its header carries
// the sizes of a stream of unknown length. Every byte read also passes
// through the stream inspector, so that a damaged or truncated file is named
// as such. Exit status 0 on success, 1 when the input cannot be decoded, is
// damaged, or the output cannot be written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "examples/command_line.h"
#include "examples/shaping_stage.h"
#include "examples/stream_inspector.h"
#include "melod/file.h"
#include "melod/version.h"

namespace {

const char kVersion[] = "melod-decode " MELOD_VERSION_STRING "\n";

const char kUsage[] =
    "Usage: melod-decode [options] IN.ogg OUT.wav\n"
    "\n"
    "Decodes every link of an Ogg Vorbis file to a WAV file. \"-\" reads standard\n"
    "input or writes standard output. By default the samples are rounded to\n"
    "16 bits with the rounding noise shaped away from 1-6 kHz.\n"
    "Exit status 0 on success, 1 when the input cannot be decoded, is damaged\n"
    "or truncated (what could be decoded is kept), or the output fails.\n"
    "\n"
    "Options:\n"
    " -f                   write 32-bit float samples, exactly as decoded\n"
    " -r                   round to 16 bits plainly, without noise shaping\n"
    " -h, --help           print this help text and exit\n"
    " --version            print the version and exit\n";

enum class Format { kShaped16, kPlain16, kFloat };

void store_le(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The sizes a header gives a stream of unknown length.
constexpr uint64_t kUnknownLength = 0xffffffffu;

// A canonical WAV header for `data_bytes` bytes of samples; kUnknownLength
// gives both size fields that value.
std::vector<uint8_t> wav_header(int channels, int rate, bool is_float, uint64_t data_bytes) {
    const uint32_t bits = is_float ? 32 : 16;
    const uint32_t block = static_cast<uint32_t>(channels) * bits / 8;
    const bool unknown = data_bytes == kUnknownLength;
    const uint32_t data = data_bytes > 0xffffffdbu ? 0xffffffdbu : static_cast<uint32_t>(data_bytes);
    std::vector<uint8_t> h(44);
    std::memcpy(h.data(), "RIFF", 4);
    store_le(h.data() + 4, unknown ? 0xffffffffu : 36 + data, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    store_le(h.data() + 16, 16, 4);
    store_le(h.data() + 20, is_float ? 3 : 1, 2);
    store_le(h.data() + 22, static_cast<uint32_t>(channels), 2);
    store_le(h.data() + 24, static_cast<uint32_t>(rate), 4);
    store_le(h.data() + 28, static_cast<uint32_t>(rate) * block, 4);
    store_le(h.data() + 32, block, 2);
    store_le(h.data() + 34, bits, 2);
    std::memcpy(h.data() + 36, "data", 4);
    store_le(h.data() + 40, unknown ? 0xffffffffu : data, 4);
    return h;
}

// The input behind the reader's callbacks. Every byte the reader takes is
// passed, once and in order, to the inspector; whatever it skips is read for
// the inspector at the end.
struct Input {
    FILE *file = nullptr;
    int64_t position = 0;
    examples::StreamInspector inspector;

    void pass_on(const uint8_t *bytes, int64_t start, size_t count) {
        const int64_t fed = inspector.bytes_fed();
        const int64_t end = start + static_cast<int64_t>(count);
        if (start <= fed && end > fed) inspector.feed(bytes + (fed - start), static_cast<size_t>(end - fed));
    }
};

size_t input_read(void *ptr, size_t size, size_t count, void *source) {
    Input *in = static_cast<Input *>(source);
    const size_t got = std::fread(ptr, size, count, in->file);
    in->pass_on(static_cast<const uint8_t *>(ptr), in->position, got * size);
    in->position += static_cast<int64_t>(got * size);
    return got;
}

int input_seek(void *source, int64_t offset, int whence) {
    Input *in = static_cast<Input *>(source);
    if (fseeko(in->file, static_cast<off_t>(offset), whence) != 0) return -1;
    in->position = static_cast<int64_t>(ftello(in->file));
    return 0;
}

long input_tell(void *source) { return static_cast<long>(static_cast<Input *>(source)->position); }

int input_close(void *) { return 0; }  // the program closes the file itself

// Reads the rest of the input for the inspector, and ends its report.
void finish_inspection(Input *in, bool seekable) {
    if (seekable && fseeko(in->file, static_cast<off_t>(in->inspector.bytes_fed()), SEEK_SET) == 0) {
        in->position = in->inspector.bytes_fed();
    }
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const size_t got = input_read(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
    }
    in->inspector.finish();
}

// The damage the inspector found, in words; empty for a sound file. Granule
// positions that break the rules are the writer's fault, not damage to what
// was decoded, and are left to melod-info.
std::string damage_of(const examples::InspectionReport &report, long holes) {
    using examples::Check;
    struct Kind {
        Check check;
        const char *words;
    };
    const Kind kinds[] = {
        {Check::kChecksums, "page(s) failing the checksum"}, {Check::kSequence, "gap(s) in the page sequence"},
        {Check::kHoles, "packet(s) cut off"},                {Check::kEnd, "truncated end"},
        {Check::kStrayBytes, "run(s) of stray bytes"},       {Check::kStructure, "fault(s) in the stream structure"},
    };
    std::string out;
    for (const Kind &k : kinds) {
        const int64_t n = report.check(k.check).count;
        if (n == 0) continue;
        if (!out.empty()) out += ", ";
        out += k.check == Check::kEnd ? std::string(k.words) : std::to_string(n) + " " + k.words;
    }
    if (out.empty() && holes > 0) out = std::to_string(holes) + " hole(s) in the data";
    return out;
}

// The output, written as the samples come.
struct Output {
    FILE *file = nullptr;
    bool seekable = false;
    uint64_t data_bytes = 0;
    bool failed = false;

    void write(const uint8_t *bytes, size_t count) {
        if (failed) return;
        if (std::fwrite(bytes, 1, count, file) != count) failed = true;
    }
};

int fail(const std::string &message) {
    std::fprintf(stderr, "melod-decode: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const examples::CommandLine line = examples::parse_command_line(argc, argv, "melod-decode", {"-f", "-r"},
                                                                    kVersion, kUsage);
    if (line.exit_status >= 0) return line.exit_status;
    Format format = Format::kShaped16;
    for (const std::string &flag : line.flags) format = flag == "-f" ? Format::kFloat : Format::kPlain16;
    const std::vector<std::string> &names = line.operands;
    if (names.size() != 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string &in_name = names[0];
    const std::string &out_name = names[1];

    Input in;
    in.file = in_name == "-" ? stdin : std::fopen(in_name.c_str(), "rb");
    if (!in.file) return fail("cannot open " + in_name + ": " + std::strerror(errno));
    in.position = in.file == stdin ? 0 : static_cast<int64_t>(ftello(in.file));
    if (in.position < 0) in.position = 0;
    const ov_callbacks callbacks = {input_read, input_seek, input_close, input_tell};
    ov_file vf;
    const int opened = ov_open_callbacks(&in, &vf, nullptr, 0, callbacks);
    if (opened < 0) {
        if (in.file != stdin) std::fclose(in.file);
        return fail(in_name + ": not a decodable Ogg Vorbis file (error " + std::to_string(opened) + ")");
    }
    const bool input_seekable = ov_seekable(&vf) != 0;
    const vorbis_info *first = ov_info(&vf, 0);
    if (!first || first->channels < 1 || first->rate < 1) {
        ov_clear(&vf);
        if (in.file != stdin) std::fclose(in.file);
        return fail(in_name + ": the stream has no usable header");
    }
    const int channels = first->channels;
    const int rate = first->rate;
    const bool is_float = format == Format::kFloat;

    Output out;
    out.file = out_name == "-" ? stdout : std::fopen(out_name.c_str(), "wb");
    if (!out.file) {
        ov_clear(&vf);
        if (in.file != stdin) std::fclose(in.file);
        return fail("cannot create " + out_name + ": " + std::strerror(errno));
    }
    out.seekable = std::fseek(out.file, 0, SEEK_SET) == 0;
    // A file gets its sizes at the end; a pipe is told the length is unknown.
    const std::vector<uint8_t> header = wav_header(channels, rate, is_float, out.seekable ? 0 : kUnknownLength);
    out.write(header.data(), header.size());

    int status = 0;
    long holes = 0;
    constexpr int kFrames = 4096;
    const size_t sample_bytes = is_float ? 4 : 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(kFrames) * static_cast<size_t>(channels) * sample_bytes);
    // The shaped output is rounded and written beside the decoding.
    examples::ShapingStage shaping(
        rate, channels,
        [&out](const uint8_t *data, size_t count) {
            out.write(data, count);
            out.data_bytes += count;
            return !out.failed;
        },
        format == Format::kShaped16 && std::thread::hardware_concurrency() > 1);
    for (;;) {
        int link = 0;
        float **pcm = nullptr;
        const long got = format == Format::kPlain16
                             ? ov_read(&vf, reinterpret_cast<char *>(bytes.data()), static_cast<int>(bytes.size()), 0,
                                       2, 1, &link)
                             : ov_read_float(&vf, &pcm, kFrames, &link);
        if (got == 0) break;
        if (got == MELOD_HOLE) {  // a hole in the data: decoding goes on after it
            ++holes;
            continue;
        }
        if (got < 0) {
            status = fail(in_name + ": decoding failed (error " + std::to_string(got) + ")");
            break;
        }
        const vorbis_info *vi = ov_info(&vf, -1);
        if (vi->channels != channels || vi->rate != rate) {
            status = fail(in_name + ": its links differ in channels or rate; a WAV file cannot hold them");
            break;
        }
        size_t count = 0;
        if (format == Format::kPlain16) {
            count = static_cast<size_t>(got);
        } else if (is_float) {
            uint8_t *p = bytes.data();
            for (long i = 0; i < got; ++i) {
                for (int c = 0; c < channels; ++c, p += 4) {
                    uint32_t bits;
                    std::memcpy(&bits, &pcm[c][i], 4);
                    store_le(p, bits, 4);
                }
            }
            count = static_cast<size_t>(p - bytes.data());
        } else {
            if (!shaping.push(pcm, got)) {
                status = fail("cannot write " + out_name);
                break;
            }
            continue;
        }
        out.write(bytes.data(), count);
        out.data_bytes += count;
        if (out.failed) {
            status = fail("cannot write " + out_name);
            break;
        }
    }
    if (!shaping.finish() && status == 0) status = fail("cannot write " + out_name);
    ov_clear(&vf);
    finish_inspection(&in, input_seekable);
    if (in.file != stdin) std::fclose(in.file);

    if (out.seekable && !out.failed) {
        const std::vector<uint8_t> sizes = wav_header(channels, rate, is_float, out.data_bytes);
        if (std::fseek(out.file, 0, SEEK_SET) != 0) out.failed = true;
        out.write(sizes.data(), sizes.size());
    }
    if (std::fflush(out.file) != 0) out.failed = true;
    if (out.file != stdout && std::fclose(out.file) != 0) out.failed = true;
    if (out.failed && status == 0) status = fail("cannot write " + out_name);

    const std::string damage = damage_of(in.inspector.report(), holes);
    if (!damage.empty()) {
        std::fprintf(stderr, "melod-decode: warning: %s is damaged (%s); the output holds what could be decoded\n",
                     in_name.c_str(), damage.c_str());
        status = 1;
    }
    return status;
}
