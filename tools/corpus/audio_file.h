// Audio files of the corpus generator: reading the source recordings (WAV,
// AIFF, FLAC) into float channels and writing the rendered clips.
#ifndef TOOLS_CORPUS_AUDIO_FILE_H
#define TOOLS_CORPUS_AUDIO_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace corpus {

// Planar float audio, full scale 1.0.
struct Audio {
    int rate = 0;
    std::vector<std::vector<float>> ch;
    size_t frames() const { return ch.empty() ? 0 : ch[0].size(); }
    int channels() const { return static_cast<int>(ch.size()); }
};

// Reads WAV (8/16/24/32-bit PCM, 32/64-bit float), AIFF/AIFF-C (uncompressed
// PCM) and FLAC, chosen by the file's first bytes. False with a message in
// *error when the file cannot be read.
bool read_audio(const std::string &path, Audio *out, std::string *error);
bool read_wav_bytes(const std::vector<unsigned char> &bytes, Audio *out, std::string *error);
bool read_aiff_bytes(const std::vector<unsigned char> &bytes, Audio *out, std::string *error);

// 16-bit PCM WAV from interleaved samples.
std::vector<unsigned char> wav16_bytes(int rate, int channels, const std::vector<int16_t> &interleaved);
bool write_file(const std::string &path, const std::vector<unsigned char> &bytes);
bool read_file(const std::string &path, std::vector<unsigned char> *bytes);

}  // namespace corpus

#endif
