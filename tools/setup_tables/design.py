"""The encoder's setup design: template families, their fixed per-point
values, and the rules that derive every other table from the quality a
point stands for. Everything the generator writes comes from here."""
import math

# ---------------------------------------------------------------------------
# Small helpers


def pw_linear(anchors, q):
    """Piecewise-linear function through (q, value) anchors, held constant
    outside them."""
    if q <= anchors[0][0]:
        return anchors[0][1]
    for (q0, v0), (q1, v1) in zip(anchors, anchors[1:]):
        if q <= q1:
            t = (q - q0) / (q1 - q0)
            return v0 + (v1 - v0) * t
    return anchors[-1][1]


def rint(x):
    return int(math.floor(x + 0.5))


Q10 = [i / 10 for i in range(11)]

# ---------------------------------------------------------------------------
# Values fixed per number of levels

ATH_FLOATING = {10: [-100] * 5 + [-105] * 4 + [-110, -120], 1: [-100, -100],
                3: [-100, -100, -100, -105], 2: [-100, -100, -105]}
ATH_ABSOLUTE = {10: [-130, -130, -130] + [-140] * 7 + [-150], 1: [-130, -130],
                3: [-130, -130, -130, -140], 2: [-130, -130, -140]}
GLOBAL_MAP = {10: [1, 1, 1.5, 2, 2, 2.5, 2.7, 3, 3.5, 4, 4], 3: [1, 2, 3, 4], 2: [1, 2, 3]}

# Block-size decision rows shared by every template.
GLOBAL_ROWS = [
    ([20, 14, 12, 12, 12, 12, 12], [-60, -30, -40, -40, -40, -40, -40], 2, -75),
    ([14, 10, 10, 10, 10, 10, 10], [-40, -30, -25, -25, -25, -25, -25], 2, -80),
    ([12, 10, 10, 10, 10, 10, 10], [-20, -20, -15, -15, -15, -15, -15], 0, -80),
    ([10, 8, 8, 8, 8, 8, 8], [-20, -15, -12, -12, -12, -12, -12], 0, -80),
    ([10, 6, 6, 6, 6, 6, 6], [-15, -15, -12, -12, -12, -12, -12], 0, -85),
]

# ---------------------------------------------------------------------------
# Psychoacoustic rules, as functions of the quality a point stands for
# (-0.1 .. 1.0). They reproduce the fixed values at the points that have them.

# Tone master: attenuation per offset curve (coarse, middle, fine), centre
# boost and decay.
TONE_MASTER_ANCHORS = [
    (-0.1, (34, 24, 10, -2.0, 1.5)),
    (0.0, (30, 20, 8, -2.0, 1.25)),
    (0.5, (20, 6, -6, 0.0, 0.0)),
    (0.6, (20, 3, -10, 0.0, 0.0)),
    # From 0.7 to 0.9 the middle curve goes back to the attenuation of 0.5:
    # there the tone mask matters mostly through the ATH placement above
    # about 14 kHz, and the bits it saves buy more in the noise offsets below.
    (0.7, (20, 6, -10, 0.0, 0.0)),
    (0.9, (14, 6, -18, 0.0, 0.0)),
    (1.0, (12, -2, -20, 0.0, 0.0)),
]


def tone_master(q):
    vals = [pw_linear([(a, v[k]) for a, v in TONE_MASTER_ANCHORS], q) for k in range(5)]
    return tuple(rint(v) for v in vals[:3]) + (round(vals[3], 4), round(vals[4], 4))


def tone_peak_limit(q):
    return rint(pw_linear([(-0.1, -20), (0.3, -20), (0.4, -24), (0.5, -30), (0.6, -40),
                           (0.7, -40), (0.8, -45), (1.0, -45)], q))


def tone_curve_max(q):
    return rint(pw_linear([(-0.1, 90), (0.0, 90), (0.1, 95), (0.4, 95), (0.5, 105)], q))


def noise_ceiling(q):
    return rint(pw_linear([(-0.1, -20), (0.0, -20), (0.1, -24), (0.4, -24), (0.5, -30),
                           (0.6, -40), (0.7, -40), (0.8, -45), (1.0, -45)], q))


