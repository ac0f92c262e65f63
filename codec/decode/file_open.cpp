// Opening a source: the first link's headers, link discovery by bisection,
// the headers and lengths of every link, and teardown (ov_clear).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/decode/decoder_state.h"
#include "codec/decode/file_internal.h"

namespace melod {

// On success the caller owns the contents of vi and vc, and the state is kStreamSet. If no first
// page is found, both are left untouched; a later failure clears them.
int read_link_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, int32_t *serial,
                      ogg_page *page) {
    ogg_page local;
    if (page) {
        local = *page;
    } else {
        // The first page must turn up within kChunkSize bytes, which limits how much foreign data
        // is scanned before the source is refused.
        const int64_t found = next_page(vf, &local, kChunkSize);
        if (found == -128) return MELOD_EREAD;
        if (found < 0) return MELOD_ENOTVORBIS;
    }
    const int32_t stream_serial = ogg_page_serialno(&local);
    // Drops what the stream still held of an earlier link and makes it accept pages of this serial
    // number only.
    ogg_stream_reset_serialno(&vf->stream, stream_serial);
    if (serial) *serial = stream_serial;
    vf->ready_state = kStreamSet;
    vorbis_info_init(vi);
    vorbis_comment_init(vc);

    int result = 0;
    int headers = 0;
    while (headers < 3) {
        // A header may span several pages and one page may complete several headers, so each page
        // is drained of packets before the next is fetched.
        ogg_stream_pagein(&vf->stream, &local);
        while (headers < 3) {
            ogg_packet packet;
            const int got = ogg_stream_packetout(&vf->stream, &packet);
            if (got == 0) break;
            // A gap here means that part of a header is lost, and without all three headers the
            // link cannot be decoded.
            if (got < 0) {
                result = MELOD_EBADHEADER;
                break;
            }
            result = vorbis_synthesis_headerin(vi, vc, &packet);
            if (result) break;
            ++headers;
        }
        if (result) break;
        // Not fetching after the third header leaves vf->offset just behind the page that
        // completed it, where prefetch_links and open_all_links take the audio data to begin.
        if (headers < 3 && next_page(vf, &local, kChunkSize) < 0) {
            result = MELOD_EBADHEADER;
            break;
        }
    }
    if (result == 0) return 0;
    vorbis_info_clear(vi);
    vorbis_comment_clear(vc);
    vf->ready_state = kOpened;
    return result;
}

