// The analysis state: stream records, the input buffer, edge extrapolation,
// block cutting with its granule positions, the transient-driven block-size
// decision, and the per-block scratch memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "codec/core/backend.h"
#include "codec/core/codec_setup.h"
#include "codec/core/lpc.h"
#include "melod/codec.h"
#include "tools/alloc_counter/alloc_counter.h"

namespace {

using namespace melod;

struct BlockRecord {
    int64_t granule, sequence;
    int eos, prev_w, cur_w, next_w, pcm_len, block_type;
    std::vector<float> pcm0;  // channel 0
};

// A stream with a hand-made setup (block sizes and transient thresholds only).
struct Stream {
    vorbis_info vi{};
    vorbis_dsp v{};
    vorbis_block vb{};
    std::vector<BlockRecord> blocks;

    Stream(int channels, int short_size, int long_size) {
        vorbis_info_init(&vi);
        vi.channels = channels;
        vi.rate = 44100;
        codec_setup *ci = setup_of(&vi);
        ci->block_sizes[0] = short_size;
        ci->block_sizes[1] = long_size;
        const float attack[7] = {10, 8, 8, 8, 8, 8, 8};
        const float release[7] = {-20, -15, -12, -12, -12, -12, -12};
        std::memcpy(ci->psy_global.attack_threshold_db, attack, sizeof attack);
        std::memcpy(ci->psy_global.release_threshold_db, release, sizeof release);
        ci->psy_global.attack_min_energy_db = -80;
        ci->psy_global.stretch_bias = 0;
        EXPECT_EQ(vorbis_analysis_init(&v, &vi), 0);
        vorbis_block_init(&v, &vb);
    }
    ~Stream() {
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&v);
        vorbis_info_clear(&vi);
    }

    void drain() {
        while (vorbis_analysis_blockout(&v, &vb) == 1) {
            BlockRecord r{vb.granule, vb.sequence, vb.eos, vb.prev_w, vb.cur_w, vb.next_w, vb.pcm_len,
                          internal_of(&vb)->block_type, {}};
            r.pcm0.assign(vb.pcm[0], vb.pcm[0] + vb.pcm_len);
            blocks.push_back(std::move(r));
        }
    }

    // Feeds `frames` samples per channel from signal(c, t) in chunks, then ends.
    void encode(long frames, const std::function<float(int, long)> &signal, int chunk = 1024) {
        for (long t = 0; t < frames;) {
            const int n = static_cast<int>(std::min<long>(chunk, frames - t));
            float **buf = vorbis_analysis_buffer(&v, n);
            for (int c = 0; c < vi.channels; ++c)
                for (int i = 0; i < n; ++i) buf[c][i] = signal(c, t + i);
            ASSERT_EQ(vorbis_analysis_wrote(&v, n), 0);
            t += n;
            drain();
        }
        vorbis_analysis_buffer(&v, 0);
        ASSERT_EQ(vorbis_analysis_wrote(&v, 0), 0);
        drain();
    }
};

float sine(int c, long t) { return 0.5f * static_cast<float>(std::sin(0.01 * (c + 1) * t)); }

