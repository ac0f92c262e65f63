#!/usr/bin/env python3
"""The corpus manifest (tools/corpus/MANIFEST.tsv): one row per file with
the columns name group genre rate channels seconds sha256 peak_dbfs loudness.
name is the file's path below the corpus folder.

    manifest.py write DIR BUILD OUT.tsv [--jobs N]   rows for every corpus file
    manifest.py compare NEW.tsv COMMITTED.tsv        exit 1 on any difference
    manifest.py check DIR MANIFEST.tsv               every file's sha256
    manifest.py list MANIFEST.tsv [--group G] [--genre G] [--rate R]
        [--channels C] [--dir DIR]                   paths of the selected rows
    manifest.py realism DIR BUILD [--manifest M] [--out table.md]
                                                     the realism table by genre

Groups: the music clips and sung lines alternate between train and measure
within each genre in seed order (see corpus-render --list); every rate and
channel version of a clip has the clip's group. speech/words_1 trains,
speech/words_2 measures; music/ is the loops group; train/ holds the
earlier training recordings (genre "recording", group train).
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

COLUMNS = ["name", "group", "genre", "rate", "channels", "seconds", "sha256", "peak_dbfs", "loudness"]
ANALYSIS = ["path", "rate", "channels", "seconds", "peak_dbfs", "loudness", "lra", "true_peak_dbfs", "crest_db",
            "high_mid_db", "side_mid_db", "oct63", "oct125", "oct250", "oct500", "oct1k", "oct2k", "oct4k", "oct8k", "oct16k"]


def read(path):
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    return rows


def select(rows, group=None, genre=None, rate=None, channels=None):
    out = []
    for r in rows:
        if group and r["group"] not in group.split(","):
            continue
        if genre and r["genre"] not in genre.split(","):
            continue
        if rate and int(r["rate"]) not in [int(x) for x in str(rate).split(",")]:
            continue
        if channels and int(r["channels"]) not in [int(x) for x in str(channels).split(",")]:
            continue
        out.append(r)
    return out


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def analyze(build, paths, jobs):
    """corpus-analyze figures by path (parallel, in chunks)."""
    chunks = [paths[i:i + 8] for i in range(0, len(paths), 8)]

    def run(chunk):
        r = subprocess.run([os.path.join(build, "corpus-analyze")] + chunk, stdout=subprocess.PIPE, text=True,
                           check=True)
        return [dict(zip(ANALYSIS, line.split("\t"))) for line in r.stdout.splitlines()]

    with ThreadPoolExecutor(jobs) as pool:
        return {a["path"]: a for part in pool.map(run, chunks) for a in part}


def labels(build, corpus):
    """(group, genre) of every corpus file, by its path below the corpus."""
    out = {}
    listing = subprocess.run([os.path.join(build, "corpus-render"), "--list"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    clips = {}
    for line in listing.splitlines():
        name, group, genre = line.split("\t")
        clips[name] = (group, genre)
    for sub in sorted(os.listdir(os.path.join(corpus, "clips"))) if os.path.isdir(os.path.join(corpus, "clips")) else []:
        for f in sorted(os.listdir(os.path.join(corpus, "clips", sub))):
            name = f[:-4]
            if f.endswith(".wav") and name in clips:
                out[f"clips/{sub}/{f}"] = clips[name]
    for folder, rule in (("voice", None), ("speech", "speech"), ("music", "loops"), ("train", "train")):
        path = os.path.join(corpus, folder)
        if not os.path.isdir(path):
            continue
        for f in sorted(os.listdir(path)):
            if not f.endswith(".wav"):
                continue
            key = f"{folder}/{f}"
            if folder == "voice" and f[:-4] in clips:
                out[key] = clips[f[:-4]]
            elif folder == "speech":
                out[key] = ("train" if f == "words_1.wav" else "measure", "speech")
            elif folder == "music":
                out[key] = ("loops", "loop")
            elif folder == "train":
                out[key] = ("train", "recording")
    return out


def cmd_write(args):
    lab = labels(args.build, args.dir)
    paths = [os.path.join(args.dir, k) for k in sorted(lab)]
    figures = analyze(args.build, paths, args.jobs)
    with ThreadPoolExecutor(args.jobs) as pool:
        sums = dict(zip(paths, pool.map(sha256, paths)))
    with open(args.out, "w") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for key in sorted(lab):
            p = os.path.join(args.dir, key)
            a = figures[p]
            group, genre = lab[key]
            f.write("\t".join([key, group, genre, a["rate"], a["channels"], a["seconds"], sums[p], a["peak_dbfs"],
                               a["loudness"]]) + "\n")
    print(f"manifest: {len(lab)} files in {args.out}")


def cmd_compare(args):
    new, old = {r["name"]: r for r in read(args.new)}, {r["name"]: r for r in read(args.committed)}
    bad = 0
    for name in sorted(set(new) | set(old)):
        if name not in old:
            print(f"manifest: {name} is not in the committed manifest"); bad += 1
        elif name not in new:
            print(f"manifest: {name} was not made"); bad += 1
        elif new[name] != old[name]:
            print(f"manifest: {name} differs ({new[name]['sha256'][:12]} against {old[name]['sha256'][:12]})"); bad += 1
    if bad:
        print(f"manifest: {bad} of {len(old)} files differ from the committed manifest")
        sys.exit(1)
    print(f"manifest: all {len(old)} files byte-identical to the committed manifest")


def cmd_check(args):
    rows = read(args.manifest)
    bad = 0

    def one(r):
        p = os.path.join(args.dir, r["name"])
        if not os.path.exists(p):
            return f"missing {r['name']}"
        return None if sha256(p) == r["sha256"] else f"sha256 differs: {r['name']}"

    with ThreadPoolExecutor(8) as pool:
        for msg in pool.map(one, rows):
            if msg:
                print("check:", msg); bad += 1
    print(f"check: {len(rows) - bad} of {len(rows)} files match the manifest")
    sys.exit(1 if bad else 0)


def cmd_list(args):
    for r in select(read(args.manifest), args.group, args.genre, args.rate, args.channels):
        print(os.path.join(args.dir, r["name"]) if args.dir else r["name"])


# Typical figures of commercially mastered music, by kind of genre: pop, rock
# and electronic masters of the last two decades, and acoustic, jazz,
# classical and quiet recordings (published loudness surveys of streaming
# catalogues and mastering literature; ranges, not exact targets).
TYPICAL = {
    "rock": "-8..-12 LUFS, LRA 3-8, crest 10-14, side -6..-15, high/mid -9..-15",
    "pop": "-8..-12 LUFS, LRA 3-8, crest 10-14, side -6..-15, high/mid -9..-15",
    "electronic": "-7..-11 LUFS, LRA 3-7, crest 9-13, side -5..-12, high/mid -9..-16",
    "acoustic": "-11..-16 LUFS, LRA 4-10, crest 13-18, side -8..-16, high/mid -12..-20",
    "jazz": "-14..-20 LUFS, LRA 6-14, crest 16-22, side -8..-16, high/mid -13..-22",
    "orchestral": "-16..-23 LUFS, LRA 8-20, crest 18-26, side -6..-14, high/mid -16..-28",
    "piano": "-16..-22 LUFS, LRA 6-14, crest 17-24, side -8..-20, high/mid -16..-28",
    "quiet": "-22..-32 LUFS, LRA 4-14, crest 18-28, side -5..-14, high/mid -15..-30",
    "percussion": "-13..-20 LUFS, LRA 4-12, crest 16-24, side -6..-14, high/mid -4..-12",
    "voice": "-16..-23 LUFS, LRA 3-10, crest 15-22, mono, high/mid -12..-25",
}


def cmd_realism(args):
    files = []
    base = os.path.join(args.dir, "clips", "44100")
    files = sorted(os.path.join(base, f) for f in os.listdir(base) if f.endswith(".wav"))
    vdir = os.path.join(args.dir, "voice")
    if os.path.isdir(vdir):
        files += sorted(os.path.join(vdir, f) for f in os.listdir(vdir) if f.endswith(".wav"))
    figures = analyze(args.build, files, 8)
    by_genre = {}
    for p, a in figures.items():
        genre = os.path.basename(p).rsplit("_", 1)[0]
        by_genre.setdefault(genre, []).append(a)
    keys = ["loudness", "lra", "crest_db", "high_mid_db", "side_mid_db", "true_peak_dbfs"]
    lines = ["| genre | clips | LUFS | LRA LU | crest dB | 4-16k / 0.5-2k dB | side/mid dB | true peak dBFS | typical of commercial masters |",
             "|---|---|---|---|---|---|---|---|---|"]
    order = [g for g in TYPICAL if g in by_genre] + sorted(g for g in by_genre if g not in TYPICAL)
    for g in order:
        rs = by_genre[g]
        cells = []
        for k in keys:
            vals = [float(r[k]) for r in rs if r[k] not in ("-", "")]
            cells.append(f"{statistics.median(vals):.1f}" if vals else "-")
        lines.append(f"| {g} | {len(rs)} | " + " | ".join(cells) + f" | {TYPICAL.get(g, '')} |")
    lines.append("")
    lines.append("| genre | octave bands 63 125 250 500 1k 2k 4k 8k 16k Hz, dB relative to 1-2 kHz (medians) |")
    lines.append("|---|---|")
    for g in order:
        rs = by_genre[g]
        octs = [statistics.median(float(r[k]) for r in rs) for k in ANALYSIS[11:]]
        lines.append(f"| {g} | " + " ".join(f"{v:+.1f}" for v in octs) + " |")
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    w = sub.add_parser("write")
    w.add_argument("dir"); w.add_argument("build"); w.add_argument("out"); w.add_argument("--jobs", type=int, default=8)
    c = sub.add_parser("compare")
    c.add_argument("new"); c.add_argument("committed")
    k = sub.add_parser("check")
    k.add_argument("dir"); k.add_argument("manifest")
    li = sub.add_parser("list")
    li.add_argument("manifest")
    for opt in ("--group", "--genre", "--rate", "--channels", "--dir"):
        li.add_argument(opt, default=None)
    r = sub.add_parser("realism")
    r.add_argument("dir"); r.add_argument("build"); r.add_argument("--out", default="")
    args = ap.parse_args()
    {"write": cmd_write, "compare": cmd_compare, "check": cmd_check, "list": cmd_list, "realism": cmd_realism}[args.cmd](args)


if __name__ == "__main__":
    main()
