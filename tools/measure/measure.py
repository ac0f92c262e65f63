#!/usr/bin/env python3
"""Measures the encoder on corpus files: bitrate against the nominal rate,
segmental SNR, perceptual quality (ODG and the meter's noise-to-mask ratio),
beside the peer codec at the same actual bitrate.

    python3 tools/measure/measure.py [--build build] [--corpus /work/corpus]
        [--manifest tools/corpus/MANIFEST.tsv] [--group measure]
        [--genre G,...] [--rate 44100] [--channels 2] [--files DIR|music|speech]
        [--qualities=-1,0,...,10] [--peaq PATH] [--peer] [--peer-cache FILE]
        [--lib auto|use101|usekestrel] [--pcm16] [--managed]
        [--jobs 10] [--per-clip] [--worst 5] [--out results.json]

Files come from the manifest (rows of the given group, genres, rates and
channel counts; default: the measure group at 44.1 kHz stereo), or with
--files from a folder (music and speech name folders of the corpus). Each is
encoded with build/trellic (automatic build choice unless --lib names one),
decoded with build/melod-decode -f (32-bit float; --pcm16 decodes both
codecs to 16 bits instead) and compared with build/measure-compare (segmental
SNR over the pass band) and the meter (ODG, total NMR; mono and stereo only;
below 44.1 kHz the meter's figures mean little, read the SNR and NMR there).

Nominal rate: the nominal bitrate the encoder writes into the stream's
identification header, which it derives from the template's rate points for
the file's rate and channel count (none for the 96 kHz template).

--peer codes every file with opusenc (VBR, default settings) and bisects
--bitrate until the peer file's average rate is within 2 % of ours (at most 8
steps), then decodes with opusdec --rate <input rate> --float. Results are
cached by clip, our bitrate and decoding (--peer-cache, JSON). Six-channel
files go to the peer in its WAV channel order and come back in ours.

Prints per group and quality: median nominal rate, median file rate, median
of the per-clip rate / nominal, median SNR, median ODG of ours and the peer,
and the median of the per-clip ODG differences (ours minus peer); with
--per-clip one line per clip; --worst N lists the N clips with the lowest
mean ODG difference.
"""
import argparse
import array
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import wave
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
import ogg_windows  # noqa: E402
import manifest as corpus_manifest  # noqa: E402

# Nominal per-channel bitrate points of the 44.1 kHz coupled template (kept
# for compare_builds.py; the manifest mode reads the nominal from the stream).
RATE_POINTS_44_COUPLED = [32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 250001]
RATE_POINTS_44_COUPLED_LOW = [22500, 32000]
LOWPASS_44 = [15.1, 15.8, 16.5, 17.9, 20.5, 48, 999, 999, 999, 999, 999]
DEFAULT_PEAQ = "/work/tools-peaq/peaq"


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


def wav_info(path):
    """(frames, rate, channels) of a WAV file (PCM or float)."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    pos, rate, channels, block = 12, 0, 0, 0
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            channels, rate = struct.unpack_from("<HI", data, pos + 10)
            block = struct.unpack_from("<H", data, pos + 20)[0]
        elif tag == b"data":
            total = os.path.getsize(path) - pos - 8
            return min(size, total) // block, rate, channels
        pos += 8 + size + (size & 1)
    return 0, rate, channels


def duration(path):
    frames, rate, _ = wav_info(path)
    return frames / rate, rate


def audio_page_bytes(path):
    """Bytes of the audio pages (granule position > 0): the file without its
    header pages, as the program's own average bitrate counts it."""
    return sum(size for granule, size in ogg_windows.pages(open(path, "rb").read()) if granule > 0)


def nominal_from_stream(path):
    """The nominal bitrate (bits/s) of the identification header, or None."""
    data = open(path, "rb").read(4096)
    i = data.find(b"\x01vorbis")
    if i < 0 or i + 7 + 23 > len(data):
        return None
    nominal = struct.unpack_from("<i", data, i + 7 + 13)[0]
    return nominal if nominal > 0 else None


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def meter(peaq, ref, test):
    """(ODG, total NMR in dB) from the meter, or (None, None)."""
    r = run([peaq, "--json", ref, test])
    try:
        j = json.loads(r.stdout)
        return j["ODG"], j["TotalNMRB"]
    except (ValueError, KeyError):
        return None, None


def odg(peaq, ref, test):
    return meter(peaq, ref, test)[0]


