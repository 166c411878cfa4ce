"""Quality of mqxreduce against pngquant at 16, 64 and 256 colors.

For each image and color count: mqxreduce with --dither fs (its default) and
none, pngquant with its default dither and --nofs. Metrics, on RGB composited
over black and over white for images with alpha (the worse of the two is
kept for SSIM and PSNR):
  psnr        PSNR over all channels
  ssim        mean SSIM of the luma (11x11 Gaussian window, sigma 1.5)
  blur        PSNR after a Gaussian blur of sigma 1 of both images
  p999        99.9th percentile of the per-pixel RGB distance
  over48      share of pixels whose RGB distance exceeds 48, in percent
  bytes       the output file's size; mqxreduce's also as a ratio to
              pngquant's of the same dither class (fs against its default
              dither, none against --nofs)
Prints one table row per case and the medians per tool, dither and N. With
--markdown FILE it writes the tables into FILE between its bench/quality
markers. An IMAGE is NAME=SOURCE (bench/quality_images.py writes the PNG
that both tools read: pngquant reads PNG only) or a path to a PNG.

  quality.py --mqxreduce PATH [--out DIR] [--markdown FILE] [--jobs N] IMAGE...
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys

import numpy
from PIL import Image
from scipy.ndimage import gaussian_filter

import quality_images

COLORS = (16, 64, 256)


def load_rgba(path):
    return numpy.asarray(Image.open(path).convert("RGBA"), dtype=numpy.float64)


def composite(rgba, background):
    alpha = rgba[..., 3:4] / 255.0
    return rgba[..., :3] * alpha + background * (1.0 - alpha)


def psnr(a, b):
    mse = numpy.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10.0 * numpy.log10(255.0 ** 2 / mse)


def ssim(a, b):
    luma = numpy.array([0.299, 0.587, 0.114])
    x, y = a @ luma, b @ luma
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    blur = lambda v: gaussian_filter(v, 1.5, truncate=3.5)
    mx, my = blur(x), blur(y)
    sxx, syy, sxy = blur(x * x) - mx * mx, blur(y * y) - my * my, blur(x * y) - mx * my
    s = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
    return float(numpy.mean(s))


def metrics(original, result):
    has_alpha = numpy.any(original[..., 3] != 255)
    backgrounds = (0.0, 255.0) if has_alpha else (0.0,)
    rows = []
    for bg in backgrounds:
        a, b = composite(original, bg), composite(result, bg)
        dist = numpy.sqrt(numpy.sum((a - b) ** 2, axis=-1))
        blurred = psnr(gaussian_filter(a, (1, 1, 0)), gaussian_filter(b, (1, 1, 0)))
        rows.append((psnr(a, b), ssim(a, b), blurred, float(numpy.percentile(dist, 99.9)),
                     100.0 * float(numpy.mean(dist > 48))))
    worst = lambda i, pick: pick(r[i] for r in rows)
    return {"psnr": worst(0, min), "ssim": worst(1, min), "blur": worst(2, min),
            "p999": worst(3, max), "over48": worst(4, max)}


def run_tools(mqxreduce, image, n, out):
    base = os.path.join(out, os.path.splitext(os.path.basename(image))[0])
    runs = {}
    for dither in ("fs", "none"):
        path = f"{base}-mqx-{dither}-{n}.png"
        subprocess.run([mqxreduce, image, "-o", path, "--colors", str(n), "--dither", dither,
                        "-q"], check=True)
        runs[("mqxreduce", dither)] = path
    for dither, flags in (("fs", []), ("none", ["--nofs"])):
        path = f"{base}-pngquant-{dither}-{n}.png"
        subprocess.run(["pngquant", "--force", "--output", path, *flags, str(n), image],
                       check=True)
        runs[("pngquant", dither)] = path
    return runs


METRICS = ("psnr", "ssim", "blur", "p999", "over48", "bytes")
FORMATS = {"psnr": "{:.2f}", "ssim": "{:.4f}", "blur": "{:.2f}", "p999": "{:.1f}",
           "over48": "{:.2f}", "bytes": "{:.0f}", "ratio": "{:.3f}"}


def name_of(image):
    """An IMAGE argument's name in the tables."""
    return image.split("=", 1)[0] if "=" in image else os.path.splitext(os.path.basename(image))[0]


def as_png(image, out):
    """The PNG of an IMAGE argument."""
    if "=" not in image:
        return image
    return quality_images.write(os.path.join(out, "inputs"), *image.split("=", 1))


def kind_of(image):
    """photograph, graphic or icon, by where Debian installs the source."""
    if "/icons/" in image:
        return "icon"
    return "photograph" if "/nature/" in image else "graphic"


BEGIN_MARK = "<!-- bench/quality: begin (generated, do not edit) -->"
END_MARK = "<!-- bench/quality: end -->"


