// measure-bits: where the bits of an Ogg Vorbis file go.
//
//   measure-bits FILE.ogg [--bands HZ,HZ,...]
//
// Reads the first link's headers and walks every audio packet against its
// setup. Prints, per block size, the share of time and of the audio bits,
// and how those bits split into packet heads, floors, residue class words
// and residue values; then the residue value bits per frequency band, per
// block size, as kbit/s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/core/codec_setup.h"
#include "melod/codec.h"
#include "melod/ogg.h"
#include "tools/measure/band_list.h"
#include "tools/train_books/packet_walker.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure-bits FILE.ogg [--bands HZ,HZ,...]\n");
        return 2;
    }
    std::vector<double> edges = {0, 500, 2000, 4000, 8000, 12000, 16000, 22050};
    // A trailing --bands with no value after it is ignored; ++i steps over the value so that it is
    // not read as an option.
    for (int i = 2; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--bands")) edges = measure::parse_band_edges(argv[++i]);
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "measure-bits: cannot open %s\n", argv[1]);
        return 1;
    }
    ogg_sync oy;
    ogg_stream os;
    ogg_page og;
    ogg_packet op;
    ogg_sync_init(&oy);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    int headers = 0;
    bool stream = false, done = false;
    trainer::PacketWalker *walker = nullptr;
    // The walker adds to this through the pointer given to set_tally. Its arrays are indexed by
    // block size, 0 for short and 1 for long.
    trainer::BitTally tally;
    int64_t last_granule = 0;
    while (!done) {
        char *buf = ogg_sync_buffer(&oy, 65536);
        const size_t got = std::fread(buf, 1, 65536, f);
        ogg_sync_wrote(&oy, static_cast<int32_t>(got));
        // A read of zero bytes ends the outer loop, but only after the pages still buffered have
        // been drained below.
        if (got == 0) done = true;
        while (ogg_sync_pageout(&oy, &og) == 1) {
            if (!stream) {
                ogg_stream_init(&os, ogg_page_serialno(&og));
                stream = true;
            }
            if (ogg_page_serialno(&og) != os.serial) continue;  // first link only
            ogg_stream_pagein(&os, &og);
            // A page on which no packet ends carries granule position -1, so only positive values
            // are taken. The last one kept is the stream's length in samples.
            if (ogg_page_granulepos(&og) > 0) last_granule = ogg_page_granulepos(&og);
            while (ogg_stream_packetout(&os, &op) == 1) {
                // The first three packets are the Vorbis headers. The walker is built from vi, so
                // it has to wait until the third has been parsed; every later packet goes to it.
                if (headers < 3) {
                    if (vorbis_synthesis_headerin(&vi, &vc, &op)) {
                        std::fprintf(stderr, "measure-bits: not an Ogg Vorbis stream\n");
                        return 1;
                    }
                    if (++headers == 3) {
                        walker = new trainer::PacketWalker(&vi);
                        walker->set_tally(&tally);
                    }
                    continue;
                }
                walker->walk(op.packet_data, static_cast<int>(op.packet_bytes));
            }
            // Pages of other streams were skipped above, so only the chosen stream's end flag
            // stops the reading.
            if (ogg_page_eos(&og)) done = true;
        }
    }
    std::fclose(f);
    if (!walker) {
        std::fprintf(stderr, "measure-bits: no complete headers\n");
        return 1;
    }
    const melod::codec_setup *ci = melod::setup_of(&vi);
    // Without a usable granule position the length is taken as one second, which avoids a division
    // by zero; the rates printed are then plain totals in kbit.
    const double secs = last_granule > 0 ? static_cast<double>(last_granule) / vi.rate : 1.0;
    double all = 0, time_all = 0;
    for (int b = 0; b < 2; ++b) {
        all += static_cast<double>(tally.head[b] + tally.floor[b] + tally.classes[b] + tally.stages[b]);
        // Consecutive blocks overlap, and the output advances by a quarter of each of the two
        // sizes. A block therefore accounts for half its size over the whole stream: 2048 counts
        // as 1024 samples.
        time_all += static_cast<double>(tally.packets[b]) * ci->block_sizes[b] / 2;
    }
    std::printf("seconds %.3f kbps %.2f\n", secs, all / secs / 1000);
    std::printf("%-6s %6s %6s %8s %8s %8s %8s %8s\n", "block", "time", "bits", "kbps", "head", "floor", "class",
                "values");
    for (int b = 0; b < 2; ++b) {
        const double bits =
            static_cast<double>(tally.head[b] + tally.floor[b] + tally.classes[b] + tally.stages[b]);
        const double t = static_cast<double>(tally.packets[b]) * ci->block_sizes[b] / 2;
        std::printf("%-6s %6.3f %6.3f %8.2f %8.2f %8.2f %8.2f %8.2f\n", b ? "long" : "short",
                    time_all > 0 ? t / time_all : 0, all > 0 ? bits / all : 0, bits / secs / 1000,
                    tally.head[b] / secs / 1000, tally.floor[b] / secs / 1000, tally.classes[b] / secs / 1000,
                    tally.stages[b] / secs / 1000);
    }
    std::printf("values kbps by band\n%-12s %8s %8s\n", "band", "short", "long");
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
        double v[2] = {0, 0};
        for (int b = 0; b < 2; ++b) {
            const auto &by_bin = tally.stage_by_bin[b];
            // A block of n samples has n/2 spectral bins covering 0 to rate/2, hence rate/n per
            // bin. At 44100 Hz and n = 2048 that is about 21.5 Hz, so bin 23 (495 Hz) falls in the
            // 0-500 band and bin 24 (517 Hz) in the next.
            const double hz_per_bin = vi.rate / static_cast<double>(ci->block_sizes[b]);
            for (size_t k = 0; k < by_bin.size(); ++k) {
                const double hz = k * hz_per_bin;
                // The upper edge is exclusive, so a bin on a shared edge counts once. Bins outside
                // the listed edges are dropped, and the bands may then add up to less than the
                // values column.
                if (hz >= edges[e] && hz < edges[e + 1]) v[b] += static_cast<double>(by_bin[k]);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "%.0f-%.0f", edges[e], edges[e + 1]);
        std::printf("%-12s %8.2f %8.2f\n", name, v[0] / secs / 1000, v[1] / secs / 1000);
    }
    // The walker was built on vi and goes first. os is initialised by this point, since a walker
    // exists only after packets have come out of it.
    delete walker;
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return 0;
}
