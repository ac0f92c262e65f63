// Where each encoded stream goes: names built from a template or derived from
// the input name, and the directories on the way to them.
#ifndef TRELLIC_OUTPUT_NAMING_H
#define TRELLIC_OUTPUT_NAMING_H

namespace trellic {

// Longest name a template expands to.
constexpr int max_template_name = 4096;

// Expands `template_` with %a %t %l %n %d %g (artist, title, album, track
// number, date, genre; "(none)" for a missing value) and %%. Characters of a
// substituted value found in `remove_set` are replaced by the character at the
// same position of `replace_set`, or dropped when there is none. Returns a
// newly allocated name (release with free); never fails.
char *build_output_name(const char *template_, const char *remove_set, const char *replace_set,
                        const char *artist, const char *title, const char *album,
                        const char *tracknum, const char *date, const char *genre);

// The input name with its last extension replaced by ".ogg" (newly allocated).
char *derive_output_name(const char *input_name);

// Makes sure every directory that `name` passes through exists, creating the
// missing ones. Returns 0, or -1 after printing why not.
int create_directories(const char *name);

}  // namespace trellic

#endif