# Tone band attenuation (dB per half-octave band, 62.5 Hz .. 16 kHz): the
# masking of tones tightens with quality; the lowest and highest bands are
# less critical.
TONE_BAND_SHAPE = [6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4]
TONE_TYPE_OFFSET = {"transient": -2, "other": 0, "long": 0}


def tone_bands(q, kind):
    base = pw_linear([(-0.1, -44), (0.0, -45), (1.0, -52)], q)
    return [rint(base + s + TONE_TYPE_OFFSET[kind]) for s in TONE_BAND_SHAPE]


# Noise mask offsets: the middle curve (free-running level) falls from
# about +1 dB at quality 0 to -27 dB at quality 1; the coarse curve lies
# 3-5.25 dB above it and the fine curve 3-5.25 dB below it, their spread
# growing towards the ends of the quality range. The spread trades the
# managed levels' reach (a quiet or a dense file must still find a level near
# the target) against their step: the average tracker holds the level
# nearest its target, so steady material settles up to half a step from it.
# Bands 0..16; band 0 sets the floor of all bands (its value + 6 dB), so it
# is written 6 dB below the lowest other band.
NOISE_BAND_SHAPE = [0, -2, -2, -2, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 3]
# Middle-curve offset by quality, set so that the free-running bitrate lands
# 6 to 14 % above the templates' nominal rates on the music set: measured
# against a peer codec at equal bitrate, the quality per bit of this design
# still rises steeply there (most of all below quality 0.3).
NOISE_MID_ANCHORS = [(-0.1, 5.0), (0.0, 1.0), (0.1, -1.1), (0.2, -2.0), (0.4, -2.0), (0.5, -3.4), (0.6, -6.75),
                     (0.7, -9.55), (0.8, -13.0), (0.9, -17.0), (1.0, -27.5)]
NOISE_TYPE_OFFSET = {"transient": -7, "plain": -4, "transition": -1, "steady": 0}
# From quality 0.5 to 0.6 (and held above) the offsets take a shape of their
# own. Short blocks are 172 Hz per bin at 44.1 kHz: below about 2 kHz a handful
# of bins carry the body of a drum hit, and their noise is heard against it,
# so short blocks lower the offsets there (few bits: few bins). Above 11 kHz
# every block raises them (most of the bins, the least audible noise).
HIGH_QUALITY_SHAPE = [(0.5, 0.0), (0.6, 1.0)]  # depth of the shapes by quality
SHORT_LOW_BANDS = [-8, -8, -8, -8, -8, -8, -8, -8, -8, -6, -4, -2, 0, 0, 0, 0, 0]
TOP_BANDS = [0] * 15 + [1, 4]


def high_quality_shape(q, kind, band):
    v = TOP_BANDS[band] + (SHORT_LOW_BANDS[band] if kind in ("transient", "plain") else 0)
    return pw_linear(HIGH_QUALITY_SHAPE, q) * v


def noise_bands(q, kind):
    mid = pw_linear(NOISE_MID_ANCHORS, q) + NOISE_TYPE_OFFSET[kind]
    shape_scale = 1.0 - 0.5 * max(q, 0.0)
    coarse_gap = 3 + 2.25 * (1 - max(q, 0.0))
    fine_gap = 3 + 2.25 * max(q, 0.0)
    curves = []
    for gap in (coarse_gap, 0.0, -fine_gap):
        c = [rint(mid + gap + s * shape_scale + high_quality_shape(q, kind, b))
             for b, s in enumerate(NOISE_BAND_SHAPE) if b > 0]
        curves.append([min(c) - 6] + c)
    return curves


def compand_row(knee, slope, lift=0.0):
    """Compander: the mask follows the local peak excess up to `knee` dB,
    then rises by `slope` per dB; `lift` raises it near zero excess."""
    row = []
    for k in range(40):
        v = k if k <= knee else knee + (k - knee) * slope
        v += lift * max(0.0, 1.0 - k / 8.0)
        row.append(rint(v))
    return row


