"""The refined palette of mqxreduce, step by step as tools/reduce/palette_refine.h
states it, in numpy over the library's own VRAMCopyPalMode (through ctypes).

A second reading of that header: the test beside it checks that the host's
palettes are exactly this model's, so the header stays a complete and exact
description for any other port.
"""

import ctypes

import numpy

def max_rounds(n):
    return min(24, max(4, (1 << 24) // n))


moved = 0  # entries that took a new color in step 2c, over all calls (for tests)


def load_library(path):
    lib = ctypes.CDLL(path)
    lib.VRAMCopyPalMode.restype = ctypes.c_int32
    lib.VRAMCopyPalMode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                    ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32]
    return lib


def census(rgb):
    """Distinct colors (0x00RRGGBB, uint32) in order of first occurrence and
    their pixel counts, as mqxSamplingRGB lists them. rgb: (pixels, 3) uint8."""
    keys = (rgb[:, 0].astype(numpy.uint32) << 16) | (rgb[:, 1].astype(numpy.uint32) << 8) \
        | rgb[:, 2].astype(numpy.uint32)
    colors, first, counts = numpy.unique(keys, return_index=True, return_counts=True)
    order = numpy.argsort(first, kind="stable")
    return colors[order], counts[order].astype(numpy.int64)


def channels(colors):
    return numpy.stack([(colors >> 16) & 255, (colors >> 8) & 255, colors & 255],
                       axis=1).astype(numpy.int64)


def moments(ch, w, members):
    weight = int(w[members].sum())
    sums = (w[members, None] * ch[members]).sum(axis=0)
    mean = (2 * sums + weight) // (2 * weight)
    spread = (w[members, None] * (ch[members] - mean) ** 2).sum(axis=0)
    return weight, sums, mean, spread, int(spread.sum())


def pack(mean):
    return (int(mean[0]) << 16) | (int(mean[1]) << 8) | int(mean[2])


def split_seeds(colors, weights, k):
    ch, w = channels(colors), weights
    order = numpy.arange(len(colors))
    boxes = [[0, len(colors), moments(ch, w, order)]]
    while len(boxes) < k:
        worst = max(range(len(boxes)), key=lambda b: (boxes[b][2][4], -b))
        begin, end, (weight, sums, _, spread, error) = boxes[worst]
        if error == 0:
            break
        axis = int(numpy.argmax(spread))  # the first of equal spreads
        members = order[begin:end]
        low = ch[members, axis] * weight < sums[axis]
        order[begin:end] = numpy.concatenate([members[low], members[~low]])
        split = begin + int(low.sum())
        boxes[worst] = [begin, split, moments(ch, w, order[begin:split])]
        boxes.append([split, end, moments(ch, w, order[split:end])])
    return [pack(box[2][2]) for box in boxes]


def assign(lib, colors, palette):
    n = len(colors)
    row = numpy.zeros(3 * n + 4, dtype=numpy.uint8)
    row[0:3 * n:3] = colors & 255
    row[1:3 * n:3] = (colors >> 8) & 255
    row[2:3 * n:3] = (colors >> 16) & 255
    out = numpy.zeros(n + 4, dtype=numpy.uint8)
    pal = numpy.array(palette, dtype=numpy.uint32)
    if lib.VRAMCopyPalMode(row.ctypes.data, out.ctypes.data, n, 1, pal.ctypes.data,
                           len(palette)) != 1:
        raise MemoryError("VRAMCopyPalMode failed")
    return out[:n].astype(numpy.int64)


def refine(lib, colors, weights, palette):
    global moved
    ch, w = channels(colors), weights
    k = len(palette)
    p = list(palette)
    for _ in range(max_rounds(len(colors))):
        a = assign(lib, colors, p)
        centers = channels(numpy.array(p, dtype=numpy.uint32))
        errors = w * ((ch - centers[a]) ** 2).sum(axis=1)
        weight = numpy.zeros(k, dtype=numpy.int64)
        numpy.add.at(weight, a, w)
        sums = numpy.zeros((k, 3), dtype=numpy.int64)
        numpy.add.at(sums, a, w[:, None] * ch)
        q = [None] * k
        kept = []
        for j in range(k):
            if weight[j] == 0:
                continue
            mean = (2 * sums[j] + weight[j]) // (2 * weight[j])
            if pack(mean) not in kept:
                q[j] = pack(mean)
                kept.append(q[j])
        if len(kept) < k:
            candidates = numpy.lexsort((numpy.arange(len(colors)), -errors))
            taken = set(kept)
            walk = iter(candidates)
            for j in range(k):
                if q[j] is not None:
                    continue
                for i in walk:
                    c = int(colors[i])
                    if c not in taken:
                        q[j] = c
                        taken.add(c)
                        moved += 1
                        break
        if q == p:
            break
        p = q
    return p


def refined_palette(lib, colors, weights, k):
    return refine(lib, colors, weights, split_seeds(colors, weights, k))