// Every length ends in exactly one last block whose granule is the length;
// granules advance by the quarter sizes of neighbouring blocks; each block's
// centre sits at the sample its granule names.
TEST(AnalysisState, BlockCuttingAndGranules) {
    const long lengths[] = {0, 1, 64, 65, 100, 2047, 2048, 2049, 5000, 44100};
    const int configs[][2] = {{256, 2048}, {512, 512}, {64, 8192}};
    for (const auto &cfg : configs) {
        for (long length : lengths) {
            SCOPED_TRACE(testing::Message() << cfg[0] << "/" << cfg[1] << " length " << length);
            std::vector<float> input(static_cast<size_t>(length));
            std::mt19937 rng(static_cast<unsigned>(length));
            std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
            for (float &x : input) x = dist(rng);
            Stream s(2, cfg[0], cfg[1]);
            s.encode(length, [&](int c, long t) { return c ? 0.f : input[t]; });

            const auto &b = s.blocks;
            ASSERT_FALSE(b.empty());
            EXPECT_EQ(b.back().eos, 1);
            EXPECT_EQ(b.back().granule, length);
            for (size_t i = 0; i < b.size(); ++i) {
                EXPECT_EQ(b[i].sequence, static_cast<int64_t>(i));
                EXPECT_EQ(b[i].eos, i + 1 == b.size() ? 1 : 0);
                EXPECT_EQ(b[i].pcm_len, cfg[b[i].cur_w]);
                if (cfg[0] == cfg[1]) {
                    EXPECT_EQ(b[i].cur_w, 0);
                }
                if (i == 0) {
                    EXPECT_EQ(b[i].granule, 0);
                    continue;
                }
                EXPECT_EQ(b[i].prev_w, b[i - 1].cur_w);
                EXPECT_EQ(b[i - 1].next_w, b[i].cur_w);
                const int64_t step = cfg[b[i - 1].cur_w] / 4 + cfg[b[i].cur_w] / 4;
                const int64_t expect = std::min<int64_t>(b[i - 1].granule + step, length);
                EXPECT_EQ(b[i].granule, expect);
            }
            for (const BlockRecord &r : b) {
                const int half = r.pcm_len / 2;
                for (int i = -half; i < half; ++i) {
                    const int64_t t = r.granule + i;
                    if (t < 0 || t >= length || r.granule >= length) continue;
                    ASSERT_EQ(r.pcm0[half + i], input[t]) << "block " << r.sequence << " offset " << i;
                }
            }
            EXPECT_EQ(vorbis_analysis_blockout(&s.v, &s.vb), 0);
        }
    }
}