namespace {

int64_t page_length(const ogg_page *page) {
    return static_cast<int64_t>(page->page_header_len) + page->page_body_len;
}

// Finds the links by bisection on serial numbers: each link's pages lie
// together, so a probe shows on which side of the boundary it fell.
int discover_links(ov_file *vf, int64_t searched, int64_t end_pos, int32_t serial) {
    // Throughout the search, pages before `searched` count as the current link's, and `next` is
    // the earliest page found so far with another serial.
    std::vector<int64_t> begins;
    std::vector<int32_t> serials;
    int64_t begin = 0;
    int64_t final_end;
    ogg_page page;
    for (;;) {
        int64_t end_searched = end_pos;
        int64_t next = end_pos;
        while (searched < end_searched) {
            // With 0 and 100000 as limits the probe is 50000. Once less than kChunkSize remains,
            // it starts at `searched` itself, so each round either moves past a page or ends the
            // search, and `next` becomes the very first page after the link.
            const int64_t probe = end_searched - searched < kChunkSize
                                      ? searched
                                      : searched + (end_searched - searched) / 2;
            seek_to(vf, probe);
            const int64_t found = next_page(vf, &page, -1);
            if (found == -128) return MELOD_EREAD;
            if (found < 0 || ogg_page_serialno(&page) != serial) {
                // The limit drops to the probe, not to the page found, because no page of the link
                // was met from the probe onwards.
                end_searched = probe;
                if (found >= 0) next = found;
            } else {
                searched = found + page_length(&page);
            }
        }
        begins.push_back(begin);
        serials.push_back(serial);
        seek_to(vf, next);
        const int64_t found = next_page(vf, &page, -1);
        if (found == -128) return MELOD_EREAD;
        // Passing end_pos means that the last page of the source was this link's, so no further
        // link follows. The table then ends behind that page, not at the end of the source.
        if (searched >= end_pos || found < 0) {
            final_end = searched;
            break;
        }
        begin = next;
        serial = ogg_page_serialno(&page);
        // The page just read supplied the new link's serial number, so the next search can start
        // behind it.
        searched = vf->offset;
    }
    vf->links = static_cast<int32_t>(begins.size());
    // One allocation holds three tables: for 2 links, 7 entries, with offsets at 0 to 2, the
    // checked positions at 3 and 4 and the stream ends at 5 and 6.
    vf->offsets = static_cast<int64_t *>(std::calloc(link_table_entries(vf->links), sizeof(int64_t)));
    vf->serialnos = static_cast<int32_t *>(std::calloc(vf->links, sizeof(int32_t)));
    for (int32_t i = 0; i < vf->links; ++i) {
        vf->offsets[i] = begins[i];
        vf->serialnos[i] = serials[i];
    }
    // The extra entry lets offsets[i + 1] serve as the end of the last link too.
    vf->offsets[vf->links] = final_end;
    return 0;
}

// The PCM position at which link i starts: the first granule position
// minus the samples of the packets completed up to that page.
int64_t link_start_position(ov_file *vf, int i) {
    // The source must already stand at the link's first audio page.
    ogg_stream_reset_serialno(&vf->stream, vf->serialnos[i]);
    int64_t accumulated = 0;
    int last_block = -1;
    ogg_page page;
    for (;;) {
        if (next_page(vf, &page, -1) < 0) return 0;
        if (ogg_page_serialno(&page) != vf->serialnos[i]) return 0;
        ogg_stream_pagein(&vf->stream, &page);
        ogg_packet packet;
        int got;
        while ((got = ogg_stream_packetout(&vf->stream, &packet)) != 0) {
            if (got < 0) continue;
            const int block = vorbis_packet_blocksize(&vf->infos[i], &packet);
            if (block < 0) continue;
            // Two neighbouring blocks yield a quarter of their summed sizes, and the first block
            // alone yields nothing: 256 followed by 2048 gives 576 samples. A first granule
            // position of 10000 would then put the start at 9424.
            if (last_block != -1) accumulated += (last_block + block) >> 2;
            last_block = block;
        }
        const int64_t granule = page_granule(&page);
        if (granule != -1) {
            const int64_t start = sub_saturated(granule, accumulated);
            // A granule position smaller than the samples counted would give a negative start,
            // which is taken as 0.
            return start < 0 ? 0 : start;
        }
    }
}

// The granule position of link i's last page that has one, or -1.
int64_t link_last_granule(ov_file *vf, int i) {
    // Starts at the link's end and walks back page by page, passing over pages of other streams
    // and pages without a granule position.
    seek_to(vf, vf->offsets[i + 1]);
    ogg_page page;
    for (;;) {
        const int64_t position = prev_page(vf, &page);
        if (position < 0 || position < vf->offsets[i]) return -1;
        if (ogg_page_serialno(&page) == vf->serialnos[i] && page_granule(&page) != -1) {
            return page_granule(&page);
        }
        // Steps back to the start of the rejected page, so that prev_page looks for the one before
        // it.
        vf->offset = position;
    }
}

// Fills the tables that discover_links left open. A link that fails keeps its slot with length 0,
// so that indexes still match offsets and serialnos.
void prefetch_links(ov_file *vf, int64_t first_data_offset) {
    const int32_t links = vf->links;
    vf->dataoffsets = static_cast<int64_t *>(std::calloc(links, sizeof(int64_t)));
    // Two entries per link: the start position at 2 * i and the length in samples at 2 * i + 1.
    vf->pcmlengths = static_cast<int64_t *>(std::calloc(2 * static_cast<size_t>(links), sizeof(int64_t)));
    auto *infos = static_cast<vorbis_info *>(std::calloc(links, sizeof(vorbis_info)));
    auto *comments = static_cast<vorbis_comment *>(std::calloc(links, sizeof(vorbis_comment)));
    // The struct copy hands the contents of the first link's headers to the new arrays, so only
    // the old arrays are freed, without clearing what they point to.
    infos[0] = vf->infos[0];
    comments[0] = vf->comments[0];
    std::free(vf->infos);
    std::free(vf->comments);
    vf->infos = infos;
    vf->comments = comments;

    for (int32_t i = 0; i < links; ++i) {
        if (i == 0) {
            vf->dataoffsets[0] = first_data_offset;
            seek_to(vf, first_data_offset);
        } else {
            seek_to(vf, vf->offsets[i]);
            if (read_link_headers(vf, &vf->infos[i], &vf->comments[i], nullptr, nullptr) < 0) {
                vf->dataoffsets[i] = -1;
                link_checked(vf)[i] = vf->offsets[i];
                link_stream_end(vf)[i] = vf->offsets[i + 1];
                continue;
            }
            vf->dataoffsets[i] = vf->offset;
        }
        // The header pages have been read already, so checking the link's pages can begin at its
        // audio data.
        link_checked(vf)[i] = vf->dataoffsets[i];
        link_stream_end(vf)[i] = vf->offsets[i + 1];
        const int64_t start = link_start_position(vf, i);
        vf->pcmlengths[2 * i] = start;
        const int64_t last = link_last_granule(vf, i);
        if (last == -1) {
            vorbis_info_clear(&vf->infos[i]);
            vorbis_comment_clear(&vf->comments[i]);
            continue;
        }
        // A start of 9424 and a last granule position of 100000 give 90576 samples.
        const int64_t length = sub_saturated(last, start);
        vf->pcmlengths[2 * i + 1] = length < 0 ? 0 : length;
    }
}

// First half of opening: the source and the first link's headers.
int open_first_link(void *datasource, ov_file *vf, const char *initial, long initial_bytes,
                    ov_callbacks callbacks) {
    // Seeking by 0 from the current position tests the source without moving it; a source that is
    // null or refuses is read as a plain stream.
    const bool seekable = datasource && callbacks.seek_func &&
                          callbacks.seek_func(datasource, 0, SEEK_CUR) != -1;
    // Whatever vf held is overwritten without being released, so an open reader must go through
    // ov_clear first.
    std::memset(vf, 0, sizeof *vf);
    vf->datasource = datasource;
    vf->callbacks = callbacks;
    ogg_sync_init(&vf->sync);
    // Bytes the caller has already taken from the source are queued ahead of anything fetched
    // later.
    if (initial && initial_bytes > 0) {
        char *buffer = ogg_sync_buffer(&vf->sync, static_cast<int32_t>(initial_bytes));
        std::memcpy(buffer, initial, initial_bytes);
        ogg_sync_wrote(&vf->sync, static_cast<int32_t>(initial_bytes));
    }
    vf->seekable = seekable ? 1 : 0;
    vf->links = 1;
    vf->infos = static_cast<vorbis_info *>(std::calloc(1, sizeof(vorbis_info)));
    vf->comments = static_cast<vorbis_comment *>(std::calloc(1, sizeof(vorbis_comment)));
    ogg_stream_init(&vf->stream, -1);

    const int result = read_link_headers(vf, vf->infos, vf->comments, &vf->current_serialno, nullptr);
    if (result < 0) {
        // With the source set to null, ov_clear does not call close_func: after a failed open the
        // source still belongs to the caller.
        vf->datasource = nullptr;
        ov_clear(vf);
        return result;
    }
    // Replaces the kStreamSet of the header reader; being below kOpened, it makes the read
    // functions refuse until open_all_links has run.
    vf->ready_state = kPartOpen;
    return 0;
}

// Second half of opening: every link's span, headers and length.
int open_all_links(ov_file *vf) {
    if (vf->ready_state != kPartOpen) return MELOD_EINVAL;
    if (!vf->seekable) {
        // A plain stream gets no link search and no lengths; its decoder is started by the first
        // read.
        vf->ready_state = kStreamSet;
        return 0;
    }
    vf->ready_state = kOpened;
    // Must be saved before the jump to the end, since prefetch_links needs it to return to the
    // first link's audio.
    const int64_t first_data_offset = vf->offset;
    int result = 0;
    if (vf->callbacks.seek_func(vf->datasource, 0, SEEK_END) == -1 || !vf->callbacks.tell_func) {
        result = MELOD_EREAD;
    } else {
        vf->offset = vf->end = vf->callbacks.tell_func(vf->datasource);
        if (vf->end < 0) result = MELOD_EREAD;
    }
    ogg_page page;
    int64_t last = -1;
    if (result == 0) {
        last = prev_page(vf, &page);
        if (last < 0) result = static_cast<int>(last);
    }
    if (result == 0) {
        // Scan ahead and rewind: the file reader owns the data source from here.
        const int32_t first_serial = vf->current_serialno;
        // If the last page carries the first link's serial number, the search starts there and a
        // single probe settles that there is one link.
        const int64_t searched = ogg_page_serialno(&page) == first_serial ? last : 0;
        // The limit is one past the start of the last page, so a probe can still land on that
        // page.
        if (discover_links(vf, searched, last + 1, first_serial) < 0) result = MELOD_EREAD;
    }
    if (result == 0) {
        prefetch_links(vf, first_data_offset);
        // The search and the length scan have moved the source about, so reading is set back to
        // the beginning.
        result = ov_raw_seek(vf, 0);
    }
    if (result != 0) {
        vf->datasource = nullptr;
        ov_clear(vf);
    }
    return result;
}

size_t stdio_read(void *ptr, size_t size, size_t count, void *source) {
    return std::fread(ptr, size, count, static_cast<FILE *>(source));
}

int stdio_seek(void *source, int64_t offset, int whence) {
    if (!source) return -1;
    return fseeko(static_cast<FILE *>(source), static_cast<off_t>(offset), whence);
}

int stdio_close(void *source) { return std::fclose(static_cast<FILE *>(source)); }

long stdio_tell(void *source) { return static_cast<long>(ftello(static_cast<FILE *>(source))); }

// Filled by position, so the order must match the fields of ov_callbacks: read, seek, close, tell.
constexpr ov_callbacks kStdioCallbacks = {stdio_read, stdio_seek, stdio_close, stdio_tell};

}  // namespace

}  // namespace melod