IDENTITY = list(range(40))
# Rows 0..5 of the two-block families: 0 and 3 identity, 1/2 short
# (lower/higher quality), 4/5 long. Row 4 (long blocks below quality 0.4)
# rises only slowly past its knee: peaky low-rate spectra keep their noise
# closer to the smoothed curve, which measured better per bit than offsets.
COMPAND_PARAMS_TWO_BLOCKS = [None, (3, 0.3, 0.0), (2, 0.0, 0.0), None, (4, 0.1, 0.0), (2, 0.0, 0.0)]
COMPAND_ROWS_TWO_BLOCKS = [compand_row(*p) if p else IDENTITY for p in COMPAND_PARAMS_TWO_BLOCKS]
# The families below 26 kHz blend their row 0 (lowest quality) into row 1.
COMPAND_ROWS_LOW_RATE = [compand_row(12, 0.85, 1.0), compand_row(8, 0.6)]

# ---------------------------------------------------------------------------
# Channel coupling per bitrate level (0 coarse .. 14 fine, 7 = free-running).


STEREO_POINT_ANCHORS = [(-0.1, 5.0), (0.0, 10.0), (0.2, 12.0), (0.3, 13.0), (0.4, 13.0), (0.5, 15.0),
                        (0.6, 17.0), (0.7, 19.0)]


def stereo_row(q, lowpass_khz):
    def clampi(v, lo, hi):
        return max(lo, min(hi, v))

    pre_base = 4 if q < 0.0 else 3 if q < 0.25 else 2 if q < 0.45 else 1 if q < 0.65 else 0
    post_base = 8 if q <= 0.55 else 7 if q <= 0.65 else 6 if q <= 0.75 else 5
    point = pw_linear(STEREO_POINT_ANCHORS, q)
    # No point stereo from 0.6: above the lowpass-free qualities the
    # angle channel is cheap next to what point stereo loses.
    no_point = q >= 0.55
    pre, post, points, lows = [], [], [], []
    for k in range(15):
        # The pre-point moves only at the two outermost levels of each end:
        # it changes a level's bitrate by 8-15 %, several times the step
        # between neighbouring levels, and where that step lies is where the
        # average tracker cannot get close to its target.
        adj_pre = 1 if k < 2 else -1 if k > 12 else 0
        adj_post = 1 if k < 4 else -1 if k > 10 else 0
        pre.append(clampi(pre_base + adj_pre, 0, 8))
        post.append(clampi(post_base + adj_post, 0, 8))
        if no_point:
            points.append(99.0)
        else:
            points.append(round(point * (0.7 + 0.6 * k / 14.0), 2))
        if lowpass_khz >= 99:
            lows.append(float(lowpass_khz))
        else:
            lows.append(round(lowpass_khz * (0.85 + 0.3 * k / 14.0), 2))
    return pre, post, points, lows


# ---------------------------------------------------------------------------
# Floor rows: (range, posts, multiplier, partition dims). Classes follow the
# partition dims in order of first appearance; every class has four
# subclasses: none (value 0 only), 8 entries, 32 entries, quant_range.

FLOOR_ROWS = [
    (128, 6, 4, [2, 2]),
    (256, 9, 4, [3, 4]),
    (128, 9, 4, [3, 4]),
    (256, 13, 2, [3, 4, 4]),
    (128, 13, 2, [3, 4, 4]),
    (128, 19, 2, [3, 2, 4, 4, 4]),
    (512, 19, 2, [3, 2, 4, 4, 4]),
    (1024, 29, 2, [3, 4, 4, 4, 4, 4, 4]),
    (2048, 29, 2, [3, 4, 4, 4, 4, 4, 4]),
    (256, 19, 2, [3, 2, 4, 4, 4]),
]
FLOOR_WARP = 4.0
QUANT_RANGE = {1: 256, 2: 128, 3: 86, 4: 64}


