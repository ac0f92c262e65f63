/*
 * Turns the inspector's finished report of one file into a single string, either lines for a
 * reader or a JSON object for a program, and leaves the printing to the caller. Both forms walk
 * the links first and then the checks in one fixed order, and both close with the verdict. Text
 * that comes out of the inspected file passes through a UTF-8 test on its way: the terminal form
 * replaces bad bytes and cuts long values, the JSON form escapes and keeps the full length. The
 * report is taken by const reference and nothing is kept between calls.
 */
#include "examples/inspection_report.h"

#include <cinttypes>
#include <cstdio>

namespace examples {

namespace {

// This order is the order of the text lines, of the names in the verdict and of the JSON keys. A
// new check has to be entered here as well: with too few initialisers the array still compiles,
// and the remaining entries become the check whose value is 0.
constexpr Check all_checks[kCheckCount] = {Check::kChecksums, Check::kSequence,   Check::kHoles,
                                           Check::kGranules,  Check::kEnd,        Check::kStrayBytes,
                                           Check::kStructure};
// Faults listed per check in the text report; JSON lists all that were kept.
constexpr size_t kTextExamples = 5;
// Comment values longer than this are shortened in the text report.
constexpr size_t kTextCommentBytes = 240;

// The format must consume exactly one double. Output beyond 63 characters is cut by snprintf, not
// written past the buffer.
std::string printf_string(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A kilobit is 1000 bits here, so 128000 becomes "128.0 kbit/s".
std::string kbits(double bits_per_second) { return printf_string("%.1f kbit/s", bits_per_second / 1000.0); }

// Zero and negative header values both count as absent; json_bitrate draws the same line and gives
// null.
std::string header_bitrate(int32_t value) {
    return value > 0 ? std::to_string(value) + " bit/s" : std::string("not set");
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_sequence(const std::string &s, size_t i) {
    // char may be signed, and a byte such as 0xe2 would then compare as negative in the range
    // tests below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length = 0;
    uint32_t lowest = 0;
    // 0xc0 and 0xc1 are left out because they could only start an overlong form of an ASCII
    // character.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        lowest = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        lowest = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + length - 1]; a sequence cut off by the
    // end of the string counts as invalid.
    if (i + length > s.size()) return 0;
    // The shift leaves just the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3
    // and 4. For e2 82 ac the code grows from 0x2 to 0x82 to 0x20ac, the euro sign.
    uint32_t code = c & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3f);
    }
    // Continuation bytes alone do not make a sequence valid. e0 80 80 decodes to 0, below the
    // 0x800 that needs three bytes; f4 90 80 80 gives 0x110000, past the last code point; d800 to
    // dfff are surrogates, which UTF-8 excludes.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// Text for a terminal: control characters shown as '?', long values cut at a
// character boundary.
std::string printable(const std::string &s, size_t limit) {
    std::string out;
    size_t i = 0;
    // The limit is tested before a character is added, so the last one may run past it by up to
    // three bytes: with a limit of 240 and 239 bytes written, a four-byte character still goes in
    // whole.
    while (i < s.size() && out.size() < limit) {
        const size_t n = utf8_sequence(s, i);
        if (n == 1 && (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f)) {
            out += '?';
        } else if (n == 0) {
            out += '?';
        } else {
            out.append(s, i, n);
        }
        // An invalid byte advances by one, so decoding picks up again at the very next byte.
        i += n ? n : 1;
    }
    // Input left over means the value was cut; the number is the length of the whole value, not of
    // the rest.
    if (i < s.size()) out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        const size_t n = utf8_sequence(s, i);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (n == 0) {
            // Steps one byte at a time, so a euro sign that has lost its last byte (e2 82) yields
            // two replacements.
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out + "\"";
}

// Rounds to a whole number without an exponent. The value must be finite, since printf's words for
// infinity and NaN are not JSON.
std::string json_number(double value) { return printf_string("%.0f", value); }

std::string json_bitrate(int32_t value) { return value > 0 ? std::to_string(value) : std::string("null"); }

std::string faults_in(const InspectionReport &report) {
    std::string names;
    for (Check c : all_checks) {
        if (report.check(c).count == 0) continue;
        if (!names.empty()) names += ", ";
        names += check_title(c);
    }
    return names;
}

// The fixed word for programs that goes with the sentence from verdict(). Both test in the same
// order and must be changed together, or "verdict" and "message" would disagree.
std::string verdict_key(const InspectionReport &report) {
    if (!report.is_ogg() || !report.has_vorbis()) return "not_ogg_vorbis";
    return report.fault_count() ? "errors" : "ok";
}

}  // namespace

std::string format_duration(int64_t samples, int rate) {
    if (rate <= 0 || samples < 0) return "unknown";
    // Whole seconds and the remainder are converted apart, so the full sample count is never
    // multiplied by 1000; rate / 2 rounds to the nearest millisecond. At 44100 Hz, 100000 samples
    // are 2 s and 11800 over, which gives 2268 ms. A remainder that rounds up to 1000 ms carries
    // correctly, because the fields are split from the total afterwards.
    const int64_t ms = (samples / rate) * 1000 + ((samples % rate) * 1000 + rate / 2) / rate;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000,
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return buffer;
}

std::string verdict(const InspectionReport &report) {
    if (!report.is_ogg()) return "not an Ogg Vorbis file (no Ogg page found)";
    if (!report.has_vorbis()) return "not an Ogg Vorbis file (no Vorbis stream)";
    const int64_t faults = report.fault_count();
    if (faults == 0) return "OK";
    return "ERRORS: " + std::to_string(faults) + " fault(s) in " + faults_in(report);
}

std::string text_report(const std::string &name, const InspectionReport &report) {
    std::string out = name + ": " + std::to_string(report.bytes) + " bytes, " + std::to_string(report.pages) +
                      " pages, " + std::to_string(report.links.size()) + " stream(s)\n";
    for (size_t i = 0; i < report.links.size(); ++i) {
        const LinkInfo &link = report.links[i];
        out += "Link " + std::to_string(i + 1) + ": serial " + std::to_string(link.serial) + " (bytes " +
               std::to_string(link.begin_offset) + " to " + std::to_string(link.end_offset) + ")\n";
        if (!link.vorbis) {
            out += "  Not a Vorbis stream\n";
            continue;
        }
        // Rate 0 marks an unread identification header. Nothing further is printed for such a
        // link, as the lines below depend on its values.
        if (link.rate == 0) {
            out += "  Its identification header could not be read\n";
            continue;
        }
        out += "  Channels: " + std::to_string(link.channels) + "\n";
        out += "  Rate: " + std::to_string(link.rate) + " Hz\n";
        out += "  Bitrate: nominal " + header_bitrate(link.bitrate_nominal) + ", upper " +
               header_bitrate(link.bitrate_upper) + ", lower " + header_bitrate(link.bitrate_lower) + "\n";
        if (link.headers_read) {
            out += "  Vendor: " + printable(link.vendor, kTextCommentBytes) + "\n";
            out += "  Comments: " + std::to_string(link.comments.size()) + "\n";
            for (const std::string &c : link.comments) out += "    " + printable(c, kTextCommentBytes) + "\n";
        }
        if (link.has_granule) {
            out += "  Length: " + std::to_string(link.samples) + " samples (" +
                   format_duration(link.samples, link.rate) + ")\n";
            double lowest = 0, highest = 0;
            int64_t windows = 0;
            // When no window figures are available the average is left out too, here and in the
            // JSON.
            if (link.window_bitrates(&lowest, &highest, &windows)) {
                out += "  Average bitrate: " + kbits(link.average_bitrate()) + "\n";
                out += "  One-second windows: " + kbits(lowest) + " to " + kbits(highest) + " (" +
                       std::to_string(windows) + " whole)\n";
            }
        } else {
            out += "  Length: unknown (no audio page with a granule position)\n";
        }
        const int64_t blocks = link.short_blocks + link.long_blocks;
        // With equal sizes a short and long percentage would tell the reader nothing, so one total
        // is given. Testing blocks > 0 in both branches also keeps the division below from
        // dividing by zero.
        if (blocks > 0 && link.short_size == link.long_size) {
            out += "  Blocks: " + std::to_string(blocks) + ", all of " + std::to_string(link.short_size) +
                   " samples (the stream's short and long blocks are the same size)\n";
        } else if (blocks > 0) {
            out += "  Blocks: " + std::to_string(link.short_blocks) + " short (" +
                   printf_string("%.1f", 100.0 * static_cast<double>(link.short_blocks) / static_cast<double>(blocks)) +
                   " %), " + std::to_string(link.long_blocks) + " long (" +
                   printf_string("%.1f", 100.0 * static_cast<double>(link.long_blocks) / static_cast<double>(blocks)) +
                   " %)\n";
        }
    }
    out += "Checks:\n";
    for (Check c : all_checks) {
        const CheckResult &r = report.check(c);
        out += std::string("  ") + check_title(c) + ": ";
        if (r.count == 0) {
            out += "ok\n";
            continue;
        }
        out += "FAILED (" + std::to_string(r.count) + ")\n";
        for (size_t k = 0; k < r.examples.size() && k < kTextExamples; ++k) {
            const Problem &p = r.examples[k];
            // A negative offset means the fault has no position in the file; the prefix is dropped
            // here, and JSON writes null.
            out += "    " + (p.offset >= 0 ? "byte " + std::to_string(p.offset) + ": " : std::string()) + p.text + "\n";
        }
        // The remainder is taken from the full count, not from the kept examples, so it covers
        // faults that were not kept as well. With a count of 12 and at least five examples kept,
        // five are listed and "... and 7 more" follows.
        const int64_t shown = static_cast<int64_t>(std::min(r.examples.size(), kTextExamples));
        if (r.count > shown) out += "    ... and " + std::to_string(r.count - shown) + " more\n";
    }
    out += "Verdict: " + verdict(report) + "\n";
    return out;
}

std::string json_report(const std::string &name, const InspectionReport &report) {
    std::string out = "{\"file\":" + json_string(name) + ",\"bytes\":" + std::to_string(report.bytes) +
                      ",\"pages\":" + std::to_string(report.pages) + ",\"links\":[";
    for (size_t i = 0; i < report.links.size(); ++i) {
        const LinkInfo &link = report.links[i];
        if (i) out += ",";
        out += "{\"serial\":" + std::to_string(link.serial) + ",\"begin\":" + std::to_string(link.begin_offset) +
               ",\"end\":" + std::to_string(link.end_offset) + ",\"vorbis\":" + (link.vorbis ? "true" : "false");
        // Each group of keys has its own condition instead of the text report's early continue,
        // since the closing brace must be reached for every link. A reader of the JSON has to
        // expect these keys to be missing.
        if (link.vorbis && link.rate > 0) {
            out += ",\"channels\":" + std::to_string(link.channels) + ",\"rate\":" + std::to_string(link.rate) +
                   ",\"bitrate_nominal\":" + json_bitrate(link.bitrate_nominal) +
                   ",\"bitrate_upper\":" + json_bitrate(link.bitrate_upper) +
                   ",\"bitrate_lower\":" + json_bitrate(link.bitrate_lower);
        }
        if (link.headers_read) {
            out += ",\"vendor\":" + json_string(link.vendor) + ",\"comments\":[";
            for (size_t k = 0; k < link.comments.size(); ++k) {
                if (k) out += ",";
                out += json_string(link.comments[k]);
            }
            out += "]";
        }
        // Not tied to a known rate: format_duration answers "unknown" for rate 0, so the string
        // stays valid.
        if (link.has_granule) {
            out += ",\"samples\":" + std::to_string(link.samples) + ",\"start_sample\":" +
                   std::to_string(link.start_sample) + ",\"duration\":" +
                   json_string(format_duration(link.samples, link.rate));
            double lowest = 0, highest = 0;
            int64_t windows = 0;
            if (link.window_bitrates(&lowest, &highest, &windows)) {
                out += ",\"average_bitrate\":" + json_number(link.average_bitrate()) +
                       ",\"window_bitrate_min\":" + json_number(lowest) +
                       ",\"window_bitrate_max\":" + json_number(highest) + ",\"windows\":" + std::to_string(windows);
            }
        }
        if (link.vorbis && link.headers_read) {
            out += ",\"short_blocks\":" + std::to_string(link.short_blocks) +
                   ",\"long_blocks\":" + std::to_string(link.long_blocks);
        }
        out += "}";
    }
    out += "],\"checks\":{";
    for (int i = 0; i < kCheckCount; ++i) {
        const CheckResult &r = report.check(all_checks[i]);
        if (i) out += ",";
        out += json_string(check_key(all_checks[i])) + ":{\"ok\":" + (r.count ? "false" : "true") +
               ",\"count\":" + std::to_string(r.count) + ",\"faults\":[";
        // Lists every kept example without the text report's limit; "count" remains the figure to
        // rely on for the total.
        for (size_t k = 0; k < r.examples.size(); ++k) {
            if (k) out += ",";
            out += "{\"offset\":" + (r.examples[k].offset >= 0 ? std::to_string(r.examples[k].offset) : "null") +
                   ",\"text\":" + json_string(r.examples[k].text) + "}";
        }
        out += "]}";
    }
    out += "},\"verdict\":" + json_string(verdict_key(report)) + ",\"message\":" + json_string(verdict(report)) +
           "}\n";
    return out;
}

std::string text_unreadable(const std::string &name, const std::string &reason) {
    return name + ": " + reason + "\nVerdict: cannot be read\n";
}

// Carries just three keys, and "unreadable" is a word verdict_key never returns, so a program can
// tell this object from a full report by its verdict.
std::string json_unreadable(const std::string &name, const std::string &reason) {
    return "{\"file\":" + json_string(name) + ",\"verdict\":\"unreadable\",\"message\":" + json_string(reason) +
           "}\n";
}

}  // namespace examples
