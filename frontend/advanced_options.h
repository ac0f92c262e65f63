// --advanced-encode-option key=value pairs applied to an encoder setup.
#ifndef TRELLIC_ADVANCED_OPTIONS_H
#define TRELLIC_ADVANCED_OPTIONS_H

#include <cstdint>

#include "frontend/codec_api.h"
#include "frontend/encode_options.h"
#include "melod/codec.h"

namespace trellic {

// Issues the control requests for every pair, in order; the changed hard
// rate limits are written before the changed average limits. Problems are
// reported and skipped. `lib` is the build that set up `info`.
void apply_advanced_options(const codec_api &lib, const advanced_option *options, int32_t count,
                            vorbis_info *info);

}  // namespace trellic

#endif
