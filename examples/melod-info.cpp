// melod-info: what an Ogg Vorbis file holds, and whether its framing is sound.
//
//   melod-info [--json] FILE...
//
// For every link: serial number, channels, rate, the header's bitrates,
// vendor and comments, the exact length, the average bitrate and its range
// over one-second windows, the share of short and long blocks. Then the
// checks (page checksums, page sequence, packet holes, granule positions,
// end of stream, stray bytes, stream structure), each named when it fails,
// and a verdict line. Exit status 0 when every file is a clean Ogg Vorbis
// file, 1 otherwise.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "examples/command_line.h"
#include "examples/inspection_report.h"
#include "examples/stream_inspector.h"
#include "melod/version.h"

namespace {

const char kVersion[] = "melod-info " MELOD_VERSION_STRING "\n";

const char kUsage[] =
    "Usage: melod-info [options] FILE...\n"
    "\n"
    "Prints what each Ogg Vorbis FILE holds: for every link its serial number,\n"
    "channels, rate, bitrates, vendor, comments, exact length, average and\n"
    "one-second bitrates and its short and long blocks. Then it checks the\n"
    "framing and ends with a verdict line. \"-\" reads standard input.\n"
    "Exit status 0 when every file is a clean Ogg Vorbis file, else 1.\n"
    "\n"
    "Options:\n"
    " --json               print one JSON object per file (one line each)\n"
    " -h, --help           print this help text and exit\n"
    " --version            print the version and exit\n";

// Inspects one file; false when it could not be read (with the reason).
bool inspect(const std::string &name, examples::StreamInspector *inspector, std::string *reason) {
    FILE *in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!in) {
        *reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0) inspector->feed(buffer.data(), got);
        if (got < buffer.size()) {
            if (std::ferror(in)) {
                *reason = std::string("read error: ") + std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    if (in != stdin) std::fclose(in);
    inspector->finish();
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const examples::CommandLine line =
        examples::parse_command_line(argc, argv, "melod-info", {"--json"}, kVersion, kUsage);
    if (line.exit_status >= 0) return line.exit_status;
    const bool json = !line.flags.empty();
    const std::vector<std::string> &files = line.operands;
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    int status = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        examples::StreamInspector inspector;
        std::string reason;
        const bool read = inspect(files[i], &inspector, &reason);
        std::string out;
        if (!read && inspector.report().bytes == 0) {
            out = json ? examples::json_unreadable(files[i], reason) : examples::text_unreadable(files[i], reason);
        } else {
            out = json ? examples::json_report(files[i], inspector.report())
                       : examples::text_report(files[i], inspector.report());
            if (!read) std::fprintf(stderr, "melod-info: %s: %s\n", files[i].c_str(), reason.c_str());
        }
        if (!json && i > 0) std::fputs("\n", stdout);
        std::fputs(out.c_str(), stdout);
        if (!read || !inspector.report().ok()) status = 1;
    }
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}
