#!/usr/bin/env python3
"""Writes the document corpus of the import tests into this folder.

Good documents (three.pdf, fractional.pdf, two.tiff) and hostile ones that
must never crash the reader. Rerun after changing it; the outputs are kept
in the repository.
"""
import itertools
import os
import random
import string
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def pdf(objects, root=1):
    """objects: list of bytes bodies, object n is objects[n-1]."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    return bytes(out)


def stream(content):
    return b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"


def page_pdf(pages, count=None, extra_kids=b""):
    """pages: list of (mediabox bytes, content bytes)."""
    objs = [None, None]
    kids = []
    for box, content in pages:
        objs.append(stream(content))
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents %d 0 R >>" % (box, len(objs)))
        kids.append(b"%d 0 R" % len(objs))
    objs[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    n = count if count is not None else len(pages)
    objs[1] = b"<< /Type /Pages /Kids [%s%s] /Count %d >>" % (b" ".join(kids), extra_kids, n)
    return pdf(objs)


def fill(r, g, b, w=595, h=842):
    return b"%g %g %g rg 0 0 %d %d re f" % (r, g, b, w, h)


# Three A4 pages in red, green and blue; the red page has a black bar along
# its top edge so that orientation shows.
three = page_pdf([
    (b"0 0 595 842", fill(1, 0, 0) + b" 0 0 0 rg 0 800 595 42 re f"),
    (b"0 0 595 842", fill(0, 1, 0)),
    (b"0 0 595 842", fill(0, 0, 1)),
])
write("three.pdf", three)
write("fractional.pdf", page_pdf([(b"0 0 100.5 200.25", fill(1, 1, 0, 101, 201))]))
write("truncated.pdf", three[: len(three) // 3])
rnd = random.Random(7)
write("garbage.pdf", bytes(rnd.randrange(256) for _ in range(4096)))
# The page tree promises three pages; the third kid is the page tree itself,
# a cycle that fails to load.
write("badpage.pdf", page_pdf([(b"0 0 595 842", fill(1, 0, 0)), (b"0 0 595 842", fill(0, 0, 1))],
                              count=3, extra_kids=b" 2 0 R"))
# The middle page is far too large to render.
write("hugepage.pdf", page_pdf([(b"0 0 595 842", fill(1, 0, 0)), (b"0 0 2000000 2000000", fill(0, 1, 0)),
                                (b"0 0 595 842", fill(0, 0, 1))]))


def tiff(pages, next_override=None, compression=1):
    """pages: list of (width, height, strip bytes); compression 1 (none) or 8 (deflate)."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    ifd_offsets = []
    link_positions = []
    for i, (w, h, data) in enumerate(pages):
        data_off = len(out)
        out += data
        if len(out) % 2:
            out += b"\x00"
        bps_off = len(out)
        out += struct.pack("<HHH", 8, 8, 8)
        entries = [
            (256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bps_off), (259, 3, 1, compression),
            (262, 3, 1, 2), (273, 4, 1, data_off), (277, 3, 1, 3), (278, 4, 1, h),
            (279, 4, 1, len(data)),
        ]
        ifd_offsets.append(len(out))
        out += struct.pack("<H", len(entries))
        for tag, typ, cnt, val in entries:
            if typ == 3 and cnt == 1:
                out += struct.pack("<HHIHH", tag, typ, cnt, val, 0)
            else:
                out += struct.pack("<HHII", tag, typ, cnt, val)
        link_positions.append(len(out))
        out += struct.pack("<I", 0)
    struct.pack_into("<I", out, 4, ifd_offsets[0])
    for i in range(len(pages) - 1):
        struct.pack_into("<I", out, link_positions[i], ifd_offsets[i + 1])
    if next_override is not None:
        struct.pack_into("<I", out, link_positions[-1], next_override)
    return bytes(out)


def rows(w, colours):
    return b"".join(bytes(c) * w for c in colours)


RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
page_a = (4, 3, rows(4, [RED, GREEN, BLUE]))
page_b = (4, 3, rows(4, [BLUE, WHITE, RED]))
write("two.tiff", tiff([page_a, page_b]))
# A middle page claiming 65535 x 65535 pixels with only a few bytes of data.
write("absurd.tiff", tiff([page_a, (65535, 65535, rows(4, [RED])), page_b]))
# The second directory offset points far past the end of the file.
write("brokendir.tiff", tiff([page_a], next_override=0x7FFFFF00))
write("garbage.tiff", b"II*\x00" + bytes(rnd.randrange(256) for _ in range(2048)))
# The strip of the second page runs past the end of the file.
cut = bytearray(tiff([page_a, (64, 64, rows(64, [RED] * 64))]))
ifd = struct.unpack_from("<I", cut, struct.unpack_from("<I", cut, 4)[0] + 2 + 9 * 12)[0]
for i in range(9):
    tag = struct.unpack_from("<H", cut, ifd + 2 + 12 * i)[0]
    if tag == 273:
        struct.pack_into("<I", cut, ifd + 2 + 12 * i + 8, len(cut) - 100)
write("truncated.tiff", bytes(cut))

# The page tree claims 2147483647 pages; only the first exists.
write("count.pdf", page_pdf([(b"0 0 200 200", fill(1, 0, 0, 200, 200))], count=2147483647))
# One page of 20000 x 20000 points: 400 megapixels at one pixel per point.
write("bigbox.pdf", page_pdf([(b"0 0 20000 20000", fill(0, 0, 1, 20000, 20000))]))


# About 30 KB of deflate data declaring a 27000 x 27000 page (729 megapixels).
write("bomb.tiff", tiff([(27000, 27000, zlib.compress(bytes(27000 * 3 * 400), 9))], compression=8))


# 100 pages of 100000 x 100000 points sharing one small content stream.
def many_big_pages(n, side):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None, stream(fill(0, 0, 1, side, side))]
    kids = []
    for _ in range(n):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 3 0 R >>" % (side, side))
        kids.append(b"%d 0 R" % len(objs))
    objs[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), n)
    return pdf(objs)


write("bigpages.pdf", many_big_pages(100, 100000))
# 5000 page entries, all pointing to objects the file does not have.
write("missingkids.pdf", pdf([b"<< /Type /Catalog /Pages 2 0 R >>",
                              b"<< /Type /Pages /Kids [%s] /Count 5000 >>"
                              % b" ".join(b"%d 0 R" % (i + 10) for i in range(5000))]))
# 50 pages whose contents are 100 unknown operators each, every one different:
# MuPDF warns once per operator, so the document yields 5000 distinct warnings.
words = ["".join(w) for w in itertools.product(string.ascii_lowercase, repeat=3)]
write("oddwords.pdf", page_pdf([(b"0 0 100 100", " ".join(words[p * 100:(p + 1) * 100]).encode())
                                for p in range(50)]))
