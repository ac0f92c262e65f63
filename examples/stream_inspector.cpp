/*
 * Checks Ogg Vorbis data page by page and gathers faults and per-link figures in report_. The
 * walker calls back with what it finds; page() looks up the Stream for the serial number, checks
 * sequence and continuation, and joins lacing segments into packets. Finished packets go to
 * header_packet() until three headers are accepted, then to audio_packet(), which advances the
 * sample position that check_granule() compares with the page's granule position. A Stream holds
 * the working state, while its LinkInfo stays in the report after the Stream is gone. finish()
 * closes the open streams and completes the report.
 */
#include "examples/stream_inspector.h"

#include <algorithm>
#include <cstring>

#include "melod/codec.h"

namespace examples {

namespace {

struct CheckNames {
    const char *title;
    const char *key;
};

// check_title() and check_key() index this table by the value of a Check, so the rows must stay in
// the order of its enumerators.
const CheckNames check_names[kCheckCount] = {
    {"page checksums", "checksums"},     {"page sequence", "sequence"},   {"packet holes", "holes"},
    {"granule positions", "granules"}, {"end of stream", "end"},         {"stray bytes", "stray_bytes"},
    {"stream structure", "structure"},
};

// Audio packets are kept only this far: the packet type and mode bits are
// all the inspection reads of them.
constexpr size_t kAudioHeadBytes = 16;
// A header packet larger than this is refused rather than held in memory.
constexpr int64_t kMaxHeaderBytes = int64_t{64} << 20;

const char *header_name(int index) {
    static const char *const names[3] = {"identification", "comment", "setup"};
    return names[std::clamp(index, 0, 2)];
}

std::string stream_name(uint32_t serial) { return "stream " + std::to_string(serial); }

std::string page_name(const WalkedPage &page) {
    return "page " + std::to_string(page.sequence) + " of " + stream_name(page.serial);
}

}  // namespace

const char *check_title(Check check) { return check_names[static_cast<int>(check)].title; }
const char *check_key(Check check) { return check_names[static_cast<int>(check)].key; }

double LinkInfo::average_bitrate() const {
    // A negative result means unknown. window_bitrates() relies on this test to rule out a rate of
    // 0 before it divides by it.
    if (!has_granule || samples <= 0 || rate <= 0) return -1.0;
    return static_cast<double>(audio_bytes) * 8.0 / seconds();
}

bool LinkInfo::window_bitrates(double *lowest, double *highest, int64_t *windows) const {
    const double average = average_bitrate();
    if (average < 0) return false;
    // Windows are one second long, so the bits in one are already a bitrate. Just whole seconds
    // count, because a partial last one would look too low: 120000 samples at 48000 Hz give 2
    // windows, and the remaining half second is left out. Below one second the average stands for
    // both ends.
    const int64_t whole = std::min<int64_t>(samples / rate, static_cast<int64_t>(window_bits.size()));
    *windows = whole;
    if (whole == 0) {
        *lowest = *highest = average;
        return true;
    }
    const auto [low, high] = std::minmax_element(window_bits.begin(), window_bits.begin() + whole);
    *lowest = static_cast<double>(*low);
    *highest = static_cast<double>(*high);
    return true;
}

bool InspectionReport::has_vorbis() const {
    return std::any_of(links.begin(), links.end(), [](const LinkInfo &l) { return l.vorbis; });
}

int64_t InspectionReport::fault_count() const {
    int64_t total = 0;
    for (const CheckResult &c : checks) total += c.count;
    return total;
}

// What is known about one logical stream while its pages go by.
struct StreamInspector::Stream {
    size_t link = 0;  // in report_.links
    uint32_t next_sequence = 0;
    bool ended = false;  // its end-of-stream page was seen

    bool pending = false;  // a packet is being assembled
    // The full size of the packet, which goes on growing after pending_data has reached its cap.
    int64_t pending_size = 0;
    std::vector<uint8_t> pending_data;  // all of a header packet, the head of an audio packet
    int64_t overhead = 0;               // page header bytes not yet counted with a packet

    bool other_kind = false;  // not a Vorbis stream: its packets are not read
    bool broken = false;      // a header was refused: its audio is not read
    // Headers accepted so far, 0 to 3; it also tells which header is expected next.
    int headers = 0;
    vorbis_info vi;
    vorbis_comment vc;