def floor_posts(rng, posts):
    """Post x positions: warped towards low frequencies, listed coarse to
    fine (each new post halves an interval of the sorted ones)."""
    inner = posts - 2
    xs = []
    for i in range(1, inner + 1):
        u = i / (inner + 1)
        x = rint(rng * (math.exp(FLOOR_WARP * u) - 1) / (math.exp(FLOOR_WARP) - 1))
        x = max(x, (xs[-1] + 1) if xs else 1)
        xs.append(x)
    assert xs[-1] < rng
    order = []
    queue = [(0, inner + 1)]  # open intervals over sorted indices 1..inner
    while queue:
        nxt = []
        for lo, hi in queue:
            if hi - lo < 2:
                continue
            mid = (lo + hi) // 2
            order.append(xs[mid - 1])
            nxt += [(lo, mid), (mid, hi)]
        queue = nxt
    return [0, rng] + order


# ---------------------------------------------------------------------------
# Residue classes and their books.
#
# Coupled streams use residue type 2 over the interleaved magnitude/angle
# pair: a class holds partitions whose largest magnitude and largest angle
# stay within its two limits. Uncoupled streams use type 1: the limits are
# the peak and the density (mean |rounded value| x 100, -1 = any).
#
# Every magnitude step of the coupled ladder from 4 up has a class whose
# angles stay within +-1. Centred sources, and two-channel files that hold
# the same signal twice, give long runs of such partitions even at the
# highest magnitudes. A class that allows any angle spends up to two bits on
# each of their zero angles: on dual-mono drum loops at -q 7 that was a third
# of the residue bits, and these classes take 13 to 28 % off such streams
# (the decoded signal does not change). The lowest book group keeps the
# ladder without them (coupled_lowest, below).
# Stage books: (dim, column count, step); the column values are
# -(count//2)*step .. +(count//2)*step.
#
# The top classes take anything, so their three stages stay exact far beyond
# what high qualities produce (a full-scale tone at quality 1.0 gives values
# near 11400 per channel and coupled angles near 22800): 2048-step pairs,
# then 32-step single values, then unit pairs, exact to +-33808. Each stage
# leaves at most what the next one covers (1024, then 16).
TOP_CLASS_STAGES = [(2, 33, 2048), (1, 65, 32), (2, 33, 1)]

RESIDUE_LADDERS = {
    "coupled": [
        # (limit 1, limit 2, [stage books])
        (0, 0, []),
        (1, 0, [(4, 3, 1)]),
        (1, 1, [(4, 3, 1)]),
        (2, 1, [(4, 5, 1)]),
        (2, 2, [(4, 5, 1)]),
        (4, 1, [(2, 9, 1)]),
        (4, 4, [(2, 9, 1)]),
        (8, 1, [(2, 17, 1)]),
        (8, 8, [(2, 17, 1)]),
        (22, 1, [(2, 9, 5), (2, 5, 1)]),
        (22, 22, [(2, 9, 5), (2, 5, 1)]),
        (75, 1, [(2, 15, 10), (2, 11, 1)]),
        (75, 75, [(2, 15, 10), (2, 11, 1)]),
        (9999, 9999, TOP_CLASS_STAGES),
    ],
    "uncoupled": [
        (0, -1, []),
        (1, 15, [(4, 3, 1)]),
        (1, -1, [(4, 3, 1)]),
        (2, 40, [(4, 5, 1)]),
        (2, -1, [(4, 5, 1)]),
        (4, -1, [(2, 9, 1)]),
        (8, -1, [(2, 17, 1)]),
        (16, -1, [(2, 9, 4), (2, 5, 1)]),
        (40, -1, [(2, 9, 9), (2, 9, 1)]),
        (105, -1, [(2, 21, 10), (2, 11, 1)]),
        (9999, -1, TOP_CLASS_STAGES),
    ],
}
RESIDUE_CLASS_BOOK_DIM = 2

