#!/usr/bin/env python3
"""Measures the encoder on the music set: bitrate, pass-band segmental SNR
and perceptual quality (ODG), beside a peer codec at the same bitrate.

    python3 tools/measure/measure.py [--build build] [--corpus /work/corpus]
        [--peaq PATH] [--qualities -1,0,...,10] [--peer] [--managed]
        [--files music|speech|DIR] [--out results.json] [--lib use101|usekestrel]
        [--float]

Encodes with build/trellic, decodes with build/melod-decode, compares with
build/measure-compare and the peaq meter. --peer also codes every file with
opusenc at the bitrate our encoder reached and decodes it with opusdec at the
input's sample rate. Prints one table row per quality (medians over files;
with --managed the rate column counts the audio pages, without the headers).
Both decoders write 16-bit WAV by default; --float makes both write 32-bit
float samples, their exact output, so that neither result includes the
rounding to 16 bits (each decoder's own way of rounding), which the meter
hears in quiet passages and spectral valleys.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ogg_windows  # noqa: E402

# Nominal per-channel bitrate points of the 44.1 kHz coupled template (the
# music set is stereo 44.1 kHz).
RATE_POINTS_44_COUPLED = [32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 250001]
RATE_POINTS_44_COUPLED_LOW = [22500, 32000]
LOWPASS_44 = [15.1, 15.8, 16.5, 17.9, 20.5, 48, 999, 999, 999, 999, 999]


def nominal_44_stereo(q):
    """Channels x interpolated rate point at -q q (internal q/10)."""
    x = q / 10 + 0.00001
    if x >= 1.0:
        x = 0.9999
    if x < 0:
        pts, pos = RATE_POINTS_44_COUPLED_LOW, (x + 0.1) / 0.1
    else:
        pts, pos = RATE_POINTS_44_COUPLED, x * 10
    i = min(int(pos), len(pts) - 2)
    f = pos - i
    return 2 * (pts[i] * (1 - f) + pts[i + 1] * f)


def passband_44(q):
    x = max(q / 10, 0.0) * 10
    i = min(int(x), 9)
    f = x - i
    lp = LOWPASS_44[i] * (1 - f) + LOWPASS_44[i + 1] * f
    return min(lp * 1000, 22050)


def duration(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate(), w.getframerate()


def audio_page_bytes(path):
    """Bytes of the audio pages (granule position > 0): the file without its
    header pages, as the program's own average bitrate counts it."""
    return sum(size for granule, size in ogg_windows.pages(open(path, "rb").read()) if granule > 0)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def odg(peaq, ref, test):
    r = run([peaq, ref, test])
    for line in reversed(r.stdout.splitlines()):
        if line.startswith("ODG"):
            return float(line.split()[1])
    return None


def compare(build, ref, test, passband):
    r = run([os.path.join(build, "measure-compare"), ref, test, str(passband)])
    out = dict(line.split(None, 1) for line in r.stdout.splitlines() if line)
    frames = [int(x) for x in out.get("frames", "0 0").split()]
    return frames, float(out.get("segsnr", "nan"))


