/*
 * Turns key=value pairs into control requests on an encoder setup. Rate keys are looked up in a
 * table and gathered in one local copy of the encoder's rate settings, which goes back to the
 * library only after the last pair. The impulse and lowpass keys bypass that copy and reach the
 * library as soon as their pair is read. An unreadable value or unknown key costs a message, and
 * the loop carries on.
 */
#include "frontend/advanced_options.h"

#include <cstdio>
#include <cstring>

#include "frontend/codec_api.h"
#include "frontend/messages.h"
#include "frontend/value_scan.h"
#include "melod/encode.h"

namespace trellic {

namespace {

enum class rate_group { hard, average };

// A rate-management key and the field of rate_settings it sets.
struct rate_key {
    const char *key;
    // Exactly one of the two member pointers is set in each row; apply_rate_key tests only this
    // one and takes the other for granted when it is null.
    double rate_settings::*double_field;   // null for an integer field
    int32_t rate_settings::*integer_field;  // null for a double field
    rate_group group;
};

const rate_key rate_keys[] = {
    {"bitrate_average_window", &rate_settings::average_window, nullptr, rate_group::average},
    {"bitrate_average_window_center", &rate_settings::average_window_center, nullptr,
     rate_group::average},
    {"bitrate_average_low", nullptr, &rate_settings::average_low, rate_group::average},
    {"bitrate_average_high", nullptr, &rate_settings::average_high, rate_group::average},
    {"bitrate_hard_min", nullptr, &rate_settings::hard_min, rate_group::hard},
    {"bitrate_hard_max", nullptr, &rate_settings::hard_max, rate_group::hard},
    {"bitrate_hard_window", &rate_settings::hard_window, nullptr, rate_group::hard},
};

void report_not_double(const advanced_option &pair) {
    std::fprintf(messages(), "For option %s, couldn't read value %s as double\n", pair.key, pair.value);
}

// Reads an integer rate value; values beyond the 32-bit field saturate.
bool read_rate_integer(const char *text, int32_t *value) {
    // Scanned in 64 bits so the range can be tested before narrowing: 3000000000 becomes
    // 2147483647 here, where a bare cast would turn it negative.
    int64_t v;
    if (!scan_long(text, &v)) return false;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    return true;
}

// On unreadable text the field keeps what it held, either the encoder's own value or that of an
// earlier pair.
void apply_rate_key(const rate_key &row, const advanced_option &pair, rate_settings *settings) {
    if (row.double_field) {
        double value;
        if (scan_double(pair.value, &value))
            settings->*row.double_field = value;
        else
            report_not_double(pair);
    } else {
        int32_t value;
        if (read_rate_integer(pair.value, &value))
            settings->*row.integer_field = value;
        else
            std::fprintf(messages(), "For option %s, couldn't read value %s as integer\n", pair.key,
                         pair.value);
    }
}

}  // namespace

void apply_advanced_options(const codec_api &lib, const advanced_option *options, int32_t count,
                            vorbis_info *info) {
    rate_settings settings = {};
    // Start from the encoder's current values, because the set requests below pass the whole
    // struct; without this, fields that no pair names would go out as zero.
    lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_GET, &settings);
    if (count < 1) return;

    bool hard_changed = false;
    bool average_changed = false;
    for (int32_t i = 0; i < count; ++i) {
        const advanced_option &pair = options[i];
        std::fprintf(messages(), "Setting advanced encoder option \"%s\" to %s\n", pair.key, pair.value);

        const rate_key *row = nullptr;
        for (const rate_key &candidate : rate_keys)
            if (std::strcmp(candidate.key, pair.key) == 0) row = &candidate;
        if (row) {
            apply_rate_key(*row, pair, &settings);
            (row->group == rate_group::hard ? hard_changed : average_changed) = true;
        } else if (std::strcmp(pair.key, "impulse_noisetune") == 0) {
            double value;
            if (scan_double(pair.value, &value))
                lib.vorbis_encode_ctl(info, MELOD_CTL_IMPULSE_SET, &value);
            else
                report_not_double(pair);
        } else if (std::strcmp(pair.key, "lowpass_frequency") == 0) {
            double value;
            if (scan_double(pair.value, &value)) {
                const double requested = value;
                double previous = 0.0;
                // Read before the set request, or the message would lose the old frequency.
                lib.vorbis_encode_ctl(info, MELOD_CTL_LOWPASS_GET, &previous);
                lib.vorbis_encode_ctl(info, MELOD_CTL_LOWPASS_SET, &value);
                std::fprintf(messages(), "Changed lowpass frequency from %f kHz to %f kHz\n", previous,
                             requested);
            } else {
                report_not_double(pair);
            }
        } else {
            std::fprintf(messages(), "Unrecognised advanced option \"%s\"\n", pair.key);
        }
    }
    // Each group is sent at most once, so for a repeated key the last readable value counts:
    // bitrate_hard_max=200 followed by bitrate_hard_max=240 sends only 240.
    if (hard_changed) lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_HARD_SET, &settings);
    if (average_changed) lib.vorbis_encode_ctl(info, MELOD_CTL_RATE_AVERAGE_SET, &settings);
}

}  // namespace trellic
