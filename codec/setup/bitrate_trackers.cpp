// Average tracker and limit tracker of the managed bitrate manager.
#include "codec/setup/bitrate_trackers.h"

#include "codec/setup/bitrate_levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace melod {
namespace {

int clamp_level(double level) {
    if (!(level > 0.0)) return 0;  // also NaN
    if (level > kLevels - 1) return kLevels - 1;
    return static_cast<int>(level);
}

// The bytes of the averaging window at level k. The sum is brought up to
// date here, coding the packets added since it was last asked for: levels
// that no search looks at are never summed (nor coded).
int32_t average_level_bytes(bitrate_manager *bm, const bitrate_stream &st, int k) {
    for (int32_t p = bm->avg_level_end[k]; p != bm->ring_head; p = next_slot(bm, p))
        bm->avg_level_bytes[k] += packet_cost(level_size(bm, st, p, k));
    bm->avg_level_end[k] = bm->ring_head;
    return bm->avg_level_bytes[k];
}

// Bitrate of the averaging window if every packet were coded at level k.
double average_rate_of(bitrate_manager *bm, const bitrate_stream &st, int k) {
    const uint32_t bits = static_cast<uint32_t>(average_level_bytes(bm, st, k)) * 8u;
    return static_cast<double>(static_cast<int32_t>(bits)) *
           (1.0 / static_cast<double>(bm->avg_samples)) * st.rate;
}

// The level whose window bitrate is nearest to `target` without a step
// above it, searched down from the current floating level.
int level_for_rate(bitrate_manager *bm, const bitrate_stream &st, double target) {
    int b = clamp_level(std::floor(bm->avg_position + 0.5));
    while (average_rate_of(bm, st, b) > target && b > 0) --b;
    if (b + 1 < kLevels && std::fabs(average_rate_of(bm, st, b + 1) - target) <
                               std::fabs(average_rate_of(bm, st, b) - target))
        ++b;
    return b;
}

int32_t *stack_sums(bitrate_manager *bm, int level) {
    return bm->limit_sums + level * kLimitSums;
}

// Bytes of stack level j with every packet raised to at least L (L >= 0) or
// capped at 15 + L (L < 0).
int32_t limit_level_bytes(bitrate_manager *bm, int j, int L) {
    return stack_sums(bm, j)[15 + L];
}

double window_rate(const bitrate_manager *bm, const bitrate_stream &st, double bytes) {
    return bytes * 8.0 * (1.0 / static_cast<double>(bm->limit_samples)) * st.rate;
}

// Window bitrate if the newest packets were put under limit L.
double rate_under_limit(bitrate_manager *bm, const bitrate_stream &st, int L) {
    const int T = bm->limit_top;
    int64_t sum = static_cast<int64_t>(bm->limit_bytes) - limit_level_bytes(bm, T, 0) +
                  limit_level_bytes(bm, T, L);
    for (int j = T - 1; j >= 0; --j) {
        if (bm->limit_level_limit[j] <= L) break;
        sum += limit_level_bytes(bm, j, L) - limit_level_bytes(bm, j, bm->limit_level_limit[j]);
    }
    return window_rate(bm, st, static_cast<double>(sum));
}

int find_limit(bitrate_manager *bm, const bitrate_stream &st, double br) {
    const bitrate_setting *bs = st.setting;
    if (bs->hard_max > 0 && br > bs->hard_max) {
        for (int L = -1; L >= -13; --L)
            if (rate_under_limit(bm, st, L) <= bs->hard_max) return L;
        return -14;
    }
    int L = 14;
    double last = 0.0;
    for (int l = 1; l <= 13; ++l) {
        last = rate_under_limit(bm, st, l);
        if (last >= bs->hard_min) {
            L = l;
            break;
        }
    }
    if (bs->hard_max > 0 && last > bs->hard_max) L -= 1;
    return L;
}

// Puts every stack level whose limit is not below L under L, merged into one.
void apply_limit(bitrate_manager *bm, int L) {
    const int T = bm->limit_top;
    int i = -1;
    for (int k = T - 1; k >= 0; --k) {
        if (bm->limit_level_limit[k] < L) {
            i = k;
            break;
        }
    }
    if (i + 2 >= kLimitStackLevels) return;  // cannot happen: limits below the top ascend
    for (int j = T; j >= i + 1; --j) {
        bm->limit_bytes += limit_level_bytes(bm, j, L) -
                           limit_level_bytes(bm, j, bm->limit_level_limit[j]);
        if (j < T) {
            int32_t *dst = stack_sums(bm, j);
            const int32_t *src = stack_sums(bm, j + 1);
            for (int k = 0; k < kLimitSums; ++k) dst[k] += src[k];
        }
    }
    bm->limit_level_end[i + 1] = bm->limit_level_end[T];
    bm->limit_level_limit[i + 1] = L;
    const int top = i + 2;
    bm->limit_top = top;
    std::memset(stack_sums(bm, top), 0, sizeof(int32_t) * kLimitSums);
    bm->limit_level_limit[top] = 0;
    bm->limit_level_end[top] = -1;
}

// Takes the oldest packet out of the limit window and fixes its final level.
void retire_oldest(bitrate_manager *bm, const bitrate_stream &st) {
    const int32_t p = bm->limit_oldest;
    const uint32_t *lb = all_level_sizes(bm, st, p);
    const int a = static_cast<int>(std::min<uint32_t>(chosen_level(bm, p), kLevels - 1));
    const int L0 = bm->limit_level_limit[0];
    int32_t *sums = stack_sums(bm, 0);
    for (int i = 0; i < kLevels; ++i) {
        sums[15 + i] -= packet_cost(lb[std::max(a, i)]);
        sums[i] -= packet_cost(lb[std::min(a, i)]);
    }
    const int final_level = std::min(std::max(a, L0), 15 + L0);
    bm->limit_bytes -= packet_cost(lb[final_level]);
    bm->limit_samples -= packet_samples(bm, st, p);
    bm->ring_choice[p] = (bm->ring_choice[p] & kLongBlockBit) | static_cast<uint32_t>(final_level);

    if (p == bm->limit_level_end[0]) {
        const int T = bm->limit_top;
        if (T > 0) {
            std::memmove(stack_sums(bm, 0), stack_sums(bm, 1), sizeof(int32_t) * kLimitSums * T);
            std::memmove(bm->limit_level_end, bm->limit_level_end + 1, sizeof(int32_t) * T);
            std::memmove(bm->limit_level_limit, bm->limit_level_limit + 1, sizeof(int32_t) * T);
            bm->limit_top = T - 1;
        } else {
            // The only level ran empty: keep it, emptied, as the top level.
            std::memset(sums, 0, sizeof(int32_t) * kLimitSums);
            bm->limit_level_end[0] = -1;
            bm->limit_level_limit[0] = 0;
        }
    }
    bm->limit_oldest = next_slot(bm, p);
}

}  // namespace

