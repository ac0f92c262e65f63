// The tuned build's encoder setup: its template values, the 8 kHz family and
// its own floor row and residue books, and the requests it answers
// differently from the reference build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/coding/floor1.h"
#include "codec/coding/residue.h"
#include "codec/core/codec_setup.h"
#include "codec/core/profile.h"
#include "codec/setup/tables/setup_tables.h"
#include "codec/setup/templates.h"
#include "codec/tuned/tuned_tables.h"
#include "melod/encode.h"
#include "tests/support/builtin_codewords_check.h"

namespace {

using melod::codec_setup;
using melod::setup_template;

// The expected numbers below belong to the tuned tables, so a build configured otherwise stops
// here at compile time instead of failing value by value.
static_assert(melod::kTunedBuild, "the tuned tests link the tuned build");

// Ties vorbis_info_init() and vorbis_info_clear() to a scope, so the early return of a failed
// ASSERT and the `continue` of a refused case both release the setup. Pass it by reference: a copy
// would hold the same pointers and clear them a second time.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    codec_setup *ci() { return melod::setup_of(&vi); }
};

// Widens n table entries to double so that tables of different element types fit one row type; p
// must point to at least n entries. The results are compared for exact equality, so a table stored
// as float would not match a literal such as 3.2.
template <typename T>
std::vector<double> values(const T *p, int n) {
    return std::vector<double>(p, p + n);
}

// Which template a request selects, and where.
TEST(TunedSetup, TemplateSearch) {
    // `managed` picks the setup call and with it the meaning of `request`; a null `want` makes
    // `setting` irrelevant.
    struct Case {
        const char *what;
        long channels, rate;
        bool managed;
        double request;  // quality, or nominal bits/s when managed
        const setup_template *want;  // null: refused with -130
        double setting;
    };
    // A setting is a position on the template's scale: the whole part is the point below the
    // request, the fraction is the distance to the next point. The quality cases expect 0.00001 on
    // top of the request: at -0.15 between points -0.2 and -0.1 that gives 0.05001 / 0.1 = 0.5001.
    // For the same reason quality 0 at 8 kHz lands above the last point, 0, and is refused.
    const Case cases[] = {
        {"q 1.0", 2, 44100, false, 1.0, &melod::template_44_coupled, 9.999},
        {"160 kbit/s", 2, 44100, true, 160000, &melod::template_44_coupled, 4 + 16000 / 26000.0},
        {"8 kHz above q 0", 2, 8000, false, 0.05, nullptr, 0},
        {"8 kHz mono q 0.5", 1, 8000, false, 0.5, nullptr, 0},
        {"8 kHz q 0 (0.00001 above the top point)", 1, 8000, false, 0.0, nullptr, 0},
        {"8 kHz q -0.1", 2, 8000, false, -0.1, &melod::template_8_coupled, 1.0001},
        {"7 kHz q -0.15", 1, 7000, false, -0.15, &melod::template_8, 0.5001},
        {"6 kHz by bitrate", 1, 6000, true, 3000, &melod::template_8, 0.5},
        {"7999 Hz by bitrate", 2, 7999, true, 8000, &melod::template_8_coupled, 1.0},
        {"9 kHz stays in the 11 kHz family", 2, 9000, false, -0.1, &melod::template_11_coupled, 0.0001},
        {"below 6 kHz quality only", 1, 5999, false, -0.1, &melod::template_below8, 1.0001},
        {"below 6 kHz by bitrate", 1, 5999, true, 3000, nullptr, 0},
        {"22 kHz", 2, 22050, false, 0.3, &melod::template_22_coupled, 1 + 0.25001 / 0.45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Info info;
        // The two -1 arguments leave the maximum and minimum bitrates unset, so the nominal rate
        // alone drives the managed search.
        const int rc = c.managed ? vorbis_encode_setup_managed(&info.vi, c.channels, c.rate, -1,
                                                               static_cast<long>(c.request), -1)
                                 : vorbis_encode_setup_vbr(&info.vi, c.channels, c.rate,
                                                           static_cast<float>(c.request));
        // A refusal has to leave the template pointer null as well as return the error code; there
        // is then nothing to initialise, so the case ends here.
        if (!c.want) {
            EXPECT_EQ(rc, MELOD_EIMPL);
            EXPECT_EQ(info.ci()->highlevel.template_, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(info.ci()->highlevel.template_, c.want);
        // The tolerance is a fifth of the 0.0001 that the added 0.00001 makes on an interval 0.1
        // wide, so 1.0 in place of 1.0001 still fails.
        EXPECT_NEAR(info.ci()->highlevel.base_setting, c.setting, 2e-5);
        // Runs after the checks on the selection and shows that the selected template can also be
        // expanded into a full setup.
        ASSERT_EQ(vorbis_encode_setup_init(&info.vi), 0);
    }
}

// The expected rate follows from setting 9.999 and the last two rate points of row 1, 170000 and
// 260001: 170000 + 0.999 * 90001 = 259910.999 per channel, twice that is 519821.998, and the
// fraction is cut off.
TEST(TunedSetup, NominalBitrateAtTheTop) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 44100, 1.0f), 0);
    EXPECT_EQ(info.vi.bitrate_nominal, 519821);
}

