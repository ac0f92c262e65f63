// Streams inside links of a seekable source. The links are found by serial
// number, so a second stream that reuses the serial of the one before it
// lies inside that link, and only its pages show where it begins: its first
// page, or any page after the earlier stream's last page. A seek reads the
// pages of a link in order, once, up to where it lands, so that it never
// lands in such a stream; reading the link in order marks its pages too.
#include <algorithm>

#include "codec/decode/file_internal.h"

namespace melod {

namespace {

// A page of the link's serial that begins another stream ends the link's
// own stream at `position` (its start) or, for the stream's last page, at
// the page's end; 1 when the link's own stream ended, else 0.
int end_own_stream(ov_file *vf, int link, int64_t position, const ogg_page *page) {
    int64_t &checked = link_checked(vf)[link];
    int64_t &stream_end = link_stream_end(vf)[link];
    if (ogg_page_bos(page) && position != vf->offsets[link]) {
        stream_end = checked = std::min(stream_end, position);
        return 1;
    }
    checked = std::max(checked, std::min(stream_end, vf->offset));
    if (ogg_page_eos(page)) {
        stream_end = checked;
        return 1;
    }
    return 0;
}

}  // namespace

int check_link_pages(ov_file *vf, int link, int64_t last) {
    if (!vf->seekable || !vf->offsets || link < 0 || link >= vf->links) return 0;
    int64_t &checked = link_checked(vf)[link];
    const int64_t stream_end = link_stream_end(vf)[link];
    if (checked > last || checked >= stream_end) return 0;
    seek_to(vf, checked);
    for (;;) {
        ogg_page page;
        const int64_t found = next_page(vf, &page, -1);
        if (found == -128) return MELOD_EREAD;
        if (found < 0) {
            checked = std::min(stream_end, vf->offset);  // no page in the rest of the data
            return 0;
        }
        if (found > last) {
            checked = std::min(stream_end, found);
            return 0;
        }
        if (ogg_page_serialno(&page) != vf->serialnos[link]) {
            checked = std::min(stream_end, vf->offset);
        } else if (end_own_stream(vf, link, found, &page)) {
            return 0;
        }
    }
}

void note_link_page(ov_file *vf, int64_t from, int64_t position, const ogg_page *page) {
    if (!vf->seekable || !vf->offsets || vf->ready_state < kStreamSet) return;
    const int link = vf->current_link;
    if (link < 0 || link >= vf->links || ogg_page_serialno(page) != vf->serialnos[link]) return;
    if (from > link_checked(vf)[link] || position >= link_stream_end(vf)[link]) return;
    end_own_stream(vf, link, position, page);
}

}  // namespace melod
