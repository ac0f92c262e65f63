// The three header packets of a stream: identification (stream parameters),
// comment (vendor string and the comment list) and setup (the codec
// configuration), all written least significant bit first.
#include <cstdlib>
#include <cstring>

#include "codec/core/backend.h"
#include "codec/core/codebook.h"
#include "codec/core/codec_setup.h"
#include "codec/core/profile.h"
#include "codec/core/registry.h"

namespace melod {

namespace {

// The cast stops a signed char from spreading its sign: the byte 0xE9 would otherwise be passed as
// 0xFFFFFFE9.
void write_bytes(oggpack *w, const char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) oggpack_write(w, static_cast<unsigned char>(bytes[i]), 8);
}

// Seven bytes open each header: the packet type (1, 3 or 5 here), then the six letters.
void write_preamble(oggpack *w, int type) {
    oggpack_write(w, static_cast<uint32_t>(type), 8);
    write_bytes(w, "vorbis", 6);
}

// The fields add up to 56 + 32 + 8 + 4 * 32 + 4 + 4 + 1 = 233 bits, which makes a packet of 30
// bytes.
void write_identification(oggpack *w, const vorbis_info *vi, const codec_setup *ci) {
    write_preamble(w, 1);
    // The format version, which is 0 for Vorbis I.
    oggpack_write(w, 0, 32);
    oggpack_write(w, static_cast<uint32_t>(vi->channels), 8);
    oggpack_write(w, static_cast<uint32_t>(vi->rate), 32);
    oggpack_write(w, static_cast<uint32_t>(vi->bitrate_upper), 32);
    oggpack_write(w, static_cast<uint32_t>(vi->bitrate_nominal), 32);
    oggpack_write(w, static_cast<uint32_t>(vi->bitrate_lower), 32);
    // Block sizes go out as exponents of two: 256 is written as 8 and 2048 as 11. The largest
    // usable size, 8192, gives 13 and still fits 4 bits.
    oggpack_write(w, static_cast<uint32_t>(bit_count(static_cast<uint32_t>(ci->block_sizes[0] - 1))), 4);
    oggpack_write(w, static_cast<uint32_t>(bit_count(static_cast<uint32_t>(ci->block_sizes[1] - 1))), 4);
    // The framing bit, a set bit by which a reader can tell that the packet was not cut short.
    oggpack_write(w, 1, 1);
}

void write_comments(oggpack *w, const vorbis_comment *vc) {
    write_preamble(w, 3);
    // The vendor text is the library's own; the vendor field of vc is not consulted.
    const size_t vendor_length = std::strlen(kVendorString);
    oggpack_write(w, static_cast<uint32_t>(vendor_length), 32);
    write_bytes(w, kVendorString, vendor_length);
    const int count = vc ? vc->entry_count : 0;
    oggpack_write(w, static_cast<uint32_t>(count), 32);
    for (int i = 0; i < count; ++i) {
        const char *entry = vc->entries ? vc->entries[i] : nullptr;
        // A null entry was already counted above, so it still needs a length, here 0, or a reader
        // would take the following bytes for the missing comment.
        if (!entry) {
            oggpack_write(w, 0, 32);
            continue;
        }
        const int32_t length = vc->entry_lengths[i];
        oggpack_write(w, static_cast<uint32_t>(length), 32);
        write_bytes(w, entry, static_cast<size_t>(length));
    }
    oggpack_write(w, 1, 1);
}

// False when some part of the configuration cannot be written.
bool write_setup(oggpack *w, const vorbis_info *vi, const codec_setup *ci) {
    // Counts are written minus one, so 1 to 256 books fit 8 bits and 1 to 64 of the others fit 6.
    // A count of 0 would wrap around.
    if (ci->book_count < 1 || ci->book_count > 256 || ci->floor_count < 1 || ci->floor_count > 64 ||
        ci->residue_count < 1 || ci->residue_count > 64 || ci->mapping_count < 1 || ci->mapping_count > 64 ||
        ci->mode_count < 1 || ci->mode_count > 64)
        return false;
    write_preamble(w, 5);

    oggpack_write(w, static_cast<uint32_t>(ci->book_count - 1), 8);
    for (int i = 0; i < ci->book_count; ++i)
        if (!ci->books[i] || codebook_pack(ci->books[i], w)) return false;

    // One time-domain transform, of type 0.
    oggpack_write(w, 0, 6);
    // The 6-bit field above is the number of transforms minus one, like the other counts; this one
    // is the type.
    oggpack_write(w, 0, 16);

    oggpack_write(w, static_cast<uint32_t>(ci->floor_count - 1), 6);
    for (int i = 0; i < ci->floor_count; ++i) {
        const int type = ci->floor_types[i];
        // The range test stands first because type indexes the table in the next condition.
        // Returning false here leaves a half-written packet in the writer, which the caller
        // discards.
        if (type < 0 || type > 1 || !_floor_P[type]->pack || !ci->floors[i]) return false;
        oggpack_write(w, static_cast<uint32_t>(type), 16);
        _floor_P[type]->pack(ci->floors[i], w);
    }

    oggpack_write(w, static_cast<uint32_t>(ci->residue_count - 1), 6);
    for (int i = 0; i < ci->residue_count; ++i) {
        const int type = ci->residue_types[i];
        if (type < 0 || type > 2 || !_residue_P[type]->pack || !ci->residues[i]) return false;
        oggpack_write(w, static_cast<uint32_t>(type), 16);
        _residue_P[type]->pack(ci->residues[i], w);
    }

    oggpack_write(w, static_cast<uint32_t>(ci->mapping_count - 1), 6);
    for (int i = 0; i < ci->mapping_count; ++i) {
        const int type = ci->mapping_types[i];
        // Type 0 is the only mapping that can be written. Its pack function also takes the stream
        // parameters, unlike those of floors and residues.
        if (type != 0 || !_mapping_P[0]->pack || !ci->mappings[i]) return false;
        oggpack_write(w, static_cast<uint32_t>(type), 16);
        _mapping_P[0]->pack(vi, ci->mappings[i], w);
    }

    oggpack_write(w, static_cast<uint32_t>(ci->mode_count - 1), 6);
    for (int i = 0; i < ci->mode_count; ++i) {
        const mode_setting *m = ci->modes[i];
        if (!m) return false;
        oggpack_write(w, static_cast<uint32_t>(m->block_flag), 1);
        oggpack_write(w, static_cast<uint32_t>(m->window_type), 16);
        oggpack_write(w, static_cast<uint32_t>(m->transform_type), 16);
        // The mapping is stored as an index into the mappings written just before.
        oggpack_write(w, static_cast<uint32_t>(m->mapping), 8);
    }
    oggpack_write(w, 1, 1);
    return true;
}

// Copies the writer's bytes into new storage and points the packet at it.
unsigned char *store_packet(oggpack *w, ogg_packet *op) {
    // Counts a partly filled last byte as a whole one, so the 233 bits of the identification
    // header give 30.
    const int32_t bytes = oggpack_bytes(w);
    auto *copy = static_cast<unsigned char *>(std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
    // The copy is needed because the buffer belongs to the writer and is reused or freed after
    // this call.
    if (bytes > 0) std::memcpy(copy, oggpack_get_buffer(w), static_cast<size_t>(bytes));
    op->packet_data = copy;
    op->packet_bytes = bytes;
    op->packet_bos = 0;
    op->packet_eos = 0;
    op->packet_granule = 0;
    return copy;
}

void zero_packet(ogg_packet *op) {
    if (op) std::memset(op, 0, sizeof *op);
}

}  // namespace

}  // namespace melod