extern "C" {

// Once this succeeds, the reader owns the source and ov_clear closes it through close_func.
MELOD_API int ov_open_callbacks(void *datasource, ov_file *vf, const char *initial, long ibytes,
                                ov_callbacks callbacks) {
    if (!vf) return MELOD_EINVAL;
    const int result = melod::open_first_link(datasource, vf, initial, ibytes, callbacks);
    if (result) return result;
    return melod::open_all_links(vf);
}

MELOD_API int ov_open(FILE *f, ov_file *vf, const char *initial, long ibytes) {
    return ov_open_callbacks(f, vf, initial, ibytes, melod::kStdioCallbacks);
}

// Stops after the first link's headers, so a caller can inspect them and then either finish with
// ov_test_open or give up with ov_clear.
MELOD_API int ov_test_callbacks(void *datasource, ov_file *vf, const char *initial, long ibytes,
                                ov_callbacks callbacks) {
    if (!vf) return MELOD_EINVAL;
    return melod::open_first_link(datasource, vf, initial, ibytes, callbacks);
}

MELOD_API int ov_test(FILE *f, ov_file *vf, const char *initial, long ibytes) {
    return ov_test_callbacks(f, vf, initial, ibytes, melod::kStdioCallbacks);
}

MELOD_API int ov_test_open(ov_file *vf) { return vf ? melod::open_all_links(vf) : MELOD_EINVAL; }

// Also used on readers that were only partly opened, hence the check of infos. The decoder goes
// before the infos because it refers to one of them, and the final zeroing leaves a second call no
// pointers to free and no source to close.
MELOD_API int ov_clear(ov_file *vf) {
    if (!vf) return 0;
    vorbis_block_clear(&vf->block);
    vorbis_dsp_clear(&vf->dsp);
    ogg_stream_clear(&vf->stream);
    if (vf->infos) {
        for (int32_t i = 0; i < vf->links; ++i) {
            vorbis_info_clear(&vf->infos[i]);
            vorbis_comment_clear(&vf->comments[i]);
        }
    }
    std::free(vf->infos);
    std::free(vf->comments);
    std::free(vf->dataoffsets);
    std::free(vf->pcmlengths);
    std::free(vf->serialnos);
    std::free(vf->offsets);
    ogg_sync_clear(&vf->sync);
    if (vf->datasource && vf->callbacks.close_func) vf->callbacks.close_func(vf->datasource);
    std::memset(vf, 0, sizeof *vf);
    return 0;
}

}  // extern "C"
