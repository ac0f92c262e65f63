// Audio packet entry points: vorbis_synthesis, vorbis_synthesis_trackonly and
// vorbis_packet_blocksize.
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"
#include "melod/codec.h"

namespace melod {

namespace {

// Reads the packet header into the block: steps shared by full decoding and
// position tracking. `with_audio` also allocates the block's buffers.
int read_packet_header(vorbis_block *vb, ogg_packet *op, bool with_audio) {
    vorbis_dsp *vd = vb ? vb->dsp : nullptr;
    const codec_setup *ci = vd ? setup_of(vd->info) : nullptr;
    const codec_backend *backend = backend_of(vd);
    if (!ci || !backend || !op) return MELOD_EINVAL;

    block_scratch_reset(vb);
    // The channel buffers come from the block's scratch memory, so the old pointers are dropped
    // together with the reset.
    vb->pcm = nullptr;
    oggpack_readinit(&vb->pack, op->packet_data, op->packet_bytes);
    // Header packet types 1, 3 and 5 are odd, so their first bit is 1; audio packets start with 0.
    if (oggpack_read1(&vb->pack) != 0) return MELOD_ENOTAUDIO;

    const int32_t mode = oggpack_read(&vb->pack, backend->mode_bits);
    // The field can code more modes than exist: three modes take two bits, so a value of 3 is
    // refused.
    if (mode < 0 || mode >= ci->mode_count) return MELOD_EBADPACKET;
    vb->mode = mode;
    vb->cur_w = ci->modes[mode]->block_flag;
    if (vb->cur_w) {
        vb->prev_w = oggpack_read1(&vb->pack);
        vb->next_w = oggpack_read1(&vb->pack);
        // One check covers both flags, since a packet that ends before prev_w has no bit for
        // next_w either.
        if (vb->next_w < 0) return MELOD_EBADPACKET;
    } else {
        vb->prev_w = 0;
        vb->next_w = 0;
    }
    vb->granule = op->packet_granule;
    vb->sequence = op->packet_number;
    vb->eos = op->packet_eos;
    vb->glue_bits = vb->time_bits = vb->floor_bits = vb->residue_bits = 0;
    if (!with_audio) {
        vb->pcm_len = 0;
        return 0;
    }
    vb->pcm_len = ci->block_sizes[vb->cur_w];
    const int channels = vd->info->channels;
    vb->pcm = block_scratch<float *>(vb, channels);
    // These buffers last until the next reset of the block's scratch, so output must be used
    // before the block takes another packet.
    for (int c = 0; c < channels; ++c) vb->pcm[c] = block_scratch<float>(vb, vb->pcm_len);
    return 0;
}

}  // namespace

}  // namespace melod

extern "C" {

// Decodes one packet into vb->pcm. The mode picked in the packet header selects the mapping, whose
// type selects the decoder.
MELOD_API int vorbis_synthesis(vorbis_block *vb, ogg_packet *op) {
    using namespace melod;
    const int result = read_packet_header(vb, op, true);
    if (result != 0) return result;
    const codec_setup *ci = setup_of(vb->dsp->info);
    const int mapping = ci->modes[vb->mode]->mapping;
    return _mapping_P[ci->mapping_types[mapping]]->decode(vb, ci->mappings[mapping]);
}

// Leaves pcm null and pcm_len 0, but still sets the window flags, granule and sequence.
MELOD_API int vorbis_synthesis_trackonly(vorbis_block *vb, ogg_packet *op) {
    return melod::read_packet_header(vb, op, false);
}

// Works from the info alone, without a block or decoder state, but needs the modes from the setup
// header.
MELOD_API int vorbis_packet_blocksize(vorbis_info *vi, ogg_packet *op) {
    using namespace melod;
    const codec_setup *ci = setup_of(vi);
    if (!ci || !op) return MELOD_EFAULT;
    oggpack reader;
    oggpack_readinit(&reader, op->packet_data, op->packet_bytes);
    if (oggpack_read1(&reader) != 0) return MELOD_ENOTAUDIO;
    // The width must match what the stream used: five modes give bit_count(4) = 3 bits, and a
    // single mode takes none.
    const int bits = ci->mode_count > 1 ? bit_count(static_cast<uint32_t>(ci->mode_count - 1)) : 0;
    const int32_t mode = oggpack_read(&reader, bits);
    if (mode < 0 || mode >= ci->mode_count) return MELOD_EBADPACKET;
    return ci->block_sizes[ci->modes[mode]->block_flag];
}

}  // extern "C"
