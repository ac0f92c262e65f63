// The encoder's input buffer: handing out space for PCM, taking note of what
// was written, and extending the signal by linear prediction backwards before
// the first sample and forwards past the last one.
#include <climits>
#include <cstdlib>
#include <vector>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/lpc.h"

namespace melod {

namespace {

void free_header_packets(codec_backend *b) {
    for (auto &h : b->header_packets) {
        std::free(h);
        h = nullptr;
    }
}

// Makes room for n more samples per channel (growing to pcm_fill + 2n when
// the request reaches the capacity). False when that size cannot be held.
bool reserve(vorbis_dsp *v, int n) {
    free_header_packets(backend_of(v));
    if (n < 0) n = 0;
    const int64_t wanted = static_cast<int64_t>(v->pcm_fill) + n;
    if (wanted < v->pcm_capacity) return true;
    const int64_t capacity = static_cast<int64_t>(v->pcm_fill) + 2 * static_cast<int64_t>(n);
    if (capacity > INT_MAX / static_cast<int64_t>(sizeof(float))) return false;
    v->pcm_capacity = static_cast<int32_t>(capacity);
    for (int c = 0; c < v->info->channels; ++c)
        v->pcm[c] = static_cast<float *>(std::realloc(v->pcm[c], sizeof(float) * static_cast<size_t>(capacity)));
    return true;
}

// Predicts the lead-in [0, centre) backwards in time from the first real
// samples, by running the predictor on the reversed signal.
void extrapolate_start(vorbis_dsp *v) {
    v->extrapolated = 1;
    const int fill = v->pcm_fill;
    const int real = fill - v->centre;
    if (real <= 2 * kLpcOrder) return;  // too little audio: the lead-in stays silent
    std::vector<float> work(static_cast<size_t>(fill));
    float coeff[kLpcOrder];
    for (int c = 0; c < v->info->channels; ++c) {
        const float *pcm = v->pcm[c];
        for (int j = 0; j < fill; ++j) work[j] = pcm[fill - 1 - j];
        lpc_estimate(work.data(), coeff, real, kLpcOrder);
        lpc_extend(coeff, work.data() + real - kLpcOrder, kLpcOrder, work.data() + real, v->centre);
        float *out = v->pcm[c];
        for (int j = 0; j < fill; ++j) out[fill - 1 - j] = work[j];
    }
}

// Sets up the prediction of the three long blocks after the last real
// sample; dsp_predict_until carries it out as far as it is read.
void extrapolate_end(vorbis_dsp *v) {
    codec_backend *b = backend_of(v);
    const codec_setup *ci = setup_of(v->info);
    const int end = v->eos_mark;
    const int channels = v->info->channels;
    b->predicted = end;
    if (end <= 2 * kLpcOrder) {
        for (int c = 0; c < channels; ++c)
            for (int i = end; i < v->pcm_fill; ++i) v->pcm[c][i] = 0.f;
        b->predicted = v->pcm_fill;
        return;
    }
    if (!b->tail_coeff) b->tail_coeff = static_cast<float *>(std::malloc(sizeof(float) * kLpcOrder * channels));
    const int m = ci->block_sizes[1] < end ? ci->block_sizes[1] : end;
    for (int c = 0; c < channels; ++c) lpc_estimate(v->pcm[c] + end - m, b->tail_coeff + kLpcOrder * c, m, kLpcOrder);
}

}  // namespace

// Each new sample depends only on the kLpcOrder before it, so predicting the
// continuation piece by piece gives the samples one prediction would.
void dsp_predict_until(vorbis_dsp *v, int end) {
    codec_backend *b = backend_of(v);
    if (!b || !b->tail_coeff) return;
    if (end > v->pcm_fill) end = v->pcm_fill;
    if (end <= b->predicted) return;
    for (int c = 0; c < v->info->channels; ++c)
        lpc_continue(b->tail_coeff + kLpcOrder * c, v->pcm[c] + b->predicted, kLpcOrder, end - b->predicted);
    b->predicted = end;
}

}  // namespace melod

using namespace melod;

extern "C" {

MELOD_API float **vorbis_analysis_buffer(vorbis_dsp *v, int n) {
    if (!v || !backend_of(v) || !v->analysis) return nullptr;
    if (!reserve(v, n)) return nullptr;
    for (int c = 0; c < v->info->channels; ++c) v->pcm_out[c] = v->pcm[c] + v->pcm_fill;
    return v->pcm_out;
}

MELOD_API int vorbis_analysis_wrote(vorbis_dsp *v, int n) {
    if (!v || !backend_of(v) || !v->analysis) return MELOD_EFAULT;
    const codec_setup *ci = setup_of(v->info);
    if (n > 0) {
        if (v->eos_mark) return MELOD_EINVAL;  // nothing may follow the end signal
        if (static_cast<int64_t>(v->pcm_fill) + n > v->pcm_capacity) return MELOD_EINVAL;
        v->pcm_fill += n;
        if (!v->extrapolated && v->pcm_fill - v->centre > ci->block_sizes[1]) extrapolate_start(v);
        return 0;
    }

    // End of stream (a second end signal changes nothing).
    if (v->eos_mark) return 0;
    if (!v->extrapolated) extrapolate_start(v);
    const int tail = 3 * ci->block_sizes[1];
    if (!reserve(v, tail)) return MELOD_EINVAL;
    v->eos_mark = v->pcm_fill;
    v->pcm_fill += tail;
    extrapolate_end(v);
    return 0;
}

}  // extern "C"
