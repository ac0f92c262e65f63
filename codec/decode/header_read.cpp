// vorbis_synthesis_headerin: the identification, comment and setup headers.
#include <cstdlib>
#include <cstring>

#include "codec/core/codec_setup.h"
#include "codec/core/registry.h"
#include "codec/decode/bit_reader.h"
#include "codec/decode/codebook_decode.h"
#include "melod/codec.h"

namespace melod {

namespace {

// Parses the three Vorbis header packets into a vorbis_info, its codec_setup and a vorbis_comment.
// vorbis_synthesis_headerin checks the type byte and the magic, then passes the same reader on to
// one parser per packet type. The packets must come in order: a nonzero rate marks the
// identification header as read, and a non-null vendor marks the comment header as read. In the
// setup packet, later sections refer to earlier ones by index, so their order matters too. A
// failed read yields a negative value, which the range checks turn into a refusal.
constexpr int kPacketIdentification = 1;
constexpr int kPacketComment = 3;
constexpr int kPacketSetup = 5;

// Fills the basic stream fields and the two block sizes. A rate with its top bit set arrives as a
// negative int32_t and fails the rate check below.
int read_identification(vorbis_info *vi, oggpack *reader) {
    codec_setup *ci = setup_of(vi);
    if (!ci) return MELOD_EFAULT;
    vi->version = oggpack_read(reader, 32);
    if (vi->version != 0) return MELOD_EVERSION;
    vi->channels = oggpack_read(reader, 8);
    vi->rate = oggpack_read(reader, 32);
    vi->bitrate_upper = oggpack_read(reader, 32);
    vi->bitrate_nominal = oggpack_read(reader, 32);
    vi->bitrate_lower = oggpack_read(reader, 32);
    const int32_t e0 = oggpack_read(reader, 4);
    const int32_t e1 = oggpack_read(reader, 4);
    if (e0 >= 0 && e1 >= 0) {
        // The stream stores exponents, so e0 = 8 and e1 = 11 give blocks of 256 and 2048 samples.
        // Four bits limit a size to 32768.
        ci->block_sizes[0] = 1 << e0;
        ci->block_sizes[1] = 1 << e1;
    }
    // The framing bit comes last in the chain because it is the next bit in the packet. The short
    // block may equal the long one but not exceed it.
    const bool accepted = e0 >= 0 && e1 >= 0 && vi->rate >= 1 && vi->channels >= 1 &&
                          ci->block_sizes[0] >= 8 && ci->block_sizes[1] >= ci->block_sizes[0] &&
                          oggpack_read1(reader) == 1;
    if (accepted) return 0;
    vorbis_info_clear(vi);
    return MELOD_EBADHEADER;
}

// A text of `length` bytes; the caller has checked that the packet holds it.
char *read_text(oggpack *reader, int32_t length) {
    // The extra zeroed byte terminates the text, so a length of 0 gives an empty string rather
    // than a null pointer.
    auto *text = static_cast<char *>(std::calloc(static_cast<size_t>(length) + 1, 1));
    for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(oggpack_read(reader, 8));
    return text;
}

// A length field, or -1 when it is negative or the packet cannot hold that
// many bytes after it (reading them would run past the end and fail).
int32_t read_length(oggpack *reader) {
    const int32_t length = oggpack_read(reader, 32);
    // With 80 bits left, a length of 10 passes and 11 is refused. This also bounds the allocation
    // in read_text.
    if (length < 0 || length > bits_left(reader) / 8) return -1;
    return length;
}

// Reads the vendor text, then the counted list of comments, then a framing bit. Every failure
// clears the whole vorbis_comment, so no half-read list is left for the caller.
int read_comment(vorbis_comment *vc, oggpack *reader) {
    const int32_t vendor_length = read_length(reader);
    if (vendor_length < 0) {
        vorbis_comment_clear(vc);
        return MELOD_EBADHEADER;
    }
    vc->vendor = read_text(reader, vendor_length);
    const int32_t count = oggpack_read(reader, 32);
    // Every comment needs at least its 32-bit length.
    if (count < 0 || count > bits_left(reader) / 32) {
        vorbis_comment_clear(vc);
        return MELOD_EBADHEADER;
    }
    // One entry more than count is allocated and zeroed, so the list ends in a null pointer even
    // when count is 0.
    vc->entries = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    vc->entry_lengths =
        static_cast<int32_t *>(std::calloc(static_cast<size_t>(count) + 1, sizeof(int32_t)));
    // The count is set before the loop, so a failure midway leaves a list whose unread entries are
    // null with length 0.
    vc->entry_count = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t length = read_length(reader);
        if (length < 0) {
            vorbis_comment_clear(vc);
            return MELOD_EBADHEADER;
        }
        vc->entry_lengths[i] = length;
        vc->entries[i] = read_text(reader, length);
    }
    if (oggpack_read1(reader) != 1) {
        vorbis_comment_clear(vc);
        return MELOD_EBADHEADER;
    }
    return 0;
}

bool read_codebooks(codec_setup *ci, oggpack *reader) {
    // One budget, derived from the packet's capacity, is passed by pointer to all the unpack
    // calls, so it spans the whole set of books and not one book alone.
    int64_t budget = codebook_cell_budget(reader->capacity);
    // The field stores the count minus one, giving 1 to 256 books. A failed read of -1 becomes 0
    // and is caught by the next line. The other section readers use the same scheme.
    const int32_t count = oggpack_read(reader, 8) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        static_codebook *book = codebook_unpack(reader, &budget);
        if (!book) return false;
        ci->books[i] = book;
        // The count moves on only after the book is stored, so at any failure it covers just the
        // filled slots.
        ci->book_count = i + 1;
    }
    return true;
}

