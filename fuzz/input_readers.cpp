// Arbitrary bytes as an input file: the format probe, each reader's open on
// its own, and reading every sample must never crash, hang, or touch memory
// outside what they own.
//
// Byte 0 selects the mode, the rest is the file:
//   0, 1  the probe, on a seekable file (0) or on one that cannot seek (1)
//   2-5   the open of table row (mode - 2), with the file positioned after
//         the row's probe bytes as the probe would leave it
//   6     headerless input; bytes 1-3 give channels, bits and byte order
// Ogg FLAC input makes the readers call the codec's Ogg functions, bound here
// to the statically linked library. The readers' messages are formatted as
// usual but go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/codec_api.h"
#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/messages.h"

namespace {

struct memory_file {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

ssize_t memory_read(void *cookie, char *into, size_t n) {
    auto *m = static_cast<memory_file *>(cookie);
    size_t k = n < m->size - m->pos ? n : m->size - m->pos;
    std::memcpy(into, m->data + m->pos, k);
    m->pos += k;
    return ssize_t(k);
}

int memory_seek(void *cookie, off64_t *offset, int whence) {
    auto *m = static_cast<memory_file *>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off64_t(m->pos) : off64_t(m->size);
    off64_t target = base + *offset;
    if (target < 0) return -1;
    m->pos = size_t(target) < m->size ? size_t(target) : m->size;
    *offset = target;
    return 0;
}

FILE *open_memory(memory_file *m, bool seekable) {
    cookie_io_functions_t io{};
    io.read = memory_read;
    if (seekable) io.seek = memory_seek;
    return fopencookie(m, "rb", io);
}

void read_everything(trellic::encode_options &opt) {
    if (opt.channels < 1 || !opt.read_frames) return;
    const int32_t chunk = opt.channels <= 64 ? 1024 : 8;
    std::vector<float> samples(size_t(opt.channels) * size_t(chunk));
    std::vector<float *> buffers(size_t(opt.channels));
    for (int32_t c = 0; c < opt.channels; ++c) buffers[size_t(c)] = samples.data() + size_t(c) * size_t(chunk);
    for (int guard = 0; guard < 100000; ++guard)
        if (opt.read_frames(opt.reader_state, buffers.data(), chunk) <= 0) break;
}

trellic::encode_options fresh_options(vorbis_comment *comments) {
    trellic::encode_options opt{};
    opt.comments = comments;
    opt.copy_comments = 1;
    opt.input_name = "fuzz";
    return opt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
#define BIND_STATIC(name) trellic::codec.name = &::name;
    TRELLIC_CODEC_FUNCTIONS(BIND_STATIC)
#undef BIND_STATIC

    static FILE *const nowhere = std::fopen("/dev/null", "w");
    trellic::message_scope quiet(nowhere ? nowhere : stderr);
    const uint8_t mode = data[0] % 7;
    memory_file m{data + 1, size - 1, 0};
    vorbis_comment comments;
    trellic::codec.vorbis_comment_init(&comments);
    trellic::encode_options opt = fresh_options(&comments);

    if (mode == 6) {
        if (m.size < 3) {
            trellic::codec.vorbis_comment_clear(&comments);
            return 0;
        }
        opt.channels = 1 + data[1] % 8;
        opt.raw_sample_bits = data[2] % 33;
        opt.raw_big_endian = data[3] & 1;
        opt.rate = 44100;
        m.pos = 3;
        FILE *f = open_memory(&m, true);
        trellic::raw_open(f, &opt);
        read_everything(opt);
        trellic::pcm_close(opt.reader_state);
        std::fclose(f);
    } else if (mode <= 1) {
        FILE *f = open_memory(&m, mode == 0);
        const trellic::input_format *row = trellic::detect_input_format(f, &opt);
        if (row) {
            read_everything(opt);
            row->close(opt.reader_state);
        }
        std::fclose(f);
    } else {
        const trellic::input_format &row = trellic::input_formats[mode - 2];
        const size_t probe = size_t(row.probe_size) < m.size ? size_t(row.probe_size) : m.size;
        m.pos = probe;
        FILE *f = open_memory(&m, true);
        if (row.open(f, &opt, m.data, int32_t(probe))) {
            read_everything(opt);
            row.close(opt.reader_state);
        }
        std::fclose(f);
    }
    trellic::codec.vorbis_comment_clear(&comments);
    return 0;
}
