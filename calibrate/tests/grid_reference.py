#!/usr/bin/env python3
"""Checks a grid calibration file against numpy.

Usage: grid_reference.py GRIDFILE POINTS.json
POINTS.json holds {"columns": C, "rows": R, "points": [[x, y], ...]}: the raw
board points of the grid, row by row, as the board reported them (y already
turned as the program stores it). The file is read with struct alone; each
cell's stored inverse must be numpy's inverse of the unit-square-to-cell
projective map (fixed point, 2^30), and must take the cell's corners and
points inside it back onto the unit square. Prints every mismatch; exit 1 on any.
"""
import json
import struct
import sys

import numpy as np

CELL = struct.Struct("<4i10i2i4i2i4i2i9q")
FIXED = float(1 << 30)


def square_to_quad(corners):
    """The map H, [x y w]' = H [u v 1]', taking (0,0),(1,0),(1,1),(0,1) to the corners."""
    a, b = [], []
    for (u, v), (x, y) in zip([(0, 0), (1, 0), (1, 1), (0, 1)], corners):
        a.append([u, v, 1, 0, 0, 0, -u * x, -v * x])
        b.append(x)
        a.append([0, 0, 0, u, v, 1, -u * y, -v * y])
        b.append(y)
    h = np.linalg.solve(np.array(a, dtype=float), np.array(b, dtype=float))
    return np.append(h, 1.0).reshape(3, 3)


def main():
    data = open(sys.argv[1], "rb").read()
    spec = json.load(open(sys.argv[2]))
    cols, rows, points = spec["columns"], spec["rows"], spec["points"]
    errors = []
    if data[:5] != b"QUADS" or data[5] != cols or data[6] != rows:
        errors.append("header %r" % data[:7])
    if len(data) != 7 + cols * rows * CELL.size:
        errors.append("size %d" % len(data))
    per_row = cols + 1
    for r in range(rows):
        for c in range(cols):
            i = r * cols + c
            f = CELL.unpack_from(data, 7 + i * CELL.size)
            corners = [(f[4 + 2 * k], f[5 + 2 * k]) for k in range(5)]
            origin = f[14:16]
            hit = f[16:20]
            inverse = np.array(f[28:37], dtype=float).reshape(3, 3)
            want = [points[r * per_row + c], points[r * per_row + c + 1],
                    points[(r + 1) * per_row + c + 1], points[(r + 1) * per_row + c]]
            absolute = [(x + origin[0], y + origin[1]) for x, y in corners]
            if absolute[:4] != [tuple(p) for p in want] or corners[4] != corners[0]:
                errors.append("cell %d corners %s, want %s" % (i, absolute, want))
            if origin != (min(want[0][0], want[3][0]), min(want[0][1], want[1][1])):
                errors.append("cell %d origin %s" % (i, origin))
            # The cell's bounding box, its sides facing out of the grid
            # widened to the board's edges, whichever way the axes run.
            box = [min(p[0] for p in want), min(p[1] for p in want), max(p[0] for p in want),
                   max(p[1] for p in want)]
            x_grows = points[cols][0] >= points[0][0]
            y_grows = points[rows * per_row][1] >= points[0][1]
            if c == 0:
                box[0 if x_grows else 2] = 0 if x_grows else 20000
            if c == cols - 1:
                box[2 if x_grows else 0] = 20000 if x_grows else 0
            if r == 0:
                box[1 if y_grows else 3] = 0 if y_grows else 12000
            if r == rows - 1:
                box[3 if y_grows else 1] = 12000 if y_grows else 0
            edge = tuple(box)
            if hit != edge:
                errors.append("cell %d hit rectangle %s, want %s" % (i, hit, edge))
            h = square_to_quad(corners[:4])
            expected = np.linalg.inv(h).T * FIXED
            if not np.allclose(inverse, expected, rtol=1e-6, atol=1e-6 * np.abs(expected).max()):
                errors.append("cell %d inverse\n%s\nnumpy\n%s" % (i, inverse, expected))
            # Row vector times the stored matrix: the cell's points back to (u, v),
            # as closely as the 2^30 fixed point carries the smallest elements.
            for u, v in [(0, 0), (1, 0), (1, 1), (0, 1), (0.5, 0.5), (0.2, 0.7), (0.9, 0.1)]:
                x, y, w = h @ np.array([u, v, 1.0])
                q = np.array([x / w, y / w, 1.0]) @ inverse
                if abs(q[0] / q[2] - u) > 2e-5 or abs(q[1] / q[2] - v) > 2e-5:
                    errors.append("cell %d: (%g, %g) comes back as (%g, %g)" % (i, u, v, q[0] / q[2], q[1] / q[2]))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
