#!/usr/bin/env python3
"""An independent look at a PNG file: chunk CRCs, one zlib stream over the
IDAT chunks (inflated, its Adler-32 checked), as many filtered rows as the
header promises. Prints "ok <width> <height> <bit depth> <colour type>"."""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("no PNG signature")
pos, idat, chunks = 8, b"", []
while pos < len(data):
    length, = struct.unpack(">I", data[pos:pos + 4])
    kind = data[pos + 4:pos + 8]
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
    if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
        sys.exit("bad CRC in " + kind.decode())
    chunks.append(kind)
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
if chunks[0] != b"IHDR" or chunks[-1] != b"IEND":
    sys.exit("chunks out of order")
raw = zlib.decompress(idat)
row = (width * CHANNELS[colour] * depth + 7) // 8 + 1
if len(raw) != height * row:
    sys.exit("image data of %d bytes, expected %d" % (len(raw), height * row))
if any(raw[y * row] > 4 for y in range(height)):
    sys.exit("unknown filter type")
print("ok", width, height, depth, colour)
