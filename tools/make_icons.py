#!/usr/bin/env python3
"""Draws the Plimsar mark and writes the icon files under shell/icons/, and the
desktop's icon-theme sizes under desktop/icons/hicolor/.

The mark echoes the loading page: a dark rounded square holding a ring whose
top arc glows sky blue, the spinner the user sees while the service starts.
Pure Python (zlib, struct) so it runs anywhere; run it again after changing the
drawing:  python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib

BG = (0x0F, 0x17, 0x2A)
RING = (0x33, 0x41, 0x55)
ARC = (0x38, 0xBD, 0xF8)
DOT = (0xE2, 0xE8, 0xF0)


def coverage(size, x, y):
    """Colour (r, g, b, a) of one sample at (x, y) in unit coordinates."""
    # Rounded square, corner radius 22% of the side.
    r = 0.22
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    dx, dy = x - 0.5, y - 0.5
    dist = math.hypot(dx, dy)
    if 0.25 <= dist <= 0.33:
        angle = math.degrees(math.atan2(dy, dx))  # 0 = right, -90 = top
        return (*ARC, 255) if -160 <= angle <= 20 else (*RING, 255)
    if dist <= 0.085:
        return (*DOT, 255)
    return (*BG, 255)


def render(size):
    samples = 4 if size <= 256 else 2
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage(size, (px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(pngs):
    kinds = [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256), (b"ic08", 256), (b"ic14", 512),
             (b"ic09", 512), (b"ic10", 1024)]
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in kinds)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(pngs):
    sizes = [16, 24, 32, 48, 64, 128, 256]
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    entries, data = b"", b""
    for size in sizes:
        image = pngs[size]
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "shell", "icons")
    os.makedirs(out, exist_ok=True)
    pngs = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 256, 512, 1024)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns(pngs),
        "icon.ico": ico(pngs),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    theme = os.path.join(os.path.dirname(__file__), "..", "desktop", "icons", "hicolor")
    for size in (16, 32, 48, 64, 128, 256, 512):
        folder = os.path.join(theme, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "com.plimsar.desktop.png"), "wb") as f:
            f.write(pngs[size])


if __name__ == "__main__":
    main()