TEST(AnalysisState, EdgesAreExtendedByPrediction) {
    // A steady two-tone signal: the lead-in continues it backwards, the tail
    // forwards (closely at first; the free-running predictor then decays).
    const long length = 6000;
    auto tone = [](int, long t) {
        return static_cast<float>(0.5 * std::sin(0.2 * t) + 0.2 * std::sin(0.05 * t));
    };
    Stream s(1, 256, 2048);
    s.encode(length, tone);
    const BlockRecord &first = s.blocks.front();
    double lead_err = 0;
    for (int i = 1; i <= 20; ++i)
        lead_err = std::max(lead_err, static_cast<double>(std::fabs(first.pcm0[first.pcm_len / 2 - i] - tone(0, -i))));
    EXPECT_LT(lead_err, 0.05);

    double tail_err = 0;
    int checked = 0;
    for (const BlockRecord &r : s.blocks) {
        const int half = r.pcm_len / 2;
        for (int i = 0; i < r.pcm_len; ++i) {
            const int64_t t = r.granule - half + i;
            if (r.granule >= length || t < length || t >= length + 20) continue;
            tail_err = std::max(tail_err, std::fabs(r.pcm0[i] - static_cast<double>(tone(0, t))));
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_LT(tail_err, 0.05);

    // A stream of at most 64 samples keeps a silent lead-in.
    Stream tiny(1, 256, 2048);
    tiny.encode(40, sine);
    const BlockRecord &only = tiny.blocks.front();
    for (int i = 0; i < only.pcm_len / 2; ++i) EXPECT_EQ(only.pcm0[i], 0.f);
}

// The continuation past the end is predicted piece by piece as the blocks
// reach it: every block sample past the end is the sample one prediction of
// three long blocks from the buffer at the end signal gives.
TEST(AnalysisState, TailIsOnePrediction) {
    const int configs[][2] = {{256, 2048}, {64, 8192}, {512, 512}};
    for (const auto &cfg : configs)
        for (long length : {70L, 3000L, 5000L, 9001L}) {
            SCOPED_TRACE(testing::Message() << cfg[0] << "/" << cfg[1] << " length " << length);
            std::mt19937 rng(static_cast<unsigned>(length));
            std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
            std::vector<float> input(static_cast<size_t>(length));
            for (size_t t = 0; t < input.size(); ++t)
                input[t] = static_cast<float>(0.4 * std::sin(0.03 * static_cast<double>(t))) + 0.05f * dist(rng);
            Stream s(2, cfg[0], cfg[1]);
            for (long t = 0; t < length;) {
                const int n = static_cast<int>(std::min<long>(1024, length - t));
                float **buf = vorbis_analysis_buffer(&s.v, n);
                for (int i = 0; i < n; ++i) buf[0][i] = buf[1][i] = input[t + i];
                ASSERT_EQ(vorbis_analysis_wrote(&s.v, n), 0);
                t += n;
                s.drain();
            }
            ASSERT_EQ(vorbis_analysis_wrote(&s.v, 0), 0);
            const int eos = s.v.eos_mark;
            const int tail = s.v.pcm_fill - eos;
            ASSERT_EQ(tail, 3 * cfg[1]);
            const int m = std::min(cfg[1], eos);
            float coeff[kLpcOrder];
            lpc_estimate(s.v.pcm[0] + eos - m, coeff, m, kLpcOrder);
            std::vector<float> expected(static_cast<size_t>(tail));
            lpc_extend(coeff, s.v.pcm[0] + eos - kLpcOrder, kLpcOrder, expected.data(), tail);
            s.drain();

            long centre = 0, checked = 0;
            for (size_t i = 0; i < s.blocks.size(); ++i) {
                const BlockRecord &r = s.blocks[i];
                if (i > 0) centre += cfg[s.blocks[i - 1].cur_w] / 4 + cfg[r.cur_w] / 4;
                for (int k = 0; k < r.pcm_len; ++k) {
                    const long t = centre - r.pcm_len / 2 + k;
                    if (t < length) continue;
                    ASSERT_LT(t - length, tail);
                    ASSERT_EQ(r.pcm0[k], expected[static_cast<size_t>(t - length)]) << "block " << i << " sample " << k;
                    ++checked;
                }
            }
            EXPECT_GT(checked, 0);
        }
}

TEST(AnalysisState, SilenceStaysSilentAndLong) {
    Stream s(2, 256, 2048);
    s.encode(30000, [](int, long) { return 0.f; });
    for (const BlockRecord &r : s.blocks) {
        for (float x : r.pcm0) ASSERT_EQ(x, 0.f);
        if (r.sequence > 1 && r.eos == 0) {
            EXPECT_EQ(r.cur_w, 1) << r.sequence;
        }
    }
}

TEST(AnalysisState, TransientsGetShortBlocks) {
    // Quiet noise with a loud burst at sample 20000.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> input(40000);
    for (size_t t = 0; t < input.size(); ++t) input[t] = 0.001f * dist(rng);
    for (int t = 20000; t < 20400; ++t) input[t] = 0.8f * dist(rng);

    Stream s(1, 256, 2048);
    s.encode(static_cast<long>(input.size()), [&](int, long t) { return input[t]; });
    bool transient_short = false;
    for (const BlockRecord &r : s.blocks) {
        if (r.cur_w == 0 && r.block_type == 0) {
            transient_short = true;
            // A transient short block lies around the burst's start or end.
            const int64_t centre = r.granule;
            EXPECT_TRUE(std::labs(static_cast<long>(centre - 20000)) < 512 ||
                        std::labs(static_cast<long>(centre - 20400)) < 512)
                << centre;
        }
        if (r.cur_w == 1) {
            EXPECT_EQ(r.block_type, r.prev_w && r.next_w ? 1 : 0);
            // Long blocks never straddle the burst's attack.
            const int64_t lo = r.granule - 512, hi = r.granule + 512;
            EXPECT_FALSE(lo < 20000 && 20000 < hi) << r.granule;
        }
    }
    EXPECT_TRUE(transient_short);
}

// The transient detector scans the buffer only as far as the decision
// reads: the blocks come out the same whether the input arrives in small
// pieces or all at once.
TEST(AnalysisState, BlockSizesDoNotDependOnTheInputPieces) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> input(30000);
    for (size_t t = 0; t < input.size(); ++t) input[t] = (t % 7000 >= 3000 && t % 7000 < 3300 ? 0.8f : 0.002f) * dist(rng);
    auto signal = [&](int c, long t) { return c ? 0.5f * input[t] : input[t]; };
    Stream whole(2, 256, 2048), pieces(2, 256, 2048);
    whole.encode(static_cast<long>(input.size()), signal, static_cast<int>(input.size()));
    pieces.encode(static_cast<long>(input.size()), signal, 100);
    ASSERT_EQ(whole.blocks.size(), pieces.blocks.size());
    int short_blocks = 0;
    for (size_t i = 0; i < whole.blocks.size(); ++i) {
        const BlockRecord &w = whole.blocks[i], &p = pieces.blocks[i];
        EXPECT_EQ(w.cur_w, p.cur_w) << i;
        EXPECT_EQ(w.block_type, p.block_type) << i;
        // The edges are predicted from what is buffered when they are made:
        // only blocks inside the signal hold the same samples.
        if (w.granule - w.pcm_len / 2 >= 0 && w.granule + w.pcm_len / 2 <= static_cast<long>(input.size())) {
            EXPECT_EQ(w.pcm0, p.pcm0) << i;
        }
        short_blocks += w.cur_w == 0;
    }
    EXPECT_GT(short_blocks, 4);
}

TEST(AnalysisState, NonFiniteAndHugeInputIsCutSafely) {
    const float values[] = {NAN, INFINITY, -INFINITY, 3e38f, -1e30f};
    for (float value : values) {
        Stream s(2, 256, 2048);
        s.encode(9000, [&](int c, long t) { return (t > 100 && t < 300) || (t > 8900 && c) ? value : 0.1f; });
        ASSERT_FALSE(s.blocks.empty());
        EXPECT_EQ(s.blocks.back().granule, 9000);
    }
}

TEST(AnalysisState, BufferAndWroteContracts) {
    Stream s(2, 256, 2048);
    // pcm_fill + n == capacity still grows the buffers.
    const int room = s.v.pcm_capacity - s.v.pcm_fill;
    vorbis_analysis_buffer(&s.v, room);
    EXPECT_EQ(s.v.pcm_capacity, s.v.pcm_fill + 2 * room);

    // Writing more than was asked for is refused and changes nothing.
    const int fill = s.v.pcm_fill;
    EXPECT_EQ(vorbis_analysis_wrote(&s.v, s.v.pcm_capacity - fill + 1), MELOD_EINVAL);
    EXPECT_EQ(s.v.pcm_fill, fill);

    // After the end signal nothing more may be written, and a second end is ignored.
    EXPECT_EQ(vorbis_analysis_wrote(&s.v, 0), 0);
    const int eos = s.v.eos_mark;
    EXPECT_EQ(eos, s.v.centre);
    EXPECT_EQ(vorbis_analysis_wrote(&s.v, 0), 0);
    EXPECT_EQ(s.v.eos_mark, eos);
    EXPECT_EQ(vorbis_analysis_wrote(&s.v, 10), MELOD_EINVAL);
    s.drain();
    ASSERT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.blocks[0].eos, 1);
    EXPECT_EQ(s.blocks[0].granule, 0);
}

