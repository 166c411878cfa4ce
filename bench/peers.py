#!/usr/bin/python3
"""The race against the peers, run by bench/peers: whole processes timed with
hyperfine on the same photograph and the same 256-color palette, PSNR beside
each time, and Pillow's quantize call timed alone beside the library's
in-process rates from the benchmark JSON.

  peers.py PHOTO.png PALETTE.gpl MQXREDUCE OUTDIR BENCH_JSON [--runs N]
"""
import json
import math
import os
import shlex
import statistics
import subprocess
import sys
import time

from PIL import Image, ImageChops, ImageStat

CONVERT = "/usr/bin/convert"
IDENTIFY = "/usr/bin/identify"
PY = "/usr/bin/python3"


def read_gpl(path):
    colors = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and all(v.isdigit() for v in fields[:3]):
                colors.append(tuple(int(v) for v in fields[:3]))
    return colors


def palette_image(colors):
    """A "P" image whose palette is colors (what Pillow's quantize takes)."""
    image = Image.new("P", (1, 1))
    flat = [v for c in colors for v in c]
    image.putpalette(flat + [0] * (768 - len(flat)))
    return image


def psnr(reference, path):
    if not os.path.exists(path):
        return None
    with Image.open(path) as out:
        diff = ImageChops.difference(reference, out.convert("RGB"))
    mse = statistics.fmean(v * v for v in ImageStat.Stat(diff).rms)
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def same_pixels(a_path, b_path):
    """Share of pixels of equal RGB in two outputs."""
    if not (os.path.exists(a_path) and os.path.exists(b_path)):
        return None
    with Image.open(a_path) as a, Image.open(b_path) as b:
        diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB")).convert("L")
    histogram = diff.histogram()
    return histogram[0] / sum(histogram)


def hyperfine(commands, json_path, runs):
    argv = ["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none",
            "--export-json", json_path]
    for name, command in commands:
        argv += ["-n", name, command]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    with open(json_path) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}


