#!/usr/bin/env python3
"""Draws the monitor's icon and splash image (run from this folder)."""
import math
import struct
import zlib


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def wave(x, width, height):
    return height * 0.55 + height * 0.22 * math.sin(x / width * 2 * math.pi * 1.5)


def icon(x, y, size=64):
    # A dark rounded tile with a blue trace and packet ticks.
    r, cx, cy = 12, min(max(x, 12), size - 13), min(max(y, 12), size - 13)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    if abs(y - wave(x, size, size)) < 2.5 and 6 < x < size - 6:
        return (70, 150, 255, 255)
    if 10 < y < 16 and x % 8 < 4 and 8 < x < size - 8:
        return (230, 230, 230, 255)
    return (48, 52, 60, 255)


def splash(x, y, width=480, height=240):
    # Pure red outside the rounded card is the see-through mask.
    r, cx, cy = 24, min(max(x, 24), width - 25), min(max(y, 24), height - 25)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (255, 0, 0, 255)
    if abs(y - wave(x, width, height)) < 3 and 30 < x < width - 30:
        return (70, 150, 255, 255)
    if abs(y - 8 - wave(x + 40, width, height)) < 2 and 30 < x < width - 30:
        return (255, 210, 60, 255)
    if 36 < y < 60 and (x // 12) % 2 == 0 and 30 < x < width - 30:
        return (210, 210, 210, 255)
    return (40, 44, 52, 255)


png("nuvramonitor.png", 64, 64, icon)
png("splash.png", 480, 240, splash)