def markdown(rows, images):
    """The medians table (mqxreduce against pngquant per N and dither) and
    the table of every case."""
    names = {name_of(i): kind_of(i) for i in images}
    made = sum(1 for i in images if "/" not in i.split("=", 1)[-1])
    counts = {k: sum(1 for v in names.values() if v == k) for k in ("photograph", "graphic", "icon")}
    lines = [BEGIN_MARK, "",
             f"{len(images)} images ({counts['photograph']} photographs of `mate-backgrounds`, "
             f"{counts['graphic']} graphics of `mate-backgrounds` and `gnome-backgrounds`"
             + (f" ({made} made by `bench/quality_images.py`: a desktop-like screenshot, a sky "
                "gradient)" if made else "") + ", "
             f"{counts['icon']} RGBA icons of `adwaita-icon-theme`) at 16, 64 and 256 colors: "
             "mqxreduce with its defaults (`--dither fs`, `--compress default`) and `--dither none`, "
             "pngquant 2.17 with its default dither and `--nofs`. RGBA images are composited over "
             "black and over white and the worse of the two is kept. PSNR in dB, SSIM of the luma, "
             "blur = PSNR after a Gaussian blur of sigma 1, p99.9 = 99.9th percentile of the RGB "
             "distance of a pixel, >48 = percent of pixels farther than 48, bytes = mqxreduce's "
             "file size over pngquant's of the same dither class. Medians over the images:", "",
             "| colors | dither | PSNR mqx / pq | SSIM mqx / pq | blur mqx / pq | p99.9 mqx / pq "
             "| >48 % mqx / pq | bytes mqx / pq |",
             "|---:|---|---:|---:|---:|---:|---:|---:|"]
    for n in COLORS:
        for dither in ("fs", "none"):
            ours = [r for r in rows if r["n"] == n and r["dither"] == dither and r["tool"] == "mqxreduce"]
            theirs = [r for r in rows if r["n"] == n and r["dither"] == dither and r["tool"] == "pngquant"]
            if not ours:
                continue
            cells = []
            for key in ("psnr", "ssim", "blur", "p999", "over48"):
                a = statistics.median(r[key] for r in ours)
                b = statistics.median(r[key] for r in theirs)
                cells.append(FORMATS[key].format(a) + " / " + FORMATS[key].format(b))
            cells.append("{:.3f}".format(statistics.median(r["ratio"] for r in ours)))
            label = "default (fs / pngquant's)" if dither == "fs" else "none / --nofs"
            lines.append(f"| {n} | {label} | " + " | ".join(cells) + " |")
    lines += ["", "Every case (mqxreduce / pngquant):", "",
              "| image | kind | colors | dither | PSNR | SSIM | blur | p99.9 | >48 % | bytes | ratio |",
              "|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r["tool"] != "mqxreduce":
            continue
        peer = next(p for p in rows if p["tool"] == "pngquant" and p["image"] == r["image"] and
                    p["n"] == r["n"] and p["dither"] == r["dither"])
        cells = [FORMATS[k].format(r[k]) + " / " + FORMATS[k].format(peer[k])
                 for k in ("psnr", "ssim", "blur", "p999", "over48")]
        cells.append(f"{r['bytes']:.0f} / {peer['bytes']:.0f}")
        cells.append(f"{r['ratio']:.3f}")
        lines.append(f"| {r['image']} | {names[r['image']]} | {r['n']} | {r['dither']} | " +
                     " | ".join(cells) + " |")
    return "\n".join(lines + ["", END_MARK])


def write_section(path, section):
    text = open(path).read() if os.path.exists(path) else ""
    if BEGIN_MARK in text and END_MARK in text:
        head, rest = text.split(BEGIN_MARK, 1)
        text = head + section + rest.split(END_MARK, 1)[1]
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section + "\n"
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mqxreduce", required=True)
    parser.add_argument("--out", default="quality-out")
    parser.add_argument("--markdown")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    def measure(image):
        png, name = as_png(image, args.out), name_of(image)
        original = load_rgba(png)
        found = []
        for n in COLORS:
            runs = run_tools(args.mqxreduce, png, n, args.out)
            for (tool, dither), path in runs.items():
                m = metrics(original, load_rgba(path))
                m["bytes"] = float(os.path.getsize(path))
                m["ratio"] = m["bytes"] / os.path.getsize(runs[("pngquant", dither)])
                found.append(dict(m, image=name, n=n, tool=tool, dither=dither))
        return found

    table = {}
    rows = []
    print("image,colors,tool,dither," + ",".join(METRICS) + ",ratio")
    # Images side by side, each on its own: the tools run one at a time per image.
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for found in pool.map(measure, args.images):
            for r in found:
                table.setdefault((r["tool"], r["dither"], r["n"]), []).append(r)
                rows.append(r)
                print(f"{r['image']},{r['n']},{r['tool']},{r['dither']}," +
                      ",".join(FORMATS[k].format(r[k]) for k in METRICS + ("ratio",)))
            sys.stdout.flush()
    print("\nmedians: tool,dither,colors," + ",".join(METRICS) + ",ratio")
    for (tool, dither, n), ms in sorted(table.items()):
        med = {k: statistics.median(m[k] for m in ms) for k in METRICS + ("ratio",)}
        print(f"{tool},{dither},{n}," +
              ",".join(FORMATS[k].format(med[k]) for k in METRICS + ("ratio",)))
    if args.markdown:
        write_section(args.markdown, markdown(rows, args.images))


if __name__ == "__main__":
    main()
