// Inspects an Ogg Vorbis byte stream as it goes by: the links it holds
// (their headers, length, bitrates and block sizes) and every fault in its
// framing (checksums, page sequence, holes, granule positions, a truncated
// end, stray bytes, the order of streams and headers). melod-info prints what
// it finds; melod-decode uses it to name the damage in what it decoded.
#ifndef EXAMPLES_STREAM_INSPECTOR_H
#define EXAMPLES_STREAM_INSPECTOR_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "examples/page_walker.h"

namespace examples {

// The checks, in the order they are reported.
enum class Check {
    kChecksums,   // pages whose checksum does not match
    kSequence,    // gaps in a stream's page numbers
    kHoles,       // packets cut off or continued from nowhere
    kGranules,    // granule positions against the packets on each page
    kEnd,         // data that ends inside a page, streams without their last page
    kStrayBytes,  // bytes that belong to no page
    kStructure,   // headers, serial numbers and streams out of order
};
constexpr int kCheckCount = 7;
const char *check_title(Check check);  // "page checksums", ...
const char *check_key(Check check);    // "checksums", ... (for --json)

struct Problem {
    int64_t offset = -1;  // byte position it concerns, -1 for none
    std::string text;
};

struct CheckResult {
    int64_t count = 0;              // every fault found
    std::vector<Problem> examples;  // the first few of them
};

// One logical stream: a link of a chain, or a stream of another kind.
struct LinkInfo {
    uint32_t serial = 0;
    bool vorbis = false;        // its first packet is a Vorbis identification header
    bool headers_read = false;  // all three Vorbis headers were read
    int64_t begin_offset = 0;   // byte position of its first page
    int64_t end_offset = 0;     // and the end of its last page

    int channels = 0;
    int rate = 0;
    int32_t bitrate_nominal = -1;  // bits per second as the header states them; <= 0 unset
    int32_t bitrate_upper = -1;
    int32_t bitrate_lower = -1;
    int short_size = 0;
    int long_size = 0;
    std::string vendor;
    std::vector<std::string> comments;

    bool has_granule = false;  // some audio page carries a granule position
    int64_t start_sample = 0;  // position of its first sample
    int64_t samples = 0;       // exact length: last granule position - start_sample
    int64_t audio_bytes = 0;   // bytes of the pages after the headers
    int64_t short_blocks = 0;
    int64_t long_blocks = 0;
    std::vector<int64_t> window_bits;  // bits of the packets that end in each second

    double seconds() const { return rate > 0 ? static_cast<double>(samples) / rate : 0.0; }
    // Bits per second over the whole link, -1 without a length.
    double average_bitrate() const;
    // Lowest and highest bitrate over the whole one-second windows; the
    // average when the link is shorter than a second. False without a length.
    bool window_bitrates(double *lowest, double *highest, int64_t *windows) const;
};

struct InspectionReport {
    int64_t bytes = 0;
    int64_t pages = 0;
    std::vector<LinkInfo> links;  // in the order their first pages appear
    CheckResult checks[kCheckCount];

    const CheckResult &check(Check c) const { return checks[static_cast<int>(c)]; }
    bool is_ogg() const { return pages > 0; }
    bool has_vorbis() const;
    int64_t fault_count() const;
    // The file is a clean Ogg Vorbis file.
    bool ok() const { return is_ogg() && has_vorbis() && fault_count() == 0; }
};

class StreamInspector : private PageSink {
public:
    StreamInspector();
    ~StreamInspector() override;
    StreamInspector(const StreamInspector &) = delete;
    StreamInspector &operator=(const StreamInspector &) = delete;

    void feed(const uint8_t *data, size_t size) { walker_.feed(data, size); }
    // The data has ended; the report is complete after this.
    void finish();

    int64_t bytes_fed() const { return walker_.bytes_fed(); }
    const InspectionReport &report() const { return report_; }

    // Faults kept in full per check; the rest are counted.
    static constexpr size_t kExamplesPerCheck = 20;

private:
    struct Stream;

    void page(const WalkedPage &page) override;
    void bad_checksum(int64_t offset, size_t size, uint32_t serial, uint32_t sequence) override;
    void stray_bytes(int64_t offset, int64_t count) override;
    void truncated_page(int64_t offset, int64_t count) override;

    void fault(Check check, int64_t offset, std::string text);
    Stream *start_stream(const WalkedPage &page);
    void packet(Stream *s, const WalkedPage &page, const uint8_t *head, size_t head_size, int64_t size);
    void header_packet(Stream *s, const WalkedPage &page, const uint8_t *data, int64_t size);
    void audio_packet(Stream *s, const uint8_t *head, size_t head_size, int64_t size);
    void check_granule(Stream *s, const WalkedPage &page, int packets_ended, int audio_ended);
    void close_stream(Stream *s);

    PageWalker walker_;
    InspectionReport report_;
    std::map<uint32_t, std::unique_ptr<Stream>> streams_;  // by serial number, the latest of each
    std::map<uint32_t, int64_t> orphan_pages_;             // pages of streams whose start is missing
    bool finished_ = false;
};

}  // namespace examples

#endif
