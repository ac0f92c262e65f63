"""A small line-plot writer for the measurement reports: axes with ticks and
labels, several series with markers, a legend, written as an 8-bit RGB PNG
with the standard library only (zlib), text from a built-in 5x7 pixel font.

    plot = Plot(width, height, x_label, y_label, title)
    plot.series("ours", [(x, y), ...], colour=(200, 30, 30))
    plot.save("curve.png")
"""
import math
import struct
import zlib

# 5x7 glyphs, one string of 7 rows of 5 bits per character.
_FONT = {
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11110 00001 00001 01110 00001 00001 11110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
    "a": "00000 00000 01110 00001 01111 10001 01111", "b": "10000 10000 10110 11001 10001 10001 11110",
    "c": "00000 00000 01110 10000 10000 10001 01110", "d": "00001 00001 01101 10011 10001 10001 01111",
    "e": "00000 00000 01110 10001 11111 10000 01110", "f": "00110 01001 01000 11100 01000 01000 01000",
    "g": "00000 01111 10001 10001 01111 00001 01110", "h": "10000 10000 10110 11001 10001 10001 10001",
    "i": "00100 00000 01100 00100 00100 00100 01110", "j": "00010 00000 00110 00010 00010 10010 01100",
    "k": "10000 10000 10010 10100 11000 10100 10010", "l": "01100 00100 00100 00100 00100 00100 01110",
    "m": "00000 00000 11010 10101 10101 10001 10001", "n": "00000 00000 10110 11001 10001 10001 10001",
    "o": "00000 00000 01110 10001 10001 10001 01110", "p": "00000 00000 11110 10001 11110 10000 10000",
    "q": "00000 00000 01101 10011 01111 00001 00001", "r": "00000 00000 10110 11001 10000 10000 10000",
    "s": "00000 00000 01110 10000 01110 00001 11110", "t": "01000 01000 11100 01000 01000 01001 00110",
    "u": "00000 00000 10001 10001 10001 10011 01101", "v": "00000 00000 10001 10001 10001 01010 00100",
    "w": "00000 00000 10001 10001 10101 10101 01010", "x": "00000 00000 10001 01010 00100 01010 10001",
    "y": "00000 00000 10001 10001 01111 00001 01110", "z": "00000 00000 11111 00010 00100 01000 11111",
    "-": "00000 00000 00000 11111 00000 00000 00000", "+": "00000 00100 00100 11111 00100 00100 00000",
    ".": "00000 00000 00000 00000 00000 01100 01100", ",": "00000 00000 00000 00000 01100 00100 01000",
    "/": "00001 00010 00010 00100 01000 01000 10000", "(": "00010 00100 01000 01000 01000 00100 00010",
    ")": "01000 00100 00010 00010 00010 00100 01000", ":": "00000 01100 01100 00000 01100 01100 00000",
    "=": "00000 00000 11111 00000 11111 00000 00000", "%": "11000 11001 00010 00100 01000 10011 00011",
    "_": "00000 00000 00000 00000 00000 00000 11111", " ": "00000 00000 00000 00000 00000 00000 00000",
}
for _c in "abcdefghijklmnopqrstuvwxyz":
    _FONT.setdefault(_c.upper(), _FONT[_c])

PALETTE = [(200, 30, 30), (30, 80, 200), (20, 150, 60), (200, 120, 0), (120, 40, 160), (0, 150, 160)]


class Plot:
    def __init__(self, width, height, x_label="", y_label="", title=""):
        self.w, self.h = width, height
        self.x_label, self.y_label, self.title = x_label, y_label, title
        self.px = bytearray([255] * (width * height * 3))
        self.lines = []

    def series(self, name, points, colour=None):
        colour = colour or PALETTE[len(self.lines) % len(PALETTE)]
        self.lines.append((name, sorted(points), colour))

    # ---- raster primitives
    def _set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(c)

    def _line(self, x0, y0, x1, y1, c, width=1):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for k in range(n + 1):
            x = round(x0 + (x1 - x0) * k / n)
            y = round(y0 + (y1 - y0) * k / n)
            for dx in range(-(width // 2), width - width // 2):
                for dy in range(-(width // 2), width - width // 2):
                    self._set(x + dx, y + dy, c)

    def _text(self, x, y, s, c=(0, 0, 0), vertical=False):
        for ch in s:
            rows = _FONT.get(ch, _FONT[" "]).split()
            for r, bits in enumerate(rows):
                for col, b in enumerate(bits):
                    if b == "1":
                        self._set(x + r if vertical else x + col, y - col if vertical else y + r, c)
            if vertical:
                y -= 6
            else:
                x += 6

    @staticmethod
    def _ticks(lo, hi, n=6):
        span = hi - lo
        step = 10 ** math.floor(math.log10(span / n))
        for m in (1, 2, 5, 10):
            if span / (step * m) <= n:
                step *= m
                break
        t = math.ceil(lo / step) * step
        out = []
        while t <= hi + 1e-9:
            out.append(round(t, 10))
            t += step
        return out

    def save(self, path):
        pts = [p for _, s, _ in self.lines for p in s]
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        x0, x1 = min(xs), max(xs)
        y0, y1 = min(ys), max(ys)
        pad = 0.05 * (y1 - y0 or 1)
        y0, y1 = y0 - pad, y1 + pad
        if x1 == x0:
            x1 = x0 + 1
        left, right, top, bottom = 60, self.w - 20, 30, self.h - 45

        def X(v):
            return round(left + (v - x0) / (x1 - x0) * (right - left))

        def Y(v):
            return round(bottom - (v - y0) / (y1 - y0) * (bottom - top))

        grey, black = (220, 220, 220), (0, 0, 0)
        for t in self._ticks(x0, x1):
            self._line(X(t), top, X(t), bottom, grey)
            label = f"{t:g}"
            self._text(X(t) - 3 * len(label), bottom + 6, label)
        for t in self._ticks(y0, y1):
            self._line(left, Y(t), right, Y(t), grey)
            label = f"{t:g}"
            self._text(left - 6 * len(label) - 4, Y(t) - 3, label)
        self._line(left, bottom, right, bottom, black)
        self._line(left, top, left, bottom, black)
        self._text(left + (right - left) // 2 - 3 * len(self.x_label), self.h - 16, self.x_label)
        self._text(8, top + (bottom - top) // 2 + 3 * len(self.y_label), self.y_label, vertical=True)
        self._text(left, 10, self.title)
        for k, (name, s, c) in enumerate(self.lines):
            for (a, b), (p, q) in zip(s, s[1:]):
                self._line(X(a), Y(b), X(p), Y(q), c, 2)
            for a, b in s:
                for dx in range(-2, 3):
                    for dy in range(-2, 3):
                        self._set(X(a) + dx, Y(b) + dy, c)
        width = 34 + 6 * max((len(n) for n, _, _ in self.lines), default=0)
        ltop = bottom - 16 - 12 * len(self.lines)
        for yy in range(ltop + 2, ltop + 14 + 12 * len(self.lines)):
            for xx in range(right - width - 4, right):
                self._set(xx, yy, (255, 255, 255))
        for k, (name, s, c) in enumerate(self.lines):
            ly = ltop + 8 + 12 * k
            self._line(right - width, ly + 3, right - width + 20, ly + 3, c, 2)
            self._text(right - width + 26, ly, name)
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3]) for y in range(self.h))

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)
