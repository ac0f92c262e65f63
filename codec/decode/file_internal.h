// Internal operations of the whole-file reader (the ov_ functions): page
// access on the data source, link headers, the packet pump and the helpers
// of the lapping operations.
#ifndef MELOD_DECODE_FILE_INTERNAL_H
#define MELOD_DECODE_FILE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "melod/file.h"

namespace melod {

// Bytes fetched from the source at a time; also the small-range threshold
// and the step back of the page bisection.
inline constexpr int32_t kChunkSize = 8500;

// Reader states (ready_state).
enum : int32_t {
    kNotOpen = 0,
    kPartOpen = 1,
    kOpened = 2,
    kStreamSet = 3,
    kInitSet = 4,
};

// Page access (file_pages.cpp).
int64_t fetch_data(ov_file *vf);
// The next page within `boundary` bytes (-1: no limit, 0: only what is
// buffered): its start position, or -1 (none), -2 (end of data), -128.
int64_t next_page(ov_file *vf, ogg_page *page, int64_t boundary);
// The last page that begins before the current position, read again so the
// caller has it: its position, or -1 (none), -128, -129.
int64_t prev_page(ov_file *vf, ogg_page *page);
int seek_to(ov_file *vf, int64_t position);
// A page's granule position, or -1 when no packet ends on the page: such a
// page holds only the middle of a packet and no position, whatever an
// earlier writer put into its header.
int64_t page_granule(const ogg_page *page);

// What a seekable source knows of the stream that each link's headers
// describe. Links are told apart by serial number, so one link can hold a
// second stream that reuses the serial; only its pages tell where it begins.
// Kept after the link table's links + 1 entries of `offsets`:
//   checked[i]     the link's pages have been read in order up to here;
//   stream_end[i]  where the link's own stream ends: the link's end, until a
//                  first page or a page after the last page of another stream
//                  on the serial is found (then checked[i] = stream_end[i]).
inline int64_t *link_checked(const ov_file *vf) { return vf->offsets + vf->links + 1; }
inline int64_t *link_stream_end(const ov_file *vf) { return vf->offsets + 2 * vf->links + 1; }
inline size_t link_table_entries(int32_t links) { return 3 * static_cast<size_t>(links) + 1; }
// Reads the pages of `link` from where it is checked up to the page that
// starts at `last` (inclusive), finding the end of the link's own stream on
// the way: 0, or -128 on a read error. Moves the source.
int check_link_pages(ov_file *vf, int link, int64_t last);
// Notes a page of the current link read in order from `from` (the position
// before the page was looked for), so that a later check need not read it.
void note_link_page(ov_file *vf, int64_t from, int64_t position, const ogg_page *page);

// Link headers (file_open.cpp): reads the three headers of the link whose
// first page is `page` (or the next page found), storing its serial number.
int read_link_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, int32_t *serial,
                      ogg_page *page);

// Decoding (file_decode.cpp).
int start_link_decoder(ov_file *vf);
void drop_decoder(ov_file *vf);
// 1 a packet was decoded, -2 end of data (or a link boundary without span),
// another negative code on failure.
int decode_next_packet(ov_file *vf, bool span);
int ensure_decoder(ov_file *vf);
int ensure_samples(ov_file *vf);
// Whether a page of the current link's serial number begins another link
// that reuses that serial: a first page after the link's own first page,
// any page after the link's last page, or (seekable sources) a page at or
// after the end of the link's own stream once that is known.
bool page_reopens_serial(const ov_file *vf, const ogg_page *page, int64_t position);
// Index of the link with serial number `serial`, or -1.
int find_link(const ov_file *vf, int32_t serial);
// Makes the link of the page's serial number the current one (seekable
// sources, state 3, `stream` emptied for it): 0, or -137 when no link has
// that serial number.
int enter_link_of_page(ov_file *vf, const ogg_page *page);
// A link's granule position as a PCM position of the whole source.
int64_t granule_to_pcm(const ov_file *vf, int link, int64_t granule);

}  // namespace melod

#endif
