#!/usr/bin/python3
"""The Python package against Pillow in one process, on one photograph:
each task timed for both, interleaved run by run (the machine is shared, so
both see the same noise), median of the runs, with the PSNR of each result.

  bench/python_vs_pillow.py [PHOTO] [--runs N]

PHOTO defaults to the race photograph of bench/peers (mate-backgrounds'
Storm.jpg). The fixed 256-entry palette is Pillow's own median cut of the
photograph, so neither side remaps onto a palette it chose. Run it with the
package importable (PYTHONPATH=python and MQXREDUCE_LIBRARY=..., or from the
venv pip installed it into).
"""

import statistics
import sys
import time

import numpy as np
from PIL import Image

import mqxreduce

RACE = "/usr/share/backgrounds/mate/nature/Storm.jpg"


def psnr(result, rgb):
    got = np.asarray(result.convert("RGB"), dtype=np.float64)
    mse = np.mean((got - rgb) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def race(tasks, runs):
    """{name: (median seconds, last result)} for each (name, function)."""
    seconds = {name: [] for name, _ in tasks}
    results = {}
    for name, function in tasks:  # once each before timing: caches, page faults
        results[name] = function()
    for _ in range(runs):
        for name, function in tasks:
            start = time.perf_counter()
            results[name] = function()
            seconds[name].append(time.perf_counter() - start)
    return {name: (statistics.median(seconds[name]), results[name]) for name, _ in tasks}


def main():
    args = sys.argv[1:]
    runs = 7
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    photo = args[0] if args else RACE
    image = Image.open(photo).convert("RGB")
    image.load()
    rgb = np.asarray(image, dtype=np.float64)
    fixed = image.quantize(256)  # the palette both sides remap onto
    print(f"{photo}: {image.width} x {image.height}, {runs} runs each, interleaved; "
          f"mqxreduce {mqxreduce.__version__}, Pillow {Image.__version__}")
    print()
    print("| task | Pillow s | mqxreduce s | Pillow / mqxreduce | PSNR Pillow | PSNR mqxreduce |")
    print("|---|---:|---:|---:|---:|---:|")
    pillow_dithers = {"fs": Image.Dither.FLOYDSTEINBERG, "none": Image.Dither.NONE}
    rows = []
    for dither, pillow_dither in pillow_dithers.items():
        rows.append((f"remap onto 256 entries, {dither}",
                     lambda d=pillow_dither: image.quantize(palette=fixed, dither=d),
                     lambda d=dither: mqxreduce.remap(image, fixed, dither=d), True))
    rows.append(("quantize to 256 (Pillow: median cut; mqxreduce: refine + fs)",
                 lambda: image.quantize(256), lambda: mqxreduce.reduce(image, 256), True))
    rows.append(("quantize to 256, no dither",
                 lambda: image.quantize(256), lambda: mqxreduce.reduce(image, 256, dither="none"),
                 True))
    rows.append(("count colors", lambda: len(image.getcolors(1 << 24)),
                 lambda: mqxreduce.count_colors(image), False))
    for title, theirs, ours, measured in rows:
        timed = race([("pillow", theirs), ("mqxreduce", ours)], runs)
        (t_pillow, r_pillow), (t_ours, r_ours) = timed["pillow"], timed["mqxreduce"]
        quality = (f"{psnr(r_pillow, rgb):.2f} | {psnr(r_ours, rgb):.2f}" if measured
                   else f"{r_pillow} | {r_ours}")
        print(f"| {title} | {t_pillow:.4f} | {t_ours:.4f} | {t_pillow / t_ours:.2f}x | {quality} |")


if __name__ == "__main__":
    main()
