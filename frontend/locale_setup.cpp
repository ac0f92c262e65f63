#include "frontend/locale_setup.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace trellic {

namespace {

// The program reads only these categories: the character set (tag text,
// letter classes), number formats (option values, printed figures) and the
// language of system messages.
const int used_categories[] = {LC_CTYPE, LC_NUMERIC, LC_MESSAGES};

// The environment variables that can name the locale of one category.
const char *const category_variables[] = {
    "LC_CTYPE",   "LC_NUMERIC", "LC_MESSAGES",  "LC_COLLATE",     "LC_MONETARY",      "LC_TIME",
    "LC_PAPER",   "LC_NAME",    "LC_ADDRESS",   "LC_TELEPHONE",   "LC_MEASUREMENT",   "LC_IDENTIFICATION",
};

const char *set_variable(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The one locale name the environment gives every category, or null when
// categories differ. LC_ALL overrides everything, else a category's own
// variable overrides LANG.
const char *uniform_locale_name() {
    if (const char *all = set_variable("LC_ALL")) return all;
    const char *lang = set_variable("LANG");
    const char *common = lang ? lang : "C";
    for (const char *variable : category_variables) {
        const char *own = set_variable(variable);
        if (own && std::strcmp(own, common) != 0) return nullptr;
    }
    return common;
}

bool is_c_locale(const char *name) { return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0; }

}  // namespace

void set_locale_from_environment() {
    // Setting every category loads the data of each one, a file mapping
    // apiece. When the environment names one locale for all of them (LANG
    // or LC_ALL alone, the usual case), setting the used ones is the same
    // for this program.
    const char *name = uniform_locale_name();
    if (!name || is_c_locale(name)) {
        std::setlocale(LC_ALL, "");
        return;
    }
    for (size_t i = 0; i < sizeof used_categories / sizeof used_categories[0]; ++i) {
        if (std::setlocale(used_categories[i], "")) continue;
        // Setting all categories changes none when one fails.
        for (size_t k = 0; k < i; ++k) std::setlocale(used_categories[k], "C");
        return;
    }
}

}  // namespace trellic
