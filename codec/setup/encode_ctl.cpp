// vorbis_encode_ctl: reads and changes single high-level settings between the
// mode setup and vorbis_encode_setup_init.
#include <cmath>

#include "codec/core/codec_setup.h"
#include "melod/encode.h"

namespace melod {
namespace {

// Plain-comparison clamp; a NaN (which no comparison catches) takes the
// lower bound so that later float-to-integer conversions stay defined.
double clamp_setting(double value, double lo, double hi) {
    if (std::isnan(value)) return lo;
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

// Management stays on only while at least one group of limits is in force.
void management_test(highlevel_setup *hi) {
    // A limit of zero or less counts as none, and one positive bound is enough, provided the
    // window is above zero.
    const bool average_in_force = (hi->bitrate_average_low > 0 || hi->bitrate_average_high > 0) &&
                                  hi->bitrate_average_window > 0.0;
    const bool hard_in_force = (hi->bitrate_hard_min > 0 || hi->bitrate_hard_max > 0) &&
                               hi->bitrate_hard_window > 0.0;
    // The flag is only ever cleared here, so setting a limit while management is off does not turn
    // it on.
    if (!average_in_force && !hard_in_force) hi->managed = 0;
}

// A null `rs` zeroes both limits but keeps the stored window centre. The zeroed window is then
// raised to 0.25 by the clamp, so it is the zero limits that take this group out of force.
void set_average_limits(highlevel_setup *hi, const rate_settings *rs) {
    if (rs) {
        hi->bitrate_average_window = rs->average_window;
        hi->bitrate_average_window_center = rs->average_window_center;
        hi->bitrate_average_low = rs->average_low;
        hi->bitrate_average_high = rs->average_high;
    } else {
        hi->bitrate_average_low = 0;
        hi->bitrate_average_high = 0;
        hi->bitrate_average_window = 0.0;
    }
    hi->bitrate_average_window = clamp_setting(hi->bitrate_average_window, 0.25, 10.0);
    hi->bitrate_average_window_center = clamp_setting(hi->bitrate_average_window_center, 0.0, 1.0);
    management_test(hi);
}

void set_hard_limits(highlevel_setup *hi, const rate_settings *rs) {
    if (rs) {
        hi->bitrate_hard_window = rs->hard_window;
        hi->bitrate_hard_min = rs->hard_min;
        hi->bitrate_hard_max = rs->hard_max;
    } else {
        hi->bitrate_hard_min = 0;
        hi->bitrate_hard_max = 0;
        hi->bitrate_hard_window = 0.0;
    }
    // Unlike the averaging window, this one may stay at 0, which puts the hard limits out of force
    // even when a minimum or maximum is set.
    hi->bitrate_hard_window = clamp_setting(hi->bitrate_hard_window, 0.0, 10.0);
    management_test(hi);
}

// Reports the values as stored after clamping: an averaging window set to 20 reads back as 10, and
// `active` reads 0 once the management test has cleared it.
void read_rate_settings(const highlevel_setup *hi, rate_settings *rs) {
    rs->active = hi->managed;
    rs->hard_min = hi->bitrate_hard_min;
    rs->hard_max = hi->bitrate_hard_max;
    rs->hard_window = hi->bitrate_hard_window;
    rs->average_low = hi->bitrate_average_low;
    rs->average_high = hi->bitrate_average_high;
    rs->average_window = hi->bitrate_average_window;
    rs->average_window_center = hi->bitrate_average_window_center;
}

}  // namespace
}  // namespace melod

using namespace melod;

int vorbis_encode_ctl(vorbis_info *vi, int request, void *arg) {
    codec_setup *ci = setup_of(vi);
    if (!ci) return MELOD_EINVAL;
    highlevel_setup *hi = &ci->highlevel;
    // The low four bits of the request mark a change: 0x10 would count as a read, 0x11 as a
    // change. Once the settings are locked, a change is refused before the switch, so even an
    // unknown one gets MELOD_EINVAL, not MELOD_EIMPL.
    const bool is_change = (request & 0xF) != 0;
    if (is_change && hi->locked) return MELOD_EINVAL;

    switch (request) {
    case MELOD_CTL_RATE_GET:
        if (!arg) return MELOD_EINVAL;
        read_rate_settings(hi, static_cast<rate_settings *>(arg));
        return 0;
    case MELOD_CTL_RATE_SET: {
        const rate_settings *rs = static_cast<const rate_settings *>(arg);
        // Null turns management off but leaves the stored limits and windows untouched, whereas
        // null in the two narrower requests below zeroes their limits.
        if (!rs) {
            hi->managed = 0;
            return 0;
        }
        hi->managed = rs->active;
        set_average_limits(hi, rs);
        set_hard_limits(hi, rs);
        return 0;
    }
    case MELOD_CTL_RATE_AVERAGE_SET:
        set_average_limits(hi, static_cast<const rate_settings *>(arg));
        return 0;
    case MELOD_CTL_RATE_HARD_SET:
        set_hard_limits(hi, static_cast<const rate_settings *>(arg));
        return 0;
    case MELOD_CTL_LOWPASS_GET:
        if (!arg) return MELOD_EINVAL;
        *static_cast<double *>(arg) = hi->lowpass_khz;
        return 0;
    case MELOD_CTL_LOWPASS_SET:
        if (!arg) return MELOD_EINVAL;
        // Out-of-range values are adjusted, not rejected: 120 is stored as 99, NaN as 2, and the
        // call still returns 0.
        hi->lowpass_khz = clamp_setting(*static_cast<const double *>(arg), 2.0, 99.0);
        return 0;
    case MELOD_CTL_IMPULSE_GET:
        if (!arg) return MELOD_EINVAL;
        *static_cast<double *>(arg) = hi->impulse_noisetune;
        return 0;
    case MELOD_CTL_IMPULSE_SET:
        if (!arg) return MELOD_EINVAL;
        // A positive value is stored as 0 and NaN as -15.
        hi->impulse_noisetune = clamp_setting(*static_cast<const double *>(arg), -15.0, 0.0);
        return 0;
    default:
        return MELOD_EIMPL;
    }
}
