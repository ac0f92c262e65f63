"""The tuned build's setup design: the reference design (design.py) with the
tuned build's template values. Everything not named here is the reference
design's. The generator reads this module in place of design.py when it
writes the tuned build's tables (profile_tuned.py)."""
import copy

import design as ref
from design import *  # noqa: F401,F403  (the shared parts of the design)

# ---------------------------------------------------------------------------
# Fixed per-point values of the tuned build, per family.

TEN_LEVEL = dict(
    ath_floating=[-100] * 5 + [-105] * 4 + [-110, -140],
    ath_absolute=[-110, -110, -120, -130] + [-140] * 6 + [-160],
    tone_curve_max=[95] * 5 + [100, 100, 105, 105, 105, 115],
    tone_peak_limit=[-20] * 4 + [-24, -30, -38, -40, -45, -45, -55],
    noise_ceiling=[-24] * 5 + [-28, -40, -40, -45, -45, -50],
)
ONE_LEVEL = dict(tone_curve_max=[95, 95], noise_ceiling=[-24, -24], ath_absolute=[-110, -110])
THREE_LEVEL = dict(tone_curve_max=[95] * 4, noise_ceiling=[-24] * 4,
                   ath_absolute=[-110, -110, -120, -140])
TWO_LEVEL = dict(tone_curve_max=[95] * 3, noise_ceiling=[-24] * 3,
                 ath_floating=[-70, -100, -100], ath_absolute=[-190, -110, -140])

# Tone master attenuations that differ from the reference rule, by point.
TONE_MASTER_POINTS = {6: (20, 4, -10), 10: (10, -3, -25)}

GLOBAL_MAP_TEN = [1, 1, 1.5, 2, 2, 3, 3.2, 3.5, 4, 4, 4]

GLOBAL_ROWS = list(ref.GLOBAL_ROWS)
GLOBAL_ROWS[3] = ([11, 8, 8, 8, 8, 8, 8], [-16, -14, -12, -12, -12, -12, -12], 0, -85)
GLOBAL_ROWS[4] = ([10, 6, 6, 6, 6, 6, 6], [-15, -14, -10, -10, -10, -10, -10], 0, -85)

SHORT_NOISE_WINDOW = (4, 4, 15)


def point_tables(f):
    t = ref.point_tables(f)
    if f.levels == 10:
        t.update(copy.deepcopy(TEN_LEVEL))
        tm = list(t["tone_master"])
        for p, att in TONE_MASTER_POINTS.items():
            tm[p] = tuple(att) + tuple(tm[p][3:])
        t["tone_master"] = tm
    elif f.levels == 1:
        t.update(copy.deepcopy(ONE_LEVEL))
    elif f.levels == 3:
        t.update(copy.deepcopy(THREE_LEVEL))
    else:
        t.update(copy.deepcopy(TWO_LEVEL))
    return t


# ---------------------------------------------------------------------------
# Families

FAMILIES = copy.deepcopy(ref.FAMILIES)
FAMILY = {f.key: f for f in FAMILIES}

FAMILY["44"].rates_coupled = [32000, 40000, 48000, 56000, 64000, 90000, 106000, 122000, 138000,
                              170000, 260001]
for key in ("44", "32"):
    FAMILY[key].global_map = list(GLOBAL_MAP_TEN)
for key in ("44", "44_low", "32", "32_low"):
    nw = FAMILY[key].noise_windows
    FAMILY[key].noise_windows = [SHORT_NOISE_WINDOW, SHORT_NOISE_WINDOW] + nw[2:]
for key in ("22", "16"):
    FAMILY[key].compand_short = [0, 0, 1, 1]
    FAMILY[key].compand_long = [0, 0, 1, 1]
FAMILY["11"].compand_short = [0, 0, 1]

# The 8 kHz family (rows 15, 16, 21, 22) serves 6 kHz and up, with bitrate
# points, at the lowest qualities only, with one block size of 1024 and the
# added floor row 10.
_f8 = FAMILY["8"]
_f8.rate_min = 6000
_f8.quality = [-0.2, -0.1, 0.0]
_f8.rates_coupled = [3000, 4000, 9000]
_f8.rates_uncoupled = [2000, 4000, 9000]
_f8.short_blocks = [1024, 1024]
_f8.long_blocks = [1024, 1024]
_f8.lowpass = [4, 3, 4]
_f8.floor_short = [10, 10]
_f8.floor_long = [10, 10]
_f8.compand_short = [0, 0, 1]

# ---------------------------------------------------------------------------
# Floor row 10 (the 8 kHz family): one partition of one four-post class,
# coded with books of an earlier row.

FLOOR_ROWS_SHARING_BOOKS = [(512, [0, 512, 120, 32, 64, 280], 4, [4])]

# ---------------------------------------------------------------------------
# Residue books of level 0 of the uncoupled 11 kHz, 8 kHz and below-8 kHz
# templates: a ladder of seven classes (a 49-entry class book) whose ten
# stage books have the sizes of reference stage books.

RESIDUE_LADDERS = dict(ref.RESIDUE_LADDERS)
RESIDUE_LADDERS["low_rate"] = [
    (0, -1, []),
    (1, -1, [(4, 3, 1)]),
    (2, -1, [(4, 5, 1)]),
    (4, -1, [(2, 9, 1)]),
    (16, -1, [(2, 9, 4), (2, 5, 1)]),
    (40, -1, [(2, 9, 9), (2, 9, 1)]),
    (9999, -1, ref.TOP_CLASS_STAGES),
]
LOW_RATE_SET = "res_uncoupled_low_rate"
LOW_RATE_TEMPLATES = ("11", "8", "below8")


