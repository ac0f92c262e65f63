"""Trained adjustments of the setup design: per build profile, template
variant (a family, coupled or not) and quality point, offsets that the
generator adds to what the design's rules give. tune.py finds them on the
training group of the corpus and writes them to tuning.json beside this
file; where the file names nothing, every adjustment is zero.

Per point:
  mid      dB added to every noise offset band of every block type
  shape    dB added at bands 1, 4, 7, 10, 13, 16 (88 Hz, 250 Hz, 700 Hz,
           2 kHz, 5.6 kHz, 16 kHz), linear between them in band index
  types    dB added to the transient short, plain short and transition long
           block types (the steady long type is the reference)
  short_low  dB added to the bands up to 9 (1.4 kHz) of both short types
  tone     dB added to every tone band of every block type
  master   dB added to the three tone master attenuations (not at the
           points whose values are given), which also moves the placed
           absolute threshold
  point    factor on the coupling point frequencies
  pre, post  steps added to the point-stereo threshold indexes
Per variant, under "compand": compander rows by index as (knee, slope,
lift) of the design's compand_row(), replacing the design's rows.
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.environ.get("MELOD_TUNING", os.path.join(HERE, "tuning.json"))
SHAPE_BANDS = [1, 4, 7, 10, 13, 16]
ZERO = dict(mid=0.0, shape=[0.0] * len(SHAPE_BANDS), types=[0.0, 0.0, 0.0], short_low=0.0, tone=0.0,
            point=1.0, pre=0, post=0, master=0.0)
TYPE_INDEX = {"transient": 0, "plain": 1, "transition": 2}

_data = None


def data():
    global _data
    if _data is None:
        _data = json.load(open(PATH)) if os.path.exists(PATH) else {}
    return _data


def _lerp(a, b, t):
    if isinstance(a, list):
        return [_lerp(x, y, t) for x, y in zip(a, b)]
    return a + (b - a) * t


def _is_point(key):
    try:
        float(key)
        return True
    except ValueError:
        return False


def compand_rows(profile, variant):
    """Trained compander rows of a variant: row index -> (knee, slope, lift)
    for the design's compand_row(); rows not named keep the design's."""
    rows = data().get(profile, {}).get(variant, {}).get("compand", {})
    return {int(k): tuple(v) for k, v in rows.items()}


def point(profile, variant, q):
    """The adjustments at quality q, interpolated between the trained points
    of the variant (held outside them)."""
    pts = {k: v for k, v in data().get(profile, {}).get(variant, {}).items() if _is_point(k)}
    if not pts:
        return dict(ZERO)
    qs = sorted(float(k) for k in pts)

    def at(k):
        v = dict(ZERO)
        v.update(pts[next(s for s in pts if abs(float(s) - k) < 1e-9)])
        return v

    if q <= qs[0] + 1e-9:
        return at(qs[0])
    for q0, q1 in zip(qs, qs[1:]):
        if q <= q1 + 1e-9:
            a, b = at(q0), at(q1)
            t = (q - q0) / (q1 - q0)
            out = {k: _lerp(a[k], b[k], t) for k in ZERO}
            out["pre"], out["post"] = int(round(out["pre"])), int(round(out["post"]))
            return out
    return at(qs[-1])


def shape_at(shape, band):
    for (b0, s0), (b1, s1) in zip(zip(SHAPE_BANDS, shape), zip(SHAPE_BANDS[1:], shape[1:])):
        if band <= b1:
            t = max(0.0, (band - b0) / (b1 - b0))
            return s0 + (s1 - s0) * t
    return shape[-1]


def dither(kind, band):
    """A fixed offset in [-0.5, 0.5) per band and block type, added before
    the offsets are rounded to whole dB: a fractional overall adjustment then
    moves some bands by a dB and not others, so the bitrate follows it in
    small steps. It leaves whole-dB values as they are."""
    k = ("steady", "transition", "plain", "transient").index(kind)
    return ((band * 0.381966 + k * 0.25) % 1.0) - 0.5


def noise_delta(adj, kind, band):
    v = adj["mid"] + shape_at(adj["shape"], band)
    if kind in TYPE_INDEX:
        v += adj["types"][TYPE_INDEX[kind]]
    if kind in ("transient", "plain") and band <= 9:
        v += adj["short_low"]
    return v