def pillow_script(body):
    return PY + " -c " + shlex.quote("from PIL import Image\n" + body)


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    photo, gpl, mqxreduce, out, bench_json = args
    os.makedirs(out, exist_ok=True)
    colors = read_gpl(gpl)
    pal_png = os.path.join(out, "palette.png")  # 16 x 16, what ImageMagick and FFmpeg take
    strip = Image.new("RGB", (16, 16))
    strip.putdata(colors + [colors[-1]] * (256 - len(colors)))
    strip.save(pal_png)
    pal_ppm = os.path.join(out, "palette.ppm")  # what pnmremap takes
    strip.save(pal_ppm)
    reference = Image.open(photo).convert("RGB")
    megapixels = reference.width * reference.height / 1e6

    def o(name):
        return os.path.join(out, name)

    q = shlex.quote
    pil_palette = ("pal = Image.new('P', (1, 1)); pal.putpalette([int(v) for v in open(%r).read().split()]"
                   " + [0] * %d)\n" % (o("palette.txt"), 768 - 3 * len(colors)))
    with open(o("palette.txt"), "w") as f:
        f.write(" ".join(str(v) for c in colors for v in c))
    ffmpeg = "ffmpeg -v error -y -threads 1 -filter_threads 1 -i %s -i %s -lavfi %s -frames:v 1 %s"

    groups = [
        ("FS remap onto the palette", "fs", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} -o {q(o('mqx_fs.bmp'))} --palette {q(gpl)} --dither fs --quiet", o("mqx_fs.bmp")),
            ("Pillow", pillow_script(pil_palette + f"Image.open({photo!r}).convert('RGB').quantize(palette=pal, dither=Image.Dither.FLOYDSTEINBERG).save({o('pil_fs.bmp')!r})"), o("pil_fs.bmp")),
            ("ImageMagick", f"{CONVERT} {q(photo)} -dither FloydSteinberg -remap {q(pal_png)} -type Palette BMP3:{q(o('im_fs.bmp'))}", o("im_fs.bmp")),
            ("FFmpeg", ffmpeg % (q(photo), q(pal_png), q("[0:v][1:v]paletteuse=dither=floyd_steinberg"), q(o("ff_fs.bmp"))), o("ff_fs.bmp")),
            ("netpbm", f"pngtopnm {q(photo)} | pnmremap -quiet -mapfile={q(pal_ppm)} -floyd | ppmtobmp -quiet > {q(o('pbm_fs.bmp'))}", o("pbm_fs.bmp")),
        ]),
        ("nearest color, no dither", "none", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} -o {q(o('mqx_none.bmp'))} --palette {q(gpl)} --dither none --quiet", o("mqx_none.bmp")),
            ("Pillow", pillow_script(pil_palette + f"Image.open({photo!r}).convert('RGB').quantize(palette=pal, dither=Image.Dither.NONE).save({o('pil_none.bmp')!r})"), o("pil_none.bmp")),
            ("ImageMagick", f"{CONVERT} {q(photo)} -dither None -remap {q(pal_png)} -type Palette BMP3:{q(o('im_none.bmp'))}", o("im_none.bmp")),
            ("FFmpeg", ffmpeg % (q(photo), q(pal_png), q("[0:v][1:v]paletteuse=dither=none"), q(o("ff_none.bmp"))), o("ff_none.bmp")),
            ("netpbm", f"pngtopnm {q(photo)} | pnmremap -quiet -mapfile={q(pal_ppm)} -nofloyd | ppmtobmp -quiet > {q(o('pbm_none.bmp'))}", o("pbm_none.bmp")),
        ]),
        ("ordered dither onto the palette", "ordered", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} -o {q(o('mqx_ordered.bmp'))} --palette {q(gpl)} --dither ordered --quiet", o("mqx_ordered.bmp")),
            ("FFmpeg", ffmpeg % (q(photo), q(pal_png), q("[0:v][1:v]paletteuse=dither=bayer"), q(o("ff_ordered.bmp"))), o("ff_ordered.bmp")),
        ]),
        ("quantize to 256 colors + FS", "quantize", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} -o {q(o('mqx_q.bmp'))} --colors 256 --dither fs --quiet", o("mqx_q.bmp")),
            ("Pillow", pillow_script(f"Image.open({photo!r}).convert('RGB').quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG).save({o('pil_q.bmp')!r})"), o("pil_q.bmp")),
            ("ImageMagick", f"{CONVERT} {q(photo)} -dither FloydSteinberg -colors 256 -type Palette BMP3:{q(o('im_q.bmp'))}", o("im_q.bmp")),
            ("pngquant", f"pngquant --force --speed 4 --output {q(o('pq_q.png'))} 256 {q(photo)}", o("pq_q.png")),
        ]),
        ("count distinct colors", "count", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} --count > {q(o('mqx_count.txt'))}", o("mqx_count.txt")),
            ("Pillow", pillow_script(f"print(len(Image.open({photo!r}).convert('RGB').getcolors(1 << 24)))") + f" > {q(o('pil_count.txt'))}", o("pil_count.txt")),
            ("ImageMagick", f"{IDENTIFY} -format %k {q(photo)} > {q(o('im_count.txt'))}", o("im_count.txt")),
            ("netpbm", f"pngtopnm {q(photo)} | ppmhist -noheader | wc -l > {q(o('pbm_count.txt'))}", o("pbm_count.txt")),
        ]),
    ]
    targets = {"fs": 2, "none": 2, "ordered": 3, "quantize": 1, "count": 3}
    results = {}
    print(f"\nWhole processes on the photograph ({reference.width} x {reference.height}, "
          f"{megapixels:.2f} Mpx) and its 256-color palette: median of {runs} runs (hyperfine,")
    print("one core), ratio = peer's time / mqxreduce's time (above 1: mqxreduce is faster).")
    for title, key, commands in groups:
        times = hyperfine([(n, c) for n, c, _ in commands], o(f"hyperfine_{key}.json"), runs)
        mqx_output = commands[0][2]
        print(f"\n{title}")
        print(f"  {'program':12} {'median s':>9} {'ratio':>7}  {'PSNR dB' if key != 'count' else 'colors':>8}"
              + ("  same pixels as mqxreduce" if key in ("fs", "none", "ordered") else ""))
        base = times["mqxreduce"]
        for name, _, output in commands:
            if key == "count":
                with open(output) as f:
                    quality = f.read().strip()
            else:
                value = psnr(reference, output)
                quality = "-" if value is None else f"{value:.2f}"
            extra = ""
            if key in ("fs", "none", "ordered") and name != "mqxreduce":
                share = same_pixels(mqx_output, output)
                extra = "" if share is None else f"  {100 * share:.1f}%"
            print(f"  {name:12} {times[name]:9.3f} {times[name] / base:6.2f}x  {quality:>8}{extra}")
        peers = {n: t for n, t in times.items() if n != "mqxreduce"}
        fastest = min(peers, key=peers.get)
        results[key] = (fastest, peers[fastest] / base)

    # Pillow's quantize call alone, in this process, against the library's own
    # in-process rate on the same photograph and palette.
    image = reference
    pal = palette_image(colors)

    def pillow_rate(dither):
        seconds = []
        for _ in range(max(runs, 3)):
            start = time.perf_counter()
            image.quantize(palette=pal, dither=dither)
            seconds.append(time.perf_counter() - start)
        return megapixels / statistics.median(seconds)

    pil_fs = pillow_rate(Image.Dither.FLOYDSTEINBERG)
    pil_nearest = pillow_rate(Image.Dither.NONE)
    lib = {}
    try:
        with open(bench_json) as f:
            for run in json.load(f)["benchmarks"]:
                name = "/".join(p for p in run.get("run_name", run["name"]).split("/") if ":" not in p)
                if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                    continue
                if "rate" in run:
                    lib[name] = run["rate"] / 1e6
    except (OSError, ValueError, KeyError):
        pass
    dither = lib.get("mqxDitherImage/photo/pal256/lib")
    copy = lib.get("VRAMCopyPalMode/photo/pal256/lib")
    print("\nIn process, Mpx/s (Pillow: the quantize call alone, median of "
          f"{max(runs, 3)}; library: the benchmark's median)")
    print(f"  FS remap:      Pillow {pil_fs:7.1f}   mqxDitherImage  "
          + (f"{dither:7.1f}   {dither / pil_fs:.2f}x" if dither else "   n/a"))
    print(f"  nearest remap: Pillow {pil_nearest:7.1f}   VRAMCopyPalMode "
          + (f"{copy:7.1f}   {copy / pil_nearest:.2f}x" if copy else "   n/a"))

    print("\nTargets:")
    if dither:
        print(f"  mqxDitherImage >= 2x Pillow's in-process FS remap: "
              f"{'met' if dither >= 2 * pil_fs else 'NOT met'} ({dither / pil_fs:.2f}x)")
    if copy:
        print(f"  VRAMCopyPalMode >= Pillow's in-process nearest remap: "
              f"{'met' if copy >= pil_nearest else 'NOT met'} ({copy / pil_nearest:.2f}x)")
    names = {"fs": "FS remap", "none": "nearest remap", "ordered": "ordered dither",
             "quantize": "quantize to 256 + FS", "count": "counting"}
    for key, goal in targets.items():
        fastest, ratio = results[key]
        op = ">" if key == "quantize" else ">="
        met = ratio > goal if key == "quantize" else ratio >= goal
        print(f"  {names[key]} {op} {goal}x the fastest peer ({fastest}): "
              f"{'met' if met else 'NOT met'} ({ratio:.2f}x)")


if __name__ == "__main__":
    main()
