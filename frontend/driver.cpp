#include "frontend/driver.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/codec_api.h"
#include "frontend/codec_binding.h"
#include "frontend/display.h"
#include "frontend/encode_file.h"
#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/input/stages.h"
#include "frontend/options_parser.h"
#include "frontend/output_naming.h"
#include "frontend/program_options.h"
#include "frontend/usage.h"
#include "frontend/utf8_convert.h"

namespace trellic {

namespace {

// The tag values chosen for one file, as given on the command line.
struct file_tags {
    const char *title;
    const char *artist;
    const char *genre;
    const char *date;
    const char *album;
    const char *tracknum;
};

// The entry for file i: entry i, or the last one when there are fewer.
const char *entry_or_last(const string_list &list, int32_t i) {
    if (list.count == 0) return nullptr;
    return list.items[i < list.count ? i : list.count - 1];
}

// Builds the comment list of file i: the -c comments, then the tags in
// their fixed order.
file_tags add_comments(const program_options &opt, int32_t i, vorbis_comment *comments) {
    for (int32_t k = 0; k < opt.comment_args.count; ++k) add_tag(comments, nullptr, opt.comment_args.items[k]);

    file_tags tags = {};
    tags.title = entry_or_last(opt.titles, i);
    tags.artist = entry_or_last(opt.artists, i);
    tags.genre = entry_or_last(opt.genres, i);
    tags.date = entry_or_last(opt.dates, i);
    tags.album = entry_or_last(opt.albums, i);
    tags.tracknum = i < opt.tracknums.count ? opt.tracknums.items[i] : nullptr;

    if (tags.title) {
        if (i >= opt.titles.count && !opt.quiet)
            std::fputs("WARNING: Insufficient titles specified, defaulting to final title.\n", stderr);
        add_tag(comments, "title", tags.title);
    }
    if (tags.artist) add_tag(comments, "artist", tags.artist);
    if (tags.genre) add_tag(comments, "genre", tags.genre);
    if (tags.date) add_tag(comments, "date", tags.date);
    if (tags.album) add_tag(comments, "album", tags.album);
    if (tags.tracknum) add_tag(comments, "tracknumber", tags.tracknum);
    return tags;
}

// What one operand holds while it is processed; released by finish().
struct operand_state {
    FILE *input = nullptr;
    bool input_opened = false;
    FILE *output = nullptr;
    bool output_opened = false;
    char *output_name = nullptr;
    const input_format *format = nullptr;
    bool comments_ready = false;
    bool raw_reader = false;
};

class operand_run {
public:
    operand_run(const program_options &opt, encode_options *enc, vorbis_comment *comments)
        : opt_(opt), enc_(enc), comments_(comments) {}

    // Processes operand i; returns 0 when it was encoded, 1 when it failed.
    int process(int32_t i, char *operand, int32_t serial);

private:
    bool open_input(const char *operand);
    bool detect_format(const char *operand);
    bool open_output(const char *operand, const file_tags &tags);
    int encode_with_stages();
    void finish();

