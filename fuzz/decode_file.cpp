// Fuzz target: open arbitrary bytes as an Ogg Vorbis source (seekable or not,
// chosen by the first byte), read everything and seek around.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool seekable = data[0] & 1;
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
    if (seekable) {
        const int64_t total = ov_pcm_total(&vf, -1);
        if (total > 0) {
            ov_pcm_seek(&vf, total / 2);
            char buffer[4096];
            ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, nullptr);
            ov_pcm_seek_page_lap(&vf, total / 3);
            ov_read(&vf, buffer, sizeof buffer, 1, 1, 0, nullptr);
        }
        ov_raw_seek(&vf, static_cast<int64_t>(src.size / 2));
        ov_read_float(&vf, &pcm, 1024, nullptr);
    }
    ov_clear(&vf);
    return 0;
}