// The values the tuned build's templates must carry exactly.
TEST(TunedSetup, QuotedTemplateValues) {
    using melod::template_44_coupled;
    // One comparison: a label for the failure message, the values read from a template and the
    // values expected.
    struct Row {
        std::string what;
        std::vector<double> got, want;
    };
    // Rows are collected first and compared in one loop at the end, so a single run reports each
    // mismatch.
    std::vector<Row> rows;
    // The lists `ten`, `three`, `two` and `one` are named for the number of intervals on a
    // template's scale. A table with one value per point therefore has one entry more: 11, 4, 3
    // and 2.
    const std::vector<double> ten_ath_floating = {-100, -100, -100, -100, -100, -105, -105, -105, -105, -110, -140};
    const std::vector<double> ten_ath_absolute = {-110, -110, -120, -130, -140, -140, -140, -140, -140, -140, -160};
    const std::vector<double> ten_curve_max = {95, 95, 95, 95, 95, 100, 100, 105, 105, 105, 115};
    const std::vector<double> ten_peak_limit = {-20, -20, -20, -20, -24, -30, -38, -40, -45, -45, -55};
    const std::vector<double> ten_ceiling = {-24, -24, -24, -24, -24, -28, -40, -40, -45, -45, -50};
    const std::vector<double> ten_global_map = {1, 1, 1.5, 2, 2, 3, 3.2, 3.5, 4, 4, 4};
    // Rate points are bits per second per channel. The 160 kbit/s stereo case above asks for 80000
    // per channel, which lies between point 4 (64000) and point 5 (90000), hence its setting 4 +
    // 16000 / 26000.
    rows.push_back({"row 1 rate points", values(template_44_coupled.rate_points, 11),
                    {32000, 40000, 48000, 56000, 64000, 90000, 106000, 122000, 138000, 170000, 260001}});
    using Named = std::vector<std::pair<const char *, const setup_template *>>;
    const Named ten = {
        {"row 1", &melod::template_44_coupled}, {"row 3", &melod::template_44},
        {"row 5", &melod::template_32_coupled}, {"row 7", &melod::template_32},
        {"row 17", &melod::template_high_coupled}, {"row 18", &melod::template_high}};
    for (const auto &[name, t] : ten) {
        // The label is built with +, which needs a std::string on the left, since two character
        // pointers cannot be added.
        const std::string n = name;
        rows.push_back({n + " ath_floating", values(t->ath_floating, 11), ten_ath_floating});
        rows.push_back({n + " ath_absolute", values(t->ath_absolute, 11), ten_ath_absolute});
        rows.push_back({n + " tone_curve_max", values(t->tone_curve_max, 11), ten_curve_max});
        rows.push_back({n + " tone_peak_limit", values(t->tone_peak_limit, 11), ten_peak_limit});
        rows.push_back({n + " noise_ceiling", values(t->noise_ceiling, 11), ten_ceiling});
        rows.push_back({n + " global_map", values(t->global_map, 11), ten_global_map});
        // tone_master has a row per point, each with three attenuations; rows 6 and 10 are
        // sampled, 10 being the last.
        rows.push_back({n + " tone_master 6", values(t->tone_master[6].attenuation, 3), {20, 4, -10}});
        rows.push_back({n + " tone_master 10", values(t->tone_master[10].attenuation, 3), {10, -3, -25}});
    }
    const Named one = {
        {"row 2", &melod::template_44_coupled_low}, {"row 4", &melod::template_44_low},
        {"row 6", &melod::template_32_coupled_low}, {"row 8", &melod::template_32_low},
        {"row 19", &melod::template_high_coupled_low}, {"row 20", &melod::template_high_low}};
    for (const auto &[name, t] : one) {
        const std::string n = name;
        // Templates with a single interval carry just its two end points, equal to the first two
        // entries of the ten-interval tables.
        rows.push_back({n + " tone_curve_max", values(t->tone_curve_max, 2), {95, 95}});
        rows.push_back({n + " noise_ceiling", values(t->noise_ceiling, 2), {-24, -24}});
        rows.push_back({n + " ath_absolute", values(t->ath_absolute, 2), {-110, -110}});
    }
    // The noise windows do not depend on the number of intervals, so both lists share one
    // expectation.
    for (const Named *list : {&ten, &one})
        for (const auto &[name, t] : *list) {
            const std::string n = name;
            std::vector<double> nw;
            // Flattens four windows of three fields into twelve numbers, in the order low_min,
            // high_min, fixed. The expected list reads in the same groups: 4, 4, 15 twice, then
            // 10, 10, 100 twice.
            for (int k = 0; k < 4; ++k)
                nw.insert(nw.end(), {double(t->noise_windows[k].low_min), double(t->noise_windows[k].high_min),
                                     double(t->noise_windows[k].fixed)});
            rows.push_back({n + " noise_windows", nw, {4, 4, 15, 4, 4, 15, 10, 10, 100, 10, 10, 100}});
        }
    const Named three = {
        {"row 9", &melod::template_22_coupled}, {"row 10", &melod::template_22},
        {"row 11", &melod::template_16_coupled}, {"row 12", &melod::template_16}};
    for (const auto &[name, t] : three) {
        const std::string n = name;
        rows.push_back({n + " tone_curve_max", values(t->tone_curve_max, 4), {95, 95, 95, 95}});
        rows.push_back({n + " noise_ceiling", values(t->noise_ceiling, 4), {-24, -24, -24, -24}});
        rows.push_back({n + " ath_absolute", values(t->ath_absolute, 4), {-110, -110, -120, -140}});
        // The compand maps also have one entry per point; here the upper two points use map 1 and
        // the lower two map 0.
        rows.push_back({n + " compand_short_map", values(t->compand_short_map, 4), {0, 0, 1, 1}});
        rows.push_back({n + " compand_long_map", values(t->compand_long_map, 4), {0, 0, 1, 1}});
    }
    const Named two = {
        {"row 13", &melod::template_11_coupled}, {"row 14", &melod::template_11},
        {"row 15", &melod::template_8_coupled}, {"row 16", &melod::template_8},
        {"row 21", &melod::template_below8_coupled}, {"row 22", &melod::template_below8}};
    for (const auto &[name, t] : two) {
        const std::string n = name;
        rows.push_back({n + " ath_floating", values(t->ath_floating, 3), {-70, -100, -100}});
        rows.push_back({n + " ath_absolute", values(t->ath_absolute, 3), {-190, -110, -140}});
        rows.push_back({n + " tone_curve_max", values(t->tone_curve_max, 3), {95, 95, 95}});
        rows.push_back({n + " noise_ceiling", values(t->noise_ceiling, 3), {-24, -24, -24}});
        rows.push_back({n + " compand_short_map", values(t->compand_short_map, 3), {0, 0, 1}});
    }
    // The four templates of the 8 kHz family share their quality scale, block sizes, lowpass and
    // floor choice; the rate points and sample rate limits differ and are checked apart.
    for (const setup_template *t : {&melod::template_8_coupled, &melod::template_8,
                                    &melod::template_below8_coupled, &melod::template_below8}) {
        rows.push_back({"8 kHz family quality points", values(t->quality_points, 3), {-0.2, -0.1, 0}});
        // Short and long blocks are both 1024, which is why EightKilohertzExpansion expects a
        // single mode.
        rows.push_back({"8 kHz family short blocks", values(t->short_block_sizes, 2), {1024, 1024}});
        rows.push_back({"8 kHz family long blocks", values(t->long_block_sizes, 2), {1024, 1024}});
        rows.push_back({"8 kHz family lowpass", values(t->lowpass, 3), {4, 3, 4}});
        // Index 10 is the floor row whose books LowRateBookSet looks up.
        rows.push_back({"8 kHz family floor_short_map", values(t->floor_short_map, 2), {10, 10}});
    }
    // These points explain two managed cases above: 8000 bit/s in stereo is 4000 per channel,
    // exactly point 1, and 3000 in mono lies halfway between 2000 and 4000, giving 0.5.
    rows.push_back({"row 15 rate points", values(melod::template_8_coupled.rate_points, 3), {3000, 4000, 9000}});
    rows.push_back({"row 16 rate points", values(melod::template_8.rate_points, 3), {2000, 4000, 9000}});
    // The upper limit of 9000 touches the 11 kHz family, and TemplateSearch expects a 9000 Hz
    // request to get the latter.
    rows.push_back({"rows 15, 16 rates",
                    {double(melod::template_8_coupled.rate_min), double(melod::template_8_coupled.rate_max),
                     double(melod::template_8.rate_min), double(melod::template_8.rate_max)},
                    {6000, 9000, 6000, 9000}});
    // This range overlaps rows 15 and 16 from 6000 to 8000 Hz. The cases at 7000 and 7999 Hz
    // expect rows 15 and 16 to win there, so the rates alone do not settle the choice.
    rows.push_back({"rows 21, 22 rates",
                    {double(melod::template_below8_coupled.rate_min), double(melod::template_below8.rate_max)},
                    {0, 8000}});
    const melod::psy_global_setting &g3 = melod::template_44_coupled.global_rows[3];
    const melod::psy_global_setting &g4 = melod::template_44_coupled.global_rows[4];
    rows.push_back({"global row 3 attack", values(g3.attack_threshold_db, 7), {11, 8, 8, 8, 8, 8, 8}});
    rows.push_back({"global row 3 release", values(g3.release_threshold_db, 7), {-16, -14, -12, -12, -12, -12, -12}});
    rows.push_back({"global row 3 min energy", {g3.attack_min_energy_db}, {-85}});
    rows.push_back({"global row 4 attack", values(g4.attack_threshold_db, 7), {10, 6, 6, 6, 6, 6, 6}});
    rows.push_back({"global row 4 release", values(g4.release_threshold_db, 7), {-15, -14, -10, -10, -10, -10, -10}});
    rows.push_back({"global row 4 min energy", {g4.attack_min_energy_db}, {-85}});

    for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

// 8000 Hz mono at level 0 (below -q -1): one block size of 1024, the added floor
// row and the low-rate residue books with their 49-entry class book.
TEST(TunedSetup, EightKilohertzExpansion) {
    Info info;
    // Quality -0.15 gives setting 0.5001 on the scale -0.2, -0.1, 0, and its whole part selects
    // level 0.
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 1, 8000, -0.15f), 0);  // level 0
    const codec_setup *ci = info.ci();
    EXPECT_EQ(ci->block_sizes[0], 1024);
    EXPECT_EQ(ci->block_sizes[1], 1024);
    ASSERT_EQ(ci->mode_count, 1);
    // ASSERT rather than EXPECT, because entry 0 is dereferenced next.
    ASSERT_EQ(ci->floor_count, 1);
    // static_cast checks nothing at run time, so this relies on entry 0 being a floor 1 setting.
    const auto *f = static_cast<const melod::floor1_setting *>(ci->floors[0]);
    EXPECT_EQ(f->partitions, 1);
    EXPECT_EQ(f->class_dim[0], 4);
    EXPECT_EQ(f->class_subs[0], 2);
    EXPECT_EQ(f->multiplier, 4);
    // Six posts: the two ends, 0 and 512 (half the block of 1024), followed by the four of the one
    // partition of dimension 4. They stand in coding order, not sorted by position.
    EXPECT_EQ(values(f->posts, 6), std::vector<double>({0, 512, 120, 32, 64, 280}));
    EXPECT_EQ(f->max_over, 60.f);
    EXPECT_EQ(f->max_under, 30.f);
    EXPECT_EQ(f->max_error, 500.f);
    EXPECT_EQ(f->twofit_weight, 1.f);
    EXPECT_EQ(f->twofit_atten, 18.f);

    ASSERT_GE(ci->residue_count, 1);
    const auto *r = static_cast<const melod::residue_setting *>(ci->residues[0]);
    EXPECT_EQ(r->class_count, 7);
    const melod::static_codebook *cls = ci->books[r->class_book];
    // Compares addresses: the expanded setup must refer to the built-in book itself, not to an
    // equal copy.
    EXPECT_EQ(cls, &melod::res_uncoupled_low_rate_class);
    EXPECT_EQ(cls->dim, 2);
    // Each codeword of the class book carries the classes of two partitions, so seven classes need
    // 7 * 7 = 49 entries.
    EXPECT_EQ(cls->entries, 49);
}

