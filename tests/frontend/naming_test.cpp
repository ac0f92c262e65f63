// Output names: template expansion with its filters and limit, derived
// names, and the creation of the directories on the way to the output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "frontend/output_naming.h"
#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

using testing_support::file_exists;
using testing_support::TempDir;
using testing_support::write_file;

// One call of build_output_name with its result. A null tag is one that was not given, which is
// not the same as an empty one: the null album in "%a/%l/%n.ogg" comes out as "(none)", while the
// empty title in "%a%t" adds nothing.
struct TemplateCase {
    const char *template_;
    const char *remove;   // null: no filter
    const char *replace;  // null: none
    const char *artist, *title, *album, *tracknum, *date, *genre;
    const char *expected;
    // A std::string because the "end%" case expects a zero byte inside the message; the explicit
    // length 62 there keeps the text after it, where a plain C string would stop at 44 characters.
    std::string warning;  // expected standard error
};

const char default_remove[] = "/\\:<>|";

// Characters of the replace list pair with the remove list by position, and those without a
// partner are dropped: "/:" with "_" turns "a/b:c" into "a_bc". The filter touches the substituted
// values and not the template's own text, so "(%t)" with "(none)" gives "(-none))": the value's
// bracket is replaced and the template's stays.
const TemplateCase template_cases[] = {
    {"%a - %t.ogg", default_remove, nullptr, "AC/DC", "Live", nullptr, nullptr, nullptr, nullptr,
     "ACDC - Live.ogg", ""},
    {"%a - %t.ogg", "/", "-", "AC/DC", "Live", nullptr, nullptr, nullptr, nullptr, "AC-DC - Live.ogg", ""},
    {"%a%t", "/:", "_", "a/b:c", "", nullptr, nullptr, nullptr, nullptr, "a_bc", ""},
    {"%a", "", nullptr, "a/b", nullptr, nullptr, nullptr, nullptr, nullptr, "a/b", ""},
    {"%a", nullptr, nullptr, "a/b", nullptr, nullptr, nullptr, nullptr, nullptr, "a/b", ""},
    {"%a/%l/%n.ogg", default_remove, nullptr, "Artist", nullptr, nullptr, "3", nullptr, nullptr,
     "Artist/(none)/3.ogg", ""},
    {"%x%t", default_remove, nullptr, nullptr, "Title", nullptr, nullptr, nullptr, nullptr, "Title",
     "WARNING: Ignoring illegal escape character 'x' in name format\n"},
    {"100%%/%d-%g-%l", "a", "A", nullptr, nullptr, "banana", nullptr, "2003", "rock", "100%/2003-rock-bAnAnA",
     ""},
    {"end%", default_remove, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "end",
     std::string("WARNING: Ignoring illegal escape character '\0' in name format\n", 62)},
    {"%t", "<>", "[]", nullptr, "<x>", nullptr, nullptr, nullptr, nullptr, "[x]", ""},
    {"%t", "abc", "xyz", nullptr, "cab", nullptr, nullptr, nullptr, nullptr, "zxy", ""},
    {"(%t)", "(", "-", nullptr, "(none)", nullptr, nullptr, nullptr, nullptr, "(-none))", ""},
};

TEST(Naming, TemplateExpansion) {
    for (const TemplateCase &c : template_cases) {
        testing::internal::CaptureStderr();
        char *name = trellic::build_output_name(c.template_, c.remove, c.replace, c.artist, c.title, c.album,
                                                c.tracknum, c.date, c.genre);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(name, c.expected) << c.template_;
        // Compares lengths too, so a zero byte inside the warning does not cut the check short.
        EXPECT_EQ(err, c.warning) << c.template_;
        // The name is heap memory that the caller owns and gives back with free.
        std::free(name);
    }
}

// Literal template text may fill the name up to 4096 characters, so 5000 are cut there.
TEST(Naming, TemplateLimit) {
    const std::string literal(5000, 'x');
    char *name = trellic::build_output_name(literal.c_str(), default_remove, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(name).size(), 4096u);
    std::free(name);

    // Substituted values stop short of the limit: 4094 characters filtered,
    // 4095 unfiltered, whatever the length of the value.
    const std::string long_value(6000, 'v');
    // The two literal characters count towards the limit: 4094 is "ab" plus 4092 characters of the
    // value.
    name = trellic::build_output_name("ab%t", default_remove, nullptr, nullptr, long_value.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(name).size(), 4094u);
    std::free(name);
    // An empty remove list takes the unfiltered limit. The second %t must not push the name past
    // the 4095 characters that the first one can already reach.
    name = trellic::build_output_name("ab%t%t", "", nullptr, nullptr, long_value.c_str(), nullptr, nullptr,
                                      nullptr, nullptr);
    EXPECT_EQ(std::string(name).size(), 4095u);
    std::free(name);
}

