// Fuzz target: open arbitrary bytes as an Ogg Vorbis source, read everything
// and, on a seekable source, seek once and read on from there.
//
// Byte 0 chooses how, the rest is the file (the seeds are real files behind
// such a byte):
//   bit 0      the source can seek
//   bits 1-3   which seek (exact, page, lapped and time variants, raw)
//   bits 4-7   where: (1 + value) / 17 of the length
// One seek per input: each one restarts the link's decoder, which costs as
// much as opening the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "melod/file.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t position;
};

size_t source_read(void *ptr, size_t size, size_t count, void *s) {
    auto *src = static_cast<Source *>(s);
    size_t n = size * count;
    if (n > src->size - src->position) n = src->size - src->position;
    std::memcpy(ptr, src->data + src->position, n);
    src->position += n;
    return size ? n / size : 0;
}

int source_seek(void *s, int64_t offset, int whence) {
    auto *src = static_cast<Source *>(s);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(src->position)
                                                                       : static_cast<int64_t>(src->size);
    if (base + offset < 0) return -1;
    src->position = static_cast<size_t>(base + offset) > src->size ? src->size : static_cast<size_t>(base + offset);
    return 0;
}

long source_tell(void *s) { return static_cast<long>(static_cast<Source *>(s)->position); }

// Seeks as byte 0 says and reads a little from there.
void seek_and_read(ov_file *vf, uint8_t mode, size_t size) {
    const int64_t total = ov_pcm_total(vf, -1);
    const int64_t where = total > 0 ? total * ((mode >> 4) + 1) / 17 : 0;
    const double seconds = total > 0 ? ov_time_total(vf, -1) * ((mode >> 4) + 1) / 17 : 0.0;
    switch ((mode >> 1) & 7) {
    case 0: ov_pcm_seek(vf, where); break;
    case 1: ov_pcm_seek_page(vf, where); break;
    case 2: ov_pcm_seek_lap(vf, where); break;
    case 3: ov_pcm_seek_page_lap(vf, where); break;
    case 4: ov_time_seek(vf, seconds); break;
    case 5: ov_time_seek_page_lap(vf, seconds); break;
    case 6: ov_raw_seek(vf, static_cast<int64_t>(size * ((mode >> 4) + 1) / 17)); break;
    default: ov_raw_seek_lap(vf, static_cast<int64_t>(size / 2)); break;
    }
    char buffer[4096];
    ov_read(vf, buffer, sizeof buffer, mode >> 7, 1 + ((mode >> 4) & 1), (mode >> 5) & 1, nullptr);
    float **pcm;
    ov_read_float(vf, &pcm, 1024, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool seekable = mode & 1;
    Source src{data + 1, size - 1, 0};
    ov_callbacks callbacks{source_read, seekable ? source_seek : nullptr, nullptr,
                           seekable ? source_tell : nullptr};
    ov_file vf;
    if (ov_open_callbacks(&src, &vf, nullptr, 0, callbacks) != 0) return 0;
    float **pcm;
    for (int guard = 0; guard < 100000; ++guard) {
        const long got = ov_read_float(&vf, &pcm, 1024, nullptr);
        if (got == 0 || (got < 0 && got != MELOD_HOLE)) break;
    }
    if (seekable) seek_and_read(&vf, mode, src.size);
    ov_clear(&vf);
    return 0;
}
