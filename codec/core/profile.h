// Build profile: the one place that tells the reference build from the tuned
// build. Every difference between the two libraries is selected by testing
// MELOD_TUNED (0 reference, 1 tuned), which the build system defines per
// library; code that differs reads these constants rather than the macro
// where it can.
#ifndef MELOD_CORE_PROFILE_H
#define MELOD_CORE_PROFILE_H

#ifndef MELOD_TUNED
#define MELOD_TUNED 0
#endif

namespace melod {

inline constexpr bool kTunedBuild = MELOD_TUNED != 0;

// Vendor string written into the comment header.
inline constexpr const char *kVendorString =
    kTunedBuild ? "Velmar.Org/Sorvane.Org libMelod I 20020717 (Pellum 3, beta 1)"
                : "Velmar.Org libMelod I 20030909";

// Text returned by libmelod_date (the same in both builds).
inline constexpr const char *kBuildDate = "Compiled on: Dec 20 2003 ";

}  // namespace melod

#endif
