#include "frontend/encode_file.h"

#include <cstdio>

#include "frontend/advanced_options.h"
#include "frontend/codec_api.h"
#include "frontend/codec_binding.h"
#include "frontend/interrupt.h"
#include "frontend/messages.h"
#include "melod/encode.h"

namespace trellic {

namespace {

constexpr int chunk_frames = 1024;
constexpr int packets_per_report = 40;

bool write_page(FILE *out, const ogg_page &page) {
    size_t header = std::fwrite(page.page_header, 1, static_cast<size_t>(page.page_header_len), out);
    size_t body = std::fwrite(page.page_body, 1, static_cast<size_t>(page.page_body_len), out);
    return header + body == static_cast<size_t>(page.page_header_len) +
                                static_cast<size_t>(page.page_body_len);
}

// kbit/s from the options to bits per second for the library; "none" stays -1.
long limit_bps(int32_t kbps) { return kbps > 0 ? static_cast<long>(kbps) * 1000 : -1; }

// The mode set-up of quality or bitrate mode; false when `lib` has none for
// the request. Prints nothing.
bool set_up_mode(const encode_options *opt, const codec_api &lib, vorbis_info *info) {
    if (opt->quality_set > 0) return lib.vorbis_encode_setup_vbr(info, opt->channels, opt->rate, opt->quality) == 0;
    // A negative nominal rate (none given) is passed on scaled as well; the
    // library reads any value <= 0 as no nominal rate.
    const long nominal = static_cast<long>(opt->nominal_bitrate) * 1000;
    return lib.vorbis_encode_setup_managed(info, opt->channels, opt->rate, limit_bps(opt->max_bitrate), nominal,
                                           limit_bps(opt->min_bitrate)) == 0;
}

// Sets up `info` for the file with the bound build or, when it has no mode
// for the file and the build was chosen automatically, with the other build.
// Returns the build that succeeded, or null after the failure message.
const codec_api *choose_and_set_up(const encode_options *opt, vorbis_info *info) {
    codec.vorbis_info_init(info);
    if (set_up_mode(opt, codec, info)) return &codec;
    codec.vorbis_info_clear(info);
    const codec_api *other = opt->other_build_allowed ? other_codec_build() : nullptr;
    if (other) {
        other->vorbis_info_init(info);
        if (set_up_mode(opt, *other, info)) {
            std::fprintf(messages(), "WARNING: %s has no encoder mode for this file (rate %d Hz, channels %d); using %s\n",
                         codec_build_name(false), opt->rate, opt->channels, codec_build_name(true));
            return other;
        }
        other->vorbis_info_clear(info);
    }
    std::fputs(opt->quality_set > 0 ? "Mode initialisation failed: invalid parameters for quality\n"
                                    : "Mode initialisation failed: invalid parameters for bitrate\n",
               messages());
    return nullptr;
}

// The rate-management requests and the advanced options after the mode set-up.
void configure_encoder(const encode_options *opt, const codec_api &lib, vorbis_info *info) {
    if (opt->quality_set > 0 && (opt->max_bitrate > 0 || opt->min_bitrate > 0)) {
        rate_settings settings = {};
        lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_GET, &settings);
        settings.active = 1;
        settings.hard_min = static_cast<int32_t>(limit_bps(opt->min_bitrate));
        settings.hard_max = static_cast<int32_t>(limit_bps(opt->max_bitrate));
        lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_SET, &settings);
    }
    if (opt->managed && opt->nominal_bitrate < 0)
        lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_AVERAGE_SET, nullptr);
    else if (!opt->managed)
        lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_SET, nullptr);
    apply_advanced_options(lib, opt->advanced_options, opt->advanced_option_count, info);
}

const char *shown_name(const char *name, const char *none) { return name ? name : none; }

}  // namespace

void start_clock(encode_clock *clock) { clock->start = std::time(nullptr); }

double elapsed_seconds(const encode_clock &clock) {
    double seconds = std::difftime(std::time(nullptr), clock.start);
    return seconds == 0.0 ? 1.0 : seconds;
}

