#!/usr/bin/env python3
"""Draws the program icon (an envelope dropping into an archive drawer) and
writes it as brindlecot16x16.png, brindlecot64x64.png and brindlecot128x128.png
beside this script. Standard library only; run it again after changing the art."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Colours (r, g, b)
DRAWER = (44, 86, 140)
DRAWER_EDGE = (26, 54, 94)
SLOT = (18, 34, 60)
HANDLE = (224, 176, 72)
PAPER = (250, 248, 240)
PAPER_EDGE = (150, 140, 120)
FLAP = (214, 206, 188)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Inside test for a rounded rectangle in unit coordinates."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def envelope_flap(x, y, x0, y0, x1, y1):
    """The V of the envelope's flap, as a band below the two diagonals."""
    mx = (x0 + x1) / 2
    tip = y0 + (y1 - y0) * 0.55
    if x < x0 or x > x1 or y < y0:
        return False
    t = abs(x - mx) / (mx - x0)
    line_y = tip - (tip - y0) * t
    return line_y - 0.035 <= y <= line_y + 0.005


def shade(x, y):
    """Colour and coverage of one sample point (0..1 coordinates)."""
    # Envelope standing out of the drawer's slot.
    ex0, ey0, ex1, ey1 = 0.22, 0.06, 0.78, 0.50
    if ex0 <= x <= ex1 and ey0 <= y <= ey1:
        edge = min(x - ex0, ex1 - x, y - ey0) < 0.03
        if edge:
            return PAPER_EDGE
        if envelope_flap(x, y, ex0 + 0.03, ey0 + 0.03, ex1 - 0.03, ey1):
            return FLAP
        return PAPER
    # Drawer body.
    if rounded_rect(x, y, 0.08, 0.40, 0.92, 0.94, 0.09):
        if not rounded_rect(x, y, 0.12, 0.44, 0.88, 0.90, 0.06):
            return DRAWER_EDGE
        if 0.18 <= x <= 0.82 and 0.44 <= y <= 0.50:
            return SLOT
        if rounded_rect(x, y, 0.38, 0.66, 0.62, 0.76, 0.04):
            return HANDLE
        return DRAWER
    return None


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // (ss * ss)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    hdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", hdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    for n in (16, 64, 128):
        with open(os.path.join(HERE, "brindlecot%dx%d.png" % (n, n)), "wb") as f:
            f.write(png(n, render(n, 8 if n <= 16 else 4)))
