#!/usr/bin/env python3
"""Draws the DLL's icon (a disc with a down arrow, for "install") and writes it as a
16-colour .ico with a 32x32 and a 16x16 image. Run it again only to change the picture:
the build uses the committed lmbinst.ico.

    python3 make_icon.py ../lmbinst.ico
"""
import struct
import sys

# The standard 16-colour palette, as (blue, green, red, 0) quads.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # given as (r, g, b); written as b, g, r, 0
BLACK, NAVY, GREY, SILVER, BLUE, YELLOW, WHITE = 0, 4, 8, 7, 12, 11, 15


def draw(size):
    """Returns rows (top first) of palette indices, None where the icon is transparent."""
    c = (size - 1) / 2.0
    outer, inner, hole = size * 0.47, size * 0.40, size * 0.09
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d > outer:
                px = None
            elif d > inner:
                px = NAVY
            elif d < hole:
                px = None
            elif d < hole + size * 0.05:
                px = GREY
            else:
                px = SILVER if (x + y) % 7 else WHITE
            row.append(px)
        rows.append(row)
    # A yellow arrow pointing down across the disc, outlined in black.
    shaft = max(1, size // 8)
    top, tip = size // 6, size - size // 6
    head = tip - size // 3
    for y in range(top, tip + 1):
        half = shaft if y < head else max(0, (tip - y) * (size // 4) // max(1, tip - head))
        for x in range(int(c) - half - 1, int(c) + half + 2 + (size % 2 == 0)):
            if 0 <= x < size:
                edge = x in (int(c) - half - 1, int(c) + half + 1 + (size % 2 == 0)) or y in (top, tip)
                rows[y][x] = BLACK if edge else YELLOW
    return rows


def image(size):
    rows = draw(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, px in enumerate(row):
            idx = 0 if px is None else px
            line[x // 2] |= idx << (4 if x % 2 == 0 else 0)
            if px is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def main(path):
    images = [(32, image(32)), (16, image(16))]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'lmbinst.ico')