// The part from the last dot on gives way to ".ogg", so "a.b.wav" keeps its first dot and
// ".hidden" shrinks to ".ogg"; a name without a dot gets the ending appended.
TEST(Naming, DerivedNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"song.wav", "song.ogg"},      {"song", "song.ogg"},
        {"a.b.wav", "a.b.ogg"},        {"disc.2/song", "disc.ogg"},
        {"C:\\music\\track.flac", "C:\\music\\track.ogg"},
        {"noext", "noext.ogg"},        {".hidden", ".ogg"},
        {"", ".ogg"},
    };
    for (const auto &[input, expected] : cases) {
        char *name = trellic::derive_output_name(input);
        EXPECT_STREQ(name, expected) << input;
        std::free(name);
    }
}

// A path that cannot be examined counts as no directory.
bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Naming, CreateDirectories) {
    TempDir dir;
    const std::string base = dir.path();
    testing::internal::CaptureStderr();
    EXPECT_EQ(trellic::create_directories((base + "/out/a/b.ogg").c_str()), 0);
    EXPECT_EQ(trellic::create_directories((base + "/two//slashes/x.ogg").c_str()), 0);
    EXPECT_EQ(trellic::create_directories((base + "/back\\slash/x.ogg").c_str()), 0);
    // Names without a directory part leave nothing to create and still succeed.
    EXPECT_EQ(trellic::create_directories("x.ogg"), 0);
    EXPECT_EQ(trellic::create_directories(""), 0);
    EXPECT_EQ(trellic::create_directories("/"), 0);
    // Nothing follows the last slash, so "trailing" itself is a directory on the way and gets
    // created.
    EXPECT_EQ(trellic::create_directories((base + "/trailing/").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(is_directory(base + "/out/a"));
    // The last segment is the output file's own name and must not be created as a directory.
    EXPECT_FALSE(file_exists(base + "/out/a/b.ogg"));
    EXPECT_TRUE(is_directory(base + "/two//slashes"));
    // A backslash separates segments like a slash does; otherwise one directory named "back\slash"
    // would exist and no "back".
    EXPECT_TRUE(is_directory(base + "/back"));
    EXPECT_TRUE(is_directory(base + "/trailing"));

    write_file(base + "/file", "x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(trellic::create_directories((base + "/file/a.ogg").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: path segment \"" + base + "/file\" is not a directory\n");

    testing::internal::CaptureStderr();
    // The message names the segment that blocks the way, "file", and not the deeper one that was
    // asked for.
    EXPECT_EQ(trellic::create_directories((base + "/file/deeper/a.ogg").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: path segment \"" + base + "/file\" is not a directory\n");

    // Root may write whatever the permission bits say, so the refusal can be provoked only as
    // another user.
    if (geteuid() != 0) {
        chmod(base.c_str(), 0500);
        testing::internal::CaptureStderr();
        EXPECT_EQ(trellic::create_directories((base + "/denied/a.ogg").c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Couldn't create directory \"" + base + "/denied\": Permission denied\n");
        // Without write permission the entries made above could not be removed again.
        chmod(base.c_str(), 0700);
    }
}

TEST(Naming, ProgramUsesTemplateAndCreatesDirectories) {
    ProgramDir dir;
    write_file(dir.file("in.raw"), raw_pcm(2048));
    // No -X is given, so the program's own default filter drops the slash of "AC/DC", and the
    // missing album becomes a directory called "(none)".
    ProcessResult r = dir.run({"-r", "-Q", "-n", "%a/%l/%n.ogg", "-a", "AC/DC", "-N", "3", "in.raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir.file("ACDC/(none)/3.ogg")));
    // The template takes the place of the name derived from the input, so no in.ogg may appear
    // beside it.
    EXPECT_FALSE(file_exists(dir.file("in.ogg")));

    ProcessResult replaced = dir.run({"-r", "-Q", "-n", "%a - %t.ogg", "-X", "/", "-P", "-", "-a", "AC/DC",
                                      "-t", "Live", "in.raw"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(file_exists(dir.file("AC-DC - Live.ogg")));
}

}  // namespace
}  // namespace trellic_tests
