// The diagnostic dump: one vector written as "x y" lines to "<base>_<index>.m".
#include "codec/core/profile.h"

#if !MELOD_TUNED

#include <cmath>
#include <cstdio>

#include "codec/core/fast_db.h"
#include "melod/file.h"

// Dumps one value per line after its x coordinate. An existing file of the same name is
// overwritten, and a failed open is reported on stderr without telling the caller.
extern "C" MELOD_API void _analysis_output_always(const char *base, int index, float *values,
                                                  int count, int bark, int dB, int64_t offset) {
    char name[512];
    std::snprintf(name, sizeof name, "%s_%d.m", base, index);
    FILE *file = std::fopen(name, "w");
    if (!file) {
        std::perror("failed to open data dump file");
        return;
    }
    for (int j = 0; j < count; ++j) {
        double x;
        if (bark) {
            // Spreads the indices over 0 to 4000: with count 400, j = 100 gives f = 1000.25. The
            // float division comes first because j / count would truncate to 0.
            const float f = (1.0f / count) * j * 4000.0f + 0.25f;
            x = 13.1f * std::atan(0.00074f * f) + 2.24f * std::atan(f * f * 1.85e-8f) + 0.0001f * f;
        } else if (offset == 0) {
            x = j;
        } else {
            x = static_cast<double>(offset + j) * 0.000125;
        }
        double y;
        if (dB) {
            // Zero has no finite logarithm, so a fixed floor of -140 is written.
            y = values[j] == 0.0f ? -140.0 : melod::fast_db(values[j]);
        } else {
            y = values[j];
        }
        std::fprintf(file, "%f ", x);
        std::fprintf(file, "%f\n", y);
    }
    std::fclose(file);
}

#endif
