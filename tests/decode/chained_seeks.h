// Exact seeks in chained files whose links differ in block sizes, sample
// rates and channel counts, checked against a straight decode of the same
// file. Shared by the file reader tests of both codec builds.
#ifndef MELOD_TESTS_DECODE_CHAINED_SEEKS_H
#define MELOD_TESTS_DECODE_CHAINED_SEEKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace decode_test {

struct LinkSpec {
    int channels;
    int rate;
    float quality;
    double seconds;
};

// Three chains of three links each, with different block sizes, sample
// rates and channel counts in every chain.
const std::vector<std::vector<LinkSpec>> &seek_chains();

// The links encoded one after another (serial numbers 500, 501, ...).
std::string encode_chain(const std::vector<LinkSpec> &links);

enum class SeekKind { pcm, time, pcm_lap, time_lap };

// A seek target: `offset` samples after the start of `link` (offset >= 0)
// or before its end (offset < 0: -1 is its last sample). Link -1 stands for
// the whole file.
struct SeekCase {
    SeekKind kind;
    int link;
    int64_t offset;
};

// Targets in a chain of `links` links: six near the start and the end of
// every link, the file's last sample and its end (twenty for three links);
// the kinds in turn.
std::vector<SeekCase> seek_cases(int links, const std::vector<SeekKind> &kinds);

// Opens the file, checks the straight decode against the links' lengths,
// then runs the seeks in order on one open file. After each, ov_pcm_tell
// must be the target and the samples read from there (across link
// boundaries) those of the straight decode; after a lapping seek the
// samples within the fade are not compared.
void check_chained_seeks(const std::string &file, const std::vector<LinkSpec> &links,
                         const std::vector<SeekCase> &cases);

// Seeks in a chain whose second stream reuses the first one's serial number,
// with its own headers or with audio pages only (a seekable source lists the
// two as one link): positions of the first
// stream are found exactly with the seeks of `kinds` and by page, and reading
// from there stops at the second stream's first page (-137), then goes on
// with the link after it; positions that only the second stream has give
// -137, and a byte seek into it plays nothing before the link after it.
// Run once on a freshly opened source and once after reading it through.
void check_seeks_past_a_reused_serial(const std::vector<SeekKind> &kinds);

}  // namespace decode_test

#endif
