#!/usr/bin/python3
"""What other cell sizes would give the remapping cell table, on the bench
photograph and palettes: for cells of 2, 4, 8 and 16 values a side, the share
of the photograph's pixels in cells of one entry (its eight corners all
strictly nearest to the same entry, as the table decides it), the cells the
photograph touches, the size of the entry table and the blocks of the other
cells. Run after bench/run, which writes the photograph and the palettes:

  cell_sizes.py build/bench/photo.png build/bench
"""
import os
import sys

import numpy
from PIL import Image

from gpl_palette import read_gpl

SIDE_BITS = (1, 2, 3, 4)
CORNERS = [(dr, dg, db) for dr in (0, 1) for dg in (0, 1) for db in (0, 1)]


def one_entry_cells(corner_origins, side, palette):
    """For each cell origin: whether all eight corners have one strictly nearest entry."""
    uniform = numpy.ones(len(corner_origins), bool)
    first = None
    for corner in CORNERS:
        colors = corner_origins + numpy.array(corner) * (side - 1)
        d = ((colors[:, None, :] - palette[None, :, :]) ** 2).sum(2)
        order = numpy.argsort(d, 1, kind="stable")
        d0 = numpy.take_along_axis(d, order[:, :1], 1)[:, 0]
        strict = d0 < numpy.take_along_axis(d, order[:, 1:2], 1)[:, 0]
        first = order[:, 0] if first is None else first
        uniform &= strict & (order[:, 0] == first)
    return uniform


def main():
    photo, palette_dir = sys.argv[1:3]
    pixels = numpy.asarray(Image.open(photo).convert("RGB")).reshape(-1, 3).astype(numpy.int32)
    keys, counts = numpy.unique(pixels[:, 0] << 16 | pixels[:, 1] << 8 | pixels[:, 2],
                                return_counts=True)
    colors = numpy.stack([keys >> 16, keys >> 8 & 255, keys & 255], 1)
    print("palette  side  one-entry px  cells touched  entry table  blocks of the other cells")
    for name in ("pal332", "pal256", "pal16"):
        palette = numpy.array(read_gpl(os.path.join(palette_dir, name + ".gpl")), numpy.int32)
        for bits in SIDE_BITS:
            side = 1 << bits
            cells = colors >> bits
            cell_keys, of_color = numpy.unique(cells[:, 0] << 16 | cells[:, 1] << 8 | cells[:, 2],
                                               return_inverse=True)
            origins = numpy.stack([cell_keys >> 16, cell_keys >> 8 & 255, cell_keys & 255], 1) * side
            uniform = one_entry_cells(origins, side, palette)
            share = counts[uniform[of_color]].sum() / counts.sum()
            entry_kib = (256 // side) ** 3 * 2 / 1024
            own = int((~uniform).sum())
            print(f"{name:7s}  {side:4d}  {100 * share:11.1f}%  {len(cell_keys):13d}  "
                  f"{entry_kib:7.0f} KiB  {own:6d} x {side ** 3:4d} B = {own * side ** 3 / 2 ** 20:5.2f} MiB")


if __name__ == "__main__":
    main()
