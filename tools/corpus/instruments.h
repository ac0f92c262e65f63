// The instruments of the corpus arrangements: sound font programs, drum kits
// made of recorded hits with velocity layers (the drum kit packages, the
// sound font's percussion and the patch set's percussion), and a sine sub
// bass. Each turns notes into a stereo stem.
#ifndef TOOLS_CORPUS_INSTRUMENTS_H
#define TOOLS_CORPUS_INSTRUMENTS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/corpus/audio_file.h"
#include "tools/corpus/sf2.h"

namespace corpus {

struct Note {
    double t = 0, dur = 0.25;  // seconds
    int key = 60, vel = 100;
    double pan = 0;            // -1 left .. 1 right, added to the track's pan
    double cents = 0;          // detune
};

// Recorded hits of one drum or percussion piece, softest first.
struct KitPiece {
    std::vector<Audio> layers;
    int choke = 0;  // pieces with the same nonzero group cut each other (hi-hat)
};

// Where the packages were unpacked: DIR/pkg/<package>/...
class Library {
public:
    explicit Library(std::string pkg_root) : root_(std::move(pkg_root)) {}
    // The sound font (loaded on first use). Null with a message on failure.
    const Sf2 *sound_font(std::string *error);
    // A drum piece of a named kit (see kit_table in instruments.cpp) for a
    // key; null when the kit has no such piece.
    const KitPiece *kit_piece(const std::string &kit, int key, std::string *error);
    const std::string &root() const { return root_; }

private:
    std::string root_;
    std::unique_ptr<Sf2> sf2_;
    std::map<std::string, std::unique_ptr<KitPiece>> pieces_;
};

enum class Source { Program, Kit, Sub };

struct Instrument {
    Source source = Source::Program;
    int bank = 0, program = 0;  // sound font preset (programs; bank 128 for its percussion)
    std::vector<std::string> kits;  // kits tried in order for each key, then the sound font's drums
    double release_scale = 1;       // lengthens or shortens the sound font's releases
};

// Renders the notes of one instrument into a stereo stem of `frames` frames
// at `rate`. `pan` is the track's pan (-1..1). Humanising is the caller's.
bool render_notes(Library &lib, const Instrument &inst, const std::vector<Note> &notes, double pan, int rate,
                  size_t frames, uint64_t seed, std::vector<float> *l, std::vector<float> *r, std::string *error);

// A GUS patch file's first sample (the patch set's percussion).
bool read_gus_patch(const std::vector<unsigned char> &bytes, Audio *out, std::string *error);

}  // namespace corpus

#endif
