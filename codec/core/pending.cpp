// Placeholders for internal operations whose real definitions have not landed
// yet, so that the library links while its parts are being written. Whoever
// lands the real definition deletes its placeholder here; this file goes away
// once it is empty.
#include <cstdlib>
#include <cstring>

#include "codec/analysis/psy.h"
#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"

#include <cstdlib>
#include <cstring>

namespace melod {

// analysis (psychoacoustic model): lookups are left empty.
void psy_setup(psy_look *look, const psy_setting *setting, const psy_global_setting *, int n, int rate) {
    std::memset(look, 0, sizeof *look);
    look->setting = setting;
    look->n = n;
    look->rate = rate;
}
void psy_release(psy_look *look) { std::memset(look, 0, sizeof *look); }
psy_global_look *psy_global_setup(const vorbis_info *vi) {
    auto *g = static_cast<psy_global_look *>(std::calloc(1, sizeof(psy_global_look)));
    g->amp_max = kNegInf;
    g->channels = vi->channels;
    g->setting = &setup_of(vi)->psy_global;
    return g;
}
void psy_global_release(psy_global_look *look) { std::free(look); }
void psy_setting_release(psy_setting *setting) { std::free(setting); }
// analysis (psychoacoustic model): no decay yet.
float peak_decay(float amp_max, const vorbis_dsp *) { return amp_max; }

// decode (codebook decode tables): none built yet.
int codebook_init_decode(codebook *book, const static_codebook *source) {
    std::memset(book, 0, sizeof *book);
    book->template_ = source;
    book->dim = source->dim;
    book->entries = source->entries;
    return 0;
}

}  // namespace melod
