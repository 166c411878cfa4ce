"""The mqxreduce host's refined palette (its default --palette-mode refine):
variance-split seeds over the color census, then weighted k-means whose
nearest-color assignment is the library's own (VRAMCopyPalMode).

Integer arithmetic in the host's order throughout, so the palette is the
host's byte for byte. For a census of n distinct colors c[i] with weights
w[i] >= 1 and a budget of k colors, 1 <= k < n:

1. Seeds: boxes over a stable order of the census, starting with one box of
   every entry. While there are fewer than k boxes, the box of the largest
   error E (the earliest on ties) is split on the channel of the largest
   spread V_a (the first of r, g, b on ties), stably, into the entries with
   c.a * W < S_a and the rest; the first part keeps the box's place, the
   second is appended. The seeds are the boxes' rounded means, in box order.
2. At most R = min(24, max(4, 2**24 // n)) rounds of: assign each census
   color to its VRAMCopyPalMode index a[i] for the palette p, with error
   e[i] = w[i] * d2(c[i], p[a[i]]); q[j] = the rounded mean of the colors
   assigned to j; entry j is kept when it has colors and q[j] differs from
   every kept q before it; every other j, in increasing order, takes the next
   census color, walking the census by e descending (then i ascending), that
   is neither a kept q nor taken. Stop when q equals p; else p = q.

W is the sum of the weights of a set, S_a the sum of w * channel a, the
rounded mean (2 * S_a + W) // (2 * W), V_a the sum of w * (channel - mean)^2
and E = V_r + V_g + V_b.
"""

from __future__ import annotations

from typing import List, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import exports

I64 = npt.NDArray[np.int64]
U32 = npt.NDArray[np.uint32]

MAX_ROUNDS = 24
MIN_ROUNDS = 4
ROUND_BUDGET = 2**24  # census entries searched over all rounds, unless below MIN_ROUNDS


def max_rounds(n: int) -> int:
    """The rounds of step 2 at most for a census of n colors."""
    return min(MAX_ROUNDS, max(MIN_ROUNDS, ROUND_BUDGET // n))


def _channels(colors: npt.NDArray[np.uint32]) -> I64:
    """(n, 3) int64 red, green, blue of 0x00RRGGBB colors."""
    colors = colors.astype(np.int64)
    return np.stack([colors >> 16 & 0xFF, colors >> 8 & 0xFF, colors & 0xFF], axis=1)


def _pack(mean: Sequence[int]) -> int:
    return int(mean[0]) << 16 | int(mean[1]) << 8 | int(mean[2])


def _rounded_mean(sums: Sequence[int], weight: int) -> List[int]:
    return [(2 * int(s) + weight) // (2 * weight) for s in sums]


class _Box:
    __slots__ = ("begin", "end", "weight", "sums", "mean", "spreads", "error")
    begin: int
    end: int
    weight: int
    sums: List[int]
    mean: List[int]
    spreads: List[int]
    error: int


def _measure(box: _Box, order: I64, channels: I64, weights: I64) -> _Box:
    members = order[box.begin:box.end]
    w = weights[members]
    rgb = channels[members]
    box.weight = int(w.sum())
    box.sums = [int(s) for s in (w[:, None] * rgb).sum(axis=0)]
    box.mean = _rounded_mean(box.sums, box.weight)
    deviations = rgb - np.array(box.mean, dtype=np.int64)
    box.spreads = [int(v) for v in (w[:, None] * deviations * deviations).sum(axis=0)]
    box.error = sum(box.spreads)
    return box


def _box(begin: int, end: int, order: I64, channels: I64, weights: I64) -> _Box:
    box = _Box()
    box.begin, box.end = begin, end
    return _measure(box, order, channels, weights)


def split_seeds(colors: U32, weights: npt.NDArray[np.int32], k: int) -> U32:
    """Step 1: k seed colors (uint32 0x00RRGGBB) for the census."""
    channels = _channels(colors)
    wide = weights.astype(np.int64)
    n = colors.size
    order = np.arange(n, dtype=np.int64)
    boxes = [_box(0, n, order, channels, wide)]
    while len(boxes) < k:
        worst = 0
        for b in range(1, len(boxes)):
            if boxes[b].error > boxes[worst].error:
                worst = b
        box = boxes[worst]
        if box.error == 0:  # only single colors left
            break
        axis = 0
        for a in (1, 2):
            if box.spreads[a] > box.spreads[axis]:
                axis = a
        members = order[box.begin:box.end]
        low = channels[members, axis] * box.weight < box.sums[axis]
        order[box.begin:box.end] = np.concatenate([members[low], members[~low]])
        split = box.begin + int(np.count_nonzero(low))
        upper = _box(split, box.end, order, channels, wide)
        box.end = split
        _measure(box, order, channels, wide)
        boxes.append(upper)
    return np.array([_pack(box.mean) for box in boxes], dtype=np.uint32)


def refine_by_kmeans(colors: U32, weights: npt.NDArray[np.int32],
                     palette: U32) -> Tuple[U32, int, bool, int]:
    """Step 2 from the seed palette: (palette, rounds, converged, moved), moved
    counting the entries that took a census color in the keep-or-move step."""
    n, k = colors.size, palette.size
    channels = _channels(colors)
    weights = weights.astype(np.int64)
    # The census as one row of blue-green-red pixels, what VRAMCopyPalMode takes.
    row = channels[:, ::-1].astype(np.uint8).reshape(1, n, 3)
    p = [int(c) for c in palette]
    rounds, converged, moved = 0, False, 0
    for rounds in range(1, max_rounds(n) + 1):
        assigned = exports.vram_copy_pal_mode(row, p)[0].astype(np.int64)
        centers = _channels(np.array(p, dtype=np.uint32))[assigned]
        errors = weights * ((channels - centers) ** 2).sum(axis=1)
        # Integer weights and sums below 2**53: bincount's float64 sums are exact.
        cluster_weights = np.bincount(assigned, weights=weights, minlength=k).astype(np.int64)
        cluster_sums = [np.bincount(assigned, weights=weights * channels[:, a], minlength=k)
                        .astype(np.int64) for a in range(3)]
        q = [0] * k
        keep = [False] * k
        kept = set()
        for j in range(k):
            weight = int(cluster_weights[j])
            if weight == 0:
                continue
            q[j] = _pack(_rounded_mean([cluster_sums[a][j] for a in range(3)], weight))
            if q[j] in kept:
                continue
            keep[j] = True
            kept.add(q[j])
        if not all(keep):
            candidates = np.lexsort((np.arange(n), -errors))
            taken = set()
            walk = iter(candidates)
            for j in range(k):
                if keep[j]:
                    continue
                for i in walk:  # n > k colors: one is always left
                    color = int(colors[i])
                    if color in kept or color in taken:
                        continue
                    q[j] = color
                    taken.add(color)
                    break
                moved += 1
        if q == p:
            converged = True
            break
        p = q
    return np.array(p, dtype=np.uint32), rounds, converged, moved


def refined_palette(colors: U32, weights: npt.NDArray[np.int32], k: int) -> U32:
    """Steps 1 and 2: the refined palette of k colors for a census of more."""
    return refine_by_kmeans(colors, weights, split_seeds(colors, weights, k))[0]
