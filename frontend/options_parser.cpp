/*
 * Reads the command line into program_options. parse_options() loops over getopt_long, which turns
 * short and long spellings into one integer code, and apply_option() acts on that code, leaving
 * harder values to helpers. Bad values do not end the run: nearly all draw a warning, and a
 * fallback is stored or the option is skipped. Options take effect in the order given, so for
 * single values the last one wins, and some messages depend on what came before.
 */
#include "frontend/options_parser.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/owned_text.h"
#include "frontend/usage.h"
#include "frontend/value_scan.h"

namespace trellic {

namespace {

// A colon marks an option that needs an argument. A letter that also has a long spelling must
// agree with its long_options entry, since both arrive in apply_option() as the same code.
const char short_options[] = "A:a:b:B:c:C:d:G:hj:l:m:M:n:N:o:P:q:QrR:s:t:vX:";

// Long-only options come back from getopt_long as these values.
enum : int {
    // Starts above the range of a single character, so no long-only code can collide with a short
    // option letter.
    opt_raw_endianness = 256,
    opt_managed,
    opt_resample,
    opt_downmix,
    opt_scale,
    opt_advanced,
    opt_discard_comments,
    opt_use101,
    opt_usekestrel,
};

// The null third member makes getopt_long return the fourth as the option code. The all-zero entry
// at the end marks the end of the table and must stay last.
const option long_options[] = {
    {"quiet", no_argument, nullptr, 'Q'},
    {"help", no_argument, nullptr, 'h'},
    {"comment", required_argument, nullptr, 'c'},
    {"artist", required_argument, nullptr, 'a'},
    {"album", required_argument, nullptr, 'l'},
    {"title", required_argument, nullptr, 't'},
    {"genre", required_argument, nullptr, 'G'},
    {"names", required_argument, nullptr, 'n'},
    {"name-remove", required_argument, nullptr, 'X'},
    {"name-replace", required_argument, nullptr, 'P'},
    {"output", required_argument, nullptr, 'o'},
    {"version", no_argument, nullptr, 'v'},
    {"raw", no_argument, nullptr, 'r'},
    {"raw-bits", required_argument, nullptr, 'B'},
    {"raw-chan", required_argument, nullptr, 'C'},
    {"raw-rate", required_argument, nullptr, 'R'},
    {"raw-endianness", required_argument, nullptr, opt_raw_endianness},
    {"bitrate", required_argument, nullptr, 'b'},
    {"min-bitrate", required_argument, nullptr, 'm'},
    {"max-bitrate", required_argument, nullptr, 'M'},
    {"quality", required_argument, nullptr, 'q'},
    {"date", required_argument, nullptr, 'd'},
    {"tracknum", required_argument, nullptr, 'N'},
    {"serial", required_argument, nullptr, 's'},
    {"managed", no_argument, nullptr, opt_managed},
    {"resample", required_argument, nullptr, opt_resample},
    {"downmix", no_argument, nullptr, opt_downmix},
    {"scale", required_argument, nullptr, opt_scale},
    {"advanced-encode-option", required_argument, nullptr, opt_advanced},
    {"discard-comments", no_argument, nullptr, opt_discard_comments},
    {"use101", no_argument, nullptr, opt_use101},
    {"usekestrel", no_argument, nullptr, opt_usekestrel},
    {"jobs", required_argument, nullptr, 'j'},
    {nullptr, 0, nullptr, 0},
};

// Replaces an owned string; returns whether one was set before.
bool replace_text(char **field, const char *text) {
    // Looked up before the free, because the field is overwritten below and the callers warn about
    // repeated options from this result.
    bool was_set = *field != nullptr;
    std::free(*field);
    *field = copy_text(text);
    return was_set;
}

// Reached from --managed, -m and -M; the early return keeps the notice to one line. Quiet counts
// only if -Q came earlier on the command line.
void managed_on(program_options *opt) {
    if (opt->managed) return;
    if (!opt->quiet) std::fputs("Enabling bitrate management engine\n", stderr);
    opt->managed = 1;
}

// Warns only on the change to raw mode: -r before -B gives no warning, and -B followed by -C gives
// just the one for -B. Unlike managed_on(), it ignores quiet.
void raw_on(program_options *opt, const char *warning) {
    if (opt->raw == 1) return;
    opt->raw = 1;
    std::fputs(warning, stderr);
}

// Maps the user's scale, where 10 is the top, to the internal one, where 1.0 is: 6 becomes 0.6,
// and 12 becomes 1.2 and is cut to 1.0. There is no lower limit here, so -1 is stored as -0.1.
// Unreadable text leaves both quality and quality_set as they were.
void set_quality(program_options *opt, const char *text) {
    float value;
    // A NaN would pass every later range test unchanged; it is refused here
    // like any other unreadable value.
    if (!scan_float(text, &value) || std::isnan(value)) {
        std::fprintf(stderr, "Quality option \"%s\" not recognised, ignoring\n", text);
        return;
    }
    opt->quality_set = 1;
    double internal = static_cast<double>(value) * 0.1;
    if (internal > 1.0) {
        opt->quality = 1.0f;
        std::fputs("WARNING: quality setting too high, setting to maximum quality.\n", stderr);
    } else {
        opt->quality = static_cast<float>(internal);
    }
}

// A low rate is probably meant in kHz, so 44 draws the question whether 44000 was intended. It is
// only a warning: the stored rate remains 44.
void set_resample(program_options *opt, const char *text) {
    if (!scan_int(text, &opt->resample_rate)) {
        std::fprintf(stderr, "WARNING: Couldn't read resampling frequency \"%s\"\n", text);
        // Zero switches resampling off, as encode_with_stages() tests for it.
        opt->resample_rate = 0;
    }
    if (opt->resample_rate < 100) {
        // The value times 1000 in 32-bit two's complement, without overflow.
        int32_t suggested = static_cast<int32_t>(static_cast<uint32_t>(opt->resample_rate) * 1000u);
        std::fprintf(stderr, "Warning: Resample rate specified as %d Hz. Did you mean %d Hz?\n",
                     opt->resample_rate, suggested);
    }
}

// Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c". The name is
// passed as a pointer and a length because it is not terminated inside `text`; "a=" gives an empty
// value.
void add_advanced(program_options *opt, const char *text) {
    const char *equals = std::strchr(text, '=');
    if (!equals) {
        std::fputs("No value for advanced encoder option found\n", stderr);
        return;
    }
    advanced_option_append(opt, text, static_cast<int>(equals - text), equals + 1);
}

// Applies one option; returns parse_continue or the exit status that ends the run.
int apply_option(int c, const char *arg, program_options *opt, int32_t *library_choice) {
    switch (c) {
    case 'Q': opt->quiet = 1; break;
    case 'h':
    // Help and version end the run at once with status 0; options further along are not looked at.
    case 'A': print_usage(); return 0;
    case 'v': std::fputs(version_line, stdout); return 0;
    // Tag options accumulate: each use appends to its list instead of replacing the earlier value.
    case 't': string_list_append(&opt->titles, arg); break;
    case 'a': string_list_append(&opt->artists, arg); break;
    case 'l': string_list_append(&opt->albums, arg); break;
    case 'd': string_list_append(&opt->dates, arg); break;
    case 'N': string_list_append(&opt->tracknums, arg); break;
    case 'G': string_list_append(&opt->genres, arg); break;
    case 'c':
        // A comment is kept whole as "name=value", so text without an equals sign cannot be used.
        if (std::strchr(arg, '='))
            string_list_append(&opt->comment_args, arg);
        else
            std::fprintf(stderr, "Warning: Illegal comment used (\"%s\"), ignoring.\n", arg);
        break;
    case 'n':
        if (replace_text(&opt->name_format, arg))
            std::fputs("WARNING: Multiple name formats specified, using final\n", stderr);
        break;
    case 'X':
        // Compares pointers, not text. The default is shared and must not be freed, while a value
        // from an earlier -X is an owned copy and must be. Giving the default's own characters
        // with -X still counts as set.
        if (opt->name_remove != default_name_remove) {
            std::fputs("WARNING: Multiple name format filters specified, using final\n", stderr);
            std::free(const_cast<char *>(opt->name_remove));
        }
        opt->name_remove = copy_text(arg);
        break;
    case 'P':
        if (replace_text(&opt->name_replace, arg))
            std::fputs("WARNING: Multiple name format filter replacements specified, using final\n",
                       stderr);
        break;
    case 'o':
        if (replace_text(&opt->output_name, arg))
            std::fputs("WARNING: Multiple output files specified, suggest using -n\n", stderr);
        break;
    case 'b':
        // Unlike -m and -M, a nominal bitrate does not turn bitrate management on. Those two do so
        // even when their value could not be read.
        if (!scan_int(arg, &opt->nominal_bitrate)) {
            std::fprintf(stderr, "Warning: nominal bitrate \"%s\" not recognised\n", arg);
            opt->nominal_bitrate = -1;
        }
        break;
    case 'm':
        if (!scan_int(arg, &opt->min_bitrate)) {
            std::fprintf(stderr, "Warning: minimum bitrate \"%s\" not recognised\n", arg);
            opt->min_bitrate = -1;
        }
        managed_on(opt);
        break;
    case 'M':
        if (!scan_int(arg, &opt->max_bitrate)) {
            std::fprintf(stderr, "Warning: maximum bitrate \"%s\" not recognised\n", arg);
            opt->max_bitrate = -1;
        }
        managed_on(opt);
        break;
    case opt_managed: managed_on(opt); break;
    case 'q': set_quality(opt, arg); break;
    case 'r': opt->raw = 1; break;
    case 'B':
        raw_on(opt, "WARNING: Raw bits/sample specified for non-raw data. Assuming input is raw.\n");
        // The range is tested only after a successful scan. A readable but unsupported width such
        // as 24 also falls back to 16.
        if (!scan_unsigned(arg, &opt->raw_bits) || (opt->raw_bits != 8 && opt->raw_bits != 16)) {
            std::fputs("WARNING: Invalid bits/sample specified, assuming 16.\n", stderr);
            opt->raw_bits = 16;
        }
        break;
    case 'C':
        raw_on(opt, "WARNING: Raw channel count specified for non-raw data. Assuming input is raw.\n");
        if (!scan_unsigned(arg, &opt->raw_channels)) {
            std::fputs("WARNING: Invalid channel count specified, assuming 2.\n", stderr);
            opt->raw_channels = 2;
        }
        break;
    case 'R':
        raw_on(opt, "WARNING: Raw sample rate specified for non-raw data. Assuming input is raw.\n");
        if (!scan_unsigned(arg, &opt->raw_rate)) {
            std::fputs("WARNING: Invalid sample rate specified, assuming 44100.\n", stderr);
            opt->raw_rate = 44100;
        }
        break;
    case opt_raw_endianness:
        raw_on(opt, "WARNING: Raw endianness specified for non-raw data. Assuming input is raw.\n");
        if (!scan_int(arg, &opt->raw_endianness)) {
            std::fprintf(stderr, "WARNING: Couldn't read endianness argument \"%s\"\n", arg);
            opt->raw_endianness = 0;
        }
        break;
    case 's':
        // The one numeric option whose unreadable value is replaced without a message.
        if (!scan_unsigned(arg, &opt->serial)) opt->serial = 0;
        break;
    case 'j':
        // Zero is accepted and stored as it is; just negative or unreadable counts become 1.
        if (!scan_int(arg, &opt->jobs) || opt->jobs < 0) {
            std::fprintf(stderr, "WARNING: Invalid number of jobs \"%s\", using 1\n", arg);
            opt->jobs = 1;
        }
        break;
    case opt_resample: set_resample(opt, arg); break;
    case opt_downmix: opt->downmix = 1; break;
    case opt_scale:
        if (!scan_float(arg, &opt->scale)) {
            std::fprintf(stderr, "Warning: Couldn't parse scaling factor \"%s\"\n", arg);
            // Zero means no scaling stage is installed for the operands.
            opt->scale = 0.0f;
        }
        break;
    case opt_advanced: add_advanced(opt, arg); break;
    case opt_discard_comments: opt->copy_comments = 0; break;
    // When both library options are given, the later one decides.
    case opt_use101: *library_choice = library_reference; break;
    case opt_usekestrel: *library_choice = library_tuned; break;
    // getopt_long returns '?' for an unknown option or a missing argument, which ends up here, and
    // parsing goes on with the next option.
    default:
        std::fputs("WARNING: Unknown option specified, ignoring->\n", stderr);
        break;
    }
    return parse_continue;
}

}  // namespace

int parse_options(int argc, char **argv, program_options *opt, int32_t *library_choice,
                  int *exit_status) {
    *exit_status = parse_continue;
    // An int, not a char, since it has to hold the codes from 256 up as well as the -1 that ends
    // the loop.
    int c;
    int index = 0;
    while ((c = getopt_long(argc, argv, short_options, long_options, &index)) != -1) {
        // optarg is null for options without an argument; their cases must not touch `arg`.
        int status = apply_option(c, optarg, opt, library_choice);
        if (status != parse_continue) {
            *exit_status = status;
            // Leaves the remaining options unread, so the returned index then marks only where
            // scanning stopped and not the first operand.
            break;
        }
    }
    return optind;
}

}  // namespace trellic
