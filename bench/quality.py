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
Prints one table row per case and the medians per tool, dither and N.

  quality.py --mqxreduce PATH [--out DIR] IMAGE...
"""

import argparse
import os
import statistics
import subprocess
import sys

import numpy
from PIL import Image
from scipy.ndimage import gaussian_filter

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mqxreduce", required=True)
    parser.add_argument("--out", default="quality-out")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    table = {}
    print("image,colors,tool,dither,psnr,ssim,blur,p999,over48")
    for image in args.images:
        png = image
        if not image.endswith(".png"):  # pngquant reads PNG only
            png = os.path.join(args.out, os.path.splitext(os.path.basename(image))[0] + ".png")
            Image.open(image).convert("RGB").save(png, compress_level=1)
        original = load_rgba(png)
        for n in COLORS:
            for (tool, dither), path in run_tools(args.mqxreduce, png, n, args.out).items():
                m = metrics(original, load_rgba(path))
                table.setdefault((tool, dither, n), []).append(m)
                print(f"{os.path.basename(image)},{n},{tool},{dither}," +
                      ",".join(f"{m[k]:.4f}" for k in ("psnr", "ssim", "blur", "p999", "over48")))
                sys.stdout.flush()
    print("\nmedians: tool,dither,colors,psnr,ssim,blur,p999,over48")
    for (tool, dither, n), ms in sorted(table.items()):
        med = {k: statistics.median(m[k] for m in ms) for k in ms[0]}
        print(f"{tool},{dither},{n}," +
              ",".join(f"{med[k]:.4f}" for k in ("psnr", "ssim", "blur", "p999", "over48")))


if __name__ == "__main__":
    main()
