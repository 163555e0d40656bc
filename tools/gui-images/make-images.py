#!/usr/bin/env python3
"""Draws the installer window's images (plain shapes and gradients) as RGBA PNG files.

    tools/gui-images/make-images.py gui/bundle/images

The pictures are ours, made from these few lines; the output is kept in the repository
and installed into the bundle by the build, so the build needs no Python."""
import os
import struct
import sys
import zlib


def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) in 0..255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def rounded(width, height, radius, fill, edge=None):
    """A rounded rectangle with a one-pixel edge, anti-aliased at the corners."""
    def pixel(x, y):
        cx = min(max(x + 0.5, radius), width - radius)
        cy = min(max(y + 0.5, radius), height - radius)
        d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
        inside = max(0.0, min(1.0, radius - d + 0.5)) if d > radius - 1 else 1.0
        colour = fill(x, y)
        if edge and (d > radius - 1.5 or x == 0 or y == 0 or x == width - 1 or y == height - 1):
            colour = edge
        return colour[:3] + (colour[3] * inside,)
    return pixel


def vertical(top, bottom, height):
    return lambda x, y: mix(top, bottom, y / max(1, height - 1))


def circle(size, fill, edge, dot=None):
    r = size / 2.0

    def pixel(x, y):
        d = ((x + 0.5 - r) ** 2 + (y + 0.5 - r) ** 2) ** 0.5
        alpha = max(0.0, min(1.0, r - d))
        colour = edge if d > r - 1.5 else fill
        if dot and d < r * 0.45:
            colour = dot
        return colour[:3] + (colour[3] * alpha,)
    return pixel


NAVY = (18, 32, 56, 255)
DEEP = (8, 14, 28, 255)
GOLD = (222, 170, 60, 255)
PALE = (235, 238, 244, 255)
GREY = (96, 104, 118, 255)
BLUE = (38, 118, 214, 255)
BRIGHT = (74, 156, 240, 255)
DARK = (22, 80, 156, 255)
CLEAR = (0, 0, 0, 0)


def background(x, y):
    colour = mix(NAVY, DEEP, y / 399.0)
    if y < 40:  # the title band the window is dragged by
        colour = mix((28, 46, 78, 255), NAVY, y / 39.0)
    return colour


def logo(x, y):
    # A gold diamond with a dark notch: the installer's own mark.
    cx, cy = 30.0, 30.0
    d = abs(x + 0.5 - cx) + abs(y + 0.5 - cy)
    if d < 26:
        inner = abs(x + 0.5 - cx) + abs(y + 0.5 - cy - 6)
        return DEEP if inner < 9 else mix(GOLD, (250, 214, 120, 255), (cy - y) / 60.0 + 0.5)
    return CLEAR


def cross(size, colour):
    def pixel(x, y):
        on = abs(x - y) <= 1 or abs(x + y - (size - 1)) <= 1
        inside = 3 <= x < size - 3 and 3 <= y < size - 3
        return colour if on and inside else CLEAR
    return pixel


def dash(size, colour):
    return lambda x, y: colour if size // 2 - 1 <= y <= size // 2 and 3 <= x < size - 3 else CLEAR


def tick(size):
    box = rounded(size, size, 3, lambda x, y: PALE, GREY)

    def pixel(x, y):
        # Two strokes: down to the lower middle, then up to the right.
        on = (abs(y - (x + 4)) <= 1 and 3 <= x <= 7) or (abs(y - (18 - x)) <= 1 and 7 <= x <= 13)
        return DARK if on else box(x, y)
    return pixel


def warning(x, y):
    # A red-orange triangle with a white bar.
    size = 14
    half = (size - 1 - y) / 2.0
    if abs(x + 0.5 - size / 2.0) <= half + 0.5:
        if 6 <= x <= 7 and (4 <= y <= 8 or y == 10):
            return (255, 255, 255, 255)
        return (232, 96, 48, 255)
    return CLEAR


IMAGES = {
    "background.png": (600, 400, background),
    "logo.png": (60, 60, logo),
    "button_up.png": (140, 36, rounded(140, 36, 6, vertical(BRIGHT, BLUE, 36), DARK)),
    "button_hover.png": (140, 36, rounded(140, 36, 6, vertical((110, 180, 250, 255), BRIGHT, 36), DARK)),
    "button_down.png": (140, 36, rounded(140, 36, 6, vertical(DARK, BLUE, 36), DEEP)),
    "button_disabled.png": (140, 36, rounded(140, 36, 6, vertical((70, 78, 92, 255), (54, 60, 72, 255), 36), GREY)),
    "win_close.png": (20, 20, cross(20, PALE)),
    "win_minimize.png": (20, 20, dash(20, PALE)),
    "checkbox.png": (18, 18, rounded(18, 18, 3, lambda x, y: PALE, GREY)),
    "checkbox_ticked.png": (18, 18, tick(18)),
    "radio.png": (18, 18, circle(18, PALE, GREY)),
    "radio_selected.png": (18, 18, circle(18, PALE, GREY, DARK)),
    "progress_empty.png": (500, 14, rounded(500, 14, 7, lambda x, y: (36, 44, 60, 255), (60, 70, 90, 255))),
    "progress_full.png": (500, 14, rounded(500, 14, 7, vertical(BRIGHT, DARK, 14))),
    "progress_lead.png": (24, 14, lambda x, y: (255, 255, 255, 90 * (x / 23.0))),
    "line.png": (4, 1, lambda x, y: (90, 104, 130, 255)),
    "border.png": (520, 66, rounded(520, 66, 5, lambda x, y: (40, 34, 30, 160), (150, 120, 60, 255))),
    "warning.png": (14, 14, warning),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, pixel) in sorted(IMAGES.items()):
        path = os.path.join(folder, name)
        with open(path + ".tmp", "wb") as out:
            out.write(png(width, height, pixel))
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
