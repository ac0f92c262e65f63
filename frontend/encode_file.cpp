#include "frontend/encode_file.h"

#include <cstdio>

#include "frontend/advanced_options.h"
#include "frontend/codec_api.h"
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

// Sets up the encoder for quality or bitrate mode; false after a message
// when the library refuses the request.
bool configure_encoder(encode_options *opt, vorbis_info *info) {
    if (opt->quality_set > 0) {
        if (codec.vorbis_encode_setup_vbr(info, opt->channels, opt->rate, opt->quality) != 0) {
            std::fputs("Mode initialisation failed: invalid parameters for quality\n", stderr);
            return false;
        }
        if (opt->max_bitrate > 0 || opt->min_bitrate > 0) {
            rate_settings settings = {};
            codec.vorbis_encode_ctl(info, MELOD_CTL_RATE_GET, &settings);
            settings.active = 1;
            settings.hard_min = static_cast<int32_t>(limit_bps(opt->min_bitrate));
            settings.hard_max = static_cast<int32_t>(limit_bps(opt->max_bitrate));
            codec.vorbis_encode_ctl(info, MELOD_CTL_RATE_SET, &settings);
        }
    } else {
        // A negative nominal rate (none given) is passed on scaled as well;
        // the library reads any value <= 0 as no nominal rate.
        const long nominal = static_cast<long>(opt->nominal_bitrate) * 1000;
        if (codec.vorbis_encode_setup_managed(info, opt->channels, opt->rate,
                                              limit_bps(opt->max_bitrate), nominal,
                                              limit_bps(opt->min_bitrate)) != 0) {
            std::fputs("Mode initialisation failed: invalid parameters for bitrate\n", stderr);
            return false;
        }
    }
    if (opt->managed && opt->nominal_bitrate < 0)
        codec.vorbis_encode_ctl(info, MELOD_CTL_RATE_AVERAGE_SET, nullptr);
    else if (!opt->managed)
        codec.vorbis_encode_ctl(info, MELOD_CTL_RATE_SET, nullptr);
    apply_advanced_options(opt->advanced_options, opt->advanced_option_count, info);
    return true;
}

}  // namespace

void start_clock(encode_clock *clock) { clock->start = std::time(nullptr); }

double elapsed_seconds(const encode_clock &clock) {
    double seconds = std::difftime(std::time(nullptr), clock.start);
    return seconds == 0.0 ? 1.0 : seconds;
}

int encode_file(encode_options *opt) {
    if (opt->channels > 255) {
        std::fputs("255 channels should be enough for anyone. (Sorry, vorbis doesn't support more)\n",
                   stderr);
        return 1;
    }
    encode_clock clock;
    start_clock(&clock);
    if (opt->nominal_bitrate < 0 && opt->min_bitrate < 0 && opt->max_bitrate < 0)
        opt->quality_set = 1;
    opt->on_start(opt->input_name, opt->output_name, opt->nominal_bitrate, opt->quality,
                  opt->quality_set, opt->managed, opt->min_bitrate, opt->max_bitrate);

    vorbis_info info;
    codec.vorbis_info_init(&info);
    if (!configure_encoder(opt, &info)) {
        codec.vorbis_info_clear(&info);
        return 1;
    }
    codec.vorbis_encode_setup_init(&info);

    vorbis_dsp dsp;
    vorbis_block block;
    ogg_stream stream;
    ogg_page page;
    ogg_packet packet;
    codec.vorbis_analysis_init(&dsp, &info);
    codec.vorbis_block_init(&dsp, &block);
    codec.ogg_stream_init(&stream, opt->serial);

    int result = 1;
    int64_t frames_read = 0;
    int64_t bytes_written = 0;
    int packets_since_report = 0;
    bool end_of_stream = false;
    bool write_failed = false;

    ogg_packet header_id, header_comments, header_setup;
    codec.vorbis_analysis_headerout(&dsp, opt->comments, &header_id, &header_comments, &header_setup);
    codec.ogg_stream_packetin(&stream, &header_id);
    codec.ogg_stream_packetin(&stream, &header_comments);
    codec.ogg_stream_packetin(&stream, &header_setup);
    while (codec.ogg_stream_flush(&stream, &page)) {
        if (!write_page(opt->output_file, page)) {
            opt->on_error("Failed writing header to output stream\n");
            write_failed = true;
            break;
        }
    }

    while (!write_failed && !end_of_stream) {
        float **buffers = codec.vorbis_analysis_buffer(&dsp, chunk_frames);
        int32_t n = opt->read_frames(opt->reader_state, buffers, chunk_frames);
        if (n < 0) n = 0;  // a reader never reports less than nothing
        if (n > 0) {
            frames_read += n;
            if (packets_since_report >= packets_per_report) {
                packets_since_report = 0;
                opt->on_progress(opt->output_name, opt->total_frames, frames_read,
                                 elapsed_seconds(clock));
            }
        }
        codec.vorbis_analysis_wrote(&dsp, n);

        while (!write_failed && codec.vorbis_analysis_blockout(&dsp, &block) == 1) {
            codec.vorbis_analysis(&block, nullptr);
            codec.vorbis_bitrate_addblock(&block);
            while (!write_failed && codec.vorbis_bitrate_flushpacket(&dsp, &packet)) {
                codec.ogg_stream_packetin(&stream, &packet);
                ++packets_since_report;
                while (!end_of_stream && codec.ogg_stream_pageout(&stream, &page)) {
                    if (!write_page(opt->output_file, page)) {
                        opt->on_error("Failed writing data to output stream\n");
                        write_failed = true;
                        break;
                    }
                    bytes_written += page.page_header_len + page.page_body_len;
                    if (codec.ogg_page_eos(&page)) end_of_stream = true;
                }
            }
        }
    }
    if (end_of_stream) {
        // Pages still held by the C library's buffer must reach the file
        // before the stream counts as written.
        if (std::fflush(opt->output_file) != 0) {
            opt->on_error("Failed writing data to output stream\n");
        } else {
            result = 0;
        }
    }

    codec.ogg_stream_clear(&stream);
    codec.vorbis_block_clear(&block);
    codec.vorbis_dsp_clear(&dsp);
    codec.vorbis_info_clear(&info);
    opt->on_finish(opt->output_name, elapsed_seconds(clock), opt->rate, frames_read, bytes_written);
    return result;
}

}  // namespace trellic
