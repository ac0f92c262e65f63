// The noise smoother at the top of the spectrum: once a bin's window would
// reach past the last bin, the line of the previous bin is extrapolated.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/analysis/psy_internal.h"

namespace {

TEST(PsySmoothEdge, WindowPastTheLastBinExtrapolatesThePreviousLine) {
    const int n = 48;
    melod::psy_setting setting{};
    setting.noise_window_low_bark = .5f;
    setting.noise_window_high_bark = .5f;
    setting.noise_window_low_min = 4;
    setting.noise_window_high_min = 4;
    std::vector<int32_t> bark(n);
    melod::psy_look look{};
    look.n = n;
    look.rate = 8000;
    look.setting = &setting;
    look.bark = bark.data();
    melod::noise_windows_setup(&look, &setting);

    // Stored ends are inclusive (hi - 1); the first bin whose window needs
    // bin n is the first not fitted.
    int first_past = 0;
    while (first_past < n && (bark[first_past] & 0xffff) < n) ++first_past;
    ASSERT_LT(first_past, n);
    ASSERT_GT(first_past, 2);

    std::vector<float> y(n), out(n), sums(5 * (n + 1));
    for (int i = 0; i < n; ++i) y[i] = -60.f + 20.f * std::sin(i * 0.7f) - 0.5f * i + (i % 5 == 0 ? 12.f : 0.f);
    melod::noise_smooth(&look, y.data(), out.data(), 140.f, -1, sums.data());

    // From the last fitted bin on the output is one straight line.
    const float slope = out[first_past] - out[first_past - 1];
    for (int i = first_past; i < n; ++i) EXPECT_NEAR(out[i] - out[i - 1], slope, 1e-3f) << i;
    // Before it every bin has its own line.
    const float before = out[first_past - 1] - out[first_past - 2];
    EXPECT_GT(std::fabs(before - slope), 1e-2f);
}

}  // namespace
