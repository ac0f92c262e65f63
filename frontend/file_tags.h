// The tag values each file of a run gets, and its comment list.
#ifndef TRELLIC_FILE_TAGS_H
#define TRELLIC_FILE_TAGS_H

#include <cstdint>

#include "frontend/program_options.h"
#include "melod/codec.h"

namespace trellic {

// The tag values chosen for one file, as given on the command line (none
// when the file has no such tag). The naming template substitutes these.
struct file_tags {
    const char *title;
    const char *artist;
    const char *genre;
    const char *date;
    const char *album;
    const char *tracknum;
};

// The values of file i: entry i of each list, or its last entry when the
// list is shorter; the track number only while there are entries.
file_tags choose_tags(const program_options &opt, int32_t i);

// Fills the comment list of file i: the -c comments, then the tags in their
// fixed order (with the warning when the titles ran out). Returns the values.
file_tags add_comments(const program_options &opt, int32_t i, vorbis_comment *comments);

}  // namespace trellic

#endif
