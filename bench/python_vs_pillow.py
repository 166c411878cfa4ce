#!/usr/bin/python3
"""The Python package against Pillow in one process, on one photograph:
each task timed for both, interleaved run by run (the machine is shared, so
both see the same noise), median of the runs, with the PSNR of each result.

  bench/python_vs_pillow.py [PHOTO] [--runs N] [--threads N] [--stages]

PHOTO defaults to the race photograph of bench/peers (mate-backgrounds'
Storm.jpg). The fixed 256-entry palette is Pillow's own median cut of the
photograph, so neither side remaps onto a palette it chose. Run it with the
package importable (PYTHONPATH=python and MQXREDUCE_LIBRARY=..., or from the
venv pip installed it into).

--threads N is the package's threads for the nearest and ordered remaps
(default: the cores; Pillow has one). --stages adds, for remap onto the fixed
palette with each dither, the package's stages in ns per pixel (the input
read: into 0xAARRGGBB pixels for fs, its rows only located for none, which
the library reads in place; the palette read; the library's remap into the
index rows; the P image made over them) beside Pillow's whole call, each
stage timed on its own and interleaved with the others and with Pillow.
"""

import statistics
import sys
import time

import numpy as np
from PIL import Image

import mqxreduce
from mqxreduce import _input, _palettes, _threads, images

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


def stages(image, fixed, runs, threads):
    """The package's remap stage by stage against Pillow's quantize(palette=),
    in ns per pixel (medians of runs, every stage and Pillow interleaved)."""
    pixels = image.width * image.height
    workers = _threads.count(threads)
    print()
    print(f"remap onto 256 entries, stage by stage (ns per pixel, medians of {runs}; "
          f"threads {workers})")
    print()
    print("| dither | input | palette | library remap | P image | package sum "
          "| package remap() | Pillow quantize | Pillow / package |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for dither, pillow_dither in (("fs", Image.Dither.FLOYDSTEINBERG),
                                  ("none", Image.Dither.NONE)):
        loaded = _input.load(image)
        rows = _input.opaque_rows(image)
        plan = images._given_plan(_palettes.entries(fixed), loaded.transparent, loaded.argb.size)
        fresh = []  # the diffusion writes over its pixels: a new copy for every run

        def library():
            if dither == "none":
                return images._rows_nearest(rows, plan.output, None, workers)
            return images._remap_indexes(fresh.pop(), dither, plan, None, workers)

        fresh.append(loaded._replace(argb=loaded.argb.copy()))
        indexes = library()
        read = (lambda: _input.opaque_rows(image)) if dither == "none" else \
            (lambda: _input.load(image))
        tasks = [("input", read),
                 ("palette", lambda: images._given_plan(_palettes.entries(fixed),
                                                        loaded.transparent, loaded.argb.size)),
                 ("library", library),
                 ("image", lambda: images._indexed_image(indexes, plan.output, loaded.info)),
                 ("whole", lambda: mqxreduce.remap(image, fixed, dither=dither,
                                                   threads=threads)),
                 ("pillow", lambda: image.quantize(palette=fixed, dither=pillow_dither))]
        seconds = {name: [] for name, _ in tasks}
        for run in range(runs + 1):
            for name, function in tasks:
                if name == "library" and dither != "none":
                    fresh.append(loaded._replace(argb=loaded.argb.copy()))
                start = time.perf_counter()
                function()
                if run:  # the first round warms caches and pages
                    seconds[name].append(time.perf_counter() - start)
        ns = {name: 1e9 * statistics.median(seconds[name]) / pixels for name, _ in tasks}
        total = ns["input"] + ns["palette"] + ns["library"] + ns["image"]
        print(f"| {dither} | {ns['input']:.2f} | {ns['palette']:.2f} | {ns['library']:.2f} "
              f"| {ns['image']:.2f} | {total:.2f} | {ns['whole']:.2f} | {ns['pillow']:.2f} "
              f"| {ns['pillow'] / ns['whole']:.2f}x |")


def main():
    args = sys.argv[1:]
    runs = 7
    threads = None
    show_stages = "--stages" in args
    if show_stages:
        args.remove("--stages")
    for flag in ("--runs", "--threads"):
        if flag in args:
            i = args.index(flag)
            value = int(args[i + 1])
            del args[i:i + 2]
            if flag == "--runs":
                runs = value
            else:
                threads = value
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
                     lambda d=dither: mqxreduce.remap(image, fixed, dither=d, threads=threads),
                     True))
    rows.append(("quantize to 256 (Pillow: median cut; mqxreduce: refine + fs)",
                 lambda: image.quantize(256), lambda: mqxreduce.reduce(image, 256, threads=threads),
                 True))
    rows.append(("quantize to 256, no dither",
                 lambda: image.quantize(256),
                 lambda: mqxreduce.reduce(image, 256, dither="none", threads=threads), True))
    rows.append(("count colors", lambda: len(image.getcolors(1 << 24)),
                 lambda: mqxreduce.count_colors(image), False))
    for title, theirs, ours, measured in rows:
        timed = race([("pillow", theirs), ("mqxreduce", ours)], runs)
        (t_pillow, r_pillow), (t_ours, r_ours) = timed["pillow"], timed["mqxreduce"]
        quality = (f"{psnr(r_pillow, rgb):.2f} | {psnr(r_ours, rgb):.2f}" if measured
                   else f"{r_pillow} | {r_ours}")
        print(f"| {title} | {t_pillow:.4f} | {t_ours:.4f} | {t_pillow / t_ours:.2f}x | {quality} |")
    if show_stages:
        stages(image, fixed, runs, threads)


if __name__ == "__main__":
    main()
