// Integer line helpers of floor 1: the predicted value of a post from its
// neighbours, and the rendering of one segment of the coded curve (the same
// integer steps a Vorbis I decoder takes).
#ifndef MELOD_CODING_FLOOR1_LINES_H
#define MELOD_CODING_FLOOR1_LINES_H

#include <cstdlib>

namespace melod {

inline int floor1_line_point(int x0, int x1, int y0, int y1, int x) {
    const int off = std::abs(y1 - y0) * (x - x0) / (x1 - x0);
    return y1 < y0 ? y0 - off : y0 + off;
}

// Writes d[x0 .. x1-1], clipped at `limit` (the length of d).
inline void floor1_line_draw(int x0, int x1, int y0, int y1, int *d, int limit) {
    const int dy = y1 - y0;
    const int adx = x1 - x0;
    const int base = dy / adx;
    const int step = dy < 0 ? base - 1 : base + 1;
    const int ady = std::abs(dy) - std::abs(base * adx);
    const int end = x1 < limit ? x1 : limit;
    int y = y0;
    int err = 0;
    if (x0 < end) d[x0] = y;
    for (int x = x0 + 1; x < end; x++) {
        err += ady;
        const bool carry = err >= adx;  // selected, not branched on
        err -= carry ? adx : 0;
        y += carry ? step : base;
        d[x] = y;
    }
}

}  // namespace melod

#endif
