// The melod-info program: verdicts and exit status over several files, the
// JSON form, standard input, help and version.
#include <gtest/gtest.h>

#include "melod/version.h"
#include "tests/decode/decode_test_util.h"
#include "tests/examples/page_edit.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::run_process;

std::string program() { return testing_support::build_dir() + "/melod-info"; }

// The search goes on one character after each hit, so overlapping matches would count too; the
// strings counted in these tests cannot overlap themselves.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(MelodInfo, VerdictsAndExitStatus) {
    testing_support::TempDir dir;
    // conform() puts -1 on pages where no packet ends, so that the granule check has nothing to
    // report in the good files.
    const std::string good = page_edit::conform(decode_test::encode_clip(2, 44100, 0.3f, 1.0, 11, "ARTIST=Someone"));
    // Two whole streams back to back, with different serial numbers, form a valid chain of two
    // links.
    const std::string chained = good + page_edit::conform(decode_test::encode_clip(1, 8000, 0.0f, 1.0, 12));
    testing_support::write_file(dir.file("good.ogg"), good);
    testing_support::write_file(dir.file("chained.ogg"), chained);
    // The last page loses its final 100 bytes. That gives the 2 faults expected below: the data
    // ends inside a page, and the stream never reaches a complete last page.
    testing_support::write_file(dir.file("cut.ogg"), good.substr(0, good.size() - 100));
    testing_support::write_file(dir.file("text.ogg"), "this is not an Ogg file\n");

    struct Case {
        std::vector<std::string> files;
        int status;
        std::vector<std::string> lines;  // in the output, in this order
    };
    // One bad file is enough for status 1, even with good ones around it, as in the third row; the
    // files after it must still be reported.
    const Case cases[] = {
        {{"good.ogg"}, 0, {"Link 1: serial 11", "Channels: 2", "Rate: 44100 Hz", "ARTIST=Someone",
                           "Length: 44100 samples (0:00:01.000)", "Verdict: OK"}},
        {{"chained.ogg"}, 0, {"2 stream(s)", "Link 1: serial 11", "Link 2: serial 12", "Rate: 8000 Hz",
                              "Length: 8000 samples (0:00:01.000)", "Verdict: OK"}},
        {{"good.ogg", "cut.ogg", "chained.ogg"}, 1,
         {"good.ogg:", "Verdict: OK", "cut.ogg:", "end of stream: FAILED (2)",
          "the data ends inside a page", "Verdict: ERRORS: 2 fault(s) in end of stream", "chained.ogg:",
          "Verdict: OK"}},
        {{"text.ogg"}, 1, {"stray bytes: FAILED (1)", "Verdict: not an Ogg Vorbis file (no Ogg page found)"}},
        {{"missing.ogg"}, 1, {"missing.ogg: cannot open", "Verdict: cannot be read"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> command = {program()};
        for (const std::string &f : c.files) command.push_back(dir.file(f));
        const auto r = run_process(command);
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, c.status);
        size_t pos = 0;
        for (const std::string &line : c.lines) {
            // Each search starts where the previous match began, which is what checks the order.
            // The match itself is not skipped, so two equal strings in a row would both be met by
            // one place in the output; keep neighbours different.
            pos = r.out.find(line, pos);
            ASSERT_NE(pos, std::string::npos) << line;
        }
        // A file that cannot be opened or is not Ogg gets its verdict too, and none gets two.
        EXPECT_EQ(count_of(r.out, "Verdict: "), c.files.size());
    }

    // Standard input, and the JSON form: one object per file on one line.
    auto r = run_process({program(), "-"}, chained);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Verdict: OK"), std::string::npos) << r.out;
    r = run_process({program(), "--json", dir.file("good.ogg"), dir.file("cut.ogg"), dir.file("missing.ogg")});
    EXPECT_EQ(r.status, 1);
    // Three newlines for three files show that no object is spread over several lines and that the
    // missing file has one as well.
    EXPECT_EQ(count_of(r.out, "\n"), 3u) << r.out;
    EXPECT_EQ(count_of(r.out, "{\"file\":"), 3u);
    for (const char *part : {"\"verdict\":\"ok\"", "\"verdict\":\"errors\"", "\"verdict\":\"unreadable\"",
                             "\"samples\":44100", "\"comments\":[\"ARTIST=Someone\"]",
                             "\"end\":{\"ok\":false,\"count\":2"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
    // The parse runs only where python3 can be started; elsewhere the string checks above stand
    // alone. A line that is not valid JSON raises an exception before "parsed" is printed.
    if (run_process({"/usr/bin/env", "python3", "--version"}).status == 0) {
        const auto parsed = run_process(
            {"/usr/bin/env", "python3", "-c", "import json,sys\nfor l in sys.stdin: json.loads(l)\nprint('parsed')"},
            r.out);
        EXPECT_EQ(parsed.out, "parsed\n") << parsed.err;
    }
}

TEST(MelodInfo, HelpVersionAndUsage) {
    auto r = run_process({program(), "-h"});
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--json", "-h, --help", "--version"}) EXPECT_NE(r.out.find(option), std::string::npos);
    r = run_process({program(), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("melod-info ") + MELOD_VERSION_STRING + "\n");
    // No arguments is a usage error, with status 1 and the text on standard error, whereas help
    // that was asked for goes to standard output with status 0.
    r = run_process({program()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: melod-info"), std::string::npos);
    r = run_process({program(), "--bogus", "x.ogg"});
    EXPECT_EQ(r.status, 1);
    // The test creates no x.ogg, so status 1 could also come from a file that does not open; the
    // message shows that the option was the reason.
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos);
}

}  // namespace
