// Conversion of command-line text from the locale's multibyte character set
// into UTF-8, and adding tags to a comment list.
#ifndef TRELLIC_UTF8_CONVERT_H
#define TRELLIC_UTF8_CONVERT_H

#include "melod/codec.h"

namespace trellic {

// Converts `text` to UTF-8 into a newly allocated string (release with free).
// Returns 0, or -1 after printing why the text cannot be converted (an empty
// text, or bytes that are not valid in the current locale).
int convert_to_utf8(const char *text, char **result);

// Converts `value` and adds it to `comments` as tag=value, or as a whole
// comment when `tag` is null. A value that cannot be converted is reported
// and left out.
void add_tag(vorbis_comment *comments, const char *tag, const char *value);

}  // namespace trellic

#endif
