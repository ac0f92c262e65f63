// corpus-render: renders the corpus's music clips and sung lines.
//
//   corpus-render --list                       name, group and genre of every clip
//   corpus-render PKG OUT NAME...              renders the named clips
//
// PKG is the folder with the unpacked packages (DIR/pkg). A music clip NAME
// writes OUT/clips/44100/NAME.wav (16-bit stereo), the same master at every
// other rate (OUT/clips/RATE/NAME.wav, converted from the 44.1 kHz master
// before dither) and a six-channel 48 kHz version from the stems
// (OUT/clips/48000x6/NAME.wav). A voice clip writes OUT/voice/NAME.wav
// (mono). Every file is dithered with its own seed; the same build writes
// the same bytes on every run.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/corpus/compose.h"
#include "tools/corpus/resample.h"
#include "tools/corpus/rng.h"

namespace {

const int kOtherRates[] = {8000, 11025, 16000, 22050, 32000, 48000, 96000};

void make_dirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

bool write(const std::string &dir, const std::string &name, int rate, const std::vector<std::vector<float>> &ch,
           uint64_t seed) {
    make_dirs(dir);
    const std::string path = dir + "/" + name + ".wav";
    if (!corpus::write_file(path, corpus::wav16_bytes(rate, static_cast<int>(ch.size()), corpus::to_pcm16(ch, seed)))) {
        std::fprintf(stderr, "corpus-render: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool render(corpus::Library &lib, const corpus::ClipSpec &spec, const std::string &out) {
    const corpus::Arrangement a = corpus::compose(spec);
    corpus::Rendered r;
    std::string error;
    if (!corpus::render_arrangement(lib, a, &r, &error)) {
        std::fprintf(stderr, "corpus-render: %s\n", error.c_str());
        return false;
    }
    const uint64_t seed = corpus::derive_seed(spec.seed, "dither");
    if (spec.genre == "voice") {
        std::vector<std::vector<float>> mono(1, std::vector<float>(r.stereo[0].size()));
        for (size_t i = 0; i < mono[0].size(); ++i) mono[0][i] = 0.5f * (r.stereo[0][i] + r.stereo[1][i]);
        return write(out + "/voice", spec.name, r.rate, mono, seed);
    }
    bool ok = write(out + "/clips/44100", spec.name, r.rate, r.stereo, seed);
    for (int rate : kOtherRates) {
        std::vector<std::vector<float>> ch;
        for (const auto &c : r.stereo) ch.push_back(corpus::resample(c, r.rate, rate));
        corpus::limit(a.master.ceiling_db, a.master.limiter_release, rate, &ch);  // only acts on overshoots
        ok = ok && write(out + "/clips/" + std::to_string(rate), spec.name, rate, ch, seed + static_cast<uint64_t>(rate));
    }
    ok = ok && write(out + "/clips/48000x6", spec.name, 48000, corpus::six_channel_master(r, a.master.ceiling_db, 48000),
                     seed + 6);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<corpus::ClipSpec> all = corpus::music_clips();
    for (const auto &v : corpus::voice_clips()) all.push_back(v);
    if (argc == 2 && !std::strcmp(argv[1], "--list")) {
        for (const auto &c : all) std::printf("%s\t%s\t%s\n", c.name.c_str(), c.group.c_str(), c.genre.c_str());
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: corpus-render --list | corpus-render PKG OUT NAME...\n");
        return 2;
    }
    corpus::Library lib(argv[1]);
    int failed = 0;
    for (int i = 3; i < argc; ++i) {
        const corpus::ClipSpec *spec = nullptr;
        for (const auto &c : all)
            if (c.name == argv[i]) spec = &c;
        if (!spec) {
            std::fprintf(stderr, "corpus-render: no clip named %s\n", argv[i]);
            ++failed;
            continue;
        }
        if (!render(lib, *spec, argv[2])) ++failed;
    }
    return failed ? 1 : 0;
}