def residue_book_set(template, level, key, ladder):
    if template in LOW_RATE_TEMPLATES and level == 0:
        return LOW_RATE_SET, "low_rate"
    return key, ladder

# ---------------------------------------------------------------------------
# Noise and tone masks of the 44.1/48 kHz, 32 kHz and high-rate families:
# the reference offsets with an emphasis of the bands below about 2 kHz.
# Noise there is cheap to remove (few coefficients per half-octave band) and
# plainly audible against the low-frequency body of music; measured on the
# music set, bits spent there buy several times the quality of bits spent
# above 4 kHz. The emphasis deepens from quality 0.2 to 0.5, where the tuned
# build's higher bitrate points begin, and eases above. It applies to all four
# block types alike (long blocks alone gave clearly less). The tone bands
# take a third of it: the tone mask decides few bins in these families.

LOW_EMPHASIS_DEPTH = [(0.2, 0.0), (0.4, 6.67), (0.5, 7.0), (0.6, 3.0), (1.0, 3.0)]  # dB by quality
# The emphasis is paid for by raising every band of these families first
# (dB by quality), which keeps the bitrates at the tuned build's points. From
# 0.6 the reference offsets already spend their bits where the emphasis would
# (the reference raises the top bands and lowers the low bands of short
# blocks there), so both the emphasis and the raise are small.
EMPHASIS_RAISE = [(0.2, 0.0), (0.4, 2.75), (0.5, 1.0), (0.6, 1.0)]
LOW_EMPHASIS_TAPER = [1.0] * 9 + [0.9, 0.8, 0.6, 0.4, 0.3, 0.2, 0.2, 0.2]  # bands 0..16
TONE_EMPHASIS_SHARE = 1.0 / 3.0
# One-level families (below quality 0): only the steady long blocks, and
# less deep, since every bit is scarce there.
ONE_LEVEL_STEADY_DEPTH = 6.0


def emphasised(curve, depth):
    """Band values lowered by depth x taper (band 0 included)."""
    return [rint(x - depth * t) for x, t in zip(curve, LOW_EMPHASIS_TAPER)]


def noise_emphasised(curves, depth):
    out = []
    for c in curves:
        v = [rint(x - depth * t) for x, t in zip(c[1:], LOW_EMPHASIS_TAPER[1:])]
        # Band 0 stays 6 dB below the lowest other band (it sets their floor).
        out.append([min(v) - 6] + v)
    return out


def noise_bands_ten(q, kind):
    raise_db = pw_linear(EMPHASIS_RAISE, q)
    curves = [[x + raise_db for x in c] for c in ref.noise_bands(q, kind)]
    return noise_emphasised(curves, pw_linear(LOW_EMPHASIS_DEPTH, q))


def tone_bands_ten(q, kind):
    return emphasised(ref.tone_bands(q, kind), TONE_EMPHASIS_SHARE * pw_linear(LOW_EMPHASIS_DEPTH, q))


def noise_bands_one(q, kind):
    curves = ref.noise_bands(q, kind)
    return noise_emphasised(curves, ONE_LEVEL_STEADY_DEPTH) if kind == "steady" else curves


def tone_bands_one(q, kind):
    return emphasised(ref.tone_bands(q, kind), TONE_EMPHASIS_SHARE * ONE_LEVEL_STEADY_DEPTH)


# ---------------------------------------------------------------------------
# Channel coupling. Point stereo stays the cheapest way to save bits at the
# top of the band, and the tuned build keeps it up to quality 0.5, but with
# the coupling point raised with its bitrate points (13.5 kHz instead of 12
# at 0.5) and no point stereo from 0.6 on. Each level keeps the reference
# spread of point frequencies around the free-running one. The low-rate
# families (11 kHz, 8 kHz, below 8 kHz), whose ATH placement is raised,
# couple from 20 % lower frequencies.

POINT_ANCHORS = [(0.4, 10.0), (0.5, 13.5), (0.6, 16.0)]  # kHz at the free-running level
NO_POINT_FROM = 0.6
LOW_RATE_POINT_SCALE = 0.8


def scaled_points(pts, scale):
    return [round(p * scale, 2) if p < 99 else p for p in pts]


def stereo_row_ten(q, lp):
    pre, post, pts, lows = ref.stereo_row(q, lp)
    if q >= NO_POINT_FROM:
        pts = [99.0] * 15
    elif q >= POINT_ANCHORS[0][0] and pts[7] < 99:
        pts = scaled_points(pts, pw_linear(POINT_ANCHORS, q) / pts[7])
    return pre, post, pts, lows


def stereo_row_low_rate(q, lp):
    pre, post, pts, lows = ref.stereo_row(q, lp)
    return pre, post, scaled_points(pts, LOW_RATE_POINT_SCALE), lows


# ---------------------------------------------------------------------------
# Compander rows of the families below 26 kHz. The tuned maps hold row 0 up
# to the second quality point (the reference blends into row 1 from the
# first); both rows compress the mask more where the residual is noise-like,
# which spends the bits that the raised ATH placement of these families
# saves on noisy passages.

COMPAND_ROWS_LOW_RATE = [compand_row(8, 0.6, 1.0), compand_row(6, 0.5)]

for _k in ("44", "32"):
    FAMILY[_k].noise_bands = noise_bands_ten
    FAMILY[_k].tone_bands = tone_bands_ten
    FAMILY[_k].stereo_row = stereo_row_ten
for _k in ("44_low", "32_low"):
    FAMILY[_k].noise_bands = noise_bands_one
    FAMILY[_k].tone_bands = tone_bands_one
for _k in ("11", "8"):
    FAMILY[_k].stereo_row = stereo_row_low_rate
