"""The peer codec's quality against its bitrate, per clip: opusenc (VBR,
default settings) at a grid of --bitrate values, decoded with opusdec to
float at the clip's rate and metered. The results are cached in a JSON file
(by clip path, size and time), and the peer's ODG at any rate is read off the
curve (linear in log rate between grid points). Used for quick A/B work and
by the table tuner; reported figures use the exact protocol of measure.py
(a bisection to within 2 % of our file's rate)."""
import hashlib
import json
import math
import os
import subprocess
import wave

GRID = [12, 16, 20, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320, 400, 500]


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate(), w.getframerate()


def odg(peaq, ref, test):
    out = run([peaq, ref, test]).stdout
    for line in reversed(out.splitlines()):
        if line.startswith("ODG"):
            return float(line.split()[1])
    return None


def clip_key(path):
    st = os.stat(path)
    return f"{os.path.abspath(path)}:{st.st_size}:{int(st.st_mtime)}"


def peer_point(peaq, path, kbps, tmp):
    secs, rate = seconds(path)
    base = os.path.join(tmp, hashlib.md5(f"{path}:{kbps}".encode()).hexdigest())
    try:
        if run(["opusenc", "--quiet", "--bitrate", str(kbps), path, base + ".opus"]).returncode:
            return None
        if run(["opusdec", "--quiet", "--rate", str(rate), "--float", base + ".opus", base + ".wav"]).returncode:
            return None
        return os.path.getsize(base + ".opus") * 8 / secs / 1000, odg(peaq, path, base + ".wav")
    finally:
        for ext in (".opus", ".wav"):
            if os.path.exists(base + ext):
                os.remove(base + ext)


class PeerCurves:
    def __init__(self, cache_path, peaq):
        self.path, self.peaq = cache_path, peaq
        self.data = json.load(open(cache_path)) if cache_path and os.path.exists(cache_path) else {}

    def ensure(self, files, pool, tmp):
        need = [(f, kb) for f in files for kb in GRID if str(kb) not in self.data.get(clip_key(f), {})]
        for (f, kb), res in zip(need, pool.map(lambda x: peer_point(self.peaq, x[0], x[1], tmp), need)):
            if res and res[1] is not None:
                self.data.setdefault(clip_key(f), {})[str(kb)] = res
        if need and self.path:
            with open(self.path, "w") as fh:
                json.dump(self.data, fh)

    def odg_at(self, path, kbps):
        pts = sorted(tuple(v) for v in self.data.get(clip_key(path), {}).values())
        if not pts:
            return None
        if kbps <= pts[0][0]:
            return pts[0][1]
        for (r0, o0), (r1, o1) in zip(pts, pts[1:]):
            if kbps <= r1:
                t = (math.log(kbps) - math.log(r0)) / max(math.log(r1) - math.log(r0), 1e-9)
                return o0 + t * (o1 - o0)
        return pts[-1][1]