int encode_file(encode_options *opt) {
    if (opt->channels > 255) {
        std::fputs("255 channels should be enough for anyone. (Sorry, vorbis doesn't support more)\n",
                   messages());
        return 1;
    }
    encode_clock clock;
    start_clock(&clock);
    if (opt->nominal_bitrate < 0 && opt->min_bitrate < 0 && opt->max_bitrate < 0)
        opt->quality_set = 1;
    opt->on_start(opt->input_name, opt->output_name, opt->nominal_bitrate, opt->quality,
                  opt->quality_set, opt->managed, opt->min_bitrate, opt->max_bitrate);

    vorbis_info info;
    const codec_api *chosen = choose_and_set_up(opt, &info);
    if (!chosen) return 1;
    const codec_api &lib = *chosen;
    configure_encoder(opt, lib, &info);
    lib.vorbis_encode_setup_init(&info);

    vorbis_dsp dsp;
    vorbis_block block;
    ogg_stream stream;
    ogg_page page;
    ogg_packet packet;
    lib.vorbis_analysis_init(&dsp, &info);
    lib.vorbis_block_init(&dsp, &block);
    lib.ogg_stream_init(&stream, opt->serial);

    int result = 1;
    int64_t frames_read = 0;
    int64_t bytes_written = 0;
    int packets_since_report = 0;
    bool end_of_stream = false;
    bool write_failed = false;
    bool interrupted = false;  // a signal ended the input early
    bool input_ended = false;

    ogg_packet header_id, header_comments, header_setup;
    lib.vorbis_analysis_headerout(&dsp, opt->comments, &header_id, &header_comments, &header_setup);
    lib.ogg_stream_packetin(&stream, &header_id);
    lib.ogg_stream_packetin(&stream, &header_comments);
    lib.ogg_stream_packetin(&stream, &header_setup);
    while (lib.ogg_stream_flush(&stream, &page)) {
        if (!write_page(opt->output_file, page)) {
            opt->on_error("Failed writing header to output stream\n");
            write_failed = true;
            break;
        }
    }

    while (!write_failed && !end_of_stream) {
        float **buffers = lib.vorbis_analysis_buffer(&dsp, chunk_frames);
        // After a signal the input ends here: the stream is finished with
        // what was read so far.
        if (!input_ended && interrupt_signal() != 0) interrupted = true;
        int32_t n = interrupted ? 0 : opt->read_frames(opt->reader_state, buffers, chunk_frames);
        if (n < 0) n = 0;  // a reader never reports less than nothing
        if (n == 0) input_ended = true;
        if (n > 0) {
            frames_read += n;
            if (packets_since_report >= packets_per_report) {
                packets_since_report = 0;
                opt->on_progress(opt->output_name, opt->total_frames, frames_read,
                                 elapsed_seconds(clock));
            }
        }
        lib.vorbis_analysis_wrote(&dsp, n);

        while (!write_failed && lib.vorbis_analysis_blockout(&dsp, &block) == 1) {
            lib.vorbis_analysis(&block, nullptr);
            lib.vorbis_bitrate_addblock(&block);
            while (!write_failed && lib.vorbis_bitrate_flushpacket(&dsp, &packet)) {
                lib.ogg_stream_packetin(&stream, &packet);
                ++packets_since_report;
                while (!end_of_stream && lib.ogg_stream_pageout(&stream, &page)) {
                    if (!write_page(opt->output_file, page)) {
                        opt->on_error("Failed writing data to output stream\n");
                        write_failed = true;
                        break;
                    }
                    bytes_written += page.page_header_len + page.page_body_len;
                    if (lib.ogg_page_eos(&page)) end_of_stream = true;
                }
            }
        }
    }
    if (end_of_stream) {
        // Pages still held by the C library's buffer must reach the file
        // before the stream counts as written.
        if (std::fflush(opt->output_file) != 0) {
            opt->on_error("Failed writing data to output stream\n");
            write_failed = true;
        } else {
            result = 0;
        }
    }

    lib.ogg_stream_clear(&stream);
    lib.vorbis_block_clear(&block);
    lib.vorbis_dsp_clear(&dsp);
    lib.vorbis_info_clear(&info);
    // After a write error the file is incomplete: no statistics that read
    // like a success.
    if (!write_failed)
        opt->on_finish(opt->output_name, elapsed_seconds(clock), opt->rate, frames_read, bytes_written);
    if (interrupted && result == 0)
        std::fprintf(messages(),
                     "WARNING: Encoding interrupted by signal %d: \"%s\" ends after %lld sample frames of "
                     "\"%s\"\n",
                     interrupt_signal(), shown_name(opt->output_name, "standard output"),
                     static_cast<long long>(frames_read), shown_name(opt->input_name, "standard input"));
    return result;
}

}  // namespace trellic
