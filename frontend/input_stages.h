// Temporary declarations of the processing stages and readers that the
// input area provides; replaced by its own headers once they land.
#ifndef TRELLIC_INPUT_STAGES_H
#define TRELLIC_INPUT_STAGES_H

#include "frontend/encode_options.h"

namespace trellic {

int resample_setup(encode_options *opt);
void resample_teardown(encode_options *opt);
void downmix_setup(encode_options *opt);
void downmix_teardown(encode_options *opt);
void scale_setup(encode_options *opt, float factor);
void scale_teardown(encode_options *opt);
void pcm_close(void *reader_state);

}  // namespace trellic

#endif
