// Decoder set-up: vorbis_synthesis_init, vorbis_synthesis_restart and the
// half-rate switch.
#include "codec/decode/decoder_state.h"
#include "melod/codec.h"

namespace melod {

namespace {

// Prepares a decoder for use and switches half-rate output. Initialisation and restart share one
// reset, which sets the output position and forgets stream positions. The reset applies the
// half-rate shift, so a flag changed afterwards does not alter the centre and fill until the next
// restart.
int restart(vorbis_dsp *v) {
    codec_backend *b = backend_of(v);
    const codec_setup *ci = v ? setup_of(v->info) : nullptr;
    if (!b || !ci) return -1;
    const int hs = halfrate_of(ci);
    // For a long block of 2048, full rate gives centre 1024 and fill 1024; half rate gives centre
    // 512 and fill 256.
    v->centre = ci->block_sizes[1] >> (hs + 1);
    v->pcm_fill = v->centre >> hs;
    v->pcm_returned = -1;
    v->granule = -1;
    v->sequence = -1;
    v->eos_mark = 0;
    b->sample_count = -1;
    return 0;
}

}  // namespace

}  // namespace melod

extern "C" {

MELOD_API int vorbis_synthesis_init(vorbis_dsp *v, vorbis_info *vi) {
    using namespace melod;
    const codec_setup *ci = setup_of(vi);
    // Only complete setups whose block sizes have transforms and windows can
    // be decoded.
    if (!ci || ci->mode_count < 1 || dsp_shared_init(v, vi, false) != 0) return 1;
    melod::restart(v);
    return 0;
}

MELOD_API int vorbis_synthesis_restart(vorbis_dsp *v) { return melod::restart(v); }

MELOD_API int vorbis_synthesis_halfrate(vorbis_info *vi, int flag) {
#if MELOD_TUNED
    (void)vi;
    (void)flag;
    return -1;
#else
    melod::codec_setup *ci = melod::setup_of(vi);
    if (!ci) return -1;
    // Refusing also clears the flag, so an earlier half-rate setting does not survive. Switching
    // off succeeds for any block size.
    if (ci->block_sizes[0] <= 64 && flag) {
        ci->halfrate = 0;
        return -1;
    }
    ci->halfrate = flag ? 1 : 0;
    return 0;
#endif
}

MELOD_API int vorbis_synthesis_halfrate_p(vorbis_info *vi) {
    return melod::halfrate_of(melod::setup_of(vi));
}

}  // extern "C"
