#!/usr/bin/env python3
"""Draws the Quarvel icon: a white ring with a short tail (a "Q") on a #101016 rounded square.

Writes resources/icons/icon-<n>.png for every size, resources/icons/quarvel.ico holding the Windows sizes as PNG
images, and resources/icons/quarvel.svg, the same shapes at any size. The outputs are committed; run this again
only to change the artwork. Standard library only.
"""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
ICO_SIZES = [16, 24, 32, 48, 64, 256]
GROUND = (0x10, 0x10, 0x16)
ACCENT = (0x7C, 0x8C, 0xFF)
SUPER = 4  # supersampling per axis


# The shapes, in units of the icon's side: the ground's corner radius, the ring's centre, radius and half width,
# the tail's ends and half width.
CORNER = 0.22
RING_CENTRE, RING_RADIUS, RING_HALF = 0.47, 0.24, 0.075
TAIL = (0.58, 0.58, 0.78, 0.78)
TAIL_HALF = 0.07


def coverage(u, v):
    """Colour and alpha of the mark at (u, v) in [0, 1]^2."""
    # Rounded square ground.
    r = CORNER
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return None
    cx = cy = RING_CENTRE
    d = math.hypot(u - cx, v - cy)
    ring = abs(d - RING_RADIUS) < RING_HALF
    # Tail: a thick segment from inside the ring's lower right towards the corner.
    ax, ay, bx, by = TAIL
    t = max(0.0, min(1.0, ((u - ax) * (bx - ax) + (v - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    px, py = ax + t * (bx - ax), ay + t * (by - ay)
    tail = math.hypot(u - px, v - py) < TAIL_HALF
    if tail:
        return ACCENT
    if ring:
        return (0xFF, 0xFF, 0xFF)
    return GROUND


def render(n):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    c = coverage((x + (sx + 0.5) / SUPER) / n, (y + (sy + 0.5) / SUPER) / n)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            k = SUPER * SUPER
            a = acc[3] / k
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return rows


def png(n, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for n, blob in images:
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def svg():
    """The mark as scalable vector graphics on a 256-unit square, drawn in the order the raster gives precedence."""
    n = 256

    def u(x):
        return f"{x * n:g}"
    hexed = "#%02x%02x%02x"
    ax, ay, bx, by = TAIL
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{n}" height="{n}" viewBox="0 0 {n} {n}">\n'
            f'  <rect width="{n}" height="{n}" rx="{u(CORNER)}" fill="{hexed % GROUND}"/>\n'
            f'  <circle cx="{u(RING_CENTRE)}" cy="{u(RING_CENTRE)}" r="{u(RING_RADIUS)}" fill="none" '
            f'stroke="#ffffff" stroke-width="{u(2 * RING_HALF)}"/>\n'
            f'  <line x1="{u(ax)}" y1="{u(ay)}" x2="{u(bx)}" y2="{u(by)}" stroke="{hexed % ACCENT}" '
            f'stroke-width="{u(2 * TAIL_HALF)}" stroke-linecap="round"/>\n'
            '</svg>\n')


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
    images = []
    for n in SIZES:
        blob = png(n, render(n))
        with open(os.path.join(out, f"icon-{n}.png"), "wb") as f:
            f.write(blob)
        if n in ICO_SIZES:
            images.append((n, blob))
    with open(os.path.join(out, "quarvel.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(out, "quarvel.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
