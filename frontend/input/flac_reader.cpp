/*
 * Feeds native or Ogg FLAC to libFLAC through callbacks and hands out float samples in the amounts
 * the caller asks for. Bytes come from the replayed probe and then the file, pass through the
 * demuxer for Ogg, and enter at on_read; decoded frames come back through on_write into the
 * reader's buffers, which flac_read_frames empties before it decodes another. flac_open already
 * decodes the first frame to learn the channel count, and those samples wait for the first read.
 * The callbacks hold the flac_reader's address, so it must stay in place until flac_close.
 */
#include "frontend/input/flac_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <FLAC/metadata.h>

#include "frontend/codec_api.h"
#include "frontend/input/channel_buffers.h"
#include "frontend/input/input_io.h"
#include "frontend/messages.h"

namespace trellic {

namespace {

// The input as the probe left it: first the bytes it consumed, then the file.
size_t source_read(flac_reader *r, unsigned char *into, size_t n) {
    size_t done = 0;
    int32_t left = r->replay_len - r->replay_used;
    // With 12 probe bytes held back, a request for 8192 copies those 12 and then asks the file for
    // 8180; later calls go straight to the file.
    if (left > 0) {
        size_t k = n < size_t(left) ? n : size_t(left);
        std::memcpy(into, r->replay + r->replay_used, k);
        r->replay_used += int32_t(k);
        done = k;
    }
    if (done < n && !std::feof(r->file) && !std::ferror(r->file))
        done += read_bytes(r->file, into + done, n - done);
    return done;
}

size_t demux_source(void *context, unsigned char *into, size_t n) {
    return source_read(static_cast<flac_reader *>(context), into, n);
}

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                      void *client) {
    flac_reader *r = static_cast<flac_reader *>(client);
    size_t got = r->decoder.is_ogg ? ogg_flac_demux_read(r->decoder.ogg_demux, buffer, *bytes)
                                   : source_read(r, buffer, *bytes);
    *bytes = got;
    if (got > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    // No bytes means either the end or a read error. An error aborts the decoder, which
    // decode_next then treats as the end.
    if (std::ferror(r->file)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

void release_buffers(flac_reader *r) {
    free_channel_buffers(r->buffers);
    r->buffers = nullptr;
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                        const FLAC__int32 *const channel_data[], void *client) {
    flac_reader *r = static_cast<flac_reader *>(client);
    const int32_t channels = int32_t(frame->header.channels);
    const int32_t block = int32_t(frame->header.blocksize);
    // The buffers are kept while channel count and block size stay the same, and replaced
    // otherwise, as for a shorter last block. Old samples may be overwritten because decode_next
    // runs only when none are waiting.
    if (channels != r->frame_channels || block != r->buffer_frames || !r->buffers) {
        release_buffers(r);
        // Cleared before the allocation, so that after a failure no samples are counted against
        // freed buffers.
        r->frame_channels = 0;
        r->buffer_frames = 0;
        r->buffer_avail = 0;
        r->buffers = alloc_channel_buffers(channels, block);
        if (!r->buffers) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        r->frame_channels = int16_t(channels);
        r->buffer_frames = block;
    }
    const int32_t bits = int32_t(frame->header.bits_per_sample);
    // Scales by 2^(1 - bits) to the range -1 to 1: for 16 bits the factor is 1/32768, so -32768
    // becomes -1.0 and 16384 becomes 0.5.
    const float factor = float(std::ldexp(1.0, 1 - (bits > 0 ? bits : 1)));
    for (int32_t c = 0; c < channels; ++c) {
        const FLAC__int32 *in = channel_data[c];
        float *out = r->buffers[c];
        for (int32_t i = 0; i < block; ++i) out[i] = float(in[i]) * factor;
    }
    r->buffer_pos = 0;
    r->buffer_avail = block;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client) {
    flac_reader *r = static_cast<flac_reader *>(client);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        r->stream_rate = int32_t(metadata->data.stream_info.sample_rate);
        r->stream_channels = int32_t(metadata->data.stream_info.channels);
        r->stream_total = int64_t(metadata->data.stream_info.total_samples);
    } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        // The metadata belongs to the decoder and lasts only for this callback, hence the clone; a
        // later comment block replaces the earlier one.
        if (r->comment_block) FLAC__metadata_object_delete(r->comment_block);
        r->comment_block = FLAC__metadata_object_clone(metadata);
    }
}

// Counting is enough here: libFLAC looks for the next frame by itself, and report_damage turns the
// count into one warning.
void on_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client) {
    static_cast<flac_reader *>(client)->decode_errors++;
}

// Decodes the next frame; sets at_end when none can follow.
void decode_next(flac_reader *r) {
    FLAC__StreamDecoder *d = r->decoder.native_decoder;
    bool ok = d && FLAC__stream_decoder_process_single(d);
    FLAC__StreamDecoderState state = d ? FLAC__stream_decoder_get_state(d) : FLAC__STREAM_DECODER_ABORTED;
    // Besides the end of the stream, an aborted or failed decoder produces
    // nothing more (and keeps reporting success for an abort).
    if (!ok || state >= FLAC__STREAM_DECODER_END_OF_STREAM) r->at_end = 1;
}

void copy_comments(const flac_reader *r, encode_options *opt) {
    if (!r->comment_block || !opt->copy_comments || !opt->comments) return;
    const auto &vc = r->comment_block->data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        const auto &e = vc.comments[i];
        // Entries carry a length, and the string copy supplies the terminating NUL for c_str; a
        // null entry becomes an empty string.
        std::string text(reinterpret_cast<const char *>(e.entry), e.entry ? e.length : 0);
        codec.vorbis_comment_add(opt->comments, text.c_str());
    }
}

