// Entry point of the trellic program.
#include <cstdio>
#include <cstdlib>

#include "frontend/driver.h"
#include "frontend/input/input_format.h"
#include "frontend/input_stages.h"

int main(int argc, char **argv) { return trellic::run(argc, argv); }

// Weak stand-ins for the input area's readers and stages until they land;
// they live here, in the program's own object, so that no other program
// linking the front-end library picks them up.

namespace trellic {

namespace {

struct raw_reader {
    FILE *in;
    int32_t channels;
};

int32_t read_raw16(void *state, float **buffers, int32_t n) {
    raw_reader *r = static_cast<raw_reader *>(state);
    unsigned char bytes[4096 * 2 * 8];
    int32_t frame = r->channels * 2;
    if (frame <= 0 || frame > 16) return 0;
    size_t got = std::fread(bytes, 1, static_cast<size_t>(n * frame), r->in);
    int32_t k = static_cast<int32_t>(got) / frame;
    for (int32_t i = 0; i < k; ++i)
        for (int32_t c = 0; c < r->channels; ++c) {
            const unsigned char *p = bytes + i * frame + c * 2;
            buffers[c][i] = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
        }
    return k;
}

}  // namespace

__attribute__((weak)) int raw_open(FILE *in, encode_options *opt) {
    raw_reader *r = static_cast<raw_reader *>(std::malloc(sizeof(raw_reader)));
    r->in = in;
    r->channels = opt->channels;
    opt->read_frames = read_raw16;
    opt->reader_state = r;
    opt->total_frames = 0;
    return 1;
}
__attribute__((weak)) const input_format *detect_input_format(FILE *, encode_options *) { return nullptr; }
__attribute__((weak)) void pcm_close(void *state) { std::free(state); }
__attribute__((weak)) int resample_setup(encode_options *) {
    std::fputs("Couldn't initialise resampler\n", stderr);
    return -1;
}
__attribute__((weak)) void resample_teardown(encode_options *) {}
__attribute__((weak)) void downmix_setup(encode_options *) {}
__attribute__((weak)) void downmix_teardown(encode_options *) {}
__attribute__((weak)) void scale_setup(encode_options *, float) {}
__attribute__((weak)) void scale_teardown(encode_options *) {}

}  // namespace trellic
