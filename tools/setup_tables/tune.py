#!/usr/bin/env python3
"""Trains the per-point adjustments of the setup design (tuning.json) on the
training clips: for each quality point of a template variant it searches the
adjustments (noise offsets by band and block type, tone bands, coupling) that
give the best quality at equal bitrate against the peer codec, with the
bitrate held at its target by the overall noise offset.

    python3 tools/setup_tables/tune.py --profile ref --variant 44_coupled \
        --points 0.0,0.1 --clips LIST [--peaq PATH] [--rounds 3]

LIST is a file of clip paths (one per line; the corpus manifest's train group,
see tools/corpus). Each candidate is generated and built in a private copy
of the source tree (under --work), encoded at the point's -q with the
profile's build, decoded to float and metered; the peer's ODG at the same
rate comes from its cached per-clip curve (tools/measure/peer_curve.py).
The score of a point is the mean over clips of ODG(ours) - ODG(peer at our
rate). Results go to tuning.json (and a log of every candidate beside it).
"""
import argparse
import copy
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "measure"))
import peer_curve  # noqa: E402

TUNING = os.path.join(HERE, "tuning.json")
# Search steps per parameter (a list parameter gets one coordinate per entry).
STEPS = dict(shape=2.0, types=2.0, short_low=2.0, tone=3.0, point=0.1, pre=1, post=1)
LIMITS = dict(shape=(-16, 10), types=(-12, 10), short_low=(-12, 8), tone=(-20, 20), point=(0.6, 1.6),
              pre=(-4, 4), post=(-8, 4))
# ln(rate) change per dB of overall noise offset, first guess (refined as the
# search goes).
RATE_SLOPE = -0.06


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Worker:
    """A private source copy and build of the codec for candidate tables."""

    def __init__(self, work, index, jobs):
        self.dir = os.path.join(work, f"w{index}")
        self.src, self.build, self.jobs = os.path.join(self.dir, "src"), os.path.join(self.dir, "build"), jobs
        files = run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT).stdout.split()
        for rel in files:
            src = os.path.join(ROOT, rel)
            dst = os.path.join(self.src, rel)
            if not os.path.isfile(src):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if not os.path.exists(dst) or open(src, "rb").read() != open(dst, "rb").read():
                shutil.copy2(src, dst)
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            r = run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release", "-DMELOD_TESTS=OFF",
                     "-DMELOD_BENCH=OFF"])
            if r.returncode:
                raise SystemExit(r.stderr)

    def make(self, tuning):
        path = os.path.join(self.dir, "tuning.json")
        with open(path, "w") as f:
            json.dump(tuning, f)
        env = dict(os.environ, MELOD_TUNING=path)
        r = run([sys.executable, os.path.join(self.src, "tools", "setup_tables", "gen_tables.py")], env=env)
        if r.returncode:
            raise SystemExit("gen_tables: " + r.stderr)
        r = run(["cmake", "--build", self.build, "-j", str(self.jobs), "--target", "trellic", "melod101", "kestrel",
                 "melod-decode"])
        if r.returncode:
            raise SystemExit("build: " + r.stdout[-2000:])


class Evaluator:
    def __init__(self, args):
        self.args = args
        self.clips = [l.strip() for l in open(args.clips) if l.strip() and not l.startswith("#")]
        self.pool = ThreadPoolExecutor(args.jobs)
        self.tmp = tempfile.mkdtemp(prefix="melod-tune-")
        if args.excerpt:
            self.clips = [excerpt(c, args.excerpt, args.work) for c in self.clips]
        self.peers = peer_curve.PeerCurves(args.peer_cache, args.peaq)
        self.peers.ensure(self.clips, self.pool, self.tmp)
        self.workers = [Worker(args.work, i, args.jobs) for i in range(2)]
        self.lock = threading.Lock()
        self.log = open(os.path.join(args.work, "tune-log.jsonl"), "a")

    def one(self, build, clip, q):
        secs, _ = peer_curve.seconds(clip)
        base = os.path.join(self.tmp, f"{threading.get_ident()}-{os.path.basename(clip)}")
        lib = "--use101" if self.args.profile == "ref" else "--usekestrel"
        r = run([os.path.join(build, "trellic"), "-Q", lib, "-s", "1", "-q", f"{q:g}", "-o", base + ".ogg", clip])
        if r.returncode:
            return None
        kbps = os.path.getsize(base + ".ogg") * 8 / secs / 1000
        run([os.path.join(build, "melod-decode"), "-f", base + ".ogg", base + ".wav"])
        o = peer_curve.odg(self.args.peaq, clip, base + ".wav")
        for ext in (".ogg", ".wav"):
            os.remove(base + ext)
        p = self.peers.odg_at(clip, kbps)
        return kbps, o, p

    def evaluate(self, worker, tuning, q):
        """Mean gap to the peer, median rate."""
        worker.make(tuning)
        res = list(self.pool.map(lambda c: self.one(worker.build, c, q * 10), self.clips))
        res = [r for r in res if r and r[1] is not None and r[2] is not None]
        gap = statistics.mean(o - p for _, o, p in res)
        rate = statistics.median(k for k, _, _ in res)
        return gap, rate, statistics.median(o - p for _, o, p in res)


