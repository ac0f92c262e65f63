// Encoding of one cut block into an audio packet through the mapping.
#include "codec/core/backend.h"
#include "codec/core/registry.h"

using namespace melod;

extern "C" {

MELOD_API int vorbis_analysis(vorbis_block *vb, ogg_packet *op) {
    codec_backend *b = vb ? backend_of(vb->dsp) : nullptr;
    if (!b || !vb->dsp->analysis || !vb->internal) return MELOD_EINVAL;

    vb->glue_bits = vb->time_bits = vb->floor_bits = vb->residue_bits = 0;
    oggpack_reset(&vb->pack);

    if (!_mapping_P[0]->forward) return MELOD_EIMPL;
    const int result = _mapping_P[0]->forward(vb);
    if (result) return result;

    if (!op) return 0;
    if (b->bitrate_state.ring_level_bytes) return MELOD_EINVAL;  // managed: use the bitrate manager

    op->packet_data = oggpack_get_buffer(&vb->pack);
    op->packet_bytes = oggpack_bytes(&vb->pack);
    op->packet_bos = 0;
    op->packet_eos = vb->eos;
    op->packet_granule = vb->granule;
    op->packet_number = vb->sequence;
    return 0;
}

}  // extern "C"
