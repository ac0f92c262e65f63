#!/usr/bin/env python3
"""Bitrate of an Ogg Vorbis file over sliding windows, from its pages.

    python3 tools/measure/ogg_windows.py FILE.ogg RATE [WINDOW_SECONDS]

Prints the whole-file average of the audio pages and the lowest and highest
bitrate over windows of WINDOW_SECONDS (default 2) that end at page
boundaries (page granule positions give the time), in kbit/s.
"""
import struct
import sys


def pages(data):
    pos = 0
    while True:
        pos = data.find(b"OggS", pos)
        if pos < 0 or pos + 27 > len(data):
            return
        granule = struct.unpack_from("<q", data, pos + 6)[0]
        nseg = data[pos + 26]
        lacing = data[pos + 27:pos + 27 + nseg]
        body = sum(lacing)
        size = 27 + nseg + body
        yield granule, size
        pos += size


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    window = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
    ps = list(pages(open(path, "rb").read()))
    # Header pages have granule 0; audio pages follow.
    audio = [(g, s) for g, s in ps if g > 0]
    if not audio:
        print("no audio pages")
        return
    total_bits = sum(s for _, s in audio) * 8
    seconds = audio[-1][0] / rate
    print(f"average {total_bits / seconds / 1000:.1f}")
    w = int(window * rate)
    lo, hi = float("inf"), 0.0
    start = 0
    for end in range(len(audio)):
        while audio[end][0] - audio[start][0] > w:
            start += 1
        span = audio[end][0] - (audio[start - 1][0] if start > 0 else 0)
        if span < w or start == 0:
            continue
        bits = sum(s for _, s in audio[start:end + 1]) * 8
        kbps = bits / (span / rate) / 1000
        lo, hi = min(lo, kbps), max(hi, kbps)
    print(f"window_min {lo:.1f}\nwindow_max {hi:.1f}")


if __name__ == "__main__":
    main()
