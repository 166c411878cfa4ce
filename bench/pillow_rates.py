#!/usr/bin/python3
"""Pillow's in-process remap rates on the benchmark photograph, for bench/run:
Floyd-Steinberg and nearest color onto each palette, the quantize call alone,
median of several runs, in millions of pixels per second.

  pillow_rates.py PHOTO.png PALETTE_DIR OUT.json [--runs N]
"""
import json
import os
import statistics
import sys
import time

from PIL import Image

from gpl_palette import palette_image, read_gpl


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    photo, palette_dir, out = args
    image = Image.open(photo).convert("RGB")
    image.load()
    megapixels = image.width * image.height / 1e6
    rates = {}
    for name in ("pal16", "pal256", "pal332"):
        path = os.path.join(palette_dir, name + ".gpl")
        if not os.path.exists(path):
            continue
        pal = palette_image(read_gpl(path))
        for key, dither in (("fs", Image.Dither.FLOYDSTEINBERG), ("nearest", Image.Dither.NONE)):
            seconds = []
            for _ in range(runs):
                start = time.perf_counter()
                image.quantize(palette=pal, dither=dither)
                seconds.append(time.perf_counter() - start)
            rates[f"{key}/{name}"] = megapixels / statistics.median(seconds)
    with open(out, "w") as f:
        json.dump(rates, f, indent=1)


if __name__ == "__main__":
    main()
