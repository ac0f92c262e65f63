// An installed program: the codec builds lie in the library folder beside
// the program's folder (P/bin/trellic, P/lib/libmelod101.so.1) and are loaded
// from there when they are not beside the program, with the same choice rule
// and messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "melod/version.h"
#include "tests/frontend/program_fixture.h"

namespace trellic_tests {
namespace {

namespace fs = std::filesystem;
using testing_support::build_dir;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::write_file;

// The library folder as the build placed it, relative to the program's.
const std::string library_dir = TRELLIC_LIBRARY_DIR;
const std::string soname_suffix = ".so." + std::to_string(MELOD_VERSION_MAJOR);

// P/bin/trellic with the builds named in `installed` in the library folder
// (by their SONAME) and those in `beside` next to the program.
struct InstalledLayout {
    testing_support::TempDir prefix;

    InstalledLayout(const std::vector<std::string> &installed, const std::vector<std::string> &beside) {
        const std::string lib_dir = prefix.file("bin/" + library_dir);
        fs::create_directories(prefix.file("bin"));
        fs::create_directories(lib_dir);
        fs::copy_file(build_dir() + "/trellic", prefix.file("bin/trellic"));
        for (const std::string &lib : installed) {
            fs::copy_file(build_dir() + "/" + lib + ".so", lib_dir + "/" + lib + soname_suffix);
        }
        for (const std::string &lib : beside) {
            fs::copy_file(build_dir() + "/" + lib + ".so", prefix.file("bin/" + lib + ".so"));
        }
        write_file(prefix.file("in.raw"), raw_pcm(2048));
    }

    ProcessResult encode(const std::vector<std::string> &options) const {
        std::vector<std::string> argv = {prefix.file("bin/trellic"), "-r", "-Q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(prefix.file("in.raw"));
        return run_process(argv, "", {{"LC_ALL", "C.UTF-8"}});
    }

    std::string vendor() const {
        StreamInfo info;
        return read_stream(read_file(prefix.file("in.ogg")), &info) ? info.vendor : "(no stream)";
    }
};

TEST(LibraryDir, InstalledProgramLoadsTheLibraryFolder) {
    if (use_stand_in_codec || !file_exists(build_dir() + "/libkestrel.so")) GTEST_SKIP() << "needs both builds";
    if (library_dir.empty() || library_dir[0] == '/') GTEST_SKIP() << "the library folder is not relative";
    struct Case {
        const char *name;
        std::vector<std::string> installed, beside, options;
        const char *vendor;
        const char *warning;  // expected on standard error, or nullptr for none
    };
    const Case cases[] = {
        {"both installed, reference chosen", {"libmelod101", "libkestrel"}, {}, {}, reference_vendor, nullptr},
        {"both installed, tuned chosen", {"libmelod101", "libkestrel"}, {}, {"-q", "6"}, tuned_vendor, nullptr},
        {"tuned missing everywhere", {"libmelod101"}, {}, {"--usekestrel"}, reference_vendor,
         "WARNING: libkestrel.dll not found, trying 101.\n"},
        {"the build beside the program comes first", {"libmelod101", "libkestrel"}, {"libkestrel"},
         {"--use101"}, reference_vendor, nullptr},
        {"beside and installed mixed", {"libkestrel"}, {"libmelod101"}, {"-q", "8"}, tuned_vendor, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstalledLayout layout(c.installed, c.beside);
        const ProcessResult r = layout.encode(c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(layout.vendor(), c.vendor);
        if (c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
        }
    }
    // Neither build anywhere: the messages of a program without its builds.
    InstalledLayout empty({}, {});
    const ProcessResult r = empty.encode({});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WARNING: libmelod101.dll not found, trying kestrel.\nERROR: No dlls found, exiting.\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace trellic_tests
