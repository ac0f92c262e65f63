/*
 * Calls the decoder's file functions with a null file record and checks that they refuse with the
 * error code or a null pointer, while ov_clear answers 0. The calls run as a table is built and
 * are compared afterwards in one loop. A real stream, first from memory and then from a temporary
 * FILE, shows that refused calls leave their other arguments usable. Both passes share one ov_file
 * record, so the first must clear it before the second opens into it.
 */
#include "tests/decode/null_arguments.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/decode/decode_test_util.h"

namespace decode_test {

void check_null_arguments(const std::string &file) {
    constexpr ov_file *none = nullptr;
    // The functions return int, long, 64-bit and double values, so each result is turned into a
    // double to fit one column; a small negative code is exact there. All the calls have run
    // before the loop below compares the first one.
    const struct {
        const char *call;
        double result;
    } calls[] = {
        {"ov_open", static_cast<double>(ov_open(nullptr, none, nullptr, 0))},
        {"ov_open_callbacks", static_cast<double>(ov_open_callbacks(nullptr, none, nullptr, 0, memory_callbacks(true)))},
        {"ov_test", static_cast<double>(ov_test(nullptr, none, nullptr, 0))},
        {"ov_test_callbacks", static_cast<double>(ov_test_callbacks(nullptr, none, nullptr, 0, memory_callbacks(true)))},
        {"ov_test_open", static_cast<double>(ov_test_open(none))},
        {"ov_streams", static_cast<double>(ov_streams(none))},
        {"ov_seekable", static_cast<double>(ov_seekable(none))},
        {"ov_serialnumber", static_cast<double>(ov_serialnumber(none, 0))},
        {"ov_raw_total", static_cast<double>(ov_raw_total(none, -1))},
        {"ov_pcm_total", static_cast<double>(ov_pcm_total(none, -1))},
        {"ov_time_total", ov_time_total(none, -1)},
        {"ov_raw_tell", static_cast<double>(ov_raw_tell(none))},
        {"ov_pcm_tell", static_cast<double>(ov_pcm_tell(none))},
        {"ov_time_tell", ov_time_tell(none)},
        {"ov_bitrate", static_cast<double>(ov_bitrate(none, -1))},
        {"ov_bitrate_instant", static_cast<double>(ov_bitrate_instant(none))},
        {"ov_raw_seek", static_cast<double>(ov_raw_seek(none, 0))},
        {"ov_pcm_seek", static_cast<double>(ov_pcm_seek(none, 0))},
        {"ov_pcm_seek_page", static_cast<double>(ov_pcm_seek_page(none, 0))},
        {"ov_time_seek", static_cast<double>(ov_time_seek(none, 0))},
        {"ov_time_seek_page", static_cast<double>(ov_time_seek_page(none, 0))},
        {"ov_read", static_cast<double>(ov_read(none, nullptr, 4096, 0, 2, 1, nullptr))},
        {"ov_read_float", static_cast<double>(ov_read_float(none, nullptr, 100, nullptr))},
#if !MELOD_TUNED
        {"ov_halfrate", static_cast<double>(ov_halfrate(none, 1))},
        {"ov_halfrate_p", static_cast<double>(ov_halfrate_p(none))},
        {"ov_raw_seek_lap", static_cast<double>(ov_raw_seek_lap(none, 0))},
        {"ov_pcm_seek_lap", static_cast<double>(ov_pcm_seek_lap(none, 0))},
        {"ov_pcm_seek_page_lap", static_cast<double>(ov_pcm_seek_page_lap(none, 0))},
        {"ov_time_seek_lap", static_cast<double>(ov_time_seek_lap(none, 0))},
        {"ov_time_seek_page_lap", static_cast<double>(ov_time_seek_page_lap(none, 0))},
        {"ov_crosslap (null, null)", static_cast<double>(ov_crosslap(none, none))},
#endif
    };
    // One comparison serves the whole table, so the name is what tells which call failed.
    for (const auto &c : calls) EXPECT_EQ(c.result, MELOD_EINVAL) << c.call;
    EXPECT_EQ(ov_info(none, -1), nullptr);
    EXPECT_EQ(ov_comment(none, -1), nullptr);
    // Clearing nothing is not an error, so this returns 0 and has no row in the table.
    EXPECT_EQ(ov_clear(none), 0);

    // An open file with a null buffer or a null partner.
    MemorySource source;
    source.bytes = file;
    ov_file vf;
    ASSERT_EQ(open_memory(&source, &vf), 0);
    // The record is open here, so the null buffer alone must bring the refusal.
    EXPECT_EQ(ov_read(&vf, nullptr, 4096, 0, 2, 1, nullptr), MELOD_EINVAL);
#if !MELOD_TUNED
    // The null stands on each side in turn, with the open file on the other.
    EXPECT_EQ(ov_crosslap(&vf, none), MELOD_EINVAL);
    EXPECT_EQ(ov_crosslap(none, &vf), MELOD_EINVAL);
#endif
    // The file reads as it would have without those calls.
    char buffer[4096];
    const long bytes = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, nullptr);
    EXPECT_GT(bytes, 0);
    // The position must equal the frames of this one read, so the refused calls consumed nothing.
    // With 2 bytes per sample, 4096 bytes of stereo would be 4096 / 2 / 2 = 1024 frames.
    EXPECT_EQ(ov_pcm_tell(&vf), bytes / 2 / ov_info(&vf, -1)->channels);
    ov_clear(&vf);

    // A file that opens but has nowhere to go keeps its owner: it is not closed.
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    // Without this the opening calls would start reading at the end of the data just written.
    std::rewind(f);
    EXPECT_EQ(ov_open(f, none, nullptr, 0), MELOD_EINVAL);
    EXPECT_EQ(ov_test(f, none, nullptr, 0), MELOD_EINVAL);
    // Succeeds only if both refusals left f open. From here the record owns f, so the test has no
    // fclose of its own.
    EXPECT_EQ(ov_open(f, &vf, nullptr, 0), 0);
    ov_clear(&vf);  // closes f
}

}  // namespace decode_test
