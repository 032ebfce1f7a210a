#!/usr/bin/env python3
"""Draws the program's icons as 32 x 32 PNG files into resources/icons/.

Plain Python (no imaging library): each icon is a list of simple shapes in a
32-unit square, rendered with 4 x 4 supersampling. Run it again after
changing a drawing; the PNG files are committed.
"""
import math
import os
import struct
import zlib

SIZE = 32
SS = 4

INK = (60, 72, 88)
BLUE = (40, 110, 200)
RED = (205, 55, 50)
GREEN = (40, 150, 80)
ORANGE = (230, 140, 30)
PAPER = (250, 250, 246)
GREY = (150, 156, 164)
LIGHT = (205, 215, 228)


# Shapes: each is (test(x, y) -> bool, colour); later shapes paint over earlier ones.
def rect(x0, y0, x1, y1, c):
    return (lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, c)


def frame(x0, y0, x1, y1, w, c):
    return (lambda x, y: x0 <= x <= x1 and y0 <= y <= y1
            and not (x0 + w < x < x1 - w and y0 + w < y < y1 - w), c)


def line(ax, ay, bx, by, w, c):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def test(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= (w / 2) ** 2
    return (test, c)


def dashed(ax, ay, bx, by, w, c, n=5):
    out = []
    for i in range(n):
        t0, t1 = i / n, (i + 0.55) / n
        out.append(line(ax + (bx - ax) * t0, ay + (by - ay) * t0,
                        ax + (bx - ax) * t1, ay + (by - ay) * t1, w, c))
    return out


def dashed_rect(x0, y0, x1, y1, w, c):
    return (dashed(x0, y0, x1, y0, w, c) + dashed(x1, y0, x1, y1, w, c)
            + dashed(x1, y1, x0, y1, w, c) + dashed(x0, y1, x0, y0, w, c))


def circle(cx, cy, r, c):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, c)


def ring(cx, cy, r, w, c):
    return (lambda x, y: (r - w / 2) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= (r + w / 2) ** 2, c)


