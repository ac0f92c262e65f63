// The constant rising half windows, one per block length 64 << k (k = 0..7).
#ifndef MELOD_ANALYSIS_WINDOW_TABLES_H
#define MELOD_ANALYSIS_WINDOW_TABLES_H

namespace melod {

extern const float *const window_tables[8];

}  // namespace melod

#endif