def one(args, path, q, tmp):
    base = os.path.join(tmp, f"{os.path.basename(path)}.q{q}")
    secs, rate = duration(path)
    enc = [os.path.join(args.build, "trellic"), "-Q", f"--{args.lib}", "-o", base + ".ogg"]
    if args.managed:
        enc += ["-b", str(q), "--managed", "-m", str(int(q * 0.75)), "-M", str(int(q * 1.25))]
    else:
        enc += ["-q", str(q)]
    r = run(enc + [path])
    if r.returncode:
        return dict(file=path, q=q, error="encode: " + r.stderr.strip()[-200:])
    bits = os.path.getsize(base + ".ogg") * 8
    audio_bits = audio_page_bytes(base + ".ogg") * 8
    r = run([os.path.join(args.build, "melod-decode")] + (["-f"] if args.float else []) + [base + ".ogg", base + ".wav"])
    if r.returncode:
        return dict(file=path, q=q, error="decode: " + r.stderr.strip()[-200:])
    pb = passband_44(q) if not args.managed else 22050
    frames, snr = compare(args.build, path, base + ".wav", pb)
    res = dict(file=path, q=q, kbps=bits / secs / 1000, audio_kbps=audio_bits / secs / 1000,
               frames_in=frames[0], frames_out=frames[1], segsnr=snr)
    if args.peaq:
        res["odg"] = odg(args.peaq, path, base + ".wav")
    if args.peer and args.peaq:
        kb = max(6, round(res["kbps"]))
        key = f"{os.path.basename(path)}@{kb}" + (":float" if args.float else "")
        if key in PEER_CACHE:
            res["peer_kbps"], res["peer_odg"] = PEER_CACHE[key]
            return cleanup(base, res)
        r1 = run(["opusenc", "--quiet", "--bitrate", str(kb), path, base + ".opus"])
        r2 = run(["opusdec", "--quiet", "--rate", str(rate)] + (["--float"] if args.float else []) +
                 [base + ".opus", base + ".peer.wav"])
        if not r1.returncode and not r2.returncode:
            res["peer_kbps"] = os.path.getsize(base + ".opus") * 8 / secs / 1000
            res["peer_odg"] = odg(args.peaq, path, base + ".peer.wav")
            PEER_CACHE[key] = (res["peer_kbps"], res["peer_odg"])
    return cleanup(base, res)


def cleanup(base, res):
    for ext in (".ogg", ".wav", ".opus", ".peer.wav"):
        if os.path.exists(base + ext):
            os.remove(base + ext)
    return res


PEER_CACHE = {}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--files", default="music")
    ap.add_argument("--peaq", default="")
    ap.add_argument("--qualities", default="-1,0,1,2,3,4,5,6,7,8,9,10")
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--managed", action="store_true", help="qualities are kbit/s for -b --managed")
    ap.add_argument("--lib", default="use101")
    ap.add_argument("--float", action="store_true", help="both decoders write 32-bit float samples")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--out", default="")
    ap.add_argument("--peer-cache", default="", help="JSON file keeping peer results by file and bitrate")
    args = ap.parse_args()
    if args.peer_cache and os.path.exists(args.peer_cache):
        PEER_CACHE.update({k: tuple(v) for k, v in json.load(open(args.peer_cache)).items()})
    folder = args.files if os.path.isdir(args.files) else os.path.join(args.corpus, args.files)
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".wav"))
    qs = [float(x) if "." in x else int(x) for x in args.qualities.split(",")]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda fq: one(args, fq[0], fq[1], tmp), [(f, q) for q in qs for f in files]))
    errors = [r for r in results if "error" in r]
    for e in errors:
        print("ERROR", os.path.basename(e["file"]), e["q"], e["error"], file=sys.stderr)
    print(f"{'q':>5} {'nominal':>8} {'kbps':>8} {'ratio':>6} {'segsnr':>7} {'odg':>6} {'peer':>6} {'len':>4}")
    for q in qs:
        rs = [r for r in results if r["q"] == q and "error" not in r]
        if not rs:
            continue
        kbps = statistics.mean(r["audio_kbps" if args.managed else "kbps"] for r in rs)
        nom = (q if args.managed else nominal_44_stereo(q) / 1000) if not args.files == "speech" else float("nan")
        snr = statistics.median(r["segsnr"] for r in rs)
        o = [r["odg"] for r in rs if r.get("odg") is not None]
        p = [r["peer_odg"] for r in rs if r.get("peer_odg") is not None]
        lens = all(r["frames_in"] == r["frames_out"] for r in rs)
        print(f"{q:>5} {nom:8.1f} {kbps:8.1f} {kbps / nom if nom == nom else 0:6.2f} {snr:7.2f} "
              f"{statistics.median(o) if o else float('nan'):6.2f} {statistics.median(p) if p else float('nan'):6.2f} "
              f"{'ok' if lens else 'BAD':>4}")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    if args.peer_cache:
        with open(args.peer_cache, "w") as f:
            json.dump(PEER_CACHE, f)


if __name__ == "__main__":
    main()
