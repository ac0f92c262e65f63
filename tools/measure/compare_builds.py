#!/usr/bin/env python3
"""Compares the tuned build with the reference build on the music set at
equal bitrate.

    python3 tools/measure/compare_builds.py --peaq PATH [--build build]
        [--corpus /work/corpus] [--qualities 4,5,6] [--curve 3,3.5,...,9]
        [--out results.json] [--reuse results.json] [--encoder-options "..."]

Every file is encoded with the tuned build at the given qualities and with
the reference build at the qualities of the curve. The reference build's
ODG at the tuned build's bitrate is read off each file's own rate-quality
curve (linear between the two neighbouring curve points), so both columns
describe the same bits. --reuse takes the reference build's results from an
earlier --out instead of encoding them again (while tuning the tuned tables).
--encoder-options adds options to every encoder run (for example
"--resample 22050" to compare the builds' lower-rate templates; the meter
still compares with the original, so only the comparison between the builds
means something there, and the nominal column is the 44.1 kHz one). Prints per quality: the tuned build's nominal and
average bitrate, its ratio, the median ODG of both builds at that bitrate
and the median of the per-file differences.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

# Per-channel bitrate points of the tuned build's 44.1 kHz coupled template
# (its one-level template below quality 0 has the reference points).
TUNED_RATE_POINTS = [32000, 40000, 48000, 56000, 64000, 90000, 106000, 122000, 138000, 170000, 260001]


def nominal_tuned_stereo(q):
    saved = measure.RATE_POINTS_44_COUPLED
    measure.RATE_POINTS_44_COUPLED = TUNED_RATE_POINTS
    try:
        return measure.nominal_44_stereo(q)
    finally:
        measure.RATE_POINTS_44_COUPLED = saved


def at_rate(curve, kbps):
    """ODG of a (kbps, odg) curve at a bitrate, linear between neighbours and
    held at the ends."""
    pts = sorted(curve)
    if kbps <= pts[0][0]:
        return pts[0][1]
    for (r0, o0), (r1, o1) in zip(pts, pts[1:]):
        if kbps <= r1:
            return o0 + (o1 - o0) * (kbps - r0) / (r1 - r0) if r1 > r0 else o1
    return pts[-1][1]


def parse_list(text):
    return [float(x) if "." in x else int(x) for x in text.split(",")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--files", default="music")
    ap.add_argument("--peaq", required=True)
    ap.add_argument("--qualities", default="4,5,6")
    ap.add_argument("--curve", default="3,3.5,4,4.5,5,5.5,6,6.5,7,7.5,8,9")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--out", default="")
    ap.add_argument("--reuse", default="")
    ap.add_argument("--encoder-options", default="")
    args = ap.parse_args()
    if args.encoder_options:
        extra = args.encoder_options.split()
        plain_run = measure.run

        def run_with_options(cmd):
            if os.path.basename(cmd[0]) == "trellic":
                cmd = cmd[:1] + extra + cmd[1:]
            return plain_run(cmd)

        measure.run = run_with_options
    folder = args.files if os.path.isdir(args.files) else os.path.join(args.corpus, args.files)
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    tuned_qs, curve_qs = parse_list(args.qualities), parse_list(args.curve)

    def job(lib, path, q, tmp):
        a = argparse.Namespace(build=args.build, peaq=args.peaq, lib=lib, managed=False, peer=False, float=False)
        # One folder per build: the encoder's temporary names depend only on
        # the file and the quality.
        folder = os.path.join(tmp, lib)
        os.makedirs(folder, exist_ok=True)
        r = measure.one(a, path, q, folder)
        r["lib"] = lib
        return r

    reused = []
    if args.reuse:
        with open(args.reuse) as f:
            reused = [r for r in json.load(f) if r.get("lib") == "use101"]
        curve_qs = sorted({r["q"] for r in reused})
    jobs = [("usekestrel", f, q) for q in tuned_qs for f in files]
    if not reused:
        jobs += [("use101", f, q) for q in curve_qs for f in files]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: job(j[0], j[1], j[2], tmp), jobs)) + reused
    for e in (r for r in results if "error" in r):
        print("ERROR", e["lib"], os.path.basename(e["file"]), e["q"], e["error"], file=sys.stderr)
    ok = [r for r in results if "error" not in r and r.get("odg") is not None]

    curves = {f: [(r["kbps"], r["odg"]) for r in ok if r["lib"] == "use101" and r["file"] == f] for f in files}
    print(f"{'q':>4} {'nominal':>8} {'kbps':>7} {'ratio':>6} {'odg':>6} {'ref@rate':>8} {'diff':>6} {'len':>4}")
    for q in tuned_qs:
        rs = [r for r in ok if r["lib"] == "usekestrel" and r["q"] == q]
        if not rs:
            continue
        nom = nominal_tuned_stereo(q) / 1000
        kbps = statistics.mean(r["kbps"] for r in rs)
        tuned = [r["odg"] for r in rs]
        ref = [at_rate(curves[r["file"]], r["kbps"]) for r in rs if curves[r["file"]]]
        diffs = [r["odg"] - at_rate(curves[r["file"]], r["kbps"]) for r in rs if curves[r["file"]]]
        lens = all(r["frames_in"] == r["frames_out"] for r in rs)
        print(f"{q:>4} {nom:8.1f} {kbps:7.1f} {kbps / nom:6.2f} {statistics.median(tuned):6.3f} "
              f"{statistics.median(ref):8.3f} {statistics.median(diffs):+6.3f} {'ok' if lens else 'BAD':>4}")
    print("reference curve (q, kbps, median odg):",
          ", ".join(f"{q}: {statistics.mean(r['kbps'] for r in ok if r['lib'] == 'use101' and r['q'] == q):.0f} "
                    f"{statistics.median(r['odg'] for r in ok if r['lib'] == 'use101' and r['q'] == q):.3f}"
                    for q in curve_qs if any(r['lib'] == 'use101' and r['q'] == q for r in ok)))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
