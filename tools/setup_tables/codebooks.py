"""Codebook construction: lattice value sets, threshold search tables,
length-limited Huffman code lengths and the packed float format."""
import math

MAX_CODE_LENGTH = 24


def float32_pack(value):
    """Packed float of the setup header: mantissa 21 bits, exponent 10 bits
    biased by 788 relative to the mantissa's units, sign in bit 31."""
    if value == 0:
        return 0
    sign = 0x80000000 if value < 0 else 0
    v = abs(value)
    exp = math.floor(math.log2(v))
    mant = round(math.ldexp(v, 20 - exp))
    if mant >= 1 << 21:
        mant >>= 1
        exp += 1
    packed = sign | ((exp + 768) << 21) | mant
    return packed - (1 << 32) if packed & 0x80000000 else packed


def float32_unpack(bits):
    bits &= 0xFFFFFFFF
    mant = bits & 0x1FFFFF
    exp = (bits >> 21) & 0x3FF
    v = math.ldexp(mant, exp - 788)
    return -v if bits & 0x80000000 else v


_HUFFMAN_MEMO = {}


def huffman_lengths(weights, limit=MAX_CODE_LENGTH):
    """Optimal prefix code lengths for positive weights with no length above
    `limit` (package-merge). Deterministic: ties break by entry index. The
    same weights give the same lengths, so each set is worked out once per
    run (both build profiles share most books)."""
    key = (tuple(weights), limit)
    if key not in _HUFFMAN_MEMO:
        _HUFFMAN_MEMO[key] = _package_merge(weights, limit)
    return list(_HUFFMAN_MEMO[key])


def _package_merge(weights, limit):
    n = len(weights)
    if n == 1:
        return [1]
    leaves = sorted(range(n), key=lambda i: (weights[i], i))
    leaf_items = [(weights[i], (i,)) for i in leaves]
    current = list(leaf_items)
    for _ in range(limit - 1):
        packages = []
        for k in range(0, len(current) - 1, 2):
            a, b = current[k], current[k + 1]
            packages.append((a[0] + b[0], a[1] + b[1]))
        merged = sorted(leaf_items + packages, key=lambda it: it[0])
        current = merged
    lengths = [0] * n
    for item in current[: 2 * n - 2]:
        for i in item[1]:
            lengths[i] += 1
    return lengths


def kraft_ok(lengths):
    """The code is complete: decoders refuse codes with free space left."""
    total = sum(1 << (32 - l) for l in lengths if l > 0)
    return total == 1 << 32


class LatticeSpec:
    """A map-type-1 book: `dim` values per entry, each one of the column
    values min + k * step, k = 0 .. count - 1 (symmetric around 0)."""

    def __init__(self, name, dim, count, step):
        assert count % 2 == 1
        self.name = name
        self.dim = dim
        self.count = count
        self.step = step
        self.entries = count ** dim
        half = count // 2
        self.min = -half * step
        # Column order: 0 first, then -1, +1, -2, +2, ... so that small
        # entry numbers stand for small vectors.
        order = [half]
        for k in range(1, half + 1):
            order += [half - k, half + k]
        self.quant_values = order
        self.values = [self.min + q * step for q in order]
        sorted_idx = sorted(range(count), key=lambda i: self.values[i])
        self.value_map = sorted_idx
        sv = [self.values[i] for i in sorted_idx]
        self.thresholds = [(sv[i] + sv[i + 1]) / 2.0 for i in range(count - 1)]
        self.q_bits = max(1, (count - 1).bit_length())
        self.max_value = half * step

    def entry_vector(self, e):
        vec = []
        for _ in range(self.dim):
            vec.append(self.values[e % self.count])
            e //= self.count
        return vec


def lattice_prior(spec, scales):
    """Prior weight per entry: independent Laplacian per dimension with the
    given scale per position (cycled), floored so no entry has weight 0."""
    weights = []
    for e in range(spec.entries):
        w = 1.0
        for k, v in enumerate(spec.entry_vector(e)):
            s = scales[k % len(scales)]
            w *= math.exp(-abs(v) / s) if s > 0 else (1.0 if v == 0 else 1e-6)
        weights.append(w)
    return weights


# Training settles through hysteresis: a book keeps the lengths it was last
# given (trained_lengths.json, written with the generated sources) while they
# cost at most KEEP_TOLERANCE more bits than a new code would on the current
# counts. Without it single entries flip between rounds: the managed levels,
# and so the counts, move a little whenever any length moves.
KEEP_TOLERANCE = 0.002
PREVIOUS_LENGTHS = {}  # name -> lengths, read before generating
CHOSEN_LENGTHS = {}  # name -> lengths, what this run generated


def lengths_from(prior, counts, name=None, prior_share=1e-3):
    """Code lengths from observed counts mixed with a small share of the
    prior, so every entry keeps a (long) code."""
    total_prior = sum(prior)
    if counts is not None and len(counts) != len(prior):
        counts = None  # counted for a book of another shape: start from the prior
    if counts is None or sum(counts) == 0:
        w = [p / total_prior for p in prior]
    else:
        total = float(sum(counts))
        w = [c / total + prior_share * p / total_prior for c, p in zip(counts, prior)]
    # Weights on a grid of 1/8 bit: retraining after a small change of the
    # counts (the managed levels move a little with the lengths) then gives
    # the same code, so the training loop settles.
    w = [2.0 ** (round(math.log2(x) * 8) / 8) if x > 0 else 0.0 for x in w]
    floor = 2.0 ** -40
    w = [max(x, floor) for x in w]
    lengths = huffman_lengths(w)
    assert kraft_ok(lengths) and max(lengths) <= MAX_CODE_LENGTH
    old = PREVIOUS_LENGTHS.get(name)
    if (old is not None and len(old) == len(lengths) and all(0 < n <= MAX_CODE_LENGTH for n in old)
            and kraft_ok(old)):
        def cost(ls):
            return sum(x * n for x, n in zip(w, ls))
        if cost(old) <= cost(lengths) * (1 + KEEP_TOLERANCE):
            lengths = list(old)
    if name is not None:
        CHOSEN_LENGTHS[name] = lengths
    return lengths


def packer_codewords(lengths):
    """The canonical codewords of a length list, each bit-reversed within its
    length for the least-significant-bit-first packer, 0 for an empty entry:
    what the encoder's codebook set-up would compute from the lengths.
    Entries take, in order, the smallest free codeword of their length;
    free[n] is the next free codeword of length n."""
    free = [0] * 33
    words = []
    for length in lengths:
        if length == 0:
            words.append(0)
            continue
        assert 0 < length <= 32, "codeword length out of range"
        word = free[length]
        assert word >> length == 0, "the lengths over-populate the code tree"
        # Up the taken node's path: a left child frees its right sibling, a
        # right child moves the free node below the next free one a level up.
        for n in range(length, 0, -1):
            if free[n] & 1:
                free[n] = free[n - 1] << 1 if n > 1 else free[n] + 1
                break
            free[n] += 1
        # Longer lengths whose free node hung below the taken one move below
        # the new free node.
        below = word
        for n in range(length + 1, 33):
            if free[n] >> 1 != below:
                break
            below = free[n]
            free[n] = free[n - 1] << 1
        words.append(int(format(word, f"0{length}b")[::-1], 2))
    return words