# The lowest book group (qualities below 0.1) keeps the eleven classes
# without the small-angle twins from magnitude 4 up: there the three extra
# classes made the class words dearer than they saved (music set +1.2 % at
# -q -1 and +0.5 % at -q 0, ordinary stereo up to +2 %).
RESIDUE_LADDERS["coupled_lowest"] = [
    (0, 0, []),
    (1, 0, [(4, 3, 1)]),
    (1, 1, [(4, 3, 1)]),
    (2, 1, [(4, 5, 1)]),
    (2, 2, [(4, 5, 1)]),
    (4, 2, [(2, 9, 1)]),
    (4, 4, [(2, 9, 1)]),
    (8, 8, [(2, 17, 1)]),
    (22, 22, [(2, 9, 5), (2, 5, 1)]),
    (75, 75, [(2, 15, 10), (2, 11, 1)]),
    (9999, 9999, TOP_CLASS_STAGES),
]
# Book sets whose classes follow another ladder than their own: (ladder,
# group) -> ladder.
GROUP_LADDERS = {("coupled", 0): "coupled_lowest"}


def group_ladder(ladder, group):
    return GROUP_LADDERS.get((ladder, group), ladder)


def quality_group(q_mid):
    """Residue book set by the quality in the middle of a level."""
    return 0 if q_mid < 0.1 else 1 if q_mid < 0.4 else 2 if q_mid < 0.7 else 3


RESIDUE_GROUPS = 4

# ---------------------------------------------------------------------------
# Template families.


class Family:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def uniform(levels, value):
    return [value] * levels


