#!/usr/bin/python3
"""The race against the peers, run by bench/peers. First the quality of every
quantizer (PSNR at 16, 64 and 256 colors, without dither and with the tool's
default dither) on a set of photographs; then whole processes timed with
hyperfine on one photograph and one 256-color palette, PSNR beside each time,
and Pillow's quantize call timed alone beside the library's in-process rates
from the benchmark JSON. With --readme and --chart it writes the tables into
docs/benchmarks.md between its bench/peers markers and draws docs/peers.png.

  peers.py PHOTO.png PALETTE.gpl MQXREDUCE OUTDIR BENCH_JSON [--runs N]
           [--photos A.jpg,B.jpg,...] [--readme docs/benchmarks.md] [--chart CHART.png]
"""
import concurrent.futures
import json
import math
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

import numpy
from PIL import Image, ImageChops, ImageStat

from gpl_palette import palette_image, read_gpl

CONVERT = "/usr/bin/convert"
MQXREDUCE = "mqxreduce"  # set from the command line
IDENTIFY = "/usr/bin/identify"
PY = "/usr/bin/python3"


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


QUALITY_COLORS = (16, 64, 256)
# Each quantizer is run without dither and with Floyd-Steinberg.
QUANTIZERS = ("mqxreduce", "mqxreduce library", "pngquant", "ImageMagick", "Pillow")


def quantizer_commands(tool, photo, colors, out):
    """(no-dither command, Floyd-Steinberg command) writing out + '-none.png'
    and out + '-dither.png'."""
    q = shlex.quote
    none, dither = out + "-none.png", out + "-dither.png"
    if tool.startswith("mqxreduce"):
        exe, *mode = tool.split()
        extra = " --palette-mode library" if mode else ""
        base = f"{q(MQXREDUCE)} {q(photo)} --colors {colors} --quiet{extra} -o "
        return (base + f"{q(none)} --dither none", base + f"{q(dither)} --dither fs")
    if tool == "pngquant":
        return (f"pngquant --force --nofs --output {q(none)} {colors} {q(photo)}",
                f"pngquant --force --output {q(dither)} {colors} {q(photo)}")
    if tool == "ImageMagick":
        return (f"{CONVERT} {q(photo)} -dither None -colors {colors} PNG8:{q(none)}",
                f"{CONVERT} {q(photo)} -dither FloydSteinberg -colors {colors} PNG8:{q(dither)}")
    # quantize(N) itself never dithers: its palette is then used for an FS remap.
    image = f"im = Image.open({photo!r}).convert('RGB')\n"
    return (pillow_script(image + f"im.quantize({colors}).save({none!r})"),
            pillow_script(image + f"im.quantize(palette=im.quantize({colors}), "
                          f"dither=Image.Dither.FLOYDSTEINBERG).save({dither!r})"))


def rgb_array(path):
    with Image.open(path) as im:
        return numpy.asarray(im.convert("RGB"), dtype=numpy.int64)


def psnr_arrays(a, b):
    mse = float(((a - b) ** 2).mean())
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def measure_quality(photos, out, jobs):
    """{(photo name, colors, tool): (PSNR without dither, PSNR with default dither)}"""
    runs = []
    pngs = {}
    for jpg in photos:
        name = os.path.splitext(os.path.basename(jpg))[0]
        png = os.path.join(out, f"q_{name}.png")
        if not os.path.exists(png):
            Image.open(jpg).convert("RGB").save(png, compress_level=1)
        pngs[name] = png
        for colors in QUALITY_COLORS:
            for tool in QUANTIZERS:
                stem = os.path.join(out, f"q_{name}_{colors}_{tool.replace(' ', '_')}")
                for command in quantizer_commands(tool, png, colors, stem):
                    runs.append(command)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for result in pool.map(lambda c: subprocess.run(c, shell=True, capture_output=True,
                                                        text=True), runs):
            if result.returncode != 0:
                sys.exit(f"failed: {result.args}\n{result.stderr}")
    table = {}
    for name, png in pngs.items():
        reference = rgb_array(png)
        for colors in QUALITY_COLORS:
            for tool in QUANTIZERS:
                stem = os.path.join(out, f"q_{name}_{colors}_{tool.replace(' ', '_')}")
                table[(name, colors, tool)] = tuple(
                    psnr_arrays(reference, rgb_array(stem + suffix))
                    for suffix in ("-none.png", "-dither.png"))
        sizes = Image.open(png).size
        table[(name, "size")] = sizes
    return table