void average_track(bitrate_manager *bm, const bitrate_stream &st, int32_t head, bool eof,
                   int32_t *new_limit_from) {
    const bitrate_setting *bs = st.setting;
    const uint32_t mid_wanted = eof ? 0u : static_cast<uint32_t>(bm->avg_mid_wanted);
    // The new packet joins the window's sums when they are next asked for.
    const uint32_t h = packet_samples(bm, st, head);
    bm->avg_samples += h;
    bm->avg_mid_samples += h;

    if (!(bm->avg_samples > static_cast<uint32_t>(bm->avg_samples_wanted) || eof)) return;

    if (bm->avg_mid_samples > mid_wanted) {
        double target = 7.5;
        // A limit of zero or less is no limit.
        if (bs->avg_max > 0) {
            const int upper = level_for_rate(bm, st, bs->avg_max);
            if (upper < target) target = upper;
        }
        if (bs->avg_min > 0) {
            const int lower = level_for_rate(bm, st, bs->avg_min);
            if (lower > target) target = lower;
        }
        const double slew = (target - bm->avg_position) / static_cast<double>(h) * st.rate;
        if (slew < bs->avg_slew_down_max)
            target = bm->avg_position + bs->avg_slew_down_max / st.rate * h;
        if (slew > bs->avg_slew_up_max)
            target = bm->avg_position + bs->avg_slew_up_max / st.rate * h;
        bm->avg_position = target;
        const uint32_t level = static_cast<uint32_t>(clamp_level(std::floor(target + 0.5)));

        while (bm->avg_mid_samples > mid_wanted) {
            bm->ring_choice[bm->avg_mid] |= level;
            bm->avg_mid_samples -= packet_samples(bm, st, bm->avg_mid);
            bm->avg_mid = next_slot(bm, bm->avg_mid);
        }
        *new_limit_from = bm->avg_mid;
    }

    while (bm->avg_samples > static_cast<uint32_t>(bm->avg_samples_wanted)) {
        const int32_t oldest = bm->avg_oldest;
        const uint32_t *old = level_bytes(bm, oldest);
        const int32_t after = next_slot(bm, oldest);
        for (int k = 0; k < kLevels; ++k) {
            if (bm->avg_level_end[k] == oldest)
                bm->avg_level_end[k] = after;  // the sum does not hold the packet yet
            else
                bm->avg_level_bytes[k] -= packet_cost(old[k]);
        }
        bm->avg_samples -= packet_samples(bm, st, oldest);
        bm->avg_oldest = after;
    }
}

void limit_track(bitrate_manager *bm, const bitrate_stream &st, int32_t limit_from,
                 int32_t new_limit_from, bool eof) {
    const bitrate_setting *bs = st.setting;
    const uint32_t wanted = eof ? 0u : static_cast<uint32_t>(bm->limit_samples_wanted);
    const int T = bm->limit_top;
    int32_t *sums = stack_sums(bm, T);
    for (int32_t p = limit_from; p != new_limit_from; p = next_slot(bm, p)) {
        const uint32_t *lb = all_level_sizes(bm, st, p);
        const int a = static_cast<int>(std::min<uint32_t>(chosen_level(bm, p), kLevels - 1));
        for (int i = 0; i < kLevels; ++i) {
            sums[15 + i] += packet_cost(lb[std::max(a, i)]);
            sums[i] += packet_cost(lb[std::min(a, i)]);
        }
        bm->limit_level_end[T] = p;
        bm->limit_level_limit[T] = 0;
        bm->limit_samples += packet_samples(bm, st, p);
        bm->limit_bytes += packet_cost(lb[a]);
    }

    if (bm->limit_samples > wanted) {
        const double br = window_rate(bm, st, static_cast<double>(bm->limit_bytes));
        if ((bs->hard_max > 0 && br > bs->hard_max) || (bs->hard_min > 0 && br < bs->hard_min))
            apply_limit(bm, find_limit(bm, st, br));
    }
    while (bm->limit_samples > wanted) retire_oldest(bm, st);
}

}  // namespace melod
