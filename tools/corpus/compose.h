// The corpus clips: arrangements composed from a genre, an index and a
// seed (tempo, key, progression, parts and instruments all drawn from it).
#ifndef TOOLS_CORPUS_COMPOSE_H
#define TOOLS_CORPUS_COMPOSE_H

#include <string>
#include <vector>

#include "tools/corpus/mix.h"

namespace corpus {

struct ClipSpec {
    std::string name;   // genre_N
    std::string genre;
    int index = 0;      // 0-based within the genre, in seed order
    uint64_t seed = 0;
    std::string group;  // train or measure
};

// Every music clip of the corpus, genre by genre.
std::vector<ClipSpec> music_clips();
// The solo voice lines (mono): sung phrases on the sound font's voices.
std::vector<ClipSpec> voice_clips();
Arrangement compose(const ClipSpec &c);

}  // namespace corpus

#endif
