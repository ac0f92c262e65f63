// Reading the WAV files of the measurement tools into double samples:
// 16- and 24-bit PCM and 32-bit float, also in extensible form.
#ifndef TOOLS_MEASURE_WAV_READ_H
#define TOOLS_MEASURE_WAV_READ_H

#include <vector>

namespace measure {

struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<std::vector<double>> ch;  // per channel, full scale 1.0
};

// False when the file cannot be read, is no WAV file or has another sample
// format.
bool read_wav(const char *path, Wav *w);

}  // namespace measure

#endif