    int previous_block = 0;   // block size of the last audio packet, 0 before the first
    int64_t position = 0;     // samples the audio packets so far decode to
    bool has_granule = false;
    int64_t granule_offset = 0;  // granule position - position, from the last page that set it
    int64_t last_granule = 0;
    bool samples_lost = false;   // packets were lost since that page
    // A page that ends short of its packets' samples is right only as the
    // stream's last page: its fault waits for the next page.
    bool trim_pending = false;
    Problem trim_fault;

    Stream() {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
    }
    ~Stream() {
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    // A copy would share the library's allocations in vi and vc, and both destructors would clear
    // them.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
};

StreamInspector::StreamInspector() : walker_(this) {}
// Defined here because destroying the streams needs the complete Stream type.
StreamInspector::~StreamInspector() = default;

void StreamInspector::fault(Check check, int64_t offset, std::string text) {
    CheckResult &result = report_.checks[static_cast<int>(check)];
    // The count covers each fault, while the texts stop at kExamplesPerCheck, so badly damaged
    // data does not fill memory with messages.
    ++result.count;
    if (result.examples.size() < kExamplesPerCheck) result.examples.push_back({offset, std::move(text)});
}

void StreamInspector::finish() {
    if (finished_) return;
    finished_ = true;
    // The walker goes first, since it may still deliver pages or faults from its buffer to streams
    // that are open.
    walker_.finish();
    for (auto &[serial, stream] : streams_) close_stream(stream.get());
    streams_.clear();
    for (const auto &[serial, count] : orphan_pages_) {
        // Offset -1 is used because the fault sums up pages from several places.
        fault(Check::kStructure, -1,
              std::to_string(count) + " page(s) of " + stream_name(serial) + ", whose first page is missing");
    }
    report_.bytes = walker_.bytes_fed();
}

void StreamInspector::bad_checksum(int64_t offset, size_t size, uint32_t serial, uint32_t sequence) {
    fault(Check::kChecksums, offset,
          "a page of " + std::to_string(size) + " bytes fails its checksum (it reads as page " +
              std::to_string(sequence) + " of " + stream_name(serial) + ")");
}

void StreamInspector::stray_bytes(int64_t offset, int64_t count) {
    fault(Check::kStrayBytes, offset, std::to_string(count) + " byte(s) that belong to no page");
}

void StreamInspector::truncated_page(int64_t offset, int64_t count) {
    fault(Check::kEnd, offset, "the data ends inside a page, after " + std::to_string(count) + " of its bytes");
}

StreamInspector::Stream *StreamInspector::start_stream(const WalkedPage &page) {
    auto stream = std::make_unique<Stream>();
    stream->link = report_.links.size();
    // Numbering starts from whatever the first page carries, so a stream that does not begin at 0
    // is no sequence fault.
    stream->next_sequence = page.sequence;
    LinkInfo link;
    link.serial = page.serial;
    link.begin_offset = page.offset;
    report_.links.push_back(std::move(link));
    Stream *s = stream.get();
    // When the serial number is reused this destroys the earlier Stream, so pointers to it end
    // here. The returned pointer is owned by streams_.
    streams_[page.serial] = std::move(stream);
    return s;
}

void StreamInspector::close_stream(Stream *s) {
    const LinkInfo &link = report_.links[s->link];
    // A stream that ends short of its last packets' samples without its
    // end-of-stream page: the missing page is the fault.
    s->trim_pending = false;
    if (!s->ended) {
        fault(Check::kEnd, link.end_offset,
              stream_name(link.serial) + " (link " + std::to_string(s->link + 1) +
                  ") ends without its end-of-stream page" + (s->pending ? ", inside a packet" : ""));
    }
    // A refused header was reported when it was read, and link.vorbis is false until the first
    // packet has been recognised, so neither case is reported here.
    if (link.vorbis && !s->broken && s->headers < 3) {
        fault(Check::kStructure, link.end_offset,
              stream_name(link.serial) + " ends before its " + header_name(s->headers) + " header");
    }
}

// Works in a fixed order: find or start the stream, settle the sequence and continuation, assemble
// the packets, then check the granule position. The last step needs the sample position after the
// packets that end on this page.
void StreamInspector::page(const WalkedPage &page) {
    ++report_.pages;
    Stream *s = nullptr;
    auto found = streams_.find(page.serial);
    const bool begins = (page.flags & 2) != 0;
    if (begins) {
        if (found != streams_.end()) {
            Stream *old = found->second.get();
            const std::string text =
                old->ended ? "link " + std::to_string(report_.links.size() + 1) +
                                 " reuses the serial number of link " + std::to_string(old->link + 1) + " (" +
                                 std::to_string(page.serial) + ")"
                           : "a second first page for " + stream_name(page.serial) + " before its end";
            fault(Check::kStructure, page.offset, text);
            // Must come before start_stream(), which replaces this entry in streams_ and frees
            // old.
            close_stream(old);
        }
        s = start_stream(page);
    } else if (found == streams_.end()) {
        ++orphan_pages_[page.serial];
        return;
    } else {
        s = found->second.get();
        if (s->ended) {
            fault(Check::kStructure, page.offset, page_name(page) + " follows that stream's end-of-stream page");
            return;
        }
    }
    LinkInfo &link = report_.links[s->link];
    link.end_offset = page.offset + static_cast<int64_t>(page.size);
    if (s->trim_pending) {
        s->trim_pending = false;
        fault(Check::kGranules, s->trim_fault.offset, std::move(s->trim_fault.text));
    }

    // Page sequence and packet continuity.
    bool lost = false;
    if (page.sequence != s->next_sequence) {
        // Signed 64-bit arithmetic tells a gap from a step back: with page 5 expected, page 8
        // gives 3 missing, and page 3 gives -2, which is out of order.
        const int64_t missing = static_cast<int64_t>(page.sequence) - static_cast<int64_t>(s->next_sequence);
        fault(Check::kSequence, page.offset,
              page_name(page) + " follows page " + std::to_string(static_cast<int64_t>(s->next_sequence) - 1) +
                  (missing > 0 ? " (" + std::to_string(missing) + " page(s) missing)" : " (out of order)"));
        lost = true;
    }
    // Counting goes on from the number this page carries, so one gap is reported once and not
    // again for each later page.
    s->next_sequence = page.sequence + 1;
    const bool continued = (page.flags & 1) != 0;
    // Continuation is tested just when the sequence is intact; after a gap a broken packet is
    // expected and already explained by the sequence fault.
    if (!lost && continued && !s->pending) {
        fault(Check::kHoles, page.offset, page_name(page) + " continues a packet that did not begin");
        lost = true;
    } else if (!lost && !continued && s->pending) {
        fault(Check::kHoles, page.offset, page_name(page) + " does not finish the packet begun before it");
        lost = true;
    }
    int segment = 0;
    size_t body_position = 0;
    if (lost) {
        // The half-built packet cannot be completed. Clearing previous_block makes the next audio
        // packet add no samples, as at the start of a stream, and samples_lost makes
        // check_granule() take a new reference.
        s->pending = false;
        s->samples_lost = true;
        s->previous_block = 0;
        // With lacing values 255, 40, 80 the first two are the tail of the lost packet, so 295
        // body bytes are passed over and reading starts at the third.
        if (continued) {
            // The rest of a packet whose start is gone.
            while (segment < page.segments) {
                const uint8_t lacing = page.lacing[segment++];
                body_position += lacing;
                if (lacing < 255) break;
            }
        }
    }

    // The bytes of the pages after the headers are the link's audio bytes;
    // each page's header counts with the first packet that ends on it.
    if (s->headers >= 3 && !s->other_kind) {
        link.audio_bytes += static_cast<int64_t>(page.size);
        s->overhead += static_cast<int64_t>(page.size - page.body_size);
    }

    int packets_ended = 0;
    int audio_ended = 0;
    for (; segment < page.segments; ++segment) {
        const uint8_t lacing = page.lacing[segment];
        if (!s->pending) {
            s->pending = true;
            s->pending_size = 0;
            s->pending_data.clear();
        }
        // This cannot change in the middle of a packet, since the fields it reads are changed by
        // header_packet() after a packet has ended.
        const bool header = s->headers < 3 && !s->other_kind && !s->broken;
        const size_t keep = header ? static_cast<size_t>(kMaxHeaderBytes) : kAudioHeadBytes;
        // Past the cap, bytes are counted but not stored: an audio packet with lacing values 255,
        // 255, 30 has pending_size 540 and 16 bytes in pending_data.
        if (s->pending_data.size() < keep) {
            const size_t take = std::min<size_t>(lacing, keep - s->pending_data.size());
            s->pending_data.insert(s->pending_data.end(), page.body + body_position,
                                   page.body + body_position + take);
        }
        s->pending_size += lacing;
        body_position += lacing;
        // A value of 255 means the packet goes on, perhaps on the next page. A smaller one ends
        // it, even 0: a packet of 510 bytes is laced as 255, 255, 0.
        if (lacing == 255) continue;
        s->pending = false;
        ++packets_ended;
        if (header) {
            header_packet(s, page, s->pending_data.data(), s->pending_size);
        } else {
            // Packets of other kinds of streams, or after a refused header, count in packets_ended
            // alone, so check_granule() still applies the general page rules to them.
            if (!s->other_kind && !s->broken) ++audio_ended;
            audio_packet(s, s->pending_data.data(), s->pending_data.size(), s->pending_size);
        }
    }
    check_granule(s, page, packets_ended, audio_ended);
    if (page.flags & 4) {
        // Later pages with this serial number are faults until one with the beginning flag starts
        // a new link.
        s->ended = true;
        if (s->pending) {
            fault(Check::kEnd, page.offset, page_name(page) + " ends its stream inside a packet");
            s->pending = false;
        }
    }
}

void StreamInspector::header_packet(Stream *s, const WalkedPage &page, const uint8_t *data, int64_t size) {
    LinkInfo &link = report_.links[s->link];
    if (s->headers == 0) {
        // A Vorbis stream opens with a packet of type 1 followed by "vorbis". Anything else marks
        // the stream as another kind, which is no fault. The size test comes first so that the
        // seven bytes exist.
        if (size < 7 || data[0] != 1 || std::memcmp(data + 1, "vorbis", 6) != 0) {
            s->other_kind = true;
            return;
        }
        link.vorbis = true;
    }
    // Must precede the library call: beyond this size, data holds fewer bytes than size states.
    if (size > kMaxHeaderBytes) {
        fault(Check::kStructure, page.offset,
              "the " + std::string(header_name(s->headers)) + " header of " + stream_name(link.serial) +
                  " is too large to read (" + std::to_string(size) + " bytes)");
        s->broken = true;
        return;
    }
    ogg_packet op = {};
    op.packet_data = const_cast<uint8_t *>(data);
    op.packet_bytes = static_cast<int32_t>(size);
    op.packet_bos = s->headers == 0;
    op.packet_granule = -1;
    op.packet_number = s->headers;
    // vi and vc are filled step by step over the three calls, so a refused header leaves them
    // unfit for audio packets and the stream is marked broken.
    const int result = vorbis_synthesis_headerin(&s->vi, &s->vc, &op);
    if (result != 0) {
        fault(Check::kStructure, page.offset,
              "the " + std::string(header_name(s->headers)) + " header of " + stream_name(link.serial) +
                  " is not valid (error " + std::to_string(result) + ")");
        s->broken = true;
        return;
    }
    ++s->headers;
    // The count already includes this header, so 1 is the identification header and 3 the setup
    // header, after which block sizes and comments can be read.
    if (s->headers == 1) {
        link.channels = s->vi.channels;
        link.rate = s->vi.rate;
        link.bitrate_nominal = s->vi.bitrate_nominal;
        link.bitrate_upper = s->vi.bitrate_upper;
        link.bitrate_lower = s->vi.bitrate_lower;
    } else if (s->headers == 3) {
        link.headers_read = true;
        link.short_size = vorbis_info_blocksize(&s->vi, 0);
        link.long_size = vorbis_info_blocksize(&s->vi, 1);
        link.vendor = s->vc.vendor ? s->vc.vendor : "";
        for (int i = 0; i < s->vc.entry_count; ++i) {
            // The stored length is used instead of a terminator, so a comment containing a zero
            // byte is kept whole.
            link.comments.emplace_back(s->vc.entries[i], static_cast<size_t>(s->vc.entry_lengths[i]));
        }
    }
}

// Takes the block size from the first bytes in head and the bit count from the full size. It
// advances s->position by the samples the packet completes and books its bits to the second in
// which they end.
void StreamInspector::audio_packet(Stream *s, const uint8_t *head, size_t head_size, int64_t size) {
    if (s->other_kind || s->broken) return;
    LinkInfo &link = report_.links[s->link];
    if (size == 0) return;  // an empty packet decodes to nothing
    // A packet of 100 bytes that is the first to end after a 30-byte page header counts as (100 +
    // 30) * 8 = 1040 bits; the next one on that page carries no header bytes.
    const int64_t bits = (size + s->overhead) * 8;
    s->overhead = 0;
    ogg_packet op = {};
    op.packet_data = const_cast<uint8_t *>(head);
    op.packet_bytes = static_cast<int32_t>(head_size);
    const int block = vorbis_packet_blocksize(&s->vi, &op);
    if (block <= 0) {
        fault(Check::kStructure, link.end_offset,
              "a packet of " + stream_name(link.serial) + " after its headers is not an audio packet");
        return;
    }
    // If both block sizes are equal, the packets count as short.
    if (block == link.short_size) {
        ++link.short_blocks;
    } else {
        ++link.long_blocks;
    }
    // Each packet overlaps the one before it, and the pair completes a quarter of both block
    // sizes: 256 then 2048 gives 576 samples. The first packet has no partner and completes none.
    if (s->previous_block > 0) s->position += (s->previous_block + block) / 4;
    s->previous_block = block;
    if (link.rate > 0) {
        // The window is that of the last completed sample, hence the - 1: at 48000 Hz, position
        // 48000 still falls in window 0 and 48001 in window 1. Seconds skipped by the resize hold
        // 0 bits.
        const size_t window = static_cast<size_t>(s->position > 0 ? (s->position - 1) / link.rate : 0);
        if (link.window_bits.size() <= window) link.window_bits.resize(window + 1, 0);
        link.window_bits[window] += bits;
    }
}

// A granule position states where the last packet ending on the page ends. The first two tests
// hold for any Ogg stream; the rest need a Vorbis link whose headers were accepted.
void StreamInspector::check_granule(Stream *s, const WalkedPage &page, int packets_ended, int audio_ended) {
    const int64_t granule = page.granule;
    if (packets_ended == 0) {
        if (granule != -1) {
            fault(Check::kGranules, page.offset,
                  page_name(page) + " ends no packet but carries granule position " + std::to_string(granule) +
                      " (such a page carries -1)");
        }
        return;
    }
    if (granule == -1) {
        fault(Check::kGranules, page.offset, page_name(page) + " ends a packet but carries no granule position");
        return;
    }
    LinkInfo &link = report_.links[s->link];
    if (!link.vorbis || s->broken) return;
    if (audio_ended == 0) {
        if (granule != 0) {
            fault(Check::kGranules, page.offset,
                  page_name(page) + " ends header packets only but carries granule position " +
                      std::to_string(granule) + " (header pages carry 0)");
        }
        return;
    }
    // With no reference yet, or after a loss, the position cannot be predicted, so this page's
    // value is taken as it stands. If the first audio page's packets decode to 1024 samples and it
    // carries 50000, the link starts at sample 48976; if it carries 800, the start is held at 0
    // and the offset becomes -224.
    if (!s->has_granule || s->samples_lost) {
        if (!s->has_granule) {
            link.has_granule = true;
            link.start_sample = std::max<int64_t>(0, granule - s->position);
        }
        s->has_granule = true;
        s->samples_lost = false;
    } else {
        // With an offset of 48976 and 9000 samples decoded, the page should carry 57976.
        const int64_t expected = s->position + s->granule_offset;
        const bool last = (page.flags & 4) != 0;
        // A wrong page is measured against the pages before it, not taken
        // as the new reference: one bad page is one fault.
        if (granule < s->last_granule) {
            fault(Check::kGranules, page.offset,
                  page_name(page) + " carries granule position " + std::to_string(granule) +
                      ", below the " + std::to_string(s->last_granule) + " of the page before it");
            return;
        }
        // A last page may carry less than expected, which cuts the end of the stream to its exact
        // length. More than expected is a fault even there.
        if (granule != expected && !(last && granule < expected)) {
            std::string text = page_name(page) + " carries granule position " + std::to_string(granule) +
                               " but its packets end at " + std::to_string(expected);
            if (granule < expected) {
                // Whether this is a fault depends on what follows: page() reports it when the
                // stream goes on, and close_stream() drops it.
                s->trim_pending = true;
                s->trim_fault = {page.offset, text + " (only a last page may end short of them)"};
            } else {
                fault(Check::kGranules, page.offset, std::move(text));
            }
            link.samples = std::max<int64_t>(0, granule - link.start_sample);  // the length it states
            return;
        }
    }
    // Reached just by pages that are accepted, so the reference used for later pages does not move
    // with a faulty one.
    s->granule_offset = granule - s->position;
    s->last_granule = granule;
    link.samples = std::max<int64_t>(0, granule - link.start_sample);
}

}  // namespace examples