// At the end of the samples: one warning when the stream was damaged or
// shorter than its STREAMINFO said. `pending` frames are about to be handed out.
void report_damage(const flac_reader *r, int32_t pending) {
    // The read in progress is not yet in r->delivered: 9216 delivered and 784 pending make 10000,
    // short of a stated 12000.
    const int64_t delivered = r->delivered + pending;
    const bool lost_pages = r->decoder.ogg_demux && r->decoder.ogg_demux->losses > 0;
    // Damage takes precedence, as lost frames can also make the count fall short; a stated total
    // of 0 is unknown and gives no shortness warning.
    if (r->decode_errors > 0 || lost_pages)
        warn_input_damaged(r->owner);
    else if (r->stream_total > 0 && delivered < r->stream_total)
        warn_input_short(r->owner, delivered, r->stream_total);
}

}  // namespace

int flac_identify(const unsigned char *bytes, int32_t length) {
    return length >= 4 && std::memcmp(bytes, "fLaC", 4) == 0;
}

int oggflac_identify(const unsigned char *bytes, int32_t length) {
    if (length < 32 || std::memcmp(bytes, "OggS", 4) != 0) return 0;
    if (std::memcmp(bytes + 28, "fLaC", 4) == 0) return 1;
    // The older signature ends at byte 31, so 32 bytes are enough for it; this one reaches byte 32
    // and needs its own length test.
    return length >= 33 && bytes[28] == 0x7f && std::memcmp(bytes + 29, "FLAC", 4) == 0;
}