def compare(build, ref, test, passband):
    r = run([os.path.join(build, "measure-compare"), ref, test, str(passband)])
    out = dict(line.split(None, 1) for line in r.stdout.splitlines() if line)
    frames = [int(x) for x in out.get("frames", "0 0").split()]
    return frames, float(out.get("segsnr", "nan"))


# Six channels: ours are front left, centre, front right, rear left, rear
# right, LFE; the peer's WAV reader and writer use front left, front right,
# centre, LFE, rear left, rear right.
TO_PEER_ORDER = [0, 2, 1, 5, 3, 4]


def reorder_wav(src, dst, order, inverse=False):
    """Copies a PCM or float WAV file with its channels reordered: output
    channel k is input channel order[k] (inverse: output order[k] is input k)."""
    data = open(src, "rb").read()
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            fmt = (pos, size)
        elif tag == b"data":
            body = (pos + 8, min(size, len(data) - pos - 8))
            break
        pos += 8 + size + (size & 1)
    channels = struct.unpack_from("<H", data, fmt[0] + 10)[0]
    width = struct.unpack_from("<H", data, fmt[0] + 22)[0] // 8
    code = {2: "h", 4: "f" if struct.unpack_from("<H", data, fmt[0] + 8)[0] in (3, 0xfffe) else "i"}[width]
    samples = array.array(code, data[body[0]:body[0] + body[1] - body[1] % (width * channels)])
    out = array.array(code, samples)
    for k in range(channels):
        s, d = (k, order[k]) if inverse else (order[k], k)
        out[d::channels] = samples[s::channels]
    with open(dst, "wb") as f:
        f.write(data[:body[0]] + out.tobytes())


PEER_CACHE = {}
CACHE_LOCK = threading.Lock()