def quality_markdown(table, names):
    lines = ["| photograph | colors | " + " | ".join(f"{t}" for t in QUANTIZERS) + " |",
             "|---|---:|" + "---:|" * len(QUANTIZERS)]
    for name in names:
        w, h = table[(name, "size")]
        for colors in QUALITY_COLORS:
            cells = []
            best = max(table[(name, colors, t)][0] for t in QUANTIZERS)
            for tool in QUANTIZERS:
                none, dither = table[(name, colors, tool)]
                cell = f"{none:.2f} / {dither:.2f}"
                cells.append(f"**{cell}**" if none == best else cell)
            lines.append(f"| {name} {w}x{h} | {colors} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def quality_targets(table, names):
    """Rows where mqxreduce without dither is below pngquant --nofs or ImageMagick."""
    misses = []
    for name in names:
        for colors in QUALITY_COLORS:
            ours = table[(name, colors, "mqxreduce")][0]
            for peer in ("pngquant", "ImageMagick"):
                theirs = table[(name, colors, peer)][0]
                if ours < theirs:
                    misses.append(f"{name} at {colors}: {ours:.2f} dB < {peer} {theirs:.2f} dB")
    return misses


BEGIN_MARK = "<!-- bench/peers: begin (generated, do not edit) -->"
END_MARK = "<!-- bench/peers: end -->"


def draw_chart(path, race, quality, names):
    """One panel per race (time per tool, PSNR on each bar) and one of the
    mean PSNR without dither over the photographs."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 4, figsize=(17, 7.5))
    for ax, (title, key, rows) in zip(axes.flat, race):
        labels = [n for n, _, _ in rows][::-1]
        seconds = [t for _, t, _ in rows][::-1]
        notes = [qt for _, _, qt in rows][::-1]
        bars = ax.barh(labels, seconds,
                       color=["tab:orange" if n == "mqxreduce" else "tab:gray" for n in labels])
        for bar, note in zip(bars, notes):
            text = f" {bar.get_width():.2f} s" + (f", {note} dB" if key != "count" else "")
            ax.text(bar.get_width(), bar.get_y() + bar.get_height() / 2, text, va="center",
                    fontsize=8)
        ax.set_title(title, fontsize=10)
        ax.set_xlabel("seconds, whole process, one core")
        ax.set_xlim(0, max(seconds) * 1.6)
    ax = axes.flat[len(race)]
    if names:
        for tool in QUANTIZERS:
            means = [statistics.fmean(quality[(n, c, tool)][0] for n in names)
                     for c in QUALITY_COLORS]
            ax.plot(range(len(QUALITY_COLORS)), means, marker="o", label=tool,
                    linewidth=2.5 if tool == "mqxreduce" else 1.2)
        ax.set_xticks(range(len(QUALITY_COLORS)), [str(c) for c in QUALITY_COLORS])
        ax.set_xlabel("colors")
        ax.set_ylabel("PSNR dB, no dither")
        ax.set_title(f"mean PSNR over {len(names)} photographs", fontsize=10)
        ax.legend(fontsize=8)
    for extra in axes.flat[len(race) + 1:]:
        extra.axis("off")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def readme_section(reference, runs, race, target_lines, stages, quality_table, names, quality,
                   misses, chart, readme):
    lines = [BEGIN_MARK, ""]
    if quality_table:
        lines += [f"PSNR in dB on {len(names)} photographs of Debian's `mate-backgrounds`, "
                  "without dither / with Floyd–Steinberg (mqxreduce's default `--dither fs`). "
                  "mqxreduce runs with its default `--palette-mode refine` and with "
                  "`--palette-mode library`; pngquant at its default speed (`--nofs` for no "
                  "dither), ImageMagick `-colors N` with `-dither None` or `FloydSteinberg`, "
                  "Pillow `quantize(N)` (which does not dither) and that palette remapped with "
                  "Floyd–Steinberg. Best without dither in bold.", "",
                  quality_table, "",
                  "Quality target, mqxreduce without dither at least pngquant `--nofs` and "
                  "ImageMagick `-dither None` on every photograph and color count: "
                  + ("met." if not misses else "NOT met: " + "; ".join(misses) + "."), ""]
    if chart:
        rel = os.path.relpath(chart, os.path.dirname(os.path.abspath(readme)))
        lines += [f"![time and PSNR per tool]({rel})", ""]
    lines += [f"Whole processes on `Storm.jpg` as PNG ({reference.width} x {reference.height}), "
              f"median of {runs} runs with hyperfine on one core, the remaps onto one "
              "256-color palette; ratio = the peer's time / mqxreduce's:", "",
              "| task | program | seconds | ratio | PSNR dB or colors |", "|---|---|---:|---:|---:|"]
    for title, key, rows in race:
        base = rows[0][1]
        for name, seconds, note in rows:
            lines.append(f"| {title} | {name} | {seconds:.3f} | {seconds / base:.2f}x | {note} |")
    lines += ["", "Targets:", ""] + [f"- {line}" for line in target_lines]
    phases = list(dict.fromkeys(n for _, p, _ in stages for n in p))
    lines += ["", "Where mqxreduce's time goes, from its `--stats` phase timings (median), in "
              "nanoseconds per pixel; the whole process also starts up and reads and writes "
              "files:", "",
              "| task | " + " | ".join(phases) + " | whole process |",
              "|---|" + "---:|" * (len(phases) + 1)]
    for title, p, whole in stages:
        lines.append(f"| {title} | " + " | ".join(f"{p[n]:.1f}" if n in p else "-" for n in phases)
                     + f" | {whole:.1f} |")
    lines += ["", END_MARK]
    return "\n".join(lines)


def write_readme(path, section):
    with open(path) as f:
        text = f.read()
    if BEGIN_MARK in text and END_MARK in text:
        head, rest = text.split(BEGIN_MARK, 1)
        tail = rest.split(END_MARK, 1)[1]
        text = head + section + tail
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(path, "w") as f:
        f.write(text)


def take(args, flag, default=None):
    if flag not in args:
        return default
    i = args.index(flag)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def main():
    global MQXREDUCE
    args = sys.argv[1:]
    runs = int(take(args, "--runs", "5"))
    photos = [p for p in take(args, "--photos", "").split(",") if p]
    readme = take(args, "--readme")
    chart = take(args, "--chart")
    photo, gpl, mqxreduce, out, bench_json = args
    MQXREDUCE = mqxreduce
    os.makedirs(out, exist_ok=True)

    # Quality first: the PSNR of each quantizer, without dither and with its
    # default dither, at 16, 64 and 256 colors.
    names = [os.path.splitext(os.path.basename(p))[0] for p in photos]
    quality = measure_quality(photos, out, jobs=4) if photos else {}
    if photos:
        print("\nPSNR in dB against the photograph, without dither / with Floyd-Steinberg; "
              "best without dither in bold:\n")
        quality_table = quality_markdown(quality, names)
        print(quality_table)
        misses = quality_targets(quality, names)
        print("\nQuality target (mqxreduce without dither at least pngquant --nofs and "
              "ImageMagick -dither None, every photograph and color count): "
              + ("met" if not misses else "NOT met: " + "; ".join(misses)))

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
            ("Pillow", pillow_script(f"Image.open({photo!r}).convert('RGB').quantize(256).save({o('pil_q.bmp')!r})"), o("pil_q.bmp")),
            ("ImageMagick", f"{CONVERT} {q(photo)} -dither FloydSteinberg -colors 256 -type Palette BMP3:{q(o('im_q.bmp'))}", o("im_q.bmp")),
            ("pngquant", f"pngquant --force --output {q(o('pq_q.png'))} 256 {q(photo)}", o("pq_q.png")),
        ]),
        # The race: both tools writing PNG at their default settings,
        # compression included.
        ("quantize to 256 colors + FS, PNG out", "png", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} -o {q(o('mqx_q.png'))} --colors 256 --quiet", o("mqx_q.png")),
            ("pngquant", f"pngquant --force --output {q(o('pq_q2.png'))} 256 {q(photo)}", o("pq_q2.png")),
        ]),
        ("count distinct colors", "count", [
            ("mqxreduce", f"{q(mqxreduce)} {q(photo)} --count > {q(o('mqx_count.txt'))}", o("mqx_count.txt")),
            ("Pillow", pillow_script(f"print(len(Image.open({photo!r}).convert('RGB').getcolors(1 << 24)))") + f" > {q(o('pil_count.txt'))}", o("pil_count.txt")),
            ("ImageMagick", f"{IDENTIFY} -format %k {q(photo)} > {q(o('im_count.txt'))}", o("im_count.txt")),
            ("netpbm", f"pngtopnm {q(photo)} | ppmhist -noheader | wc -l > {q(o('pbm_count.txt'))}", o("pbm_count.txt")),
        ]),
    ]
    targets = {"fs": 2, "none": 2, "ordered": 3, "quantize": 1, "png": 2, "count": 3}
    # Peers each target is measured against: the issue's, not the fastest one.
    target_peer = {"fs": "Pillow", "none": "Pillow", "ordered": "FFmpeg", "quantize": "Pillow",
                   "png": "pngquant", "count": None}
    results = {}
    race = []  # (group title, key, [(program, seconds, quality text)])
    print(f"\nWhole processes on the photograph ({reference.width} x {reference.height}, "
          f"{megapixels:.2f} Mpx, PNG in, 8-bit BMP or PNG out) and its 256-color palette: "
          f"median of {runs} runs")
    print("(hyperfine, one core), ratio = peer's time / mqxreduce's time (above 1: mqxreduce "
          "is faster).")
    for title, key, commands in groups:
        times = hyperfine([(n, c) for n, c, _ in commands], o(f"hyperfine_{key}.json"), runs)
        mqx_output = commands[0][2]
        print(f"\n{title}")
        print(f"  {'program':12} {'median s':>9} {'ratio':>7}  {'PSNR dB' if key != 'count' else 'colors':>8}"
              + ("  same pixels as mqxreduce" if key in ("fs", "none", "ordered") else ""))
        base = times["mqxreduce"]
        rows = []
        for name, _, output in commands:
            if key == "count":
                with open(output) as f:
                    quality_text = f.read().strip()
            else:
                value = psnr(reference, output)
                quality_text = "-" if value is None else f"{value:.2f}"
            extra = ""
            if key in ("fs", "none", "ordered") and name != "mqxreduce":
                share = same_pixels(mqx_output, output)
                extra = "" if share is None else f"  {100 * share:.1f}%"
            print(f"  {name:12} {times[name]:9.3f} {times[name] / base:6.2f}x  {quality_text:>8}{extra}")
            rows.append((name, times[name], quality_text))
        race.append((title, key, rows))
        peers = {n: t for n, t in times.items() if n != "mqxreduce"}
        peer = target_peer[key] or min(peers, key=peers.get)
        results[key] = (peer, peers[peer] / base)

    # Where mqxreduce's time goes: its own --stats phase timings, median of
    # the runs, in nanoseconds per pixel.
    pixels = reference.width * reference.height
    stages = []  # (title, {phase: ns per pixel}, whole-process ns per pixel)
    for title, key, commands in groups:
        command = commands[0][1].split(" > ")[0] + " --stats"
        phases = {}
        for _ in range(max(runs, 3)):
            out_text = subprocess.run(command, shell=True, capture_output=True, text=True,
                                      check=True).stdout
            line = re.search(r"times:\s+(.*)", out_text).group(1)
            for name, ms in re.findall(r"(\w+) ([\d.]+) ms", line):
                phases.setdefault(name, []).append(float(ms))
        whole = next(t for n, t, _ in next(r for _, k, r in race if k == key) if n == "mqxreduce")
        stages.append((title, {n: statistics.median(v) * 1e6 / pixels for n, v in phases.items()},
                       whole * 1e9 / pixels))
    print("\nmqxreduce's phases (--stats, median), ns per pixel; the rest of the whole process "
          "is start-up, reading and writing files")
    for title, phases, whole in stages:
        print(f"  {title:34} " + "  ".join(f"{n} {v:5.1f}" for n, v in phases.items())
              + f"  | whole {whole:5.1f}")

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

    names_of = {"fs": "FS remap onto the palette", "none": "nearest remap",
                "ordered": "ordered dither", "quantize": "quantize to 256 + FS",
                "png": "quantize to 256 + FS, PNG out", "count": "counting"}
    target_lines = []
    for key, goal in targets.items():
        peer, ratio = results[key]
        if key == "quantize":
            rows = dict((n, qt) for n, _, qt in next(r for _, k, r in race if k == key))
            ours, theirs = float(rows["mqxreduce"]), float(rows["Pillow"])
            met = ratio > goal and ours > theirs
            line = (f"{names_of[key]}: faster than Pillow's quantize(256) and above it in PSNR: "
                    f"{'met' if met else 'NOT met'} ({ratio:.2f}x, {ours:.2f} dB against "
                    f"{theirs:.2f} dB)")
        else:
            met = ratio >= goal
            who = peer if target_peer[key] else f"the fastest peer, {peer}"
            line = (f"{names_of[key]}: at least {goal}x {who}: "
                    f"{'met' if met else 'NOT met'} ({ratio:.2f}x)")
        target_lines.append(line)
    print("\nTargets:")
    for line in target_lines:
        print("  " + line)

    if chart:
        draw_chart(chart, race, quality, names)
    if readme:
        section = readme_section(reference, runs, race, target_lines, stages,
                                 quality_table if photos else "", names, quality,
                                 misses if photos else [], chart, readme)
        write_readme(readme, section)


if __name__ == "__main__":
    main()
