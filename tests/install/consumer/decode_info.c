/* A small program built against an installed libmelod: decodes a file with
 * the file reader and prints its format and length. */
#include <stdio.h>

#include <melod/file.h>
#include <melod/version.h>

#if MELOD_VERSION_NUMBER < MELOD_VERSION_AT(1, 0, 0)
#error "libmelod 1.0.0 or later needed"
#endif

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: decode-info FILE.ogg\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    ov_file vf;
    if (ov_open(f, &vf, NULL, 0) != 0) {
        fclose(f);
        return 1;
    }
    const vorbis_info *vi = ov_info(&vf, 0);
    long long frames = 0;
    for (;;) {
        float **pcm;
        int link;
        const long n = ov_read_float(&vf, &pcm, 4096, &link);
        if (n == 0) break;
        if (n == MELOD_HOLE) continue;
        if (n < 0) {
            ov_clear(&vf);
            return 1;
        }
        frames += n;
    }
    printf("libmelod %s: %d channels, %d Hz, %lld frames\n", MELOD_VERSION_STRING, vi->channels, vi->rate, frames);
    ov_clear(&vf);
    return 0;
}
