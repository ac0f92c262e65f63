// The built-in setup templates in search order, and the search itself.
#ifndef MELOD_SETUP_TEMPLATES_H
#define MELOD_SETUP_TEMPLATES_H

#include "codec/setup/highlevel.h"

namespace melod {

inline constexpr int kSetupTemplateCount = 22;

// Search order: the first template that takes the channels, the rate and the
// request wins.
extern const setup_template *const setup_templates[kSetupTemplateCount];

// Template and position for a request (a quality, or a per-channel bitrate
// when `by_bitrate`). Returns null when no template covers it.
const setup_template *template_search(long channels, long rate, double request, bool by_bitrate,
                                      double *position);

// A position split into its level (limited to the template's levels) and the
// fraction inside it.
struct template_position {
    int level;
    double fraction;
};
template_position split_position(const setup_template *t, double setting);

// Interpolation of a point table at a position.
template <typename T>
double interpolate(const T *points, template_position p) {
    return static_cast<double>(points[p.level]) * (1.0 - p.fraction) +
           static_cast<double>(points[p.level + 1]) * p.fraction;
}

}  // namespace melod

#endif
