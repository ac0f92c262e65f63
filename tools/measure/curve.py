#!/usr/bin/env python3
"""Quality against bitrate for our encoder and the peer, on a group of the
corpus: a table and a PNG plot.

    python3 tools/measure/curve.py [--build build] [--lib auto|use101|usekestrel]
        [--group measure] [--rate 44100] [--channels 2] [--qualities=-1,0,...,10]
        [--peer-rates 48,64,...,320] [--managed-rates 64,96,...] [--peaq PATH]
        [--peer-cache FILE] [--out curve.json] [--png curve.png]

Ours: every clip encoded at each -q (and, with --managed-rates, with
-b R --managed at each R), decoded to float with melod-decode -f; the point
is the median file rate and the median ODG over the clips. The peer: every
clip through opusenc --bitrate R (VBR, default settings) for each R of
--peer-rates, decoded with opusdec --rate <input rate> --float; the point is
the median file rate and the median ODG. The meter is the PEAQ basic version
(../shared/tools/peaq, built with its build.sh).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import manifest as corpus_manifest  # noqa: E402
import peer_curve  # noqa: E402
import plot_png  # noqa: E402


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def ours(args, clip, how, tmp):
    secs, _ = peer_curve.seconds(clip)
    base = os.path.join(tmp, f"{threading.get_ident()}-{os.path.basename(clip)}")
    cmd = [os.path.join(args.build, "trellic"), "-Q", "-s", "1"]
    if args.lib != "auto":
        cmd.append("--" + args.lib)
    cmd += ["-b", str(how[1]), "--managed"] if how[0] == "managed" else ["-q", str(how[1])]
    if run(cmd + ["-o", base + ".ogg", clip]).returncode:
        return None
    kbps = os.path.getsize(base + ".ogg") * 8 / secs / 1000
    run([os.path.join(args.build, "melod-decode"), "-f", base + ".ogg", base + ".wav"])
    o = peer_curve.odg(args.peaq, clip, base + ".wav")
    for ext in (".ogg", ".wav"):
        os.remove(base + ext)
    return kbps, o


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--lib", default="auto")
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--manifest", default=os.path.join(HERE, "..", "corpus", "MANIFEST.tsv"))
    ap.add_argument("--group", default="measure")
    ap.add_argument("--rate", default="44100")
    ap.add_argument("--channels", default="2")
    ap.add_argument("--qualities", default="-1,0,1,2,3,4,5,6,7,8,9,10")
    ap.add_argument("--managed-rates", default="")
    ap.add_argument("--peer-rates", default="48,64,80,96,112,128,160,192,224,256,320")
    ap.add_argument("--peaq", default=os.environ.get("PEAQ", "peaq"))
    ap.add_argument("--peer-cache", default="")
    ap.add_argument("--jobs", type=int, default=10)
    ap.add_argument("--out", default="")
    ap.add_argument("--png", default="")
    ap.add_argument("--title", default="")
    args = ap.parse_args()
    rows = corpus_manifest.read(args.manifest)
    clips = [os.path.join(args.corpus, r["name"]) for r in corpus_manifest.select(
        rows, group=args.group, rate=args.rate, channels=args.channels)]
    hows = [("q", float(x) if "." in x else int(x)) for x in args.qualities.split(",") if x]
    hows += [("managed", int(x)) for x in args.managed_rates.split(",") if x]
    peer_rates = [int(x) for x in args.peer_rates.split(",") if x]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.jobs) as pool:
        jobs = [(h, c) for h in hows for c in clips]
        res = dict(zip(jobs, pool.map(lambda j: ours(args, j[1], j[0], tmp), jobs)))
        cache = {}
        if args.peer_cache and os.path.exists(args.peer_cache):
            cache = json.load(open(args.peer_cache))
        pjobs = [(r, c) for r in peer_rates for c in clips if f"{peer_curve.clip_key(c)}@{r}" not in cache]
        for (r, c), v in zip(pjobs, pool.map(lambda j: peer_curve.peer_point(args.peaq, j[1], j[0], tmp), pjobs)):
            if v:
                cache[f"{peer_curve.clip_key(c)}@{r}"] = v
        if args.peer_cache:
            json.dump(cache, open(args.peer_cache, "w"))
    table = {"ours": [], "peer": []}
    print(f"{'setting':>10} {'kbit/s':>8} {'ODG':>7}   (medians over {len(clips)} clips)")
    for h in hows:
        got = [res[(h, c)] for c in clips if res[(h, c)] and res[(h, c)][1] is not None]
        if not got:
            continue
        point = dict(setting=f"{h[0]} {h[1]}", kbps=statistics.median(k for k, _ in got),
                     odg=statistics.median(o for _, o in got))
        table.setdefault("managed" if h[0] == "managed" else "ours", []).append(point)
        print(f"{point['setting']:>10} {point['kbps']:8.1f} {point['odg']:7.3f}")
    for r in peer_rates:
        got = [cache.get(f"{peer_curve.clip_key(c)}@{r}") for c in clips]
        got = [g for g in got if g and g[1] is not None]
        if not got:
            continue
        point = dict(setting=f"peer {r}", kbps=statistics.median(k for k, _ in got),
                     odg=statistics.median(o for _, o in got))
        table["peer"].append(point)
        print(f"{point['setting']:>10} {point['kbps']:8.1f} {point['odg']:7.3f}")
    if args.out:
        json.dump(table, open(args.out, "w"), indent=1)
    if args.png:
        p = plot_png.Plot(720, 460, "kbit/s (median file rate)", "ODG (median)",
                          args.title or f"ODG against rate: {args.group} group, {args.rate} Hz, {args.channels} ch")
        p.series("ours (-q)", [(x["kbps"], x["odg"]) for x in table["ours"]])
        if table.get("managed"):
            p.series("ours (managed)", [(x["kbps"], x["odg"]) for x in table["managed"]])
        p.series("peer", [(x["kbps"], x["odg"]) for x in table["peer"]])
        p.save(args.png)


if __name__ == "__main__":
    main()
