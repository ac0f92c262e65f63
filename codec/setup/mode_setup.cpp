// Mode setup: chooses a template for a quality or bitrate request and fills
// the high-level settings with its defaults.
#include <cmath>
#include <cstdint>

#include "codec/core/codec_setup.h"
#include "codec/setup/templates.h"
#include "melod/encode.h"

namespace melod {

// Keeps level within 0 to levels - 1, so that level + 1 is a valid index in a table of levels + 1
// points. With 10 levels, 3.25 gives {3, 0.25} and 10.0 gives {9, 1.0}, which interpolates to
// exactly the last point.
template_position split_position(const setup_template *t, double setting) {
    template_position p{0, 0.0};
    if (!(setting > 0.0)) return p;  // also NaN
    if (setting >= t->levels) return {t->levels - 1, 1.0};
    p.level = static_cast<int>(setting);
    p.fraction = setting - p.level;
    return p;
}

// Writes *position only when a template is found; on a null return the caller's value is
// untouched.
const setup_template *template_search(long channels, long rate, double request, bool by_bitrate,
                                      double *position) {
    for (const setup_template *t : setup_templates) {
        if (t->channel_rule != -1 && t->channel_rule != channels) continue;
        if (rate < t->rate_min || rate > t->rate_max) continue;
        const double *p = by_bitrate ? t->rate_points : t->quality_points;
        // Written as a negated range test so that a NaN request matches nothing.
        if (!(request >= p[0] && request <= p[t->levels])) continue;
        // Finds the interval that holds the request, with its lower end included and its upper end
        // excluded. A request equal to the top point fits no interval and leaves j at levels.
        int j = 0;
        while (j < t->levels && !(p[j] <= request && request < p[j + 1])) ++j;
        // The top point maps to just below the end, 9.999 for 10 levels. Elsewhere the position is
        // linear in the interval: with p[3] = 0.2 and p[4] = 0.3, a request of 0.25 gives 3.5.
        if (j == t->levels)
            *position = t->levels - 0.001;
        else
            *position = j + (request - p[j]) / (p[j + 1] - p[j]);
        return t;
    }
    return nullptr;
}

namespace {

// The upper limits matter because setting_setup narrows both values to int32_t, and long may be
// wider.
bool valid_stream(long channels, long rate) {
    return channels >= 1 && channels <= 255 && rate >= 1 && rate <= INT32_MAX;
}

int32_t clamp_bitrate(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Needs template_ and base_setting to be set already. It overwrites the tunable settings with
// defaults, so adjustments belong after it.
void setting_setup(vorbis_info *vi, codec_setup *ci, long channels, long rate) {
    highlevel_setup *hi = &ci->highlevel;
    const setup_template *t = hi->template_;
    vi->version = 0;
    vi->channels = static_cast<int32_t>(channels);
    vi->rate = static_cast<int32_t>(rate);

    const double s = hi->base_setting;
    // All positions start equal to the base one; they are separate fields so that each can be
    // moved alone before the setup is expanded.
    hi->short_setting = hi->long_setting = hi->stereo_point_setting = hi->trigger_setting = s;
    for (per_block_setting &b : hi->block)
        b = per_block_setting{s, s, s, s};
    hi->managed = 0;
    hi->impulse_block = 1;
    hi->noise_normalize = 1;

    const template_position p = split_position(t, s);
    hi->lowpass_khz = interpolate(t->lowpass, p);
    hi->ath_floating_db = interpolate(t->ath_floating, p);
    hi->ath_absolute_db = interpolate(t->ath_absolute, p);
    hi->amplitude_track_db_per_sec = -6.0;
}

// Runs the search and, on success, the defaults. -130 leaves no template.
int choose_template(vorbis_info *vi, codec_setup *ci, long channels, long rate, double request,
                    bool by_bitrate) {
    highlevel_setup *hi = &ci->highlevel;
    double position = 0.0;
    hi->template_ = template_search(channels, rate, request, by_bitrate, &position);
    if (!hi->template_) return MELOD_EIMPL;
    hi->base_setting = position;
    setting_setup(vi, ci, channels, rate);
    return 0;
}

}  // namespace
}  // namespace melod

using namespace melod;

// Returns MELOD_EINVAL for a missing or locked setup or a bad stream, and MELOD_EIMPL when no
// template covers the request.
int vorbis_encode_setup_vbr(vorbis_info *vi, long channels, long rate, float quality) {
    codec_setup *ci = setup_of(vi);
    if (!ci || ci->highlevel.locked) return MELOD_EINVAL;
    if (!valid_stream(channels, rate)) return MELOD_EINVAL;
    quality += 0.00001f;
    // The limit applies after the small increase, so 1.0 searches as 0.9999. A NaN passes both
    // lines unchanged and is then refused by template_search.
    if (quality >= 1.0f) quality = 0.9999f;
    return choose_template(vi, ci, channels, rate, quality, false);
}

int vorbis_encode_setup_managed(vorbis_info *vi, long channels, long rate, long max_bitrate,
                                long nominal_bitrate, long min_bitrate) {
    codec_setup *ci = setup_of(vi);
    if (!ci || ci->highlevel.locked) return MELOD_EINVAL;
    if (!valid_stream(channels, rate)) return MELOD_EINVAL;
    double request;
    // The nominal rate is preferred, then seven eighths of the maximum, then the minimum. A
    // maximum of 128000 alone gives 112000, which for two channels is searched as 56000 per
    // channel.
    if (nominal_bitrate > 0)
        request = static_cast<double>(nominal_bitrate);
    else if (max_bitrate > 0)
        request = static_cast<double>(static_cast<long>(0.875 * static_cast<double>(max_bitrate)));
    else if (min_bitrate > 0)
        request = static_cast<double>(min_bitrate);
    else
        return MELOD_EINVAL;

    const int ret = choose_template(vi, ci, channels, rate, request / channels, true);
    if (ret) return ret;
    highlevel_setup *hi = &ci->highlevel;
    // Must follow choose_template, because setting_setup resets managed to 0.
    hi->managed = 1;
    hi->bitrate_hard_min = clamp_bitrate(min_bitrate);
    hi->bitrate_hard_max = clamp_bitrate(max_bitrate);
    // Both ends of the average range take the nominal value as passed, even when the search used
    // the maximum or minimum instead.
    hi->bitrate_average_low = hi->bitrate_average_high = clamp_bitrate(nominal_bitrate);
    hi->bitrate_average_window = 4.0;
    hi->bitrate_average_window_center = 0.5;
    hi->bitrate_hard_window = 2.0;
    return 0;
}

int vorbis_encode_init(vorbis_info *vi, long channels, long rate, long max_bitrate,
                       long nominal_bitrate, long min_bitrate) {
    int ret = vorbis_encode_setup_managed(vi, channels, rate, max_bitrate, nominal_bitrate,
                                          min_bitrate);
    if (!ret) ret = vorbis_encode_setup_init(vi);
    // Any failure clears the info, unlike the separate setup calls, which leave it to the caller.
    if (ret && vi) vorbis_info_clear(vi);
    return ret;
}

int vorbis_encode_init_vbr(vorbis_info *vi, long channels, long rate, float quality) {
    int ret = vorbis_encode_setup_vbr(vi, channels, rate, quality);
    if (!ret) ret = vorbis_encode_setup_init(vi);
    if (ret && vi) vorbis_info_clear(vi);
    return ret;
}
