#!/usr/bin/env python3
"""Prints what an independent decoder (Pillow) reads from an indexed BMP file.

Output, one item per line:
  size WIDTH HEIGHT
  palette RRGGBB RRGGBB ...      (every entry Pillow reports)
  row I I I ...                  (one line per picture row, top row first)
"""
import sys

from PIL import Image


def main(path):
    with Image.open(path) as image:
        image.load()
        if image.format != "BMP":
            raise SystemExit("not a BMP: %s" % image.format)
        width, height = image.size
        print("size %d %d" % (width, height))
        flat = image.getpalette() or []
        entries = ["%02X%02X%02X" % tuple(flat[i:i + 3]) for i in range(0, len(flat) - 2, 3)]
        print("palette " + " ".join(entries))
        pixels = list(image.getdata())
        for y in range(height):
            print("row " + " ".join(str(v) for v in pixels[y * width:(y + 1) * width]))


if __name__ == "__main__":
    main(sys.argv[1])
