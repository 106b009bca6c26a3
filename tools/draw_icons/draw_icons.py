#!/usr/bin/env python3
"""Draws the Lumacrest crest into icons/: the PNG sizes and icon.ico.

The mark is the splash page's logo on a rounded dark tile: a shield outlined in the
blue-to-cyan accent gradient with a chevron peak inside. Every size is rendered on
its own with supersampling, so small sizes stay sharp. Only the standard library is
used; run it from anywhere: python3 tools/draw_icons/draw_icons.py
"""
import pathlib
import struct
import zlib

BACKGROUND = (0x04, 0x0D, 0x19)
SHIELD_FILL = (0x07, 0x1A, 0x2E)
BLUE = (0x3B, 0x82, 0xF6)
CYAN = (0x22, 0xD3, 0xEE)
SUPERSAMPLE = 4
ICO_SIZES = (32, 16, 24, 48, 64, 256)  # the first entry is the window icon


def bezier(p0, p1, p2, p3, steps=24):
    points = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        points.append(tuple(u**3 * a + 3 * u * u * t * b + 3 * u * t * t * c + t**3 * d
                            for a, b, c, d in zip(p0, p1, p2, p3)))
    return points


def shield(inset):
    """The logo's shield outline in the logo's 86 x 94 units, shrunk by inset."""
    outline = [(43, 3), (82, 20), (82, 50)]
    outline += bezier((82, 50), (82, 71), (65, 85), (43, 91))
    outline += bezier((43, 91), (21, 85), (4, 71), (4, 50))
    outline += [(4, 20)]
    cx, cy = 43, 48
    return [(cx + (x - cx) * (1 - inset), cy + (y - cy) * (1 - inset)) for x, y in outline]


OUTER = shield(0.0)
INNER = shield(0.09)
PEAK = [(43, 20), (64, 52), (52, 52), (43, 38), (34, 52), (22, 52)]


def inside(polygon, x, y):
    hit = False
    j = len(polygon) - 1
    for i in range(len(polygon)):
        xi, yi = polygon[i]
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def in_rounded_tile(u, v, radius=0.22):
    dx = max(radius - u, 0, u - (1 - radius))
    dy = max(radius - v, 0, v - (1 - radius))
    return dx * dx + dy * dy <= radius * radius


def accent(u, v):
    t = min(max((u + v) / 2, 0.0), 1.0)
    return tuple(a + (b - a) * t for a, b in zip(BLUE, CYAN))


def sample(u, v):
    """Colour and alpha of one point of the unit square."""
    if not in_rounded_tile(u, v):
        return (0, 0, 0), 0.0
    # The logo fills the middle of the tile, keeping its 86 x 94 proportions.
    scale = 0.74 / 94
    x = (u - 0.5) / scale + 43
    y = (v - 0.5) / scale + 48
    if inside(PEAK, x, y):
        return accent(u, v), 1.0
    if inside(INNER, x, y):
        return SHIELD_FILL, 1.0
    if inside(OUTER, x, y):
        return accent(u, v), 1.0
    return BACKGROUND, 1.0


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    colour, alpha = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            if a > 0:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG streams, 32 bits a pixel, in the order given."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def main():
    out = pathlib.Path(__file__).resolve().parents[2] / "icons"
    out.mkdir(exist_ok=True)
    pngs = {size: png(size, render(size)) for size in sorted(set(ICO_SIZES) | {128})}
    (out / "32x32.png").write_bytes(pngs[32])
    (out / "128x128.png").write_bytes(pngs[128])
    (out / "128x128@2x.png").write_bytes(pngs[256])
    (out / "icon.ico").write_bytes(ico([(size, pngs[size]) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
