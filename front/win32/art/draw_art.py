#!/usr/bin/env python3
"""Draws the program's icon and logo, byte for byte the same on every run.

    draw_art.py OUTDIR

writes OUTDIR/kestan.ico (a chip with a downward arrow, 32 x 32 and
16 x 16, 16 colours each) and OUTDIR/logo.bmp (160 x 46, 16 colours, 4 bits
per pixel). Both use the standard 16-colour Windows palette, so they look the
same on any display. Standard library only.
"""

import os
import struct
import sys

# The 16 standard Windows colours, as (red, green, blue), in palette order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, DARK_GREEN, NAVY, SILVER, GREY, LIME, YELLOW, AQUA, WHITE = 0, 2, 4, 7, 8, 10, 11, 14, 15
CLEAR = None  # a transparent icon pixel


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0, colour)
        self.rect(x0, y1, x1, y1, colour)
        self.rect(x0, y0, x0, y1, colour)
        self.rect(x1, y0, x1, y1, colour)

    def paste(self, other, left, top):
        for y, row in enumerate(other.pixels):
            for x, colour in enumerate(row):
                if colour is not CLEAR:
                    self.set(left + x, top + y, colour)


def draw_chip(size):
    """The icon's picture: a chip with pins on both sides and a downward arrow on it."""
    c = Canvas(size, size, CLEAR)
    if size == 32:
        for y in (7, 11, 15, 19, 23):
            c.rect(2, y, 7, y + 1, SILVER)
            c.rect(24, y, 29, y + 1, SILVER)
        c.rect(7, 3, 24, 28, GREY)
        c.frame(7, 3, 24, 28, BLACK)
        c.rect(9, 5, 10, 6, SILVER)  # the pin-1 mark
        c.rect(14, 7, 17, 16, LIME)  # shaft
        for k in range(7):  # head, narrowing to the point at the bottom
            c.rect(10 + k, 17 + k, 21 - k, 17 + k, LIME)
        outline_shape(c, LIME, DARK_GREEN)
    else:
        for y in (4, 7, 10, 13):
            c.set(1, y, SILVER), c.set(2, y, SILVER), c.set(3, y, SILVER)
            c.set(12, y, SILVER), c.set(13, y, SILVER), c.set(14, y, SILVER)
        c.rect(3, 1, 12, 15, GREY)
        c.frame(3, 1, 12, 15, BLACK)
        c.rect(7, 3, 8, 8, LIME)
        for k in range(4):
            c.rect(4 + k, 9 + k, 11 - k, 9 + k, LIME)
    return c


def outline_shape(c, inside, edge):
    """Gives the pixels of colour `inside` a one-pixel border of colour `edge`."""
    inner = {(x, y) for y in range(c.height) for x in range(c.width) if c.pixels[y][x] == inside}
    for (x, y) in inner:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            n = (x + dx, y + dy)
            if n not in inner and 0 <= n[0] < c.width and 0 <= n[1] < c.height \
                    and c.pixels[n[1]][n[0]] is not CLEAR:
                c.pixels[n[1]][n[0]] = edge


# Block letters, 5 x 7, for the name; 'X' marks a pixel.
BIG_FONT = {
    'K': ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    'E': ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    'S': [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    'T': ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    'A': [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    'N': ["X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"],
}

# Small letters, 5 rows high and of varying width, for the line below it.
SMALL_FONT = {
    'F': ["XXX", "X..", "XX.", "X..", "X.."],
    'I': ["XXX", ".X.", ".X.", ".X.", "XXX"],
    'R': ["XX.", "X.X", "XX.", "X.X", "X.X"],
    'M': ["X...X", "XX.XX", "X.X.X", "X...X", "X...X"],
    'W': ["X...X", "X...X", "X.X.X", "XX.XX", "X...X"],
    'A': [".X.", "X.X", "XXX", "X.X", "X.X"],
    'E': ["XXX", "X..", "XX.", "X..", "XXX"],
    'U': ["X.X", "X.X", "X.X", "X.X", "XXX"],
    'P': ["XX.", "X.X", "XX.", "X..", "X.."],
    'D': ["XX.", "X.X", "X.X", "X.X", "XX."],
    'T': ["XXX", ".X.", ".X.", ".X.", ".X."],
    ' ': ["..", "..", "..", "..", ".."],
}


def write_text(c, text, font, left, top, scale, colour, gap):
    x = left
    for ch in text:
        glyph = font[ch]
        for gy, row in enumerate(glyph):
            for gx, mark in enumerate(row):
                if mark == 'X':
                    c.rect(x + gx * scale, top + gy * scale,
                           x + gx * scale + scale - 1, top + gy * scale + scale - 1, colour)
        x += len(glyph[0]) * scale + gap
    return x - gap


def draw_logo():
    c = Canvas(160, 46, NAVY)
    c.frame(0, 0, 159, 45, AQUA)
    c.paste(draw_chip(32), 7, 7)
    right = write_text(c, "KESTAN", BIG_FONT, 47, 6, 3, WHITE, 3)
    c.rect(47, 30, right, 30, AQUA)
    write_text(c, "FIRMWARE UPDATER", SMALL_FONT, 47, 34, 1, YELLOW, 1)
    return c


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def pack_4bpp(canvas):
    """Colour indexes, bottom row first, each row padded to 4 bytes; clear pixels as 0."""
    stride = row_stride(canvas.width, 4)
    out = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(stride)
        for x, colour in enumerate(row):
            index = 0 if colour is CLEAR else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        out += line
    return bytes(out)


def pack_mask(canvas):
    """The icon's AND mask: 1 where the picture is transparent, bottom row first."""
    stride = row_stride(canvas.width, 1)
    out = bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(stride)
        for x, colour in enumerate(row):
            if colour is CLEAR:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 16, 0)


def icon_image(canvas):
    pixels, mask = pack_4bpp(canvas), pack_mask(canvas)
    # An icon's header counts the colour picture and the mask: twice the height.
    return info_header(canvas.width, canvas.height * 2, len(pixels) + len(mask)) + palette_bytes() + pixels + mask


def ico_file(canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, image in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.width, c.height, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def bmp_file(canvas):
    pixels = pack_4bpp(canvas)
    header = info_header(canvas.width, canvas.height, len(pixels)) + palette_bytes()
    return struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def write_if_changed(path, data):
    """Leaves an unchanged file alone, so the resources are not rebuilt for nothing."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: draw_art.py OUTDIR\n")
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "kestan.ico"), ico_file([draw_chip(32), draw_chip(16)]))
    write_if_changed(os.path.join(out_dir, "logo.bmp"), bmp_file(draw_logo()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