int flac_open(FILE *in, encode_options *opt, const unsigned char *probe, int32_t probe_length) {
    flac_reader *r = static_cast<flac_reader *>(std::calloc(1, sizeof(flac_reader)));
    if (!r) return 0;
    if (probe_length > 0) {
        r->replay = static_cast<unsigned char *>(std::malloc(size_t(probe_length)));
        if (!r->replay) {
            std::free(r);
            return 0;
        }
        // A copy is needed because detect_input_format frees its probe buffer once the open has
        // returned.
        std::memcpy(r->replay, probe, size_t(probe_length));
        r->replay_len = probe_length;
    }
    r->file = in;
    r->owner = opt;
    r->decoder.is_ogg = oggflac_identify(probe, probe_length);
    if (r->decoder.is_ogg) {
        r->decoder.ogg_demux = static_cast<ogg_flac_demux *>(std::calloc(1, sizeof(ogg_flac_demux)));
        if (r->decoder.ogg_demux) ogg_flac_demux_init(r->decoder.ogg_demux, demux_source, r);
    }
    FLAC__StreamDecoder *d = FLAC__stream_decoder_new();
    r->decoder.native_decoder = d;
    if (d && (!r->decoder.is_ogg || r->decoder.ogg_demux)) {
        // Both requests must come before the init call; libFLAC does not report comment blocks
        // unless asked to.
        FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_STREAMINFO);
        FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        // The four null callbacks are seek, tell, length and end-of-file: the decoder reads
        // forward only, which also suits pipes.
        FLAC__stream_decoder_init_stream(d, on_read, nullptr, nullptr, nullptr, nullptr, on_write, on_metadata,
                                         on_error, r);
        FLAC__stream_decoder_process_until_end_of_metadata(d);
        decode_next(r);
    } else {
        r->at_end = 1;
    }

    // The channels of the first frame; a stream without frames keeps the
    // count its STREAMINFO states, so that it becomes an empty stream.
    const int32_t channels = r->frame_channels > 0 ? r->frame_channels : r->stream_channels;
    if (r->stream_rate <= 0 || channels <= 0) {
        std::fprintf(messages(),
                     "ERROR: %s stream in \"%s\" has no usable stream information (sample rate %d, channels "
                     "%d)\n",
                     r->decoder.is_ogg ? "Ogg FLAC" : "FLAC", input_display_name(opt), r->stream_rate, channels);
        flac_close(r);
        return 0;
    }
    opt->rate = r->stream_rate;
    opt->channels = channels;
    opt->total_frames = r->stream_total;
    r->out_channels = channels;
    copy_comments(r, opt);
    opt->read_frames = flac_read_frames;
    opt->reader_state = r;
    return 1;
}

int32_t flac_read_frames(void *reader, float **buffers, int32_t n) {
    flac_reader *r = static_cast<flac_reader *>(reader);
    if (!r) return 0;
    int32_t done = 0;
    while (done < n) {
        if (r->buffer_avail > 0) {
            // With blocks of 4096 and requests of 1152, three calls leave 640 frames, so the
            // fourth takes those and 512 from the next block.
            int32_t k = n - done < r->buffer_avail ? n - done : r->buffer_avail;
            // A stream whose channel count changes after the first frame still
            // fills exactly the channels announced at open.
            for (int32_t c = 0; c < r->out_channels; ++c) {
                // Opened with two channels, a mono frame leaves the second silent, and channels
                // beyond the second are ignored.
                if (c < r->frame_channels)
                    std::memcpy(buffers[c] + done, r->buffers[c] + r->buffer_pos, size_t(k) * sizeof(float));
                else
                    std::memset(buffers[c] + done, 0, size_t(k) * sizeof(float));
            }
            r->buffer_pos += k;
            r->buffer_avail -= k;
            done += k;
            continue;
        }
        if (r->at_end) {
            if (!r->reported) {
                r->reported = 1;
                report_damage(r, done);
            }
            break;
        }
        // A pass may yield no samples, as when damaged data is skipped; the loop then tries again
        // until samples arrive or at_end is set.
        decode_next(r);
    }
    r->delivered += done;
    return done;
}

// Also releases a reader that flac_open refuses, so members may still be null. The input file
// stays open.
void flac_close(void *reader) {
    flac_reader *r = static_cast<flac_reader *>(reader);
    if (!r) return;
    release_buffers(r);
    std::free(r->replay);
    if (r->comment_block) FLAC__metadata_object_delete(r->comment_block);
    if (r->decoder.native_decoder) {
        FLAC__stream_decoder_finish(r->decoder.native_decoder);
        FLAC__stream_decoder_delete(r->decoder.native_decoder);
    }
    if (r->decoder.ogg_demux) {
        ogg_flac_demux_clear(r->decoder.ogg_demux);
        std::free(r->decoder.ogg_demux);
    }
    std::free(r);
}

}  // namespace trellic