TEST(AnalysisState, RecordsWithoutSetup) {
    vorbis_info vi{};
    vorbis_info_init(&vi);
    vorbis_dsp v{};
    // No block sizes yet: treated like a missing setup, the state untouched.
    std::memset(&v, 0x5a, sizeof v);
    EXPECT_EQ(vorbis_analysis_init(&v, &vi), 1);
    EXPECT_EQ(v.pcm_fill, 0x5a5a5a5a);
    vorbis_info_clear(&vi);
    EXPECT_EQ(vorbis_info_blocksize(&vi, 0), -1);
    EXPECT_EQ(vorbis_analysis_init(&v, &vi), 1);

    vorbis_dsp zero{};
    vorbis_dsp_clear(&zero);
    vorbis_dsp_clear(nullptr);
    EXPECT_EQ(vorbis_analysis_buffer(&zero, 10), nullptr);
    EXPECT_EQ(vorbis_analysis_wrote(&zero, 10), MELOD_EFAULT);
    vorbis_block vb{};
    EXPECT_EQ(vorbis_analysis_blockout(&zero, &vb), 0);
    EXPECT_EQ(vorbis_block_clear(&vb), 0);
}

TEST(Scratch, RoundsMergesAndStopsAllocating) {
    vorbis_block vb{};
    char *a = static_cast<char *>(block_scratch_alloc(&vb, 10));
    EXPECT_EQ(vb.scratch_size, 16);
    EXPECT_EQ(vb.scratch_used, 16);
    char *b = static_cast<char *>(block_scratch_alloc(&vb, 100));  // does not fit: new chunk
    EXPECT_NE(a, b);
    EXPECT_EQ(vb.scratch_size, 104);
    EXPECT_EQ(vb.scratch_retired, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    block_scratch_reset(&vb);
    EXPECT_EQ(vb.scratch_size, 120);
    EXPECT_EQ(vb.scratch_retired, 0);
    EXPECT_EQ(vb.scratch_chain, nullptr);
    unsigned char *chunk = vb.scratch;
    char *c = static_cast<char *>(block_scratch_alloc(&vb, 10));
    char *d = static_cast<char *>(block_scratch_alloc(&vb, 100));
    EXPECT_EQ(vb.scratch, chunk);  // everything fits in the merged chunk
    EXPECT_EQ(d - c, 16);
    std::memset(c, 1, 10);
    std::memset(d, 2, 100);
    vorbis_block_clear(&vb);
}

TEST(Scratch, SteadyStateCuttingAllocatesNothing) {
    if (!alloc_counter::available()) GTEST_SKIP() << "allocation counting needs the plain allocator";
    Stream s(2, 256, 2048);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    auto feed = [&](int chunks) {
        for (int k = 0; k < chunks; ++k) {
            float **buf = vorbis_analysis_buffer(&s.v, 1024);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 1024; ++i) buf[c][i] = (k % 40 == 20 && i < 100) ? 0.9f : dist(rng);
            vorbis_analysis_wrote(&s.v, 1024);
            while (vorbis_analysis_blockout(&s.v, &s.vb) == 1) {
            }
        }
    };
    alloc_counter::start();
    feed(200);  // warm-up: buffers and scratch reach their final size
    EXPECT_GT(alloc_counter::stop(), 0);  // the counter does see the warm-up
    alloc_counter::start();
    feed(400);
    EXPECT_EQ(alloc_counter::stop(), 0);
}

