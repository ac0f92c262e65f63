/*
 * Converts the sample rate as one link in the record's chain of read callbacks. Each resample_read
 * lets refill pull source frames through the filter until some output is waiting, then hands out
 * up to n frames of it. What is left stays in output_buffers, tracked by output_pos and
 * output_avail, and is used up before the source is read again. When the source ends the filter is
 * drained once, and after that output is gone, reads return 0.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/input/channel_buffers.h"
#include "frontend/input/stages.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

bool ensure_output(resample_stage *s, int64_t frames) {
    if (frames <= s->output_capacity) return true;
    // The old contents are dropped, not copied: refill calls this only while output_avail is 0, so
    // none of them are still waiting.
    float **grown = alloc_channel_buffers(s->source_channels, frames);
    if (!grown) return false;
    free_channel_buffers(s->output_buffers);
    s->output_buffers = grown;
    s->output_capacity = frames;
    return true;
}

// Filters the next piece of the source into the output buffers. Reads on
// while a push yields nothing (the filter's history is still filling), and
// drains the filter once the source has ended.
void refill(resample_stage *s, int32_t n) {
    resampler *f = &s->filter;
    while (s->output_avail == 0 && !s->drained) {
        if (!s->source_ended) {
            uint32_t want = resampler_input_needed(f, uint32_t(n));
            // A request for 0 frames would bring back 0 and pass for the end of the source.
            // Doubling the rate with n = 1 gives 1 * 1 / 2 = 0, for example.
            if (want < 1) want = 1;
            if (want > uint32_t(s->source_capacity)) want = uint32_t(s->source_capacity);
            int32_t k = s->source_read(s->source_state, s->source_buffers, int32_t(want));
            if (k > 0) {
                if (k > int32_t(want)) k = int32_t(want);
                if (!ensure_output(s, resampler_output_bound(f, k))) {
                    s->source_ended = 1;
                    continue;
                }
                const int32_t fill_before = f->history_fill;
                int32_t r = resampler_push(f, s->output_buffers, s->source_buffers, k);
                // A push with more input than the history still lacks always
                // yields frames; nothing from it means a fault in the filter.
                if (r <= 0 && k > f->taps - fill_before)
                    std::fputs("BUG: Got zero samples from resampler: your file will be truncated. "
                               "Please report this.\n",
                               messages());
                s->output_pos = 0;
                s->output_avail = r > 0 ? r : 0;
                continue;
            }
            s->source_ended = 1;
        }
        // Set before the drain so that the loop ends whatever the drain returns, even 0 or -1.
        s->drained = 1;
        if (!ensure_output(s, resampler_output_bound(f, -1))) break;
        int32_t r = resampler_drain(f, s->output_buffers);
        s->output_pos = 0;
        s->output_avail = r > 0 ? r : 0;
    }
}

}  // namespace

int32_t resample_read(void *stage, float **buffers, int32_t n) {
    resample_stage *s = static_cast<resample_stage *>(stage);
    if (n <= 0) return 0;
    refill(s, n);
    // A count below n does not mean the end: only frames already filtered are handed out, and 0
    // follows once the drained output is used up.
    int32_t k = n < s->output_avail ? n : s->output_avail;
    if (k <= 0) return 0;
    for (int32_t c = 0; c < s->source_channels; ++c)
        std::memcpy(buffers[c], s->output_buffers[c] + s->output_pos, size_t(k) * sizeof(float));
    s->output_pos += k;
    s->output_avail -= k;
    return k;
}

int resample_setup(encode_options *opt) {
    resample_stage *s = static_cast<resample_stage *>(std::calloc(1, sizeof(resample_stage)));
    if (!s) {
        std::fputs("Couldn't initialise resampler\n", messages());
        return -1;
    }
    s->source_capacity = stage_buffer_frames;
    s->source_read = opt->read_frames;
    s->source_state = opt->reader_state;
    s->source_channels = opt->channels;
    // The tables may or may not exist when this fails; resampler_clear handles both, and the
    // record has not been changed yet.
    if (resampler_init(&s->filter, opt->channels, opt->target_rate, opt->rate, nullptr) != 0 ||
        !(s->source_buffers = alloc_channel_buffers(s->source_channels, s->source_capacity))) {
        resampler_clear(&s->filter);
        std::free(s);
        std::fputs("Couldn't initialise resampler\n", messages());
        return -1;
    }
    opt->read_frames = resample_read;
    opt->reader_state = s;
    // A length of 0 means unknown and stays 0. Otherwise 441000 frames going from 44100 to 48000
    // Hz become about 480000; this divides by the old rate, so opt->rate may be replaced only
    // afterwards.
    if (opt->total_frames != 0)
        opt->total_frames = int64_t(double(opt->total_frames) * (double(opt->target_rate) * (1.0 / opt->rate)));
    opt->rate = opt->target_rate;
    return 0;
}

void resample_teardown(encode_options *opt) {
    if (opt->read_frames != resample_read) return;  // set-up installed nothing
    resample_stage *s = static_cast<resample_stage *>(opt->reader_state);
    opt->read_frames = s->source_read;
    opt->reader_state = s->source_state;
    resampler_clear(&s->filter);
    free_channel_buffers(s->source_buffers);
    free_channel_buffers(s->output_buffers);
    std::free(s);
}

}  // namespace trellic