def excerpt(path, seconds, work):
    """The first `seconds` of a clip (its middle part when longer), as a
    file of its own under the work folder (kept, so the peer cache stays
    valid)."""
    import wave
    out = os.path.join(work, "excerpts", f"{seconds:g}s-" + os.path.basename(path))
    if os.path.exists(out):
        return out
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with wave.open(path) as w:
        n = int(seconds * w.getframerate())
        start = max(0, (w.getnframes() - n) // 2)
        w.setpos(start)
        frames = w.readframes(n)
        params = w.getparams()
    with wave.open(out + ".part", "wb") as o:
        o.setparams(params)
        o.writeframes(frames)
    os.replace(out + ".part", out)
    return out


def get(tuning, profile, variant, q):
    pts = tuning.setdefault(profile, {}).setdefault(variant, {})
    key = f"{q:.2f}"
    if key not in pts:
        pts[key] = {}
    p = pts[key]
    for k, v in dict(mid=0.0, shape=[0.0] * 6, types=[0.0] * 3, short_low=0.0, tone=0.0, point=1.0, pre=0,
                     post=0).items():
        p.setdefault(k, copy.deepcopy(v))
    return p


def coords(params):
    out = []
    for name in params:
        n = 6 if name == "shape" else 3 if name == "types" else 1
        out += [(name, i) for i in range(n)] if n > 1 else [(name, None)]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--profile", default="ref", choices=["ref", "tuned"])
    ap.add_argument("--variant", default="44_coupled")
    ap.add_argument("--points", required=True)
    ap.add_argument("--clips", required=True)
    ap.add_argument("--target", required=True, help="target median kbit/s per point, comma-separated")
    ap.add_argument("--params", default="shape,types,short_low,tone,point,pre,post")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--peaq", default=os.environ.get("PEAQ", "peaq"))
    ap.add_argument("--peer-cache", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "melod-peer-curves.json"))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "melod-tune"))
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--excerpt", type=float, default=0, help="use this many seconds of every clip (0: all)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    ev = Evaluator(args)
    tuning = json.load(open(TUNING)) if os.path.exists(TUNING) else {}
    points = [float(x) for x in args.points.split(",")]
    targets = [float(x) for x in args.target.split(",")]
    slope = RATE_SLOPE
    for q, target in zip(points, targets):

        def at_rate(cand, worker):
            """Evaluates cand with its overall offset moved until the median
            rate is within 1.5 % of the target (at most three tries)."""
            nonlocal slope
            p = get(cand, args.profile, args.variant, q)
            tries = []
            for t in range(4):
                t0 = time.time()
                gap, rate, med = ev.evaluate(worker, cand, q)
                tries.append((p["mid"], rate))
                if abs(math.log(rate / target)) < 0.015 or t == 3:
                    break
                if len(tries) >= 2 and abs(tries[-1][0] - tries[-2][0]) > 0.05:
                    s = (math.log(tries[-1][1]) - math.log(tries[-2][1])) / (tries[-1][0] - tries[-2][0])
                    if s < -0.005:
                        slope = 0.5 * slope + 0.5 * s
                p["mid"] = round(p["mid"] + math.log(target / rate) / slope, 2)
            ev.log.write(json.dumps(dict(q=q, point=p, gap=gap, rate=rate, median_gap=med, seconds=round(time.time() - t0, 1))) + "\n")
            ev.log.flush()
            return gap, rate, med

        best = copy.deepcopy(tuning)
        bgap, brate, bmed = at_rate(best, ev.workers[0])
        print(f"q {q:.1f}: start gap {bgap:+.3f} (median {bmed:+.3f}) at {brate:.1f} kbit/s", flush=True)
        steps = {k: v for k, v in STEPS.items()}
        for rnd in range(args.rounds):
            improved = False
            for name, idx in coords(args.params.split(",")):
                cands = []
                for sign in (1, -1):
                    cand = copy.deepcopy(best)
                    p = get(cand, args.profile, args.variant, q)
                    lo, hi = LIMITS[name]
                    cur = p[name] if idx is None else p[name][idx]
                    v = cur + sign * steps[name]
                    if not lo <= v <= hi:
                        continue
                    v = round(v, 3) if isinstance(v, float) else v
                    if idx is None:
                        p[name] = v
                    else:
                        p[name][idx] = v
                    cands.append((f"{name}{'' if idx is None else '[%d]' % idx}{'+' if sign > 0 else '-'}", cand))
                # Both directions at once, one per worker.
                threads, results = [], [None] * len(cands)
                for i, (_, cand) in enumerate(cands):
                    def job(i=i, cand=cand):
                        results[i] = at_rate(cand, ev.workers[i])
                    threads.append(threading.Thread(target=job))
                    threads[-1].start()
                for t in threads:
                    t.join()
                for (tag, cand), (gap, rate, med) in zip(cands, results):
                    print(f"  {tag:12s} gap {gap:+.3f} (median {med:+.3f}) at {rate:.1f}", flush=True)
                top = max(range(len(cands)), key=lambda i: results[i][0], default=None)
                if top is not None and results[top][0] > bgap + 0.002:
                    best = cands[top][1]
                    bgap, brate, bmed = results[top]
                    improved = True
                    print(f"  {cands[top][0]:12s} kept", flush=True)
            if not improved:
                for k in steps:
                    steps[k] = steps[k] / 2 if k not in ("pre", "post") else steps[k]
                if all(steps[k] < 0.5 for k in ("shape", "types")):
                    break
            tuning = best
            with open(TUNING, "w") as f:
                json.dump(tuning, f, indent=1, sort_keys=True)
        print(f"q {q:.1f}: best gap {bgap:+.3f} (median {bmed:+.3f}) at {brate:.1f} kbit/s: "
              f"{json.dumps(get(best, args.profile, args.variant, q))}", flush=True)
    shutil.rmtree(ev.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
