#!/usr/bin/env python3
"""Checks that two builds of trellic write the same bytes: every input file
is encoded by both at every quality, at managed bitrates with and without
hard limits and at hard limits alone, with each codec build, and the outputs
are compared. For changes that must leave the output alone (speed work).

    python3 tools/measure/same_output.py BUILD_A BUILD_B FILE_OR_DIR... [--jobs 8] [--quick]

FILE_OR_DIR: WAV, AIFF or FLAC files, or folders of them. Prints one line per
differing encode and a summary; exit status 1 when any output differs (an
encode that fails in both builds counts as the same).

--quick uses qualities -1, 0, 5, 10 and two managed settings only.
"""
import argparse
import concurrent.futures
import hashlib
import os
import subprocess
import sys
import tempfile

QUALITIES = [str(q) for q in range(-1, 11)]
MANAGED = [["-b", str(b), "--managed"] for b in (32, 48, 64, 96, 128, 160, 192, 256, 320)] + [
    ["-b", "128", "-m", "100", "-M", "160", "--managed"],
    ["-b", "96", "-M", "112", "--managed"],
    ["-b", "160", "-m", "150", "--managed"],
    ["-q", "5", "-M", "128"],
    ["-q", "2", "-m", "96"],
    ["-q", "8", "-m", "128", "-M", "256"],
    ["-M", "96"],
]
QUICK_QUALITIES = ["-1", "0", "5", "10"]
QUICK_MANAGED = [["-b", "128", "--managed"], ["-b", "128", "-m", "100", "-M", "160", "--managed"]]


def inputs(paths):
    for p in paths:
        if os.path.isdir(p):
            for name in sorted(os.listdir(p)):
                if name.lower().endswith((".wav", ".aif", ".aiff", ".flac")):
                    yield os.path.join(p, name)
        else:
            yield p


def digest(build, args, path, scratch):
    out = os.path.join(scratch, hashlib.md5(("%s %s %s" % (build, args, path)).encode()).hexdigest() + ".ogg")
    subprocess.run([os.path.join(build, "trellic"), "-Q", "-s", "7"] + args + ["-o", out, path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(out):
        return "none"
    with open(out, "rb") as f:
        h = hashlib.md5(f.read()).hexdigest()
    os.remove(out)
    return h


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_a")
    ap.add_argument("build_b")
    ap.add_argument("files", nargs="+")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--quick", action="store_true")
    a = ap.parse_args()
    settings = [["-q", q] for q in (QUICK_QUALITIES if a.quick else QUALITIES)] + (QUICK_MANAGED if a.quick else MANAGED)
    cases = [(f, [lib] + s) for f in inputs(a.files) for lib in ("--use101", "--usekestrel") for s in settings]
    differ = both_fail = 0
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        jobs = [(f, args, pool.submit(digest, a.build_a, args, f, scratch), pool.submit(digest, a.build_b, args, f, scratch))
                for f, args in cases]
        for f, args, ja, jb in jobs:
            da, db = ja.result(), jb.result()
            both_fail += da == db == "none"
            if da != db:
                differ += 1
                print("differs: %s %s (%s / %s)" % (f, " ".join(args), da, db))
    print("%d encodes, %d differ, %d fail in both" % (len(cases), differ, both_fail))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
