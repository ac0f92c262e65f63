// Conversion of command-line text from the locale's multibyte character set
// into UTF-8, and adding tags to a comment list.
#ifndef TRELLIC_UTF8_CONVERT_H
#define TRELLIC_UTF8_CONVERT_H

#include "melod/codec.h"

namespace trellic {

// Converts `text` from the locale's character set to UTF-8 into a newly
// allocated string (release with free). Bytes the locale cannot read are
// taken as UTF-8; ill-formed parts of them become U+FFFD, with a warning.
// Returns 0, or -1 after printing why there is no text (an empty text, or no
// memory).
int convert_to_utf8(const char *text, char **result);

// Converts `value` and adds it to `comments` as tag=value, or as a whole
// comment when `tag` is null. A value that cannot be converted is reported
// and left out.
void add_tag(vorbis_comment *comments, const char *tag, const char *value);

}  // namespace trellic

#endif
