#!/usr/bin/env python3
"""Trains the per-point adjustments of the setup design (tuning.json) on the
training clips: for each quality point of a template variant it searches the
adjustments (noise offsets by band and block type, tone bands, coupling) that
give the best quality at equal bitrate against the peer codec, with the
bitrate held at its target by the overall noise offset.

    python3 tools/setup_tables/tune.py --profile ref --variant 44_coupled \
        --points 0.0,0.1 --target 64,80 --clips LIST [--peaq PATH] [--rounds 3]

LIST is a file of clip paths, one per line (the corpus manifest's train
group: `python3 tools/corpus/manifest.py list tools/corpus/MANIFEST.tsv
--group train --rate 44100 --channels 2 --genre ...`). Each candidate is
generated and built in a private copy of the source tree (under --work),
encoded at the point's -q with the profile's build, decoded to float and
metered; the peer's ODG at the same rate comes from its cached per-clip curve
(tools/measure/peer_curve.py).

The score of a candidate is the mean over clips of ODG(ours) - ODG(peer at
our rate), read at the target rate: the overall offset is moved until the
median rate is within 4 % of the target, and the rest is corrected with the
slope of the score against log rate measured at the start of the point. The
search is a coordinate search with line steps: each coordinate is tried one
step up and down (two builds at once), and a step that pays is repeated;
steps halve after a round without gain. Results go to --out (default
tuning.json beside this file), which is also read as the starting point;
every evaluation is logged to --work/tune-log.jsonl.
"""
import argparse
import copy
import hashlib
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
import wave
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "measure"))
import peer_curve  # noqa: E402

TUNING = os.path.join(HERE, "tuning.json")
DEFAULTS = dict(mid=0.0, shape=[0.0] * 6, types=[0.0] * 3, short_low=0.0, tone=0.0, point=1.0, pre=0, post=0,
                master=0.0)
# Search steps per parameter (a list parameter gets one coordinate per entry)
# and the range each value may take.
STEPS = dict(shape=3.0, types=3.0, short_low=3.0, tone=4.0, point=0.1, pre=1, post=1, master=3.0)
LIMITS = dict(shape=(-18, 12), types=(-14, 10), short_low=(-12, 8), tone=(-20, 20), point=(0.5, 2.0),
              pre=(-4, 4), post=(-8, 4), master=(-20, 12))
# ln(rate) change per dB of overall noise offset, first guess (refined as the
# search goes).
RATE_SLOPE = -0.06
RATE_TOLERANCE = 0.04
# The generated tables that the adjustments reach: candidates that give the
# same tables are the same candidate.
PSY_TABLES = ["codec/setup/tables/noise_bands.ref.cpp", "codec/setup/tables/tone_bands.ref.cpp",
              "codec/setup/tables/stereo_rows.ref.cpp", "codec/tuned/noise_bands.cpp",
              "codec/tuned/tone_bands.cpp", "codec/tuned/stereo_rows.cpp",
              "codec/setup/tables/compand_rows.ref.cpp", "codec/tuned/compand_rows.cpp",
              "codec/setup/tables/template_rows.ref.cpp", "codec/tuned/template_rows.cpp"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


class Worker:
    """A private source copy and build of the codec for candidate tables."""

    def __init__(self, work, index, jobs, lib):
        self.dir = os.path.join(work, f"w{index}")
        self.src, self.build, self.jobs, self.lib = (os.path.join(self.dir, "src"), os.path.join(self.dir, "build"),
                                                     jobs, lib)
        files = run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT).stdout.split()
        for rel in files:
            src = os.path.join(ROOT, rel)
            dst = os.path.join(self.src, rel)
            if not os.path.isfile(src) or rel.endswith("tuning.json"):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if not os.path.exists(dst) or open(src, "rb").read() != open(dst, "rb").read():
                shutil.copy(src, dst)  # a fresh time, so the build sees the change
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            r = run(["cmake", "-S", self.src, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release", "-DMELOD_TESTS=OFF",
                     "-DMELOD_BENCH=OFF"])
            if r.returncode:
                raise SystemExit(r.stderr)
        self.make({}, ["trellic", "melod-decode", "melod101", "kestrel"])

    def make(self, tuning, targets=None):
        """Generates and builds the tables of `tuning`; returns their digest."""
        path = os.path.join(self.dir, "tuning.json")
        with open(path, "w") as f:
            json.dump(tuning, f)
        env = dict(os.environ, MELOD_TUNING=path)
        r = run([sys.executable, os.path.join(self.src, "tools", "setup_tables", "gen_tables.py")], env=env)
        if r.returncode:
            raise SystemExit("gen_tables: " + r.stderr)
        digest = hashlib.sha256()
        for rel in PSY_TABLES:
            digest.update(open(os.path.join(self.src, rel), "rb").read())
        r = run(["cmake", "--build", self.build, "-j", str(self.jobs), "--target"] + (targets or [self.lib]))
        if r.returncode:
            raise SystemExit("build: " + r.stdout[-2000:])
        return digest.hexdigest()


