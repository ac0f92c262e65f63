/*
 * Carries one operand from its input to a closed output. process() fills the encode_options
 * record, then open_input(), detect_format() and open_output() run in that order, each only if the
 * one before succeeded, and encode_with_stages() encodes between setting up and removing the
 * optional stages. The steps share enc_, the record handed to readers, stages and encoder, and
 * state_, which notes what was acquired. finish() runs after success and failure alike and
 * releases just what state_ shows as held.
 */
#include "frontend/operand.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/codec_api.h"
#include "frontend/display.h"
#include "frontend/driver.h"
#include "frontend/encode_file.h"
#include "frontend/file_tags.h"
#include "frontend/input/input_format.h"
#include "frontend/input/pcm_reader.h"
#include "frontend/input/stages.h"
#include "frontend/messages.h"
#include "frontend/output_file.h"
#include "frontend/output_naming.h"

namespace trellic {

namespace {

// What one operand holds while it is processed; released by finish().
struct operand_state {
    FILE *input = nullptr;
    // Stays false for standard input, which finish() must not close.
    bool input_opened = false;
    FILE *output = nullptr;  // the open output: standard output or `file`
    output_file file;        // an output file the operand opened
    const input_format *format = nullptr;
    bool comments_ready = false;
    bool raw_reader = false;
};

// Keeps references to the options and the task, so both must outlive it. One object serves one
// process() call, because enc_ is not reset afterwards.
class operand_run {
public:
    operand_run(const program_options &opt, const operand_task &task) : opt_(opt), task_(task) {}

    int process();

private:
    bool open_input();
    bool detect_format();
    bool open_output();
    int encode_with_stages();
    bool finish();

