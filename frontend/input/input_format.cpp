#include "frontend/input/input_format.h"

#include <cstdlib>
#include <cstring>

#include "frontend/input/aiff_reader.h"
#include "frontend/input/flac_reader.h"
#include "frontend/input/input_io.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/input/wav_reader.h"

namespace trellic {

// Searched in this order. The probe sizes grow along the table, so the WAV
// and AIFF readers start just after their 12-byte headers, and the FLAC
// reader gets every byte the probe consumed to replay. The Ogg row reads 33
// bytes so that the current Ogg FLAC mapping (0x7F "FLAC" at byte 28) is
// recognised as well as the older one ("fLaC" at byte 28).
const input_format input_formats[] = {
    {wav_identify, 12, wav_open, pcm_close, "wav", "WAV file reader"},
    {aiff_identify, 12, aiff_open, pcm_close, "aiff", "AIFF/AIFC file reader"},
    {flac_identify, 4, flac_open, flac_close, "flac", "FLAC file reader"},
    {oggflac_identify, 33, flac_open, flac_close, "ogg", "Ogg FLAC file reader"},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const input_format *detect_input_format(FILE *in, encode_options *opt) {
    unsigned char *buffer = nullptr;
    int32_t capacity = 0;
    int32_t filled = 0;
    for (const input_format *row = input_formats; row->identify; ++row) {
        if (row->probe_size >= capacity) {
            unsigned char *grown = static_cast<unsigned char *>(std::realloc(buffer, size_t(row->probe_size)));
            if (!grown) break;
            buffer = grown;
            capacity = row->probe_size;
        }
        if (row->probe_size > filled) {
            filled += int32_t(read_bytes(in, buffer + filled, size_t(capacity - filled)));
            if (filled < row->probe_size) continue;
        }
        if (row->identify(buffer, filled) && row->open(in, opt, buffer, filled)) {
            std::free(buffer);
            return row;
        }
    }
    std::free(buffer);
    return nullptr;
}

}  // namespace trellic
