// Opening an output file for one stream and closing it again, so that a file
// the program created but wrote nothing into does not stay behind.
#ifndef TRELLIC_OUTPUT_FILE_H
#define TRELLIC_OUTPUT_FILE_H

#include <cstdio>

namespace trellic {

struct output_file {
    FILE *stream = nullptr;
    bool created = false;  // the file did not exist before the open
};

// Opens `name` for binary writing, creating it or truncating an existing
// file. Null stream (with errno set) on failure.
output_file open_output_file(const char *name);

// Closes the stream; removes the file when the open created it and nothing
// was written. Returns false when the close reported an error.
bool close_output_file(output_file *file, const char *name);

}  // namespace trellic

#endif
