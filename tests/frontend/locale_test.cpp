// The locale set-up at the start of the run: the categories the program reads
// end up as the all-category set-up leaves them, for every mix of variables.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

#include "frontend/locale_setup.h"

namespace trellic_tests {
namespace {

const char *const locale_variables[] = {"LC_ALL",     "LANG",        "LC_CTYPE",  "LC_NUMERIC",
                                        "LC_MESSAGES", "LC_COLLATE", "LC_TIME",   "LC_MONETARY",
                                        "LC_PAPER",   "LC_MEASUREMENT"};

// The names of the categories the program reads, after `set_up` ran from the
// C locale in the environment `env` (other locale variables unset).
std::string used_names_after(const std::map<std::string, std::string> &env, void (*set_up)()) {
    for (const char *v : locale_variables) unsetenv(v);
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, "C");
    set_up();
    std::string names;
    for (int category : {LC_CTYPE, LC_NUMERIC, LC_MESSAGES}) names += std::string(std::setlocale(category, nullptr)) + ";";
    return names;
}

void set_all_categories() { std::setlocale(LC_ALL, ""); }

TEST(LocaleSetup, SameAsSettingAllCategories) {
    const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
    std::map<std::string, std::string> saved_env;
    for (const char *v : locale_variables)
        if (const char *value = std::getenv(v)) saved_env[v] = value;

    const std::map<std::string, std::string> cases[] = {
        {},
        {{"LANG", "C.UTF-8"}},
        {{"LC_ALL", "C.UTF-8"}},
        {{"LC_ALL", "C.UTF-8"}, {"LANG", "C"}, {"LC_CTYPE", "C"}},
        {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}},
        // Categories that differ: the character set alone, or one the
        // program does not read.
        {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}},
        {{"LANG", "C.UTF-8"}, {"LC_TIME", "C"}},
        {{"LC_NUMERIC", "C.UTF-8"}},
        // Names that cannot be loaded leave every category at "C".
        {{"LANG", "xx_NOWHERE.UTF-8"}},
        {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "xx_NOWHERE.UTF-8"}},
        {{"LANG", "C.UTF-8"}, {"LC_PAPER", "xx_NOWHERE.UTF-8"}},
    };
    for (const auto &env : cases) {
        std::string shown;
        for (const auto &[name, value] : env) shown += name + "=" + value + " ";
        EXPECT_EQ(used_names_after(env, trellic::set_locale_from_environment), used_names_after(env, set_all_categories))
            << shown;
    }
    // The environment's locale is really taken.
    EXPECT_EQ(used_names_after({{"LANG", "C.UTF-8"}}, trellic::set_locale_from_environment), "C.UTF-8;C.UTF-8;C.UTF-8;");

    for (const char *v : locale_variables) unsetenv(v);
    for (const auto &[name, value] : saved_env) setenv(name.c_str(), value.c_str(), 1);
    std::setlocale(LC_ALL, saved_locale.c_str());
}

}  // namespace
}  // namespace trellic_tests