using namespace melod;

extern "C" {

// The packet's bytes belong to the caller here, who has to free them; no state keeps track of
// them, in contrast to vorbis_analysis_headerout.
MELOD_API int vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op) {
    oggpack w;
    oggpack_writeinit(&w);
    write_comments(&w, vc);
    store_packet(&w, op);
    oggpack_writeclear(&w);
    return 0;
}

// Builds the three packets in turn with one writer. Their bytes stay owned by the backend: they
// last until the next call on this state or until vorbis_dsp_clear, and the caller must not free
// them.
MELOD_API int vorbis_analysis_headerout(vorbis_dsp *v, vorbis_comment *vc, ogg_packet *op,
                                        ogg_packet *op_comm, ogg_packet *op_code) {
    codec_backend *b = backend_of(v);
    if (!b) {
        zero_packet(op);
        zero_packet(op_comm);
        zero_packet(op_code);
        return MELOD_EFAULT;
    }
    const vorbis_info *vi = v->info;
    const codec_setup *ci = setup_of(vi);

    oggpack w;
    oggpack_writeinit(&w);
    bool ok = ci != nullptr;
    if (ok) {
        write_identification(&w, vi, ci);
        // A repeated call replaces the storage of the earlier one, so packets from that call are
        // no longer valid.
        std::free(b->header_packets[0]);
        b->header_packets[0] = store_packet(&w, op);
        // Only the identification packet begins the stream; store_packet has cleared the flag.
        op->packet_bos = 1;

        oggpack_reset(&w);
        write_comments(&w, vc);
        std::free(b->header_packets[1]);
        b->header_packets[1] = store_packet(&w, op_comm);

        oggpack_reset(&w);
        // Only this header can be refused, and by then the first two are already stored, so the
        // failure path below has to take them back.
        ok = write_setup(&w, vi, ci);
        if (ok) {
            std::free(b->header_packets[2]);
            b->header_packets[2] = store_packet(&w, op_code);
        }
    }
    oggpack_writeclear(&w);
    if (ok) return 0;

    // The caller's packets are zeroed along with the freeing below, so that none is left pointing
    // to released bytes.
    zero_packet(op);
    zero_packet(op_comm);
    zero_packet(op_code);
    for (auto &h : b->header_packets) {
        std::free(h);
        // Without the null, vorbis_dsp_clear or the next call would free the same block again.
        h = nullptr;
    }
    return MELOD_EIMPL;
}

// Gives seconds, or -1 for a negative position or an unknown rate. The division is done in double,
// so 22050 at a rate of 44100 gives 0.5.
MELOD_API double vorbis_granule_time(vorbis_dsp *v, int64_t granulepos) {
    if (granulepos < 0) return -1.0;
    if (!v || !v->info || v->info->rate <= 0) return -1.0;
    return static_cast<double>(granulepos) / v->info->rate;
}

MELOD_API const char *libmelod_date(void) { return kBuildDate; }

}  // extern "C"
