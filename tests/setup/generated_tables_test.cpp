// The committed table sources are exactly what the generator writes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

// Runs the table generator with --check and expects status 0, printing its output on failure;
// skipped when neither python3 path exists.
TEST(GeneratedTables, SourcesMatchTheGenerator) {
    std::string python;
    // When both interpreters exist, the later path replaces the earlier one.
    for (const char *p : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (testing_support::file_exists(p)) python = p;
    if (python.empty()) GTEST_SKIP() << "python3 not installed";
    const auto r = testing_support::run_process(
        {python, testing_support::source_dir() + "/tools/setup_tables/gen_tables.py", "--check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