    const program_options &opt_;
    const operand_task &task_;
    encode_options enc_ = {};
    vorbis_comment comments_ = {};
    operand_state state_;
};

bool operand_run::open_input() {
    const char *operand = task_.operand;
    if (!operand) {
        set_binary_mode(stdin);
        state_.input = stdin;
        // Without an output name, standard input goes to standard output. open_output() has the
        // last word and replaces this when the plan names a file.
        if (!opt_.output_name) {
            set_binary_mode(stdout);
            state_.output = stdout;
        }
        return true;
    }
    state_.input = std::fopen(operand, "rb");
    if (!state_.input) {
        std::fprintf(messages(), "ERROR: Cannot open input file \"%s\": %s\n", operand, std::strerror(errno));
        return false;
    }
    state_.input_opened = true;
    return true;
}

bool operand_run::detect_format() {
    // Raw samples have no header to detect, so the options describe them; state_.format stays null
    // on this path.
    if (opt_.raw) {
        enc_.rate = opt_.raw_rate;
        enc_.channels = opt_.raw_channels;
        enc_.raw_sample_bits = opt_.raw_bits;
        enc_.raw_big_endian = opt_.raw_endianness;
        raw_open(state_.input, &enc_);
        state_.raw_reader = true;
        return true;
    }
    state_.format = detect_input_format(state_.input, &enc_);
    if (!state_.format) {
        std::fprintf(messages(), "ERROR: Input file \"%s\" is not a supported format\n",
                     task_.operand ? task_.operand : "(stdin)");
        return false;
    }
    if (!opt_.quiet)
        std::fprintf(messages(), "Opening with %s module: %s\n", state_.format->name,
                     state_.format->description);
    return true;
}

bool operand_run::open_output() {
    const planned_output &plan = *task_.plan;
    if (plan.to_stdout) {
        set_binary_mode(stdout);
        state_.output = stdout;
        return true;
    }
    const char *name = plan.name.c_str();
    // Printed here rather than when the plan was made, so that they land in the message stream of
    // this operand.
    std::fputs(plan.naming_messages.c_str(), messages());
    // Nothing is opened for writing before both checks.
    std::string refusal = plan.refusal;
    // A refusal already in the plan wins. The same-file test has to come before
    // open_output_file(), which truncates an existing file and would destroy the input if both
    // were one file.
    if (refusal.empty()) refusal = same_file_refusal(state_.input_opened ? state_.input : nullptr, task_.operand, name);
    if (!refusal.empty()) {
        std::fputs(refusal.c_str(), messages());
        return false;
    }
    if (create_directories(name) != 0) {
        std::fprintf(messages(), "ERROR: Could not create required subdirectories for output filename \"%s\"\n",
                     name);
        return false;
    }
    state_.file = open_output_file(name);
    if (!state_.file.stream) {
        std::fprintf(messages(), "ERROR: Cannot open output file \"%s\": %s\n", name, std::strerror(errno));
        return false;
    }
    state_.output = state_.file.stream;
    return true;
}

// Installs the requested stages, encodes and removes the stages again.
int operand_run::encode_with_stages() {
    bool resampling = false;
    // Zero means no resampling was asked for, and an input already at the wanted rate (44100 to
    // 44100) needs no stage.
    if (opt_.resample_rate != 0 && opt_.resample_rate != enc_.rate) {
        const int32_t input_rate = enc_.rate;  // the set-up replaces it by the target
        enc_.target_rate = opt_.resample_rate;
        if (resample_setup(&enc_) != 0) return 1;
        resampling = true;
        if (!opt_.quiet)
            std::fprintf(messages(), "Resampling input from %d Hz to %d Hz\n", input_rate, enc_.target_rate);
    }
    bool downmixing = false;
    if (opt_.downmix) {
        if (enc_.channels != 2) {
            std::fputs("ERROR: Can't downmix except from stereo to mono\n", messages());
            // The resampler may already be installed at this point, so the early return has to
            // remove it.
            if (resampling) resample_teardown(&enc_);
            return 1;
        }
        downmix_setup(&enc_);
        downmixing = true;
        if (!opt_.quiet) std::fputs("Downmixing stereo to mono\n", messages());
    }
    bool scaling = false;
    // A factor of zero or below leaves the samples unscaled.
    if (opt_.scale > 0.0f) {
        scale_setup(&enc_, opt_.scale);
        scaling = true;
        if (!opt_.quiet) std::fprintf(messages(), "Scaling input to %f\n", static_cast<double>(opt_.scale));
    }

    // Later assignments override earlier ones: a length of 0 frames selects the elapsed display, a
    // task without progress hides it, and quiet also silences start and finish. on_error is left
    // alone, so errors are reported even when quiet.
    if (enc_.total_frames == 0) enc_.on_progress = show_elapsed_progress;
    if (!task_.show_progress) enc_.on_progress = show_nothing_progress;
    if (opt_.quiet) {
        enc_.on_progress = show_nothing_progress;
        enc_.on_finish = show_nothing_finish;
        enc_.on_start = show_nothing_start;
    }
    int result = encode_file(&enc_) != 0 ? 1 : 0;

    // Stages come off in reverse order of their set-up, and before finish() hands
    // enc_.reader_state to the close function of the reader.
    if (scaling) scale_teardown(&enc_);
    if (downmixing) downmix_teardown(&enc_);
    if (resampling) resample_teardown(&enc_);
    return result;
}

// Releases what the operand acquired; false when the output could not be
// closed cleanly.
bool operand_run::finish() {
    if (state_.comments_ready) codec.vorbis_comment_clear(&comments_);
    // Detection sets either format or raw_reader; when it failed, neither is set and no reader is
    // closed.
    if (state_.format && state_.format->close)
        state_.format->close(enc_.reader_state);
    else if (state_.raw_reader)
        pcm_close(enc_.reader_state);  // the raw reader is a PCM reader too
    if (state_.input_opened) std::fclose(state_.input);
    bool closed = true;
    if (state_.file.stream) {
        // Also deletes a file that this operand created but left empty, for example when a stage
        // could not be set up.
        closed = close_output_file(&state_.file, task_.plan->name.c_str());
        if (!closed)
            std::fprintf(messages(), "ERROR: Failed writing output file \"%s\": %s\n", task_.plan->name.c_str(),
                         std::strerror(errno));
    }
    if (state_.output == stdout) std::fflush(stdout);
    // Forgets what was released, so a repeated call would find nothing left to close.
    state_ = operand_state();
    return closed;
}

int operand_run::process() {
    enc_.serial = task_.serial;
    enc_.on_progress = show_progress;
    enc_.on_finish = show_finish;
    enc_.on_start = show_start;
    enc_.on_error = show_error;
    enc_.comments = &comments_;
    enc_.copy_comments = opt_.copy_comments;
    enc_.input_name = task_.operand;
    enc_.other_build_allowed = task_.other_build_allowed;

    // The comments from the options are added before the input is opened, so they are already in
    // the record when detect_format() passes it on.
    codec.vorbis_comment_init(&comments_);
    state_.comments_ready = true;
    add_comments(opt_, task_.index, &comments_);

    int result = 1;
    if (open_input() && detect_format() && open_output()) {
        enc_.output_file = state_.output;
        enc_.output_name = state_.output == stdout ? nullptr : task_.plan->name.c_str();
        enc_.managed = opt_.managed;
        enc_.nominal_bitrate = opt_.nominal_bitrate;
        enc_.min_bitrate = opt_.min_bitrate;
        enc_.max_bitrate = opt_.max_bitrate;
        enc_.quality = opt_.quality;
        enc_.quality_set = opt_.quality_set;
        enc_.advanced_options = opt_.advanced_options;
        enc_.advanced_option_count = opt_.advanced_option_count;
        result = encode_with_stages();
    }
    // An encode that went well still counts as failed when its file cannot be closed, because the
    // last buffered data may not have been written.
    if (!finish()) result = 1;
    return result;
}

}  // namespace

int process_operand(const program_options &opt, const operand_task &task) {
    operand_run run(opt, task);
    return run.process();
}

}  // namespace trellic
