// Analysis and synthesis blocks, and the per-block scratch memory: requests
// are rounded to 8 bytes and served from one chunk; a request that does not
// fit retires the chunk and starts one of exactly its size. When the block is
// cut again, the retired chunks are freed and the current one grows by their
// total, so that after a few blocks a single chunk holds everything a block
// needs and no allocation happens any more.
#include <cstdlib>
#include <cstring>

#include "codec/analysis/psy.h"
#include "codec/core/backend.h"

namespace melod {

namespace {

struct scratch_node {
    void *chunk;
    scratch_node *next;
};

}  // namespace

void *block_scratch_alloc(vorbis_block *vb, int bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes > 0x7ffffff0) bytes = 0x7ffffff0;
    const int64_t rounded = (static_cast<int64_t>(bytes) + 7) & ~int64_t{7};
    if (vb->scratch_used + rounded > vb->scratch_size) {
        if (vb->scratch) {
            auto *node = static_cast<scratch_node *>(std::malloc(sizeof(scratch_node)));
            node->chunk = vb->scratch;
            node->next = static_cast<scratch_node *>(vb->scratch_chain);
            vb->scratch_chain = node;
            vb->scratch_retired += vb->scratch_used;
        }
        vb->scratch_size = static_cast<int32_t>(rounded);
        vb->scratch = static_cast<unsigned char *>(std::malloc(rounded > 0 ? static_cast<size_t>(rounded) : 8));
        vb->scratch_used = 0;
    }
    void *p = vb->scratch + vb->scratch_used;
    vb->scratch_used += static_cast<int32_t>(rounded);
    return p;
}

void block_scratch_reset(vorbis_block *vb) {
    auto *node = static_cast<scratch_node *>(vb->scratch_chain);
    while (node) {
        scratch_node *next = node->next;
        std::free(node->chunk);
        std::free(node);
        node = next;
    }
    vb->scratch_chain = nullptr;
    if (vb->scratch_retired) {
        const int64_t size = static_cast<int64_t>(vb->scratch_size) + vb->scratch_retired;
        vb->scratch = static_cast<unsigned char *>(std::realloc(vb->scratch, static_cast<size_t>(size)));
        vb->scratch_size = static_cast<int32_t>(size);
        vb->scratch_retired = 0;
    }
    vb->scratch_used = 0;
}

}  // namespace melod

using namespace melod;

extern "C" {

MELOD_API int vorbis_block_init(vorbis_dsp *v, vorbis_block *vb) {
    std::memset(vb, 0, sizeof *vb);
    vb->dsp = v;
    if (v && v->analysis) {
        auto *internal = static_cast<block_internal *>(std::calloc(1, sizeof(block_internal)));
        internal->amp_max = kNegInf;
        vb->internal = internal;
        oggpack_writeinit(&vb->pack);
    }
    return 0;
}

MELOD_API int vorbis_block_clear(vorbis_block *vb) {
    if (!vb) return 0;
    if (vb->internal) oggpack_writeclear(&vb->pack);  // an encoding block owns its writer
    block_scratch_reset(vb);
    std::free(vb->scratch);
    std::free(vb->internal);
    std::memset(vb, 0, sizeof *vb);
    return 0;
}

}  // extern "C"
