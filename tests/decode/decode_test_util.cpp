#include "tests/decode/decode_test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/test_support.h"

namespace decode_test {

namespace {

size_t memory_read(void *ptr, size_t size, size_t count, void *data) {
    auto *s = static_cast<MemorySource *>(data);
    if (s->fail_reads_after >= 0 && s->reads++ >= s->fail_reads_after) {
        errno = EIO;
        return 0;
    }
    const int64_t available = static_cast<int64_t>(s->bytes.size()) - s->position;
    const int64_t wanted = static_cast<int64_t>(size * count);
    const int64_t n = std::max<int64_t>(0, std::min(available, wanted));
    if (n > 0) std::memcpy(ptr, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<size_t>(n) / (size ? size : 1);
}

int memory_seek(void *data, int64_t offset, int whence) {
    auto *s = static_cast<MemorySource *>(data);
    if (!s->seekable) return -1;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position
                                                                 : static_cast<int64_t>(s->bytes.size());
    if (base + offset < 0) return -1;
    s->position = base + offset;
    return 0;
}

long memory_tell(void *data) { return static_cast<long>(static_cast<MemorySource *>(data)->position); }

}  // namespace

ov_callbacks memory_callbacks(bool seekable) {
    return ov_callbacks{memory_read, seekable ? memory_seek : nullptr, nullptr,
                        seekable ? memory_tell : nullptr};
}

int open_memory(MemorySource *source, ov_file *vf) {
    source->position = 0;
    return ov_open_callbacks(source, vf, nullptr, 0, memory_callbacks(source->seekable));
}

long read_all(ov_file *vf, Decoded *out, int chunk) {
    for (;;) {
        float **pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(vf, &pcm, chunk, &link);
        if (got == MELOD_HOLE) continue;
        if (got <= 0) return got;
        const vorbis_info *vi = ov_info(vf, -1);
        out->channels = vi->channels;
        out->rate = vi->rate;
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < vi->channels; ++c) out->samples.push_back(pcm[c][i]);
        }
    }
}

std::vector<std::string> vector_names() {
    if (testing_support::testvectors_dir().empty()) return {};
    return {"bell", "complete", "dialog-warning", "audio-test-signal", "message-new-instant"};
}

std::string vector_path(const std::string &name) {
    return testing_support::testvectors_dir() + "/" + name + ".oga";
}

std::string reference_path(const std::string &name) {
    return testing_support::testvectors_dir() + "/" + name + ".ref.wav";
}

}  // namespace decode_test
