#!/usr/bin/env python3
"""Independent reference for the calibration mathematics (numpy and scipy).

Reads one JSON request a line on stdin and writes one JSON answer a line:
  {"op": "homography", "width": W, "height": H, "points": [[x, y] x4], "inside": N}
    -> {"samples": [[raw x, raw y, pixel x, pixel y], ...]}: the four captures,
       the raw positions of the four screen corners (a pixel inside) and N points inside,
       with the pixel the homography from the captures to the targets gives.
  {"op": "affine", "measured": [[x, y] x4], "known": [[x, y] x4]}
    -> {"eig": [9 values], "lstsq": [9 values]}: Hout (column by column) from
       scipy.linalg.eig of the algebraic normal matrix, and the geometric
       least-squares affine map of numpy.linalg.lstsq.
"""
import json
import sys

import numpy as np
import scipy.linalg


def homography(src, dst):
    a = []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y, -u])
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y, -v])
    _, _, vt = np.linalg.svd(np.array(a, dtype=float))
    return vt[-1].reshape(3, 3) / vt[-1][-1]


def apply(h, x, y):
    p = h @ np.array([x, y, 1.0])
    return p[0] / p[2], p[1] / p[2]


def targets(width, height):
    ix, iy = int(0.05 * width), int(0.05 * height)
    return [(ix, iy), (width - ix, iy), (ix, height - iy), (width - ix, height - iy)]


def homography_case(req, rng):
    w, h = req["width"], req["height"]
    pts = [tuple(p) for p in req["points"]]
    hm = homography(pts, targets(w, h))
    inv = np.linalg.inv(hm)
    raw = [p for p in pts]
    # A pixel in from each screen corner: the corner itself lies on the edge
    # of the view volume, and a raw point rounded beyond it is clipped.
    raw += [apply(inv, x, y) for x, y in [(1, 1), (w - 1, 1), (1, h - 1), (w - 1, h - 1)]]
    for _ in range(req.get("inside", 0)):
        # A random point of the screen, taken back to the board.
        raw.append(apply(inv, rng.uniform(0.02, 0.98) * w, rng.uniform(0.02, 0.98) * h))
    samples = []
    for x, y in raw:
        rx, ry = int(round(x)), int(round(y))
        rx, ry = min(max(rx, 0), 65535), min(max(ry, 0), 65535)
        px, py = apply(hm, rx, ry)
        samples.append([rx, ry, px, py])
    return {"samples": samples}


def affine_case(req):
    m = np.array(req["measured"], dtype=float)
    k = np.array(req["known"], dtype=float)
    sm, sk = m.max(), k.max()
    mn = np.hstack([m / sm, np.ones((4, 1))])
    kn = np.hstack([k / sk, np.ones((4, 1))])
    params = [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2), (2, 2)]
    n = np.zeros((7, 7))
    for i in range(4):
        # Residual k x (Hn m) is linear in the parameters: stack its Jacobian.
        jac = np.zeros((3, 7))
        for a, (r, c) in enumerate(params):
            e = np.zeros(3)
            e[r] = mn[i][c]
            jac[:, a] = np.cross(kn[i], e)
        n += jac.T @ jac
    values, vectors = scipy.linalg.eig(n)
    q = np.real(vectors[:, np.argmin(np.abs(values))])
    hn = np.array([[q[0], q[1], q[2]], [q[3], q[4], q[5]], [0, 0, q[6]]])
    hm = np.diag([sk, sk, 1]) @ hn @ np.diag([1 / sm, 1 / sm, 1])
    hm = hm / hm[2, 2]
    design = np.hstack([m, np.ones((4, 1))])
    sol, *_ = np.linalg.lstsq(design, k, rcond=None)
    ls = np.array([[sol[0, 0], sol[1, 0], sol[2, 0]], [sol[0, 1], sol[1, 1], sol[2, 1]], [0, 0, 1]])
    return {"eig": hm.flatten(order="F").tolist(), "lstsq": ls.flatten(order="F").tolist()}


def main():
    rng = np.random.default_rng(11)
    for line in sys.stdin:
        if not line.strip():
            continue
        req = json.loads(line)
        if req["op"] == "homography":
            out = homography_case(req, rng)
        else:
            out = affine_case(req)
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
