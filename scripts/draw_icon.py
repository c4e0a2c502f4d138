#!/usr/bin/env python3
"""Draws the Quarvel icon: a white ring with a short tail (a "Q") on a #101016 rounded square.

Writes resources/icons/icon-<n>.png for every size and resources/icons/quarvel.ico holding them all as PNG
images. The outputs are committed; run this again only to change the artwork. Standard library only.
"""
import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
GROUND = (0x10, 0x10, 0x16)
ACCENT = (0x7C, 0x8C, 0xFF)
SUPER = 4  # supersampling per axis


def coverage(u, v):
    """Colour and alpha of the mark at (u, v) in [0, 1]^2."""
    # Rounded square ground.
    r = 0.22
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return None
    cx, cy = 0.47, 0.47
    d = math.hypot(u - cx, v - cy)
    ring = abs(d - 0.24) < 0.075
    # Tail: a thick segment from inside the ring's lower right towards the corner.
    ax, ay, bx, by = 0.58, 0.58, 0.78, 0.78
    t = max(0.0, min(1.0, ((u - ax) * (bx - ax) + (v - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    px, py = ax + t * (bx - ax), ay + t * (by - ay)
    tail = math.hypot(u - px, v - py) < 0.07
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


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
    images = []
    for n in SIZES:
        blob = png(n, render(n))
        with open(os.path.join(out, f"icon-{n}.png"), "wb") as f:
            f.write(blob)
        images.append((n, blob))
    with open(os.path.join(out, "quarvel.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
