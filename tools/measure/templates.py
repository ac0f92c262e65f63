#!/usr/bin/env python3
"""Encodes test material at every template (every sample-rate family, mono,
stereo and 6 channels, low and high qualities), decodes it with
melod-decode and checks the decoded length and the segmental SNR.

    python3 tools/measure/templates.py [--build build] [--corpus /work/corpus]

Prints one line per rate and channel count: the SNR at each quality, and
whether every decode had the input's length and the SNR rose with quality.
"""
import argparse
import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

RATES = [44100, 32000, 22050, 16000, 11025, 8000, 96000, 6000]
CHANNELS = [1, 2, 6]
QUALITIES = [-1, 0, 2, 5, 8, 10]
FILES = ["loop_garzul.wav", "guit_em9.wav"]


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--corpus", default="/work/corpus")
    args = ap.parse_args()
    b = args.build
    with tempfile.TemporaryDirectory() as tmp:
        refs = {}
        jobs = []
        for rate in RATES:
            for ch in CHANNELS:
                for f in FILES:
                    ref = os.path.join(tmp, f"{f}.{rate}.{ch}.wav")
                    refs[(rate, ch, f)] = ref
                    jobs.append((os.path.join(args.corpus, "music", f), ref, rate, ch))
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda j: run([os.path.join(b, "measure-resample"), j[0], j[1], str(j[2]), str(j[3])]), jobs))

        def one(key):
            rate, ch, f, q = key
            ref = refs[(rate, ch, f)]
            base = f"{ref}.q{q}"
            r = run([os.path.join(b, "trellic"), "-Q", "--use101", "-q", str(q), "-o", base + ".ogg", ref])
            if r.returncode:
                return key, None, None, "encode failed"
            r = run([os.path.join(b, "melod-decode"), base + ".ogg", base + ".dec.wav"])
            if r.returncode:
                return key, None, None, "decode failed"
            out = dict(l.split(None, 1) for l in run([os.path.join(b, "measure-compare"), ref, base + ".dec.wav"]).stdout.splitlines())
            frames = out["frames"].split()
            kbps = os.path.getsize(base + ".ogg") * 8 / (int(frames[0]) / rate) / 1000
            return key, float(out["segsnr"]), kbps, "" if frames[0] == frames[1] else f"length {frames[1]} != {frames[0]}"

        keys = [(r, c, f, q) for r in RATES for c in CHANNELS for f in FILES for q in QUALITIES]
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            results = {k: (s, kb, e) for k, s, kb, e in pool.map(one, keys)}
    print("rate   ch  " + "  ".join(f"q{q:>3} snr/kbps" for q in QUALITIES) + "  check")
    for rate in RATES:
        for ch in CHANNELS:
            cells, ok = [], True
            snrs = []
            for q in QUALITIES:
                vals = [results[(rate, ch, f, q)] for f in FILES]
                errs = [e for _, _, e in vals if e]
                if errs or any(s is None for s, _, _ in vals):
                    ok = False
                    cells.append(f"{'ERR':>14}")
                    continue
                snr = sum(s for s, _, _ in vals) / len(vals)
                kb = sum(k for _, k, _ in vals) / len(vals)
                snrs.append(snr)
                cells.append(f"{snr:6.1f}/{kb:7.1f}")
            rising = all(b2 >= a2 - 0.05 for a2, b2 in zip(snrs, snrs[1:]))
            print(f"{rate:>6} {ch:>2}  " + "  ".join(cells) + f"  {'ok' if ok and rising else 'CHECK'}")


if __name__ == "__main__":
    main()