// The low-rate set replaces the books of level 0 of rows 14, 16 and 22 only:
// ten stage books, each the size of a reference stage book of the same
// shape, and the floor row codes with books the reference rows carry.
TEST(TunedSetup, LowRateBookSet) {
    const setup_template *uncoupled[] = {&melod::template_11, &melod::template_8, &melod::template_below8};
    for (const setup_template *t : uncoupled) {
        // Both residue templates of the level must use the new class book, with a class count that
        // fits its 49 entries.
        for (int m = 0; m < 2; ++m) {
            const melod::residue_template &rt = t->mapping_levels[0].residues[m];
            EXPECT_EQ(rt.class_book, &melod::res_uncoupled_low_rate_class);
            EXPECT_EQ(rt.setting->class_count, 7);
        }
        // Level 1 and, in the next loop, the coupled templates must keep other class books; this
        // catches a replacement that spreads too far.
        EXPECT_NE(t->mapping_levels[1].residues[0].class_book, &melod::res_uncoupled_low_rate_class);
    }
    for (const setup_template *t : {&melod::template_11_coupled, &melod::template_8_coupled})
        EXPECT_NE(t->mapping_levels[0].residues[0].class_book, &melod::res_uncoupled_low_rate_class);

    const melod::residue_template &rt = melod::template_8.mapping_levels[0].residues[0];
    // Counts the stage books over all classes of one residue template.
    int stages = 0;
    for (int c = 0; c < rt.setting->class_count; ++c)
        for (const melod::static_codebook *b : rt.stage_books[c].stages) {
            // A null slot means that the class has no book at that stage, so it is not counted.
            if (!b) continue;
            ++stages;
            // Checks the sizes alone; the entry count is printed when one is not on the list.
            EXPECT_TRUE(b->entries == 81 || b->entries == 625 || b->entries == 25 || b->entries == 289 ||
                        b->entries == 1089 || b->entries == 65)
                << b->entries;
        }
    EXPECT_EQ(stages, 10);

    // Row 10 is the added floor row and row 1 the reference row that lends its books.
    const melod::floor_book_set &set = melod::floor_book_sets[10];
    const melod::floor_book_set &donor = melod::floor_book_sets[1];
    for (int i = 0; i < set.count; ++i) {
        bool shared = false;
        // Books are matched by address. The test runs one way: each book of row 10 must occur in
        // row 1, while row 1 may have others.
        for (int j = 0; j < donor.count; ++j) shared |= set.books[i] == donor.books[j];
        EXPECT_TRUE(shared) << "floor row 10 book " << i;
    }
}

}  // namespace

namespace {

// The tuned build's own books bring generated codewords too.
TEST(TunedSetup, GeneratedCodewordsAreTheComputedOnes) {
    // Starts from the tables common to the builds; the tuned ones are appended below so that the
    // checker gets a single list covering both.
    testing_support::codeword_tables tables(std::begin(melod::shared_codeword_tables),
                                            std::end(melod::shared_codeword_tables));
    tables.insert(tables.end(), std::begin(melod::tuned_codeword_tables), std::end(melod::tuned_codeword_tables));
    testing_support::check_builtin_codewords(tables);
}

}  // namespace
