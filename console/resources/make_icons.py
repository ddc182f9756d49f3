#!/usr/bin/env python3
"""Draws the console's icons into img/ as PNG files: the logo (a padlock on the console's orange)
and the title bar and button glyphs. Plain shapes, 4x4 supersampled, written with zlib alone, so
the images can be made again anywhere:  python3 make_icons.py"""
import math
import os
import struct
import zlib

ORANGE = (0xF9, 0x47, 0x1A)
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x55, 0x5B, 0x66)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in, upper_only=False):
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return r_in * r_in <= d <= r_out * r_out and (not upper_only or y <= cy)
    return inside


def segment(ax, ay, bx, by, half_width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width
    return inside


def rect_outline(x0, y0, x1, y1, w):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        return x < x0 + w or x > x1 - w or y < y0 + w or y > y1 - w
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def render(size, layers, width=None):
    """layers: (colour, shape) in painting order; shapes take coordinates in a 0..1 square, which
    a wider image continues to the right (x up to width / size)."""
    width = width or size
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for c, shape in layers:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            samples = n * n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                              round(255 * acc[3] / samples)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return rows


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    data = zlib.compress(b''.join(rows), 9)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', data) + chunk(b'IEND', b''))


ICONS = {
    # A white padlock on an orange rounded square, with an orange keyhole.
    'logo.png': (64, [
        (ORANGE, rounded_rect(0.03, 0.03, 0.97, 0.97, 0.2)),
        (WHITE, ring(0.5, 0.44, 0.2, 0.12, upper_only=True)),
        (WHITE, union(rounded_rect(0.3, 0.38, 0.38, 0.5, 0.0), rounded_rect(0.62, 0.38, 0.7, 0.5, 0.0))),
        (WHITE, rounded_rect(0.24, 0.46, 0.76, 0.82, 0.06)),
        (ORANGE, union(circle(0.5, 0.6, 0.065), rounded_rect(0.475, 0.6, 0.525, 0.72, 0.02))),
    ]),
    'min.png': (32, [(GREY, rounded_rect(0.22, 0.47, 0.78, 0.55, 0.02))]),
    'max.png': (32, [(GREY, rect_outline(0.22, 0.22, 0.78, 0.78, 0.08))]),
    'normal.png': (32, [
        (GREY, union(rect_outline(0.2, 0.36, 0.64, 0.8, 0.08),
                     lambda x, y: rect_outline(0.36, 0.2, 0.8, 0.64, 0.08)(x, y) and not (x < 0.64 and y > 0.36))),
    ]),
    'close.png': (32, [(GREY, union(segment(0.24, 0.24, 0.76, 0.76, 0.045), segment(0.76, 0.24, 0.24, 0.76, 0.045)))]),
    # The add button's text starts with blanks where this image goes: the plus stands at its right
    # end, just before the words, in the fonts of Windows and of Linux alike.
    'add.png': (16, [(WHITE, union(rounded_rect(4.45, 0.44, 5.25, 0.56, 0.03), rounded_rect(4.79, 0.1, 4.91, 0.9, 0.03)))], 96),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'img')
    os.makedirs(out, exist_ok=True)
    for name, (size, layers, *wide) in ICONS.items():
        width = wide[0] if wide else size
        write_png(os.path.join(out, name), width, size, render(size, layers, width))


if __name__ == '__main__':
    main()