def excerpt(path, seconds, work):
    """The middle `seconds` of a clip as a file of its own under the work
    folder (kept, so that the peer cache stays valid)."""
    out = os.path.join(work, "excerpts", f"{seconds:g}s-" + os.path.basename(path))
    if os.path.exists(out) and os.path.getmtime(out) < os.path.getmtime(path):
        os.remove(out)
    if os.path.exists(out):
        return out
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with wave.open(path) as w:
        n = int(seconds * w.getframerate())
        w.setpos(max(0, (w.getnframes() - n) // 2))
        frames = w.readframes(n)
        params = w.getparams()
    with wave.open(out + ".part", "wb") as o:
        o.setparams(params)
        o.writeframes(frames)
    os.replace(out + ".part", out)
    return out


class Evaluator:
    def __init__(self, args):
        self.args = args
        self.lib = "melod101" if args.profile == "ref" else "kestrel"
        self.clips = [l.strip() for l in open(args.clips) if l.strip() and not l.startswith("#")]
        self.pool = ThreadPoolExecutor(args.jobs)
        self.tmp = tempfile.mkdtemp(prefix="melod-tune-")
        if args.excerpt:
            self.clips = [excerpt(c, args.excerpt, args.excerpt_dir or args.work) for c in self.clips]
        self.peers = peer_curve.PeerCurves(args.peer_cache, args.peaq)
        if not getattr(args, "calibrate", False):
            self.peers.ensure(self.clips, self.pool, self.tmp)
        self.workers = [Worker(args.work, i, args.jobs, self.lib) for i in range(2)]
        self.lock = threading.Lock()
        self.done = {}
        self.log = open(os.path.join(args.work, "tune-log.jsonl"), "a")

    def rate_only(self, worker, tuning, q):
        """Median rate of the clips at -q q*10 (no meter)."""
        with worker_lock(worker):
            worker.make(tuning)
            lib = "--use101" if self.args.profile == "ref" else "--usekestrel"

            def rate(clip):
                secs, _ = peer_curve.seconds(clip)
                out = os.path.join(self.tmp, f"{threading.get_ident()}-{os.path.basename(clip)}.ogg")
                run([os.path.join(worker.build, "trellic"), "-Q", lib, "-s", "1", "-q", f"{q * 10:g}", "-o", out,
                     clip])
                kbps = os.path.getsize(out) * 8 / secs / 1000
                os.remove(out)
                return kbps

            return statistics.median(self.pool.map(rate, self.clips))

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
        return kbps, o, self.peers.odg_at(clip, kbps)

    def evaluate(self, worker, tuning, q):
        """Mean and median gap to the peer and the median rate; a candidate
        whose tables were measured before is not measured again."""
        with worker_lock(worker):
            digest = worker.make(tuning)
            with self.lock:
                if (digest, q) in self.done:
                    return self.done[(digest, q)]
            res = list(self.pool.map(lambda c: self.one(worker.build, c, q * 10), self.clips))
        res = [r for r in res if r and r[1] is not None and r[2] is not None]
        out = (statistics.mean(o - p for _, o, p in res), statistics.median(k for k, _, _ in res),
               statistics.median(o - p for _, o, p in res))
        with self.lock:
            self.done[(digest, q)] = out
        return out


_WORKER_LOCKS = {}


def worker_lock(worker):
    return _WORKER_LOCKS.setdefault(id(worker), threading.Lock())


def get(tuning, profile, variant, q):
    pts = tuning.setdefault(profile, {}).setdefault(variant, {})
    p = pts.setdefault(f"{q:.2f}", {})
    for k, v in DEFAULTS.items():
        p.setdefault(k, copy.deepcopy(v))
    return p


def coords(params):
    out = []
    for name in params:
        n = len(DEFAULTS[name]) if isinstance(DEFAULTS[name], list) else 1
        out += [(name, i) for i in range(n)] if n > 1 else [(name, None)]
    return out


SHAPE_MAX = [LIMITS["shape"][1]]


def stepped(tuning, profile, variant, q, coord, delta):
    """A copy of tuning with one coordinate moved, or None outside its range."""
    name, idx = coord
    cand = copy.deepcopy(tuning)
    p = get(cand, profile, variant, q)
    lo, hi = LIMITS[name]
    if name == "shape":
        hi = min(hi, SHAPE_MAX[0])
    v = (p[name] if idx is None else p[name][idx]) + delta
    if not lo <= v <= hi:
        return None
    v = round(v, 3) if isinstance(v, float) else v
    if idx is None:
        p[name] = v
    else:
        p[name][idx] = v
    return cand


class PointSearch:
    """The search at one quality point."""

    def __init__(self, ev, args, q, target):
        self.ev, self.args, self.q, self.target = ev, args, q, target
        self.rate_slope = RATE_SLOPE
        self.gap_slope = 0.0
        # Observed ln(rate) change per unit of each coordinate, to move the
        # overall offset along with a step before it is measured.
        self.coord_rate = {}

    def point(self, tuning):
        return get(tuning, self.args.profile, self.args.variant, self.q)

    def at_rate(self, cand, worker):
        """Measures cand with its overall offset moved until the median rate
        is within RATE_TOLERANCE of the target; the score is then corrected
        to the target rate."""
        p = self.point(cand)
        tries = []
        t0 = time.time()
        for t in range(4):
            gap, rate, med = self.ev.evaluate(worker, cand, self.q)
            tries.append((p["mid"], rate, gap))
            if len(tries) >= 2 and abs(tries[-1][0] - tries[-2][0]) > 0.05:
                (m0, r0, g0), (m1, r1, g1) = tries[-2], tries[-1]
                s = (math.log(r1) - math.log(r0)) / (m1 - m0)
                if s < -0.005:
                    self.rate_slope = 0.5 * self.rate_slope + 0.5 * s
                if abs(math.log(r1 / r0)) > 0.01:
                    # The same candidate at two rates: how the score moves.
                    self.gap_slope = 0.7 * self.gap_slope + 0.3 * (g1 - g0) / math.log(r1 / r0)
            if abs(math.log(rate / self.target)) < RATE_TOLERANCE or t == 3:
                break
            p["mid"] = round(p["mid"] + math.log(self.target / rate) / self.rate_slope, 2)
        corr = self.gap_slope * math.log(self.target / rate)
        self.ev.log.write(json.dumps(dict(variant=self.args.variant, profile=self.args.profile, q=self.q, point=p,
                                          gap=gap + corr, rate=rate, median_gap=med + corr,
                                          seconds=round(time.time() - t0, 1))) + "\n")
        self.ev.log.flush()
        return gap + corr, rate, med + corr

    def prepared(self, base, coord, delta, base_rate):
        """A step of coord, with the overall offset moved by what the step is
        known to do to the rate."""
        cand = stepped(base, self.args.profile, self.args.variant, self.q, coord, delta)
        if cand is not None and coord in self.coord_rate:
            p = self.point(cand)
            p["mid"] = round(p["mid"] - self.coord_rate[coord] * delta / self.rate_slope, 2)
        return cand

    def learn(self, coord, delta, base_rate, base_mid, cand, rate):
        """Records how far a step moved the rate (with the offset change that
        went with it taken out)."""
        dmid = self.point(cand)["mid"] - base_mid
        shift = math.log(rate / base_rate) - self.rate_slope * dmid
        self.coord_rate[coord] = shift / delta

    def run(self, tuning, rounds):
        args, ev = self.args, self.ev
        best = copy.deepcopy(tuning)
        fixed = self.fixed()
        p = self.point(best)
        for k, v in fixed.items():
            if isinstance(v, list):  # null entries stay free
                p[k] = [x if x is not None else y for x, y in zip(v, p[k])]
            else:
                p[k] = v
        bgap, brate, bmed = self.at_rate(best, ev.workers[0])
        probe = copy.deepcopy(best)
        self.point(probe)["mid"] += 1.0
        g2, r2, _ = ev.evaluate(ev.workers[1], probe, self.q)
        if abs(math.log(r2 / brate)) > 0.01:
            self.gap_slope = (g2 - bgap) / math.log(r2 / brate)
            self.rate_slope = math.log(r2 / brate)
        bgap, brate, bmed = self.at_rate(best, ev.workers[0])
        print(f"q {self.q:.2f}: start gap {bgap:+.3f} (median {bmed:+.3f}) at {brate:.1f} kbit/s; "
              f"gap slope {self.gap_slope:+.3f} per ln(rate), {self.rate_slope:+.3f} ln(rate) per dB", flush=True)
        steps = {k: (v * self.args.step_scale if k not in ("pre", "post") else v) for k, v in STEPS.items()}
        for _ in range(rounds):
            improved = False
            free = [c for c in coords(args.params.split(","))
                    if c[0] not in fixed or (c[1] is not None and fixed[c[0]][c[1]] is None)]
            for coord in free:
                name, idx = coord
                tag = f"{name}{'' if idx is None else '[%d]' % idx}"
                base_mid = self.point(best)["mid"]
                cands = [(sign, self.prepared(best, coord, sign * steps[name], brate)) for sign in (1, -1)]
                cands = [(s, c) for s, c in cands if c is not None]
                results = [None] * len(cands)

                def job(i, cand):
                    results[i] = self.at_rate(cand, ev.workers[i])

                threads = [threading.Thread(target=job, args=(i, c)) for i, (_, c) in enumerate(cands)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for (sign, cand), (gap, rate, med) in zip(cands, results):
                    print(f"  {tag}{'+' if sign > 0 else '-':1s} gap {gap:+.3f} (median {med:+.3f}) at {rate:.1f}",
                          flush=True)
                if cands:
                    sign, cand = cands[0]
                    self.learn(coord, sign * steps[name], brate, base_mid, cand, results[0][1])
                top = max(range(len(cands)), key=lambda i: results[i][0], default=None)
                if top is None or results[top][0] <= bgap + 0.002:
                    continue
                sign = cands[top][0]
                best = cands[top][1]
                bgap, brate, bmed = results[top]
                improved = True
                print(f"  {tag}{'+' if sign > 0 else '-'} kept", flush=True)
                while True:  # the same way again while it pays
                    cand = self.prepared(best, coord, sign * steps[name], brate)
                    if cand is None:
                        break
                    gap, rate, med = self.at_rate(cand, ev.workers[0])
                    print(f"  {tag}{'+' if sign > 0 else '-'} gap {gap:+.3f} (median {med:+.3f}) at {rate:.1f} "
                          f"(further)", flush=True)
                    if gap <= bgap + 0.002:
                        break
                    best, bgap, brate, bmed = cand, gap, rate, med
            if not improved:
                for k in steps:
                    if k not in ("pre", "post"):
                        steps[k] /= 2
                if steps["shape"] < 0.7:
                    break
            self.save(best)
        self.save(best)
        print(f"q {self.q:.2f}: best gap {bgap:+.3f} (median {bmed:+.3f}) at {brate:.1f} kbit/s: "
              f"{json.dumps(self.point(best))}", flush=True)
        return best

    def fixed(self):
        """Values held at this point (not searched), from --fixed."""
        spec = json.loads(self.args.fixed) if self.args.fixed else {}
        return next((v for k, v in spec.items() if abs(float(k) - self.q) < 1e-9), {})

    def save(self, tuning):
        # Only this point is written back: other processes may train other
        # points into the same file.
        with self.ev.lock:
            cur = json.load(open(self.args.out)) if os.path.exists(self.args.out) else {}
            get(cur, self.args.profile, self.args.variant, self.q).update(copy.deepcopy(self.point(tuning)))
            with open(self.args.out + ".part", "w") as f:
                json.dump(cur, f, indent=1, sort_keys=True)
            os.replace(self.args.out + ".part", self.args.out)


ROW_STEPS = (2.0, 0.1, 1.0)       # knee, slope, lift
ROW_LIMITS = ((0.0, 24.0), (-1.5, 1.0), (-8.0, 8.0))


class RowSearch:
    """The search over compander rows of a variant, scored at several
    points at once (a row serves every point whose map reaches it)."""

    def __init__(self, ev, args, rows, points, targets):
        self.ev, self.args, self.rows = ev, args, rows
        self.searches = [PointSearch(ev, args, q, t) for q, t in zip(points, targets)]

    def current(self, tuning):
        import design
        table = tuning.setdefault(self.args.profile, {}).setdefault(self.args.variant, {}).setdefault("compand", {})
        for r in self.rows:
            table.setdefault(str(r), list(design.COMPAND_PARAMS_TWO_BLOCKS[r]))
        return table

    def score(self, tuning, worker_index=0):
        gaps, meds, rates = [], [], []
        for ps in self.searches:
            g, r, m = ps.at_rate(tuning, self.ev.workers[worker_index])
            gaps.append(g)
            meds.append(m)
            rates.append(r)
        return statistics.mean(gaps), rates, statistics.mean(meds)

    def run(self, tuning, rounds):
        sys.path.insert(0, HERE)
        best = copy.deepcopy(tuning)
        self.current(best)
        for ps in self.searches:  # measure the score slopes first
            g, r, _ = ps.at_rate(best, self.ev.workers[0])
            probe = copy.deepcopy(best)
            ps.point(probe)["mid"] += 1.0
            g2, r2, _ = self.ev.evaluate(self.ev.workers[1], probe, ps.q)
            if abs(math.log(r2 / r)) > 0.01:
                ps.gap_slope = (g2 - g) / math.log(r2 / r)
                ps.rate_slope = math.log(r2 / r)
        bgap, brates, bmed = self.score(best)
        print(f"rows {self.rows}: start {bgap:+.3f} (median {bmed:+.3f}) at {[round(x, 1) for x in brates]}",
              flush=True)
        steps = list(ROW_STEPS)
        for _ in range(rounds):
            improved = False
            for r in self.rows:
                for k in range(3):
                    cands = []
                    for sign in (1, -1):
                        cand = copy.deepcopy(best)
                        row = self.current(cand)[str(r)]
                        v = round(row[k] + sign * steps[k], 3)
                        if ROW_LIMITS[k][0] <= v <= ROW_LIMITS[k][1]:
                            row[k] = v
                            cands.append((sign, cand))
                    results = [None] * len(cands)

                    def job(i, cand):
                        results[i] = self.score(cand, i)

                    threads = [threading.Thread(target=job, args=(i, c)) for i, (_, c) in enumerate(cands)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    tag = f"row {r} {('knee', 'slope', 'lift')[k]}"
                    for (sign, _), (g, rates, m) in zip(cands, results):
                        print(f"  {tag}{'+' if sign > 0 else '-'} {g:+.3f} (median {m:+.3f})", flush=True)
                    top = max(range(len(cands)), key=lambda i: results[i][0], default=None)
                    if top is not None and results[top][0] > bgap + 0.002:
                        best = cands[top][1]
                        bgap, brates, bmed = results[top]
                        improved = True
                        print(f"  {tag} kept: {self.current(best)[str(r)]}", flush=True)
            if not improved:
                steps = [x / 2 for x in steps]
                if steps[0] < 0.7:
                    break
            self.save(best)
        self.save(best)
        print(f"rows {self.rows}: best {bgap:+.3f} (median {bmed:+.3f}): {json.dumps(self.current(best))}", flush=True)
        return best

    def save(self, tuning):
        with self.ev.lock:
            cur = json.load(open(self.args.out)) if os.path.exists(self.args.out) else {}
            var = cur.setdefault(self.args.profile, {}).setdefault(self.args.variant, {})
            var["compand"] = copy.deepcopy(self.current(tuning))
            for ps in self.searches:
                get(cur, self.args.profile, self.args.variant, ps.q)["mid"] = ps.point(tuning)["mid"]
            with open(self.args.out + ".part", "w") as f:
                json.dump(cur, f, indent=1, sort_keys=True)
            os.replace(self.args.out + ".part", self.args.out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--profile", default="ref", choices=["ref", "tuned"])
    ap.add_argument("--variant", default="44_coupled")
    ap.add_argument("--points", required=True)
    ap.add_argument("--clips", required=True)
    ap.add_argument("--target", required=True, help="target median kbit/s per point, comma-separated")
    ap.add_argument("--params", default="shape,types,short_low,tone,point,pre,post")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--step-scale", type=float, default=1.0, help="factor on the first search steps")
    ap.add_argument("--shape-max", type=float, default=LIMITS["shape"][1], help="highest band adjustment allowed")
    ap.add_argument("--calibrate", action="store_true",
                    help="only move each point's overall offset until the median rate is within 1 %% of its target")
    ap.add_argument("--eval-q", default="", help="with --calibrate: the -q at which each point's rate is read "
                    "(default the point's own); for families whose rate sags between points")
    ap.add_argument("--compand", default="", help="search these compander rows (e.g. 4,5), scored over --points")
    ap.add_argument("--fixed", default="", help='values held per point, JSON: {"0.4": {"point": 10.0}}')
    ap.add_argument("--peaq", default=os.environ.get("PEAQ", "peaq"))
    ap.add_argument("--peer-cache", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "melod-peer-curves.json"))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "melod-tune"))
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--excerpt", type=float, default=0, help="use this many seconds of every clip (0: all)")
    ap.add_argument("--excerpt-dir", default="", help="where the excerpts go (default: under --work)")
    ap.add_argument("--out", default=TUNING, help="where the trained adjustments go (read first when present)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    SHAPE_MAX[0] = args.shape_max
    ev = Evaluator(args)
    tuning = json.load(open(args.out)) if os.path.exists(args.out) else {}
    points = [float(x) for x in args.points.split(",")]
    targets = [float(x) for x in args.target.split(",")]
    if args.calibrate:
        at = [float(x) / 10 for x in args.eval_q.split(",")] if args.eval_q else points
        for q, target, qe in zip(points, targets, at):
            p = get(tuning, args.profile, args.variant, q)
            tries = []
            for _ in range(8):
                rate = ev.rate_only(ev.workers[0], tuning, qe)
                tries.append((p["mid"], rate))
                print(f"q {q:.2f}: mid {p['mid']:+.2f} -> {rate:.2f} kbit/s (target {target})", flush=True)
                if abs(math.log(rate / target)) < 0.01:
                    break
                slope = RATE_SLOPE
                if len(tries) >= 2 and abs(tries[-1][0] - tries[-2][0]) > 0.01:
                    s = (math.log(tries[-1][1]) - math.log(tries[-2][1])) / (tries[-1][0] - tries[-2][0])
                    if s < -0.005:
                        slope = s
                p["mid"] = round(p["mid"] + math.log(target / rate) / slope, 2)
            PointSearch(ev, args, q, target).save(tuning)
        shutil.rmtree(ev.tmp, ignore_errors=True)
        return
    if args.compand:
        RowSearch(ev, args, [int(x) for x in args.compand.split(",")], points, targets).run(tuning, args.rounds)
        shutil.rmtree(ev.tmp, ignore_errors=True)
        return
    for q, target in zip([float(x) for x in args.points.split(",")], [float(x) for x in args.target.split(",")]):
        tuning = PointSearch(ev, args, q, target).run(tuning, args.rounds)
    shutil.rmtree(ev.tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
