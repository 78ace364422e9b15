#!/usr/bin/env python3
"""Makes the recorded contact streams the classifier tests replay.

Each gesture is a set of finger paths in millimetres over time, sampled every
8 ms as the boards report, turned into 64-byte contact reports for one board
geometry. A stream file holds, one per line, "info <hex>" for the board's
information report (Corvel only) and "<ms> <hex>" for each contact report.

Run once; the files it writes are kept beside it:  python3 make_streams.py
"""
import math
import os

REPORT = 64
TICK_MS = 8

# name: (vendor, mode letter, width mm, height mm, max x, max y, information report or None)
GEOMETRIES = {
    "qbt0": (0x28E1, "M", 1200, 600, 4095, 4095, None),
    "qbt1": (0x28E1, "N", 1800, 900, 4095, 4095, None),
    "corvel": (0x0D48, "M", 1600, 900, 4095, 4095, (1600, 900, 4095, 4095)),
}


def contact_report(contacts):
    r = bytearray(REPORT)
    r[0] = 0xA3
    for i, (status, cid, x, y) in enumerate(contacts[:10]):
        c = 1 + 6 * i
        r[c:c + 6] = bytes([status, cid, x & 0xFF, x >> 8, y & 0xFF, y >> 8])
    r[61] = len(contacts)
    return bytes(r)


def information_report(values):
    r = bytearray(REPORT)
    r[0] = 0xA3
    r[1] = 0x02
    for i, v in enumerate(values):
        r[4 + 2 * i] = v & 0xFF
        r[5 + 2 * i] = v >> 8
    return bytes(r)


def ease(t):
    return t * t * (3 - 2 * t)


def straight(start, delta, ms, hold_ms=0, eased=True):
    """A finger from start (mm) moving by delta (mm) in ms, then held still."""
    def at(t):
        f = min(t / ms, 1.0) if ms else 1.0
        f = ease(f) if eased else f
        return (start[0] + delta[0] * f, start[1] + delta[1] * f)
    return at, ms + hold_ms


def arc(centre, radius, angle0, turn_deg, ms):
    def at(t):
        a = math.radians(angle0 + turn_deg * ease(min(t / ms, 1.0)))
        return (centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a))
    return at, ms


def ring(centre, radius, n, radius_to, ms):
    """n fingers on a circle whose radius goes from radius to radius_to."""
    paths = []
    for k in range(n):
        a = 2 * math.pi * k / n + 0.3
        start = (centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a))
        d = radius_to - radius
        paths.append(straight(start, (d * math.cos(a), d * math.sin(a)), ms))
    return paths


def parallel(n, start, spacing, delta, ms, hold_ms=0):
    return [straight((start[0] + spacing * k, start[1]), delta, ms, hold_ms) for k in range(n)]


# name: finger paths; every finger lands together and lifts together at the end.
GESTURES = {
    "two-tap": parallel(2, (300, 250), 40, (0.2, 0.1), 40, 24),
    "two-slow-press": parallel(2, (300, 250), 40, (0, 0), 0, 600),
    "two-scroll-down": parallel(2, (300, 150), 50, (0, 120), 640, 200),
    "two-flick-up": parallel(2, (300, 400), 50, (0, -90), 96),
    "two-rotate-clockwise": [arc((400, 300), 12, 180, 60, 400), arc((400, 300), 12, 0, 60, 400)],
    "two-rotate-anticlockwise": [arc((400, 300), 12, 180, -60, 400), arc((400, 300), 12, 0, -60, 400)],
    "two-spread": [straight((400, 300), (-40, 0), 400, 40), straight((450, 300), (40, 0), 400, 40)],
    "two-pinch": [straight((300, 300), (45, 0), 400, 40), straight((500, 300), (-45, 0), 400, 40)],
    "three-tap": parallel(3, (300, 250), 35, (0, 0), 0, 56),
    "three-swipe-left": parallel(3, (600, 250), 35, (-160, 0), 320),
    "three-swipe-up": parallel(3, (400, 400), 35, (0, -160), 320),
    "four-tap": parallel(4, (300, 250), 30, (0, 0), 0, 56),
    "four-spread": ring((500, 300), 40, 4, 110, 400),
    "four-swipe-right": parallel(4, (200, 250), 30, (180, 0), 320),
    "five-tap": parallel(5, (300, 250), 28, (0, 0), 0, 56),
    "five-gather": ring((500, 300), 70, 5, 30, 400),
    "five-resting-hand": ring((500, 300), 90, 5, 92, 600),
}

# Which geometries each gesture is recorded on.
RECORDED = {name: ["qbt0", "qbt1", "corvel"] for name in GESTURES}


def counts(mm, size_mm, maximum):
    return max(0, min(maximum, int(round(mm / size_mm * maximum))))


def stream(paths, geometry):
    _, _, w, h, mx, my, _ = geometry
    end = max(length for _, length in paths)
    lines = []
    t = 0
    while True:
        last = t >= end
        contacts = []
        for k, (at, _) in enumerate(paths):
            x, y = at(min(t, end))
            contacts.append((0 if last else 7, k + 1, counts(x, w, mx), counts(y, h, my)))
        lines.append((t, contact_report(contacts)))
        if last:
            return lines
        t = min(t + TICK_MS, end)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, paths in GESTURES.items():
        for g in RECORDED[name]:
            geometry = GEOMETRIES[g]
            with open(os.path.join(here, "%s.%s.stream" % (name, g)), "w") as out:
                vendor, letter, w, h, mx, my, info = geometry
                out.write("# %s on a %d x %d mm board (%d x %d counts), vendor %04x, mode %s\n"
                          % (name, w, h, mx, my, vendor, letter))
                if info:
                    out.write("info %s\n" % information_report(info).hex())
                for t, report in stream(paths, geometry):
                    out.write("%d %s\n" % (t, report.hex()))


if __name__ == "__main__":
    main()
