// Conversion of tag text from the locale's character set to UTF-8, and tags
// that cannot be converted.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "frontend/utf8_convert.h"
#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::read_file;
using testing_support::write_file;

// Runs the conversion in `locale`; returns the UTF-8 text, or "(refused)"
// with the messages in `*err`.
std::string convert_in(const char *locale, const std::string &text, std::string *err) {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    EXPECT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    char *out = nullptr;
    testing::internal::CaptureStderr();
    int status = trellic::convert_to_utf8(text.c_str(), &out);
    *err = testing::internal::GetCapturedStderr();
    std::setlocale(LC_ALL, saved.c_str());
    if (status != 0) return "(refused)";
    std::string result(out);
    std::free(out);
    return result;
}

TEST(Utf8, Conversion) {
    struct Case {
        const char *locale;
        std::string text;
        std::string expected;
        std::string message;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    auto repaired = [](const std::string &text) {
        return "WARNING: Text \"" + text +
               "\" is neither in the locale's character set nor UTF-8; invalid bytes replaced by U+FFFD\n";
    };
    const Case cases[] = {
        {"C.UTF-8", "plain ASCII ~!", "plain ASCII ~!", ""},
        {"C.UTF-8", "caf\xC3\xA9", "caf\xC3\xA9", ""},
        {"C.UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC", ""},
        // Outside the Basic Multilingual Plane: one four-byte sequence.
        {"C.UTF-8", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", ""},
        {"C.UTF-8", "", "(refused)", "Unicode translation error 22\n"},
        // Ill-formed bytes: each maximal ill-formed part becomes one U+FFFD.
        {"C.UTF-8", "bad \xFF byte", "bad " + fffd + " byte", repaired("bad " + fffd + " byte")},
        {"C.UTF-8", "cut \xE2\x82", "cut " + fffd, repaired("cut " + fffd)},
        {"C.UTF-8", "surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd,
         repaired("surrogate " + fffd + fffd + fffd)},
        {"C.UTF-8", "overlong \xC0\xAF", "overlong " + fffd + fffd, repaired("overlong " + fffd + fffd)},
        {"C.UTF-8", "\xF4\x90\x80\x80!", fffd + fffd + fffd + fffd + "!", repaired(fffd + fffd + fffd + fffd + "!")},
        // The C locale reads only ASCII: other bytes are taken as UTF-8.
        {"C", "ascii", "ascii", ""},
        {"C", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5", ""},
        {"C", "caf\xE9", "caf" + fffd, repaired("caf" + fffd)},
        {"C", "", "(refused)", "Unicode translation error 22\n"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(convert_in(c.locale, c.text, &err), c.expected) << c.locale << " " << c.text;
        EXPECT_EQ(err, c.message) << c.locale << " " << c.text;
    }
}

TEST(Utf8, TagsInTheOutput) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(2048));
    const std::vector<std::string> args = {"-r", "-Q", "-t", "", "-a", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5",
                                           "-c", "bad=\xFF", "-c", "good=\xE2\x82\xAC", "in.raw"};
    // Every non-empty tag arrives whole, as valid UTF-8, whatever the locale:
    // the C locale of cron jobs and containers included.
    for (const char *locale : {"C.UTF-8", "C"}) {
        ProcessResult r = dir.run(args, "", {{"LC_ALL", locale}});
        EXPECT_EQ(r.status, 0);
        // The empty title cannot be converted; the bad byte is replaced with a
        // warning. Both are reported even under -Q.
        EXPECT_EQ(r.err,
                  "WARNING: Text \"bad=\xEF\xBF\xBD\" is neither in the locale's character set nor UTF-8; "
                  "invalid bytes replaced by U+FFFD\n"
                  "Unicode translation error 22\n"
                  "Couldn't convert comment to UTF-8, cannot add\n")
            << locale;
        StreamInfo info;
        ASSERT_TRUE(read_stream(read_file(dir.file("in.ogg")), &info));
        EXPECT_EQ(info.comments, (std::vector<std::string>{"bad=\xEF\xBF\xBD", "good=\xE2\x82\xAC",
                                                           "artist=Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"}))
            << locale;
    }
}

}  // namespace
}  // namespace trellic_tests