TEST(Lpc, SilenceAndZeroPrime) {
    std::vector<float> zeros(100, 0.f), coeff(32, 1.f), out(50, 1.f);
    EXPECT_EQ(lpc_estimate(zeros.data(), coeff.data(), 100, 32), 0.f);
    for (float c : coeff) EXPECT_EQ(c, 0.f);
    lpc_extend(coeff.data(), zeros.data(), 32, out.data(), 50);
    for (float x : out) EXPECT_EQ(x, 0.f);

    std::vector<float> some(32, 0.3f);
    lpc_extend(some.data(), nullptr, 32, out.data(), 50);
    for (float x : out) EXPECT_EQ(x, 0.f);
}

// The coefficients solve the autocorrelation normal equations
// sum_k a_k R(|i - k|) = -R(i + 1), checked against Gaussian elimination.
TEST(Lpc, SolvesTheNormalEquations) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    for (int n : {65, 300, 2048}) {
        for (int m : {4, 32}) {
            std::vector<float> x(n);
            float prev = 0.f;
            for (float &v : x) v = prev = 0.9f * prev + 0.3f * dist(rng);  // coloured noise
            std::vector<float> coeff(m);
            lpc_estimate(x.data(), coeff.data(), n, m);

            std::vector<double> r(m + 1, 0.0);
            for (int lag = 0; lag <= m; ++lag)
                for (int i = lag; i < n; ++i) r[lag] += static_cast<double>(x[i]) * x[i - lag];
            std::vector<std::vector<double>> a(m, std::vector<double>(m + 1));
            for (int i = 0; i < m; ++i) {
                for (int k = 0; k < m; ++k) a[i][k] = r[std::abs(i - k)];
                a[i][m] = -r[i + 1];
            }
            for (int col = 0; col < m; ++col) {
                int pivot = col;
                for (int row = col + 1; row < m; ++row)
                    if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
                std::swap(a[col], a[pivot]);
                for (int row = 0; row < m; ++row) {
                    if (row == col) continue;
                    const double f = a[row][col] / a[col][col];
                    for (int k = col; k <= m; ++k) a[row][k] -= f * a[col][k];
                }
            }
            for (int k = 0; k < m; ++k) EXPECT_NEAR(coeff[k], a[k][m] / a[k][k], 2e-4) << n << " " << m << " " << k;
        }
    }
}

