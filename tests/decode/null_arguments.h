// Calls of every file reader function with a null file record (and the
// null buffers that ov_read and the opening functions are given): each
// refuses with -131, or a null pointer. Shared by the tests of both builds.
#ifndef MELOD_TESTS_DECODE_NULL_ARGUMENTS_H
#define MELOD_TESTS_DECODE_NULL_ARGUMENTS_H

#include <string>

namespace decode_test {

// `file` is an Ogg Vorbis file that opens.
void check_null_arguments(const std::string &file);

}  // namespace decode_test

#endif
