// Page access of the file reader: fetching source data into the page
// synchroniser, reading pages forward and stepping back to earlier pages.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/decode/file_internal.h"

namespace melod {

// Returns the number of bytes handed to the synchroniser, 0 at the end of the data or without a
// source or read callback, and -1 on a read error. A read of zero bytes counts as an error only
// when errno is set, hence the clearing beforehand.
int64_t fetch_data(ov_file *vf) {
    errno = 0;
    if (!vf->datasource || !vf->callbacks.read_func) return 0;
    char *buffer = ogg_sync_buffer(&vf->sync, kChunkSize);
    const size_t bytes = vf->callbacks.read_func(buffer, 1, kChunkSize, vf->datasource);
    if (bytes > 0) ogg_sync_wrote(&vf->sync, static_cast<int32_t>(bytes));
    if (bytes == 0 && errno) return -1;
    return static_cast<int64_t>(bytes);
}

int seek_to(ov_file *vf, int64_t position) {
    int result = 0;
    if (vf->datasource && vf->callbacks.seek_func) {
        result = vf->callbacks.seek_func(vf->datasource, position, SEEK_SET) == -1 ? -1 : 0;
    }
    // The offset and the emptied synchroniser change together: leftover bytes would otherwise be
    // parsed as if they lay at the new position.
    vf->offset = position;
    ogg_sync_reset(&vf->sync);
    return result;
}

int64_t page_granule(const ogg_page *page) {
    return ogg_page_packets(page) > 0 ? ogg_page_granulepos(page) : -1;
}

// A positive boundary limits the search to that many bytes from the current offset, 0 allows only
// data already buffered, and a negative one sets no limit. Failures are -1 for no page within the
// boundary, -2 for the end of data and -128 for a read error.
int64_t next_page(ov_file *vf, ogg_page *page, int64_t boundary) {
    if (boundary > 0) boundary += vf->offset;
    for (;;) {
        if (boundary > 0 && vf->offset >= boundary) return -1;
        const int32_t more = ogg_sync_pageseek(&vf->sync, page);
        if (more < 0) {
            vf->offset -= more;  // bytes skipped while looking for a page
        } else if (more == 0) {
            if (boundary == 0) return -1;
            const int64_t fetched = fetch_data(vf);
            if (fetched == 0) return -2;
            if (fetched < 0) return -128;
        } else {
            const int64_t start = vf->offset;
            vf->offset += more;
            return start;
        }
    }
}

int64_t prev_page(ov_file *vf, ogg_page *page) {
    const int64_t end = vf->offset;
    int64_t begin = end;
    int64_t found = -1;
    while (found == -1) {
        if (begin == 0) return -1;  // stepped back to the start without a page
        begin = begin > kChunkSize ? begin - kChunkSize : 0;
        seek_to(vf, begin);
        while (vf->offset < end) {
            const int64_t position = next_page(vf, page, end - vf->offset);
            if (position == -128) return -128;
            if (position < 0) break;
            found = position;
        }
    }
    // Searching on may have overwritten the buffer that the page points into, so the last page
    // found is read again.
    seek_to(vf, found);
    if (next_page(vf, page, kChunkSize) < 0) return -129;
    return found;
}

}  // namespace melod