TEST(Lpc, ExtendRunsThePredictor) {
    // Second-order resonator: x[t] = 2 cos(w) x[t-1] - x[t-2].
    const float coeff[2] = {static_cast<float>(-2 * std::cos(0.3)), 1.f};
    const float prime[2] = {static_cast<float>(std::sin(-0.3)), 0.f};  // x[-2], x[-1]
    std::vector<float> out(100);
    lpc_extend(coeff, prime, 2, out.data(), 100);
    for (int t = 0; t < 100; ++t) EXPECT_NEAR(out[t], std::sin(0.3 * (t + 1)), 1e-4) << t;
}

// The SSE2 paths (sixteen lags, eight predictions side by side) give the
// portable results bit for bit: orders below, at and above the batch, short
// signals, loud and quiet coloured noise, and the stream-edge sizes. A
// prediction continued in place piece by piece gives the same samples.
TEST(Lpc, FastPathsMatchThePortableCode) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    for (int n : {40, 65, 300, 2048, 3100}) {
        for (int m : {1, 2, 7, 8, 9, 15, 16, 31, 32, 33}) {
            if (n <= 2 * m) continue;
            std::vector<float> x(n);
            float prev = 0.f;
            const float scale = n % 2 ? 1e-3f : 1.f;
            for (float &v : x) v = prev = 0.95f * prev + scale * dist(rng);
            std::vector<float> fast(m), plain(m);
            EXPECT_EQ(lpc_estimate(x.data(), fast.data(), n, m), lpc_estimate_portable(x.data(), plain.data(), n, m));
            EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), sizeof(float) * m)) << n << " " << m;
            for (int count : {0, 5, 8, 63, 1024, 6144}) {
                std::vector<float> a(count + 1), b(count + 1);
                lpc_extend(fast.data(), x.data() + n - m, m, a.data(), count);
                lpc_extend_portable(fast.data(), x.data() + n - m, m, b.data(), count);
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(float) * count)) << n << " " << m << " " << count;
                std::vector<float> pieces(x.end() - m, x.end());
                pieces.resize(static_cast<size_t>(m + count));
                for (int done = 0, piece = 1; done < count; done += piece, piece = piece * 3 + 1)
                    lpc_continue(fast.data(), pieces.data() + m + done, m, std::min(piece, count - done));
                EXPECT_EQ(0, std::memcmp(a.data(), pieces.data() + m, sizeof(float) * count)) << n << " " << m << " " << count;
            }
        }
    }
}

}  // namespace
