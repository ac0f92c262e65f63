// The report of melod-info: a readable text or one JSON object per file.
#ifndef EXAMPLES_INSPECTION_REPORT_H
#define EXAMPLES_INSPECTION_REPORT_H

#include <cstdint>
#include <string>

#include "examples/stream_inspector.h"

namespace examples {

// A length in samples as h:mm:ss.mmm (rounded to the millisecond).
std::string format_duration(int64_t samples, int rate);

// The verdict line's words: "OK", or what is wrong.
std::string verdict(const InspectionReport &report);

// The report of one file as lines of text, ending in the verdict line.
std::string text_report(const std::string &name, const InspectionReport &report);

// The same as one JSON object on one line (with a newline). Texts that are
// not valid UTF-8 have each bad byte replaced by U+FFFD.
std::string json_report(const std::string &name, const InspectionReport &report);

// A file that could not be read at all.
std::string text_unreadable(const std::string &name, const std::string &reason);
std::string json_unreadable(const std::string &name, const std::string &reason);

}  // namespace examples

#endif
