/*
 * Formats the console text for one file's encoding and writes it to the stream messages() returns.
 * The functions match the callback types of encode_options, so encode_file calls the start display
 * once, a progress display repeatedly and the finish display at the end, unless a write failed.
 * Times pass through truncate_clamped before they are printed as whole numbers, because estimates
 * can be huge or not finite. The two spinner counters are the state kept between calls, and they
 * carry on from one file to the next.
 */
#include "frontend/display.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "frontend/messages.h"

namespace trellic {

namespace {

// Four visible characters; the index is taken modulo 4, so the terminating null is never picked.
const char spinner[] = "|/-\\";
int32_t progress_counter = 0;
int32_t elapsed_counter = 0;

// Returns the current character and advances the counter. The unsigned arithmetic keeps the index
// within 0 to 3 and lets the counter wrap, where a signed increment past INT32_MAX would be
// undefined.
char next_spinner(int32_t *counter) {
    char c = spinner[static_cast<uint32_t>(*counter) % 4];
    *counter = static_cast<int32_t>(static_cast<uint32_t>(*counter) + 1);
    return c;
}

// Whole minutes and the seconds that remain of a time in seconds.
void split_minutes(double seconds, int64_t *minutes, int64_t *rest) {
    *minutes = truncate_clamped(seconds) / 60;
    *rest = truncate_clamped(seconds - 60.0 * static_cast<double>(*minutes));
}

}  // namespace

// Converting a double outside the target range to an integer is undefined, so such values are
// caught before the cast.
int64_t truncate_clamped(double value) {
    // Must come first: comparisons with NaN are false, so it would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    // The bound lies a little below 2^63 (about 9.223e18), so values between the two are clamped
    // as well.
    if (value >= 9.2e18) return INT64_MAX;
    if (value <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A limit of zero or less counts as not given. No newline is printed, so the caller finishes the
// line.
void show_limits(int32_t min_kbps, int32_t max_kbps) {
    if (min_kbps > 0 && max_kbps > 0)
        std::fprintf(messages(), "(min %d kbps, max %d kbps)", min_kbps, max_kbps);
    else if (min_kbps > 0)
        std::fprintf(messages(), "(min %d kbps, no max)", min_kbps);
    else if (max_kbps > 0)
        std::fprintf(messages(), "(no min, max %d kbps)", max_kbps);
    else
        std::fputs("(no min or max)", messages());
}

// A nominal bitrate takes precedence over a quality, and `managed` then selects the wording within
// each case. Null names stand for the standard streams and are printed without quotes.
void show_start(const char *input_name, const char *output_name, int32_t nominal_kbps,
                float quality, int32_t quality_set, int32_t managed, int32_t min_kbps,
                int32_t max_kbps) {
    const char *in_quote = input_name ? "\"" : "";
    const char *in_name = input_name ? input_name : "standard input";
    const char *out_quote = output_name ? "\"" : "";
    const char *out_name = output_name ? output_name : "standard output";
    // Users see quality on a scale ten times the internal one: 0.3 is shown as 3.00.
    const double shown_quality = static_cast<double>(quality) * 10.0;
    if (nominal_kbps > 0 && managed > 0) {
        std::fprintf(messages(), "Encoding %s%s%s to \n         %s%s%s \nat average bitrate %d kbps ",
                     in_quote, in_name, in_quote, out_quote, out_name, out_quote, nominal_kbps);
        show_limits(min_kbps, max_kbps);
        std::fputs(", \nusing full bitrate management engine\n", messages());
    } else if (nominal_kbps > 0) {
        std::fprintf(messages(),
                     "Encoding %s%s%s to \n         %s%s%s \nat approximate bitrate %d kbps "
                     "(VBR encoding enabled)\n",
                     in_quote, in_name, in_quote, out_quote, out_name, out_quote, nominal_kbps);
    } else if (quality_set > 0 && managed > 0) {
        std::fprintf(messages(),
                     "Encoding %s%s%s to \n         %s%s%s \nat quality level %2.2f using "
                     "constrained VBR ",
                     in_quote, in_name, in_quote, out_quote, out_name, out_quote, shown_quality);
        show_limits(min_kbps, max_kbps);
        std::fputs("\n", messages());
    } else if (quality_set > 0) {
        std::fprintf(messages(), "Encoding %s%s%s to \n         %s%s%s \nat quality %2.2f\n", in_quote,
                     in_name, in_quote, out_quote, out_name, out_quote, shown_quality);
    } else {
        // Reached with neither a nominal bitrate nor a quality. As encode_file sets quality_set
        // when all three bitrates are negative, a minimum or maximum alone typically leads here.
        std::fprintf(messages(), "Encoding %s%s%s to \n         %s%s%s \nusing bitrate management ",
                     in_quote, in_name, in_quote, out_quote, out_name, out_quote);
        show_limits(min_kbps, max_kbps);
        std::fputs("\n", messages());
    }
}

// Divides by total_frames, so the input must state its length; show_elapsed_progress ignores both
// counts. The leading carriage return makes each report overwrite the previous one.
void show_progress(const char *, int64_t total_frames, int64_t frames_done,
                   double elapsed_seconds) {
    const double fraction = static_cast<double>(frames_done) / static_cast<double>(total_frames);
    // Assumes the rest runs at the average speed so far: 25% done after 30 s gives 120 - 30 = 90,
    // shown as 1m30s.
    const double remaining = elapsed_seconds / fraction - elapsed_seconds;
    int64_t minutes, seconds;
    split_minutes(remaining, &minutes, &seconds);
    std::fprintf(messages(), "\r\t[%5.1f%%] [%2" PRId64 "m%.2" PRId64 "s remaining] %c",
                 static_cast<double>(frames_done) * 100.0 / static_cast<double>(total_frames), minutes, seconds, next_spinner(&progress_counter));
}

void show_elapsed_progress(const char *, int64_t, int64_t, double elapsed_seconds) {
    int64_t minutes, seconds;
    split_minutes(elapsed_seconds, &minutes, &seconds);
    std::fprintf(messages(), "\r\tEncoding [%2" PRId64 "m%.2" PRId64 "s so far] %c", minutes, seconds,
                 next_spinner(&elapsed_counter));
}

void show_finish(const char *output_name, double elapsed_seconds, int32_t rate, int64_t frames_done,
                 int64_t bytes_written) {
    if (output_name)
        std::fprintf(messages(), "\n\nDone encoding file \"%s\"\n", output_name);
    else
        std::fputs("\n\nDone encoding.\n", messages());
    // Without a rate or without frames there is no audio time: every figure
    // that divides by it is shown as zero.
    const int64_t whole_seconds = rate > 0 ? frames_done / rate : 0;
    std::fprintf(messages(), "\n\tFile length:  %" PRId64 "m %04.1fs\n", whole_seconds / 60,
                 static_cast<double>(whole_seconds - 60 * (whole_seconds / 60)));
    std::fprintf(messages(), "\tElapsed time: %" PRId64 "m %04.1fs\n",
                 truncate_clamped(elapsed_seconds / 60.0),
                 elapsed_seconds - 60.0 * std::floor(elapsed_seconds / 60.0));
    const double audio_seconds =
        rate > 0 ? static_cast<double>(frames_done) / static_cast<double>(rate) : 0.0;
    // Seconds of audio encoded per second of wall time. encode_file passes an elapsed time of at
    // least 1.0, which keeps this division finite.
    const double speed = audio_seconds * (1.0 / elapsed_seconds);
    // The factor 0.008 turns bytes per second into kilobits per second: 480000 bytes over 30 s
    // give 16000 * 0.008 = 128. encode_file leaves the header pages out of bytes_written.
    const double kbps =
        audio_seconds > 0.0 ? static_cast<double>(bytes_written) / audio_seconds * 0.008 : 0.0;
    std::fprintf(messages(), "\tRate:         %.4f\n", speed);
    std::fprintf(messages(), "\tAverage bitrate: %.1f kb/s\n\n", kbps);
}

// The leading newline moves off a progress line, which ends without one.
void show_error(const char *message) { std::fprintf(messages(), "\n%s\n", message); }

// These empty functions let encode_file call its callbacks without testing for quiet mode.
void show_nothing_start(const char *, const char *, int32_t, float, int32_t, int32_t, int32_t,
                        int32_t) {}
void show_nothing_progress(const char *, int64_t, int64_t, double) {}
void show_nothing_finish(const char *, double, int32_t, int64_t, int64_t) {}

}  // namespace trellic