FAMILIES = [
    # The 44.1/48 kHz ten-level pair (rows 1 and 3) and its one-level pair
    # (rows 2 and 4); the high-rate rows 17-20 reuse them.
    Family(key="44", levels=10, quality=Q10, rate_min=40000, rate_max=50000,
           rates_coupled=[32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
                          160000, 250001],
           rates_uncoupled=[48000, 60000, 70000, 80000, 86000, 96000, 110000, 120000, 140000,
                            160000, 240001],
           short_blocks=uniform(10, 256), long_blocks=uniform(10, 2048),
           lowpass=[15.1, 15.8, 16.5, 17.9, 20.5, 48, 999, 999, 999, 999, 999],
           floor_short=[0, 0, 2, 2, 4, 5, 5, 5, 5, 5], floor_long=uniform(10, 7),
           compand_short=[1, 1, 1.3, 1.6, 2, 2, 2, 2, 2, 2, 2],
           compand_long=[4, 4, 4.3, 4.6, 5, 5, 5, 5, 5, 5, 5],
           compand_rows="two_blocks",
           norm_start=([16, 16, 16, 16, 32, 32, 9999, 9999, 9999, 9999],
                       [128, 128, 128, 256, 512, 512, 9999, 9999, 9999, 9999]),
           norm_part=(uniform(10, 8), uniform(10, 32)),
           norm_thr_coupled=[0.2, 0.2, 0.3, 0.4, 0.5, 0.5, 9999, 9999, 9999, 9999],
           norm_thr_uncoupled=[0.5, 0.5, 0.3, 0.4, 0.5, 0.5, 9999, 9999, 9999, 9999],
           noise_windows=[(3, 3, 15), (3, 3, 15), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[10]),
    Family(key="44_low", levels=1, quality=[-0.1, 0.0], rate_min=40000, rate_max=50000,
           rates_coupled=[22500, 32000], rates_uncoupled=[32000, 48000],
           short_blocks=[512], long_blocks=[4096], lowpass=[15.1, 15.1],
           floor_short=[1], floor_long=[8], compand_short=[1, 1], compand_long=[4, 4],
           compand_rows="two_blocks",
           norm_start=([32], [256]), norm_part=([8], [32]),
           norm_thr_coupled=[0.2], norm_thr_uncoupled=[0.5],
           noise_windows=[(3, 3, 15), (3, 3, 15), (10, 10, 100), (10, 10, 100)],
           global_map=[0, 1]),
    Family(key="32", levels=10, quality=Q10, rate_min=26000, rate_max=40000,
           rates_coupled=[28000, 35000, 45000, 56000, 60000, 75000, 90000, 100000, 115000,
                          150000, 190000],
           rates_uncoupled=[42000, 52000, 64000, 72000, 78000, 86000, 92000, 110000, 120000,
                            140000, 190000],
           short_blocks=uniform(10, 256), long_blocks=uniform(10, 2048),
           lowpass=[13, 13, 14, 15, 99, 99, 99, 99, 99, 99, 99],
           floor_short=[0, 0, 2, 2, 4, 5, 5, 5, 5, 5], floor_long=uniform(10, 7),
           compand_short=[1, 1, 1.3, 1.6, 2, 2, 2, 2, 2, 2, 2],
           compand_long=[4, 4, 4.3, 4.6, 5, 5, 5, 5, 5, 5, 5],
           compand_rows="two_blocks",
           norm_start=([16, 16, 16, 16, 32, 32, 9999, 9999, 9999, 9999],
                       [128, 128, 128, 256, 512, 512, 9999, 9999, 9999, 9999]),
           norm_part=(uniform(10, 8), uniform(10, 32)),
           norm_thr_coupled=[0.2, 0.2, 0.3, 0.4, 0.5, 0.5, 9999, 9999, 9999, 9999],
           norm_thr_uncoupled=[0.5, 0.5, 0.3, 0.4, 0.5, 0.5, 9999, 9999, 9999, 9999],
           noise_windows=[(3, 3, 15), (3, 3, 15), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[10]),
    Family(key="32_low", levels=1, quality=[-0.1, 0.0], rate_min=26000, rate_max=40000,
           rates_coupled=[20000, 28000], rates_uncoupled=[24000, 42000],
           short_blocks=[512], long_blocks=[4096], lowpass=[13, 13],
           floor_short=[1], floor_long=[8], compand_short=[1, 1], compand_long=[4, 4],
           compand_rows="two_blocks",
           norm_start=([32], [256]), norm_part=([8], [32]),
           norm_thr_coupled=[0.2], norm_thr_uncoupled=[0.5],
           noise_windows=[(3, 3, 15), (3, 3, 15), (10, 10, 100), (10, 10, 100)],
           global_map=[1, 1]),
    Family(key="22", levels=3, quality=[-0.1, 0.05, 0.5, 1.0], rate_min=19000, rate_max=26000,
           rates_coupled=[15000, 20000, 44000, 86000], rates_uncoupled=[16000, 28000, 50000, 90000],
           short_blocks=[1024, 512, 512], long_blocks=[1024, 1024, 1024],
           lowpass=[9.5, 11, 30, 99], floor_short=[6, 3, 9], floor_long=[6, 6, 6],
           compand_short=[0, 1, 1, 1], compand_long=[0, 1, 1, 1], compand_rows="low_rate",
           norm_start=([64, 32, 32], [64, 64, 128]), norm_part=([16, 8, 8], [32, 32, 32]),
           norm_thr_coupled=[0.3, 0.4, 0.5], norm_thr_uncoupled=[0.5, 0.4, 0.5],
           noise_windows=[(10, 10, -1), (10, 10, -1), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[3]),
    Family(key="16", levels=3, quality=[-0.1, 0.05, 0.5, 1.0], rate_min=15000, rate_max=19000,
           rates_coupled=[12000, 20000, 44000, 86000], rates_uncoupled=[16000, 28000, 64000, 100000],
           short_blocks=[1024, 512, 512], long_blocks=[1024, 1024, 1024],
           lowpass=[6.5, 8, 30, 99], floor_short=[6, 3, 9], floor_long=[6, 6, 6],
           compand_short=[0, 0.8, 1, 1], compand_long=[0, 0.8, 1, 1], compand_rows="low_rate",
           norm_start=([64, 32, 32], [64, 64, 128]), norm_part=([16, 8, 8], [32, 32, 32]),
           norm_thr_coupled=[0.3, 0.4, 0.5], norm_thr_uncoupled=[0.5, 0.4, 0.5],
           noise_windows=[(10, 10, -1), (10, 10, -1), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[3]),
    Family(key="11", levels=2, quality=[-0.1, 0.0, 1.0], rate_min=9000, rate_max=15000,
           rates_coupled=[8000, 13000, 44000], rates_uncoupled=[12000, 20000, 50000],
           short_blocks=[512, 512], long_blocks=[512, 512], lowpass=[4.5, 5.5, 30],
           floor_short=[1, 9], floor_long=[1, 9], compand_short=[0, 1, 1], compand_long=None,
           compand_rows="low_rate",
           norm_start=([32, 32], [32, 32]), norm_part=([8, 8], [8, 8]),
           norm_thr_coupled=[0.3, 0.5], norm_thr_uncoupled=[0.5, 0.5],
           noise_windows=[(10, 10, -1), (10, 10, -1), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[2]),
    Family(key="8", levels=2, quality=[-0.1, 0.0, 1.0], rate_min=8000, rate_max=9000,
           rates_coupled=[6000, 9000, 32000], rates_uncoupled=[8000, 14000, 42000],
           short_blocks=[512, 512], long_blocks=[512, 512], lowpass=[3, 4, 4],
           floor_short=[1, 1], floor_long=[1, 1], compand_short=[0, 1, 1], compand_long=None,
           compand_rows="low_rate",
           norm_start=([32, 32], [32, 32]), norm_part=([8, 8], [8, 8]),
           norm_thr_coupled=[0.3, 0.5], norm_thr_uncoupled=[0.5, 0.5],
           noise_windows=[(10, 10, -1), (10, 10, -1), (10, 10, 100), (10, 10, 100)],
           global_map=GLOBAL_MAP[2]),
]
FAMILY = {f.key: f for f in FAMILIES}

# The 22 templates in search order: (name, family, coupled, rate range or
# None for the family's, quality only, global map override).
TEMPLATES = [
    ("44_coupled", "44", True, None, False, None),
    ("44_coupled_low", "44_low", True, None, False, None),
    ("44", "44", False, None, False, None),
    ("44_low", "44_low", False, None, False, None),
    ("32_coupled", "32", True, None, False, None),
    ("32_coupled_low", "32_low", True, None, False, None),
    ("32", "32", False, None, False, None),
    ("32_low", "32_low", False, None, False, None),
    ("22_coupled", "22", True, None, False, None),
    ("22", "22", False, None, False, None),
    ("16_coupled", "16", True, None, False, None),
    ("16", "16", False, None, False, None),
    ("11_coupled", "11", True, None, False, None),
    ("11", "11", False, None, False, None),
    ("8_coupled", "8", True, None, False, None),
    ("8", "8", False, None, False, None),
    ("high_coupled", "44", True, (50000, 200000), True, None),
    ("high", "44", False, (50000, 200000), True, None),
    ("high_coupled_low", "44_low", True, (50000, 200000), True, [1, 1]),
    ("high_low", "44_low", False, (50000, 200000), True, [1, 1]),
    ("below8_coupled", "8", True, (0, 8000), True, None),
    ("below8", "8", False, (0, 8000), True, None),
]


def point_tables(f):
    """Per-point psychoacoustic values of a family: the fixed tables where
    they exist, the quality rules elsewhere."""
    q = f.quality
    if f.levels == 10:
        tcm = [90, 95, 95, 95, 95] + [105] * 6
        tpl = [-20, -20, -20, -20, -24, -30, -40, -40, -45, -45, -45]
        nce = [-20, -24, -24, -24, -24, -30, -40, -40, -45, -45, -45]
    elif f.levels == 1:
        tcm, tpl, nce = [90, 95], [-20, -20], [-20, -24]
    elif f.levels == 3:
        tcm, nce = [90, 95, 95, 95], [-20, -24, -24, -24]
        tpl = [tone_peak_limit(x) for x in q]
    else:
        tcm, nce = [90, 95, 95], [-20, -24, -24]
        tpl = [tone_peak_limit(x) for x in q]
    return dict(tone_master=[tone_master(x) for x in q], tone_curve_max=tcm, tone_peak_limit=tpl,
                noise_ceiling=nce, ath_floating=ATH_FLOATING[f.levels],
                ath_absolute=ATH_ABSOLUTE[f.levels])