    const program_options &opt_;
    encode_options *enc_;
    vorbis_comment *comments_;
    operand_state state_;
};

bool operand_run::open_input(const char *operand) {
    if (!operand) {
        set_binary_mode(stdin);
        state_.input = stdin;
        if (!opt_.output_name) {
            set_binary_mode(stdout);
            state_.output = stdout;
        }
        return true;
    }
    state_.input = std::fopen(operand, "rb");
    if (!state_.input) {
        std::fprintf(stderr, "ERROR: Cannot open input file \"%s\": %s\n", operand, std::strerror(errno));
        return false;
    }
    state_.input_opened = true;
    return true;
}

bool operand_run::detect_format(const char *operand) {
    if (opt_.raw) {
        enc_->rate = opt_.raw_rate;
        enc_->channels = opt_.raw_channels;
        enc_->raw_sample_bits = opt_.raw_bits;
        enc_->raw_big_endian = opt_.raw_endianness;
        raw_open(state_.input, enc_);
        state_.raw_reader = true;
        return true;
    }
    state_.format = detect_input_format(state_.input, enc_);
    if (!state_.format) {
        std::fprintf(stderr, "ERROR: Input file \"%s\" is not a supported format\n",
                     operand ? operand : "(stdin)");
        return false;
    }
    if (!opt_.quiet)
        std::fprintf(stderr, "Opening with %s module: %s\n", state_.format->name,
                     state_.format->description);
    return true;
}

bool operand_run::open_output(const char *operand, const file_tags &tags) {
    if (opt_.output_name && std::strcmp(opt_.output_name, "-") == 0) {
        set_binary_mode(stdout);
        state_.output = stdout;
        return true;
    }
    if (state_.output) return true;  // standard input goes to standard output
    if (opt_.output_name)
        state_.output_name = strdup(opt_.output_name);
    else if (opt_.name_format)
        state_.output_name =
            build_output_name(opt_.name_format, opt_.name_remove, opt_.name_replace, tags.artist,
                              tags.title, tags.album, tags.tracknum, tags.date, tags.genre);
    else
        state_.output_name = derive_output_name(operand);
    if (!state_.output_name) std::abort();
    if (create_directories(state_.output_name) != 0) {
        std::fprintf(stderr, "ERROR: Could not create required subdirectories for output filename \"%s\"\n",
                     state_.output_name);
        return false;
    }
    state_.output = std::fopen(state_.output_name, "wb");
    if (!state_.output) {
        std::fprintf(stderr, "ERROR: Cannot open output file \"%s\": %s\n", state_.output_name,
                     std::strerror(errno));
        return false;
    }
    state_.output_opened = true;
    return true;
}

// Installs the requested stages, encodes and removes the stages again.
int operand_run::encode_with_stages() {
    bool resampling = false;
    if (opt_.resample_rate != 0 && opt_.resample_rate != enc_->rate) {
        const int32_t input_rate = enc_->rate;  // the set-up replaces it by the target
        enc_->target_rate = opt_.resample_rate;
        if (resample_setup(enc_) != 0) return 1;
        resampling = true;
        if (!opt_.quiet)
            std::fprintf(stderr, "Resampling input from %d Hz to %d Hz\n", input_rate, enc_->target_rate);
    }
    bool downmixing = false;
    if (opt_.downmix) {
        if (enc_->channels != 2) {
            std::fputs("ERROR: Can't downmix except from stereo to mono\n", stderr);
            if (resampling) resample_teardown(enc_);
            return 1;
        }
        downmix_setup(enc_);
        downmixing = true;
        if (!opt_.quiet) std::fputs("Downmixing stereo to mono\n", stderr);
    }
    bool scaling = false;
    if (opt_.scale > 0.0f) {
        scale_setup(enc_, opt_.scale);
        scaling = true;
        if (!opt_.quiet) std::fprintf(stderr, "Scaling input to %f\n", static_cast<double>(opt_.scale));
    }

    if (enc_->total_frames == 0) enc_->on_progress = show_elapsed_progress;
    if (opt_.quiet) {
        enc_->on_progress = show_nothing_progress;
        enc_->on_finish = show_nothing_finish;
        enc_->on_start = show_nothing_start;
    }
    int result = encode_file(enc_) != 0 ? 1 : 0;

    if (scaling) scale_teardown(enc_);
    if (downmixing) downmix_teardown(enc_);
    if (resampling) resample_teardown(enc_);
    return result;
}

void operand_run::finish() {
    std::free(state_.output_name);
    state_.output_name = nullptr;
    if (state_.comments_ready) codec.vorbis_comment_clear(comments_);
    if (state_.format && state_.format->close)
        state_.format->close(enc_->reader_state);
    else if (state_.raw_reader)
        pcm_close(enc_->reader_state);  // the raw reader is a PCM reader too
    if (state_.input_opened) std::fclose(state_.input);
    if (state_.output_opened) std::fclose(state_.output);
    if (state_.output == stdout) std::fflush(stdout);
    state_ = operand_state();
}

int operand_run::process(int32_t i, char *operand, int32_t serial) {
    state_ = operand_state();
    *enc_ = encode_options();
    enc_->serial = serial;
    enc_->on_progress = show_progress;
    enc_->on_finish = show_finish;
    enc_->on_start = show_start;
    enc_->on_error = show_error;
    enc_->comments = comments_;
    enc_->copy_comments = opt_.copy_comments;

    codec.vorbis_comment_init(comments_);
    state_.comments_ready = true;
    const file_tags tags = add_comments(opt_, i, comments_);

    int result = 1;
    if (open_input(operand) && detect_format(operand) && open_output(operand, tags)) {
        enc_->output_file = state_.output;
        enc_->output_name = state_.output == stdout ? nullptr : state_.output_name;
        enc_->input_name = operand;
        enc_->managed = opt_.managed;
        enc_->nominal_bitrate = opt_.nominal_bitrate;
        enc_->min_bitrate = opt_.min_bitrate;
        enc_->max_bitrate = opt_.max_bitrate;
        enc_->quality = opt_.quality;
        enc_->quality_set = opt_.quality_set;
        enc_->advanced_options = opt_.advanced_options;
        enc_->advanced_option_count = opt_.advanced_option_count;
        result = encode_with_stages();
    }
    finish();
    return result;
}

}  // namespace

void set_binary_mode(FILE *) {}

int run(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    program_options opt;
    program_options_init(&opt);
    int32_t library_choice = library_automatic;
    int exit_status = parse_continue;
    const int first = parse_options(argc, argv, &opt, &library_choice, &exit_status);
    if (exit_status != parse_continue) {
        program_options_clear(&opt);
        return exit_status;
    }
    const int32_t operand_count = argc - first;
    if (operand_count <= 0) {
        std::fprintf(stderr, "%s%s\nERROR: No input files specified. Use -h for help.\n", version_line,
                     attribution_line);
        program_options_clear(&opt);
        return 1;
    }
    if (!bind_codec_library(opt, library_choice)) {
        program_options_clear(&opt);
        return 1;
    }

    char **operands = argv + first;
    const char *fatal = nullptr;
    for (int32_t i = 0; i < operand_count && !fatal; ++i)
        if (operand_count > 1 && std::strcmp(operands[i], "-") == 0)
            fatal = "ERROR: Multiple files specified when using stdin\n";
    if (!fatal && operand_count > 1 && opt.output_name)
        fatal = "ERROR: Multiple input files with specified output filename: suggest using -n\n";
    if (fatal) {
        std::fputs(fatal, stderr);
        release_codec_library();
        program_options_clear(&opt);
        return 1;
    }

    if (opt.serial == 0) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        opt.serial = std::rand();
    }
    uint32_t serial = static_cast<uint32_t>(opt.serial);

    int32_t errors = 0;
    encode_options enc = {};
    vorbis_comment comments = {};
    operand_run file(opt, &enc, &comments);
    for (int32_t i = 0; i < operand_count; ++i) {
        char *operand = std::strcmp(operands[i], "-") == 0 ? nullptr : operands[i];
        errors += file.process(i, operand, static_cast<int32_t>(serial));
        serial += 1;  // wraps at 2^32
    }

    release_codec_library();
    program_options_clear(&opt);
    return errors ? 1 : 0;
}

}  // namespace trellic
