#!/usr/bin/env python3
"""Converts an uncompressed Windows bitmap (4, 8, 24 or 32 bits per pixel)
into a PNG, for the screenshots in docs/. Standard library only.

    bmp_to_png.py IN.bmp OUT.png [SCALE]

SCALE (a whole number, default 1) enlarges each pixel to SCALE x SCALE, to
look at small pictures such as the icon and the logo.
"""

import struct
import sys
import zlib


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a bitmap")
    offset = struct.unpack_from("<I", data, 10)[0]
    size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    if compression not in (0, 3) or bits not in (4, 8, 24, 32):
        raise ValueError(f"{path}: {bits} bits per pixel, compression {compression}: not handled")
    colours = struct.unpack_from("<I", data, 14 + 32)[0] or (1 << bits if bits <= 8 else 0)
    palette = [struct.unpack_from("<BBB", data, 14 + size + 4 * i)[::-1] for i in range(colours)]
    stride = (width * bits + 31) // 32 * 4
    bottom_up = height > 0
    height = abs(height)
    rows = []
    for y in range(height):
        line = data[offset + stride * (height - 1 - y if bottom_up else y):][:stride]
        row = []
        for x in range(width):
            if bits == 4:
                row.append(palette[(line[x // 2] >> (0 if x % 2 else 4)) & 0x0F])
            elif bits == 8:
                row.append(palette[line[x]])
            else:
                step = bits // 8
                b, g, r = line[x * step:x * step + 3]
                row.append((r, g, b))
        rows.append(row)
    return width, height, rows


def write_png(path, width, height, rows, scale):
    raw = bytearray()
    for row in rows:
        line = bytearray([0])
        for pixel in row:
            line += bytes(pixel) * scale
        raw += bytes(line) * scale

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: bmp_to_png.py IN.bmp OUT.png [SCALE]\n")
        return 2
    scale = int(argv[3]) if len(argv) == 4 else 1
    width, height, rows = read_bmp(argv[1])
    write_png(argv[2], width, height, rows, scale)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
