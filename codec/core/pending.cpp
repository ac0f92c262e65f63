// Placeholders for internal operations whose real definitions have not landed
// yet, so that the library links while its parts are being written. Whoever
// lands the real definition deletes its placeholder here; this file goes away
// once it is empty.
#include <cstring>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

namespace melod {

}  // namespace melod