def peer(args, path, target_kbps, base, rate, channels, secs):
    """Peer result at our file's rate: bisection on --bitrate (multiplicative
    secant steps, then halving), cached."""
    key = f"{os.path.relpath(path, args.corpus)}@{target_kbps:.1f}" + (":pcm16" if args.pcm16 else ":float")
    with CACHE_LOCK:
        if key in PEER_CACHE:
            return dict(PEER_CACHE[key])
    src = path
    if channels == 6:
        src = base + ".peer-in.wav"
        reorder_wav(path, src, TO_PEER_ORDER)
    lo, hi, b = None, None, max(6.0, target_kbps)
    best = None
    for _ in range(8):
        r = run(["opusenc", "--quiet", "--bitrate", f"{b:.2f}", src, base + ".opus"])
        if r.returncode:
            return {"peer_error": r.stderr.strip()[-200:]}
        got = os.path.getsize(base + ".opus") * 8 / secs / 1000
        if best is None or abs(got / target_kbps - 1) < abs(best[1] / target_kbps - 1):
            best = (b, got)
            os.replace(base + ".opus", base + ".best.opus")
        if abs(got / target_kbps - 1) <= 0.02:
            break
        if got < target_kbps:
            lo = b
        else:
            hi = b
        b = (lo + hi) / 2 if lo is not None and hi is not None else b * target_kbps / got
        b = min(max(b, 6.0), 510.0 * max(1, channels // 2))
    res = {"peer_bitrate": round(best[0], 2), "peer_kbps": best[1]}
    r = run(["opusdec", "--quiet", "--rate", str(rate)] + ([] if args.pcm16 else ["--float"]) +
            [base + ".best.opus", base + ".peer.wav"])
    if r.returncode:
        return {"peer_error": r.stderr.strip()[-200:]}
    if channels == 6:
        reorder_wav(base + ".peer.wav", base + ".peer.wav", TO_PEER_ORDER, inverse=True)
    frames, res["peer_segsnr"] = compare(args.build, path, base + ".peer.wav", rate // 2)
    if args.peaq and channels <= 2:
        res["peer_odg"], res["peer_nmr"] = meter(args.peaq, path, base + ".peer.wav")
    with CACHE_LOCK:
        PEER_CACHE[key] = dict(res)
    return res


def one(args, path, q, tmp, row=None):
    """Encodes, decodes and measures one file at one setting."""
    pcm16 = getattr(args, "pcm16", not getattr(args, "float", False))
    base = os.path.join(tmp, f"{os.path.basename(os.path.dirname(path))}.{os.path.basename(path)}.q{q}")
    frames_in, rate, channels = wav_info(path)
    secs = frames_in / rate
    enc = [os.path.join(args.build, "trellic"), "-Q", "-o", base + ".ogg"]
    if getattr(args, "lib", "auto") not in ("auto", "", None):
        enc.insert(2, f"--{args.lib}")
    if args.managed:
        enc += ["-b", str(q), "--managed"]
        if args.limits:
            enc += ["-m", str(int(q * 0.75)), "-M", str(int(q * 1.25))]
    else:
        enc += ["-q", str(q)]
    r = run(enc + [path])
    if r.returncode:
        return dict(file=path, q=q, error="encode: " + r.stderr.strip()[-200:])
    bits = os.path.getsize(base + ".ogg") * 8
    audio_bits = audio_page_bytes(base + ".ogg") * 8
    nominal = nominal_from_stream(base + ".ogg")
    r = run([os.path.join(args.build, "melod-decode")] + ([] if pcm16 else ["-f"]) + [base + ".ogg", base + ".wav"])
    if r.returncode:
        return dict(file=path, q=q, error="decode: " + r.stderr.strip()[-200:])
    pb = passband_44(q) if (rate == 44100 and not args.managed) else rate // 2
    frames, snr = compare(args.build, path, base + ".wav", pb)
    res = dict(file=path, q=q, rate=rate, channels=channels, kbps=bits / secs / 1000,
               audio_kbps=audio_bits / secs / 1000, frames_in=frames[0], frames_out=frames[1], segsnr=snr,
               nominal_kbps=nominal / 1000 if nominal else None)
    if row:
        res.update(name=row["name"], group=row["group"], genre=row["genre"])
    if res["nominal_kbps"]:
        res["ratio"] = res["kbps"] / res["nominal_kbps"]
    if args.peaq and channels <= 2:
        res["odg"], res["nmr"] = meter(args.peaq, path, base + ".wav")
    if getattr(args, "peer", False):
        res.update(peer(args, path, res["kbps"], base, rate, channels, secs))
        if res.get("odg") is not None and res.get("peer_odg") is not None:
            res["gap"] = res["odg"] - res["peer_odg"]
    return cleanup(base, res)


def cleanup(base, res):
    for ext in (".ogg", ".wav", ".opus", ".best.opus", ".peer.wav", ".peer-in.wav"):
        if os.path.exists(base + ext):
            os.remove(base + ext)
    return res


def med(values):
    vals = [v for v in values if v is not None]
    return statistics.median(vals) if vals else float("nan")


def summary(results, qs, per_clip, worst):
    ok = [r for r in results if "error" not in r]
    groups = sorted({r.get("group", "files") for r in ok})
    for g in groups:
        rs_g = [r for r in ok if r.get("group", "files") == g]
        print(f"\n{g}: {len({r['file'] for r in rs_g})} files")
        print(f"{'q':>5} {'nominal':>8} {'kbps':>8} {'ratio':>6} {'segsnr':>7} {'nmr':>6} {'odg':>6} {'peer':>6} "
              f"{'gap':>6} {'peerkb':>7} {'peersnr':>7} {'len':>4}")
        for q in qs:
            rs = [r for r in rs_g if r["q"] == q]
            if not rs:
                continue
            lens = all(r["frames_in"] == r["frames_out"] for r in rs)
            print(f"{q:>5} {med(r.get('nominal_kbps') for r in rs):8.1f} {med(r['kbps'] for r in rs):8.1f} "
                  f"{med(r.get('ratio') for r in rs):6.3f} {med(r['segsnr'] for r in rs):7.2f} "
                  f"{med(r.get('nmr') for r in rs):6.2f} {med(r.get('odg') for r in rs):6.3f} "
                  f"{med(r.get('peer_odg') for r in rs):6.3f} {med(r.get('gap') for r in rs):+6.3f} "
                  f"{med(r.get('peer_kbps') for r in rs):7.1f} {med(r.get('peer_segsnr') for r in rs):7.2f} "
                  f"{'ok' if lens else 'BAD':>4}")
        if per_clip:
            print(f"\n{'clip':<36} {'q':>4} {'kbps':>7} {'ratio':>6} {'segsnr':>7} {'odg':>6} {'peer':>6} {'gap':>6}")
            for r in sorted(rs_g, key=lambda r: (r.get("name", r["file"]), r["q"])):
                print(f"{r.get('name', os.path.basename(r['file'])):<36} {r['q']:>4} {r['kbps']:7.1f} "
                      f"{r.get('ratio') or float('nan'):6.3f} {r['segsnr']:7.2f} {r.get('odg') if r.get('odg') is not None else float('nan'):6.3f} "
                      f"{r.get('peer_odg') if r.get('peer_odg') is not None else float('nan'):6.3f} "
                      f"{r.get('gap') if r.get('gap') is not None else float('nan'):+6.3f}")
        if worst:
            clips = {}
            for r in rs_g:
                if r.get("gap") is not None:
                    clips.setdefault(r.get("name", r["file"]), []).append(r)
            ranked = sorted(clips.items(), key=lambda kv: statistics.mean(x["gap"] for x in kv[1]))[:worst]
            if ranked:
                print(f"\nworst {len(ranked)} clips by mean ODG gap (ours - peer), per quality gap and ratio:")
                for name, rs in ranked:
                    cells = " ".join(f"q{x['q']}:{x['gap']:+.2f}/{x.get('ratio') or 0:.2f}" for x in sorted(rs, key=lambda x: x["q"]))
                    print(f"  {name:<32} mean {statistics.mean(x['gap'] for x in rs):+.3f}  {cells}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--corpus", default="/work/corpus")
    ap.add_argument("--manifest", default=os.path.join(HERE, "..", "corpus", "MANIFEST.tsv"))
    ap.add_argument("--group", default="measure")
    ap.add_argument("--genre", default=None)
    ap.add_argument("--rate", default="44100")
    ap.add_argument("--channels", default="2")
    ap.add_argument("--files", default="", help="a folder (or music, speech) instead of the manifest")
    ap.add_argument("--peaq", default=DEFAULT_PEAQ if os.path.exists(DEFAULT_PEAQ) else "")
    ap.add_argument("--qualities", default="-1,0,1,2,3,4,5,6,7,8,9,10")
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--managed", action="store_true", help="qualities are kbit/s for -b --managed")
    ap.add_argument("--no-limits", dest="limits", action="store_false",
                    help="with --managed: no -m/-M hard limits (default: 0.75 and 1.25 x the rate)")
    ap.add_argument("--lib", default="auto", help="auto (the program's own choice), use101 or usekestrel")
    ap.add_argument("--pcm16", action="store_true", help="both decoders write 16-bit samples instead of float")
    ap.add_argument("--float", action="store_true", help=argparse.SUPPRESS)  # float is the default now
    ap.add_argument("--jobs", type=int, default=10)
    ap.add_argument("--per-clip", action="store_true")
    ap.add_argument("--worst", type=int, default=0)
    ap.add_argument("--out", default="")
    ap.add_argument("--peer-cache", default="", help="JSON file keeping peer results by clip and bitrate")
    args = ap.parse_args()
    if args.peer and not args.peaq:
        print("measure: no meter; the peer gets rates and SNR only", file=sys.stderr)
    if args.peer_cache and os.path.exists(args.peer_cache):
        PEER_CACHE.update(json.load(open(args.peer_cache)))
    if args.files:
        folder = args.files if os.path.isdir(args.files) else os.path.join(args.corpus, args.files)
        items = [(os.path.join(folder, f), None) for f in sorted(os.listdir(folder)) if f.endswith(".wav")]
    else:
        rows = corpus_manifest.select(corpus_manifest.read(args.manifest), args.group, args.genre,
                                      args.rate or None, args.channels or None)
        items = [(os.path.join(args.corpus, r["name"]), r) for r in rows]
    missing = [p for p, _ in items if not os.path.exists(p)]
    if missing:
        sys.exit(f"measure: {len(missing)} files missing (first {missing[0]}); run scripts/make-corpus {args.corpus}")
    qs = [float(x) if "." in x else int(x) for x in args.qualities.split(",")]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda j: one(args, j[0], j[2], tmp, j[1]),
                                [(p, row, q) for q in qs for p, row in items]))
    for e in (r for r in results if "error" in r):
        print("ERROR", os.path.basename(e["file"]), e["q"], e["error"], file=sys.stderr)
    summary(results, qs, args.per_clip, args.worst)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
    if args.peer_cache:
        with open(args.peer_cache, "w") as f:
            json.dump(PEER_CACHE, f, indent=0)


if __name__ == "__main__":
    main()