def arc(cx, cy, r, w, a0, a1, c):
    """Ring segment from angle a0 to a1 in degrees (0 = right, counter-clockwise, y up)."""
    def test(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not (r - w / 2) ** 2 <= d2 <= (r + w / 2) ** 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
    return (test, c)


def poly(points, c):
    def test(x, y):
        inside = False
        n = len(points)
        for i in range(n):
            (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                inside = not inside
        return inside
    return (test, c)


def arrow_head(tx, ty, angle, size, c):
    """Filled triangle with its tip at (tx, ty) pointing along angle (degrees, y up)."""
    a = math.radians(angle)
    bx, by = tx - math.cos(a) * size, ty + math.sin(a) * size
    px, py = -math.sin(a) * size * 0.6, -math.cos(a) * size * 0.6
    return poly([(tx, ty), (bx + px, by + py), (bx - px, by - py)], c)


def page(x0=7, y0=3, x1=25, y1=29, c=INK):
    return [rect(x0, y0, x1, y1, PAPER), frame(x0, y0, x1, y1, 1.2, c)]


def text_lines(x0, y0, x1, n, c=GREY, gap=4):
    return [line(x0, y0 + i * gap, x1, y0 + i * gap, 1.5, c) for i in range(n)]


def picture(x0, y0, x1, y1):
    return [rect(x0, y0, x1, y1, LIGHT), frame(x0, y0, x1, y1, 1.2, INK),
            poly([(x0 + 1, y1 - 1), (x0 + (x1 - x0) * 0.4, y0 + (y1 - y0) * 0.4),
                  (x0 + (x1 - x0) * 0.65, y1 - 1)], GREEN),
            circle(x1 - (x1 - x0) * 0.25, y0 + (y1 - y0) * 0.3, (y1 - y0) * 0.12, ORANGE)]


def rotate_arrow(clockwise):
    if clockwise:
        return [arc(16, 17, 9, 2.6, -90, 150, BLUE), arrow_head(16, 26, 180, 6, BLUE)]
    return [arc(16, 17, 9, 2.6, 30, 270, BLUE), arrow_head(16, 26, 0, 6, BLUE)]


def magnifier():
    return [ring(13, 13, 8, 2.6, INK), circle(13, 13, 6.6, LIGHT), line(19, 19, 27, 27, 4, INK)]


def folder(dx=0, dy=0, c=ORANGE):
    return [poly([(3 + dx, 9 + dy), (11 + dx, 9 + dy), (13 + dx, 11 + dy), (27 + dx, 11 + dy),
                  (27 + dx, 26 + dy), (3 + dx, 26 + dy)], c),
            frame(3 + dx, 11 + dy, 27 + dx, 26 + dy, 1, INK)]


def doc_with_band(colour, label_lines):
    out = page(6, 2, 26, 30)
    out.append(rect(6, 18, 26, 26, colour))
    out += text_lines(10, 7, 22, 3)
    out += label_lines
    return out


# Small block letters inside a 2 x 5 cell grid for the export icons.
def letters(word, x, y, c=PAPER):
    glyphs = {
        "P": [(0, 0, 0, 4), (0, 0, 1.5, 0), (1.5, 0, 1.5, 2), (0, 2, 1.5, 2)],
        "D": [(0, 0, 0, 4), (0, 0, 1, 0), (1, 0, 1.8, 1), (1.8, 1, 1.8, 3), (1.8, 3, 1, 4), (0, 4, 1, 4)],
        "F": [(0, 0, 0, 4), (0, 0, 1.8, 0), (0, 2, 1.4, 2)],
        "T": [(0, 0, 1.8, 0), (0.9, 0, 0.9, 4)],
        "I": [(0.5, 0, 0.5, 4)],
    }
    out = []
    for ch in word:
        for (a, b, cc, d) in glyphs[ch]:
            out.append(line(x + a * 1.5, y + b * 1.5, x + cc * 1.5, y + d * 1.5, 1.3, c))
        x += 4.2 if ch != "I" else 2.4
    return out


ICONS = {
    "scanner32": [poly([(3, 16), (29, 16), (29, 26), (3, 26)], INK), rect(5, 18, 27, 24, LIGHT),
                  line(5, 21, 27, 21, 1.5, BLUE), poly([(6, 16), (10, 5), (24, 5), (26, 16)], PAPER),
                  frame(3, 16, 29, 26, 1.2, INK), circle(25, 23.5, 1.2, GREEN),
                  line(10, 5, 24, 5, 1, GREY), line(12, 9, 22, 9, 1.2, GREY), line(11, 12, 23, 12, 1.2, GREY)],
    "manualcorrection": picture(6, 6, 26, 26) + [circle(x, y, 2.4, RED) for x, y in ((6, 6), (26, 6), (26, 26), (6, 26))],
    "defaultview": [frame(4, 4, 28, 28, 2, INK), rect(9, 9, 23, 23, LIGHT), frame(9, 9, 23, 23, 1.2, BLUE)],
    "xuanzhuan": rotate_arrow(True) + [line(16, 17, 22, 11, 1.6, RED), circle(16, 17, 2, RED)],
    "taosuo": [poly([(6, 12), (12, 5), (22, 6), (27, 13), (23, 22), (12, 23)], LIGHT)]
              + dashed(6, 12, 12, 5, 1.6, INK, 2) + dashed(12, 5, 22, 6, 1.6, INK, 3)
              + dashed(22, 6, 27, 13, 1.6, INK, 2) + dashed(27, 13, 23, 22, 1.6, INK, 3)
              + dashed(23, 22, 12, 23, 1.6, INK, 3) + dashed(12, 23, 6, 12, 1.6, INK, 3)
              + [line(12, 23, 10, 29, 1.6, INK)],
    "print": [rect(9, 3, 23, 12, PAPER), frame(9, 3, 23, 12, 1.2, INK), rect(3, 11, 29, 23, INK),
              circle(25, 15, 1.3, GREEN), rect(9, 19, 23, 29, PAPER), frame(9, 19, 23, 29, 1.2, INK)]
             + text_lines(12, 23, 20, 2, GREY, 3),
    "undo": [arc(17, 18, 8, 2.8, -90, 150, BLUE), arrow_head(4, 12, 180, 7, BLUE), line(9, 12, 13, 11.3, 2.8, BLUE)],
    "ruihua": [poly([(16, 3), (28, 27), (4, 27)], LIGHT), frame(4, 26, 28, 28, 1, INK),
               line(16, 3, 28, 27, 2, INK), line(16, 3, 4, 27, 2, INK), line(16, 8, 16, 24, 1.5, BLUE)],
    "removeborder": [rect(3, 3, 29, 29, INK), rect(8, 8, 24, 24, PAPER)] + text_lines(11, 12, 21, 3)
                    + [line(3, 29, 29, 3, 2.2, RED)],
    "openfile": folder() + [poly([(7, 15), (30, 15), (26, 26), (3, 26)], (245, 190, 80))],
    "cut": [ring(10, 23, 4, 2.2, INK), ring(22, 23, 4, 2.2, INK), line(12, 20, 22, 4, 2.4, GREY),
            line(20, 20, 10, 4, 2.4, GREY)],
    "fanxuan": [rect(3, 3, 29, 29, LIGHT), rect(10, 10, 22, 22, PAPER)] + dashed_rect(10, 10, 22, 22, 1.5, INK)
               + [frame(3, 3, 29, 29, 1.2, BLUE)],
    "zuoxuan": rotate_arrow(False),
    "kuangxuan": [rect(6, 8, 26, 24, LIGHT)] + dashed_rect(6, 8, 26, 24, 1.8, INK),
    "pen": [poly([(22, 4), (28, 10), (11, 27), (5, 27), (5, 21)], ORANGE), line(22, 4, 28, 10, 1.5, INK),
            poly([(5, 21), (11, 27), (5, 27)], INK), line(19, 7, 25, 13, 1.2, INK)],
    "redo": [arc(15, 18, 8, 2.8, 30, 270, BLUE), arrow_head(28, 12, 0, 7, BLUE), line(19, 11.3, 23, 12, 2.8, BLUE)],
    "moshubang": [line(5, 27, 20, 12, 3, INK), line(17, 15, 20, 12, 3, PAPER),
                  poly([(24, 3), (25.5, 7), (29, 8), (25.5, 9.5), (24, 13), (22.5, 9.5), (19, 8), (22.5, 7)], ORANGE)],
    "mask": [rect(x * 6 + 4, y * 6 + 4, x * 6 + 9.5, y * 6 + 9.5,
                  (INK, GREY, LIGHT, BLUE)[(x + 2 * y) % 4]) for x in range(4) for y in range(4)],
    "tianchongbaise": [poly([(4, 14), (14, 4), (24, 14), (14, 24)], PAPER),
                       line(4, 14, 14, 4, 1.5, INK), line(14, 4, 24, 14, 1.5, INK),
                       line(24, 14, 14, 24, 1.5, INK), line(14, 24, 4, 14, 1.5, INK),
                       poly([(24, 16), (27, 22), (27, 24), (25, 26), (23, 26), (21, 24), (21, 22)], BLUE)],
    "handview": [rect(9, 14, 23, 26, ORANGE), circle(16, 26, 7, ORANGE)]
                + [line(x, 15, x, y, 3.4, ORANGE) for x, y in ((10.5, 7), (14.3, 4.5), (18.1, 5), (21.7, 8))]
                + [line(9, 19, 4, 14, 3.4, ORANGE), line(12, 24, 20, 24, 1, INK)],
    "zoomview": magnifier() + [line(9.5, 13, 16.5, 13, 2, INK), line(13, 9.5, 13, 16.5, 2, INK)],
    "delete": [rect(9, 9, 23, 28, GREY), frame(9, 9, 23, 28, 1.2, INK), line(6, 7, 26, 7, 2.4, INK),
               line(13, 4, 19, 4, 2, INK), line(13, 13, 13, 24, 1.5, PAPER), line(16, 13, 16, 24, 1.5, PAPER),
               line(19, 13, 19, 24, 1.5, PAPER)],
    "removebg": [rect(3, 3, 29, 29, (240, 225, 170))] + page(8, 6, 24, 26) + text_lines(11, 10, 21, 4)
                + [line(3, 29, 10, 22, 2, RED)],
    "saveas": [rect(4, 4, 26, 28, BLUE), rect(9, 4, 21, 12, PAPER), rect(8, 17, 22, 28, LIGHT),
               rect(17, 5.5, 19.5, 10.5, INK), poly([(20, 22), (28, 14), (31, 17), (23, 25), (19, 26)], ORANGE)],
    "erase": [poly([(4, 20), (16, 8), (28, 20), (20, 28), (12, 28)], (240, 130, 150)),
              poly([(4, 20), (10, 14), (22, 26), (20, 28), (12, 28)], PAPER),
              line(4, 20, 16, 8, 1.2, INK), line(16, 8, 28, 20, 1.2, INK), line(28, 20, 20, 28, 1.2, INK),
              line(20, 28, 12, 28, 1.2, INK), line(12, 28, 4, 20, 1.2, INK), line(10, 14, 22, 26, 1.2, INK)],
    "youxuan": rotate_arrow(True),
    "autodeskw": [poly([(9, 4), (27, 8), (23, 28), (5, 24)], LIGHT), line(9, 4, 27, 8, 1.2, GREY),
                  line(27, 8, 23, 28, 1.2, GREY), line(23, 28, 5, 24, 1.2, GREY), line(5, 24, 9, 4, 1.2, GREY)]
                 + page(8, 6, 24, 26, BLUE) + text_lines(11, 10, 21, 4),
    "reload": [arc(16, 16, 10, 2.8, 60, 330, GREEN), arrow_head(24, 9, 45, 7, GREEN)],
    "finish": [circle(16, 16, 13, GREEN), line(9, 16, 14, 22, 3.2, PAPER), line(14, 22, 24, 10, 3.2, PAPER)],
    "pdf": doc_with_band(RED, letters("PDF", 8.5, 19)),
    "clear": [poly([(6, 26), (10, 15), (22, 15), (26, 26)], ORANGE),
              line(16, 3, 16, 15, 3, INK), rect(9, 14, 23, 16, INK)]
             + [line(x, 18, x - 1.5 + (x - 16) * 0.2, 26, 1, INK) for x in (11, 14, 17, 20, 23)],
    "openmulti": page(11, 2, 27, 22) + page(7, 6, 23, 26) + text_lines(10, 11, 20, 3)
                 + [poly([(3, 18), (29, 18), (26, 30), (5, 30)], ORANGE), frame(3, 18, 29, 30, 1, INK)],
    "tiff": doc_with_band(BLUE, letters("TIFF", 7.5, 19)),
}


def render(shapes):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = None
                    for test, c in shapes:
                        if test(x, y):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SS * SS)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, shapes in ICONS.items():
        write_png(os.path.join(out, name + ".png"), render(shapes))
    with open(os.path.join(root, "resources", "resources.qrc"), "w") as f:
        f.write("<RCC>\n  <qresource prefix=\"/img\">\n")
        for name in ICONS:
            f.write(f"    <file alias=\"{name}\">icons/{name}.png</file>\n")
        f.write("  </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
