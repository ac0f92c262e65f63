// The coders rely on properties of every built-in configuration: a residue's
// class book holds a codeword for every class word (class_count^dim
// entries), and the last subclass of every floor class can code any post
// value. Checked over the setups that quality and bitrate requests produce.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codec/coding/floor1.h"
#include "codec/coding/residue.h"
#include "codec/core/codec_setup.h"
#include "melod/codec.h"
#include "melod/encode.h"

namespace {

// An ASSERT here only leaves this function, so the caller goes on to the next configuration.
// `what` names the configuration in each failure message.
void check_setup(const vorbis_info &vi, const std::string &what) {
    const melod::codec_setup *ci = melod::setup_of(&vi);
    for (int r = 0; r < ci->residue_count; r++) {
        const auto *s = static_cast<const melod::residue_setting *>(ci->residues[r]);
        const melod::static_codebook *book = ci->books[s->class_book];
        // For example, 3 classes with dimension 2 need 9 entries.
        const double words = std::pow(static_cast<double>(s->class_count), book->dim);
        EXPECT_EQ(book->entries, static_cast<int>(words)) << what << " residue " << r;
        // A length of 0 marks an unused entry, which has no codeword to write.
        for (int w = 0; w < book->entries; w++)
            EXPECT_GT(book->lengths[w], 0) << what << " residue " << r << " class word " << w;
    }
    for (int f = 0; f < ci->floor_count; f++) {
        ASSERT_EQ(ci->floor_types[f], 1);
        const auto *s = static_cast<const melod::floor1_setting *>(ci->floors[f]);
        const int quant_ranges[] = {256, 128, 86, 64};
        const int quant_range = quant_ranges[s->multiplier - 1];
        for (int p = 0; p < s->partitions; p++) {
            const int c = s->partition_class[p];
            // class_subs is a power of two: 2 means four subclasses, the last being 3.
            const int last = (1 << s->class_subs[c]) - 1;
            const int book = s->class_subbooks[c][last];
            // A negative number means no book, and it would also be an invalid index in the next
            // check.
            ASSERT_GE(book, 0) << what << " floor " << f << " class " << c;
            EXPECT_GE(ci->books[book]->entries, quant_range) << what << " floor " << f << " class " << c;
        }
    }
}

TEST(SetupInvariants, ClassBooksCoverEveryClassWord) {
    int checked = 0;
    for (int channels : {1, 2, 3})
        for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}) {
            for (int q = -1; q <= 10; q++) {
                vorbis_info vi;
                vorbis_info_init(&vi);
                // Combinations the encoder refuses are skipped, not failed; the info is cleared
                // either way.
                if (vorbis_encode_init_vbr(&vi, channels, rate, q * .1f) == 0) {
                    check_setup(vi, std::to_string(channels) + " ch " + std::to_string(rate) + " Hz q" +
                                        std::to_string(q));
                    checked++;
                }
                vorbis_info_clear(&vi);
            }
            for (long kbps : {16, 32, 48, 64, 96, 128, 160, 192, 256, 320, 400}) {
                vorbis_info vi;
                vorbis_info_init(&vi);
                // Only the nominal rate is given, in bits per second; -1 leaves the maximum and
                // minimum unset.
                if (vorbis_encode_init(&vi, channels, rate, -1, kbps * 1000, -1) == 0) {
                    check_setup(vi, std::to_string(channels) + " ch " + std::to_string(rate) + " Hz " +
                                        std::to_string(kbps) + " kbps");
                    checked++;
                }
                vorbis_info_clear(&vi);
            }
        }
    // The loops try 3 * 8 * (12 + 11) = 552 combinations. This bound keeps the test from passing
    // when most are refused and little is checked.
    EXPECT_GT(checked, 200);
}

}  // namespace
