// Writes codec/analysis/window_tables.cpp: the rising half of the block
// window for every block length 64 .. 8192,
//   w[i] = sin(pi/2 * sin^2((i + 0.5) * pi / n)),  i = 0 .. n/2 - 1,
// computed in double precision and stored as float.
//
//   build/gen-window-tables > codec/analysis/window_tables.cpp
#include <cmath>
#include <cstdio>

int main() {
    const double pi = 3.14159265358979323846;
    std::printf(
        "// Rising half windows for block lengths 64 << k, k = 0 .. 7:\n"
        "//   w[i] = sin(pi/2 * sin^2((i + 0.5) * pi / n)),  i = 0 .. n/2 - 1\n"
        "// (double precision, stored as float). Generated; do not edit:\n"
        "//   build/gen-window-tables > codec/analysis/window_tables.cpp\n"
        "#include \"codec/analysis/window_tables.h\"\n\n"
        "namespace melod {\n");
    for (int k = 0; k < 8; ++k) {
        const int n = 64 << k;
        std::printf("\nstatic const float window_%d[%d] = {\n", n, n / 2);
        for (int i = 0; i < n / 2; ++i) {
            const double s = std::sin((i + 0.5) * pi / n);
            const float w = static_cast<float>(std::sin(pi / 2 * s * s));
            std::printf("%s%.9g%s", i % 6 == 0 ? "    " : " ", w,
                        i + 1 == n / 2 ? ",\n" : (i % 6 == 5 ? ",\n" : ","));
        }
        std::printf("};\n");
    }
    std::printf("\nconst float *const window_tables[8] = {\n");
    for (int k = 0; k < 8; ++k) std::printf("    window_%d,\n", 64 << k);
    std::printf("};\n\n}  // namespace melod\n");
    return 0;
}