bool read_time_placeholders(oggpack *reader) {
    const int32_t count = oggpack_read(reader, 6) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        // These values carry no settings but must be consumed to reach the floors. A read past the
        // end gives -1 and is refused here as well.
        if (oggpack_read(reader, 16) != 0) return false;
    }
    return true;
}

bool read_floors(vorbis_info *vi, codec_setup *ci, oggpack *reader) {
    const int32_t count = oggpack_read(reader, 6) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = oggpack_read(reader, 16);
        // The type indexes _floor_P directly, so it has to be checked before the lookup.
        if (type < 0 || type > 1) return false;
        void *setting = _floor_P[type]->unpack(vi, reader);
        if (!setting) return false;
        ci->floor_types[i] = type;
        ci->floors[i] = setting;
        ci->floor_count = i + 1;
    }
    return true;
}

// Follows the pattern of read_floors with types 0 to 2: the setting is stored before the count
// includes it.
bool read_residues(vorbis_info *vi, codec_setup *ci, oggpack *reader) {
    const int32_t count = oggpack_read(reader, 6) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t type = oggpack_read(reader, 16);
        if (type < 0 || type > 2) return false;
        void *setting = _residue_P[type]->unpack(vi, reader);
        if (!setting) return false;
        ci->residue_types[i] = type;
        ci->residues[i] = setting;
        ci->residue_count = i + 1;
    }
    return true;
}

bool read_mappings(vorbis_info *vi, codec_setup *ci, oggpack *reader) {
    const int32_t count = oggpack_read(reader, 6) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (oggpack_read(reader, 16) != 0) return false;
        // mapping0_unpack checks its floor and residue numbers against floor_count and
        // residue_count, so both sections must already be complete.
        void *setting = _mapping_P[0]->unpack(vi, reader);
        if (!setting) return false;
        ci->mapping_types[i] = 0;
        ci->mappings[i] = setting;
        ci->mapping_count = i + 1;
    }
    return true;
}

bool read_modes(codec_setup *ci, oggpack *reader) {
    const int32_t count = oggpack_read(reader, 6) + 1;
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        auto *mode = static_cast<mode_setting *>(std::calloc(1, sizeof(mode_setting)));
        // Unlike the other sections, a mode is stored and counted before its fields are checked. A
        // refused mode thus already belongs to the setup and must not be freed here.
        ci->modes[i] = mode;
        ci->mode_count = i + 1;
        mode->block_flag = oggpack_read1(reader);
        mode->window_type = oggpack_read(reader, 16);
        mode->transform_type = oggpack_read(reader, 16);
        mode->mapping = oggpack_read(reader, 8);
        if (mode->block_flag < 0 || mode->window_type != 0 || mode->transform_type != 0 ||
            mode->mapping < 0 || mode->mapping >= ci->mapping_count) {
            return false;
        }
    }
    return true;
}

int read_setup(vorbis_info *vi, oggpack *reader) {
    codec_setup *ci = setup_of(vi);
    if (!ci) return MELOD_EFAULT;
    // The && chain fixes the bitstream order and stops at the first failure, leaving the counts at
    // what was read so far for vorbis_info_clear.
    const bool ok = read_codebooks(ci, reader) && read_time_placeholders(reader) &&
                    read_floors(vi, ci, reader) && read_residues(vi, ci, reader) &&
                    read_mappings(vi, ci, reader) && read_modes(ci, reader) &&
                    oggpack_read1(reader) == 1;
    if (ok) return 0;
    vorbis_info_clear(vi);
    return MELOD_EBADHEADER;
}

}  // namespace

}  // namespace melod

extern "C" MELOD_API int vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc,
                                                   ogg_packet *op) {
    using namespace melod;
    if (!op) return MELOD_EBADHEADER;
    oggpack reader;
    oggpack_readinit(&reader, op->packet_data, op->packet_bytes);
    const int32_t type = oggpack_read(&reader, 8);
    char magic[6];
    // Bytes past the end read as -1 and cannot match a letter, so a packet too short for the magic
    // returns MELOD_ENOTVORBIS.
    for (char &c : magic) c = static_cast<char>(oggpack_read(&reader, 8));
    if (std::memcmp(magic, "vorbis", 6) != 0) return MELOD_ENOTVORBIS;

    switch (type) {
    case kPacketIdentification:
        // An accepted identification header has a rate of at least 1, so a nonzero rate here means
        // a second one, which is refused.
        if (!op->packet_bos || vi->rate != 0) return MELOD_EBADHEADER;
        return read_identification(vi, &reader);
    case kPacketComment:
        if (vi->rate == 0) return MELOD_EBADHEADER;
        return read_comment(vc, &reader);
    case kPacketSetup:
        // read_comment sets vendor even for an empty text, so a null pointer means that no comment
        // header has been accepted yet.
        if (vi->rate == 0 || !vc->vendor) return MELOD_EBADHEADER;
        return read_setup(vi, &reader);
    default:
        return MELOD_EBADHEADER;
    }
}
