"""End-to-end tests of the mqxreduce binary.

Fixtures are made with Pillow, the binary is run as a user would run it, and
its output files are read back with Pillow, an independent decoder. The path
of the binary comes from the MQXREDUCE environment variable.
"""

import csv
import fcntl
import functools
import hashlib
import io
import math
import os
import pty
import random
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import tempfile
import time
import unittest
import zlib

from PIL import Image

TOOL = os.environ.get("MQXREDUCE", "mqxreduce")
if os.sep in TOOL:
    TOOL = os.path.abspath(TOOL)
PHOTO = "/usr/share/backgrounds/mate/nature/Storm.jpg"
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def run(*args, cwd=None, preexec=None):
    return subprocess.run([TOOL, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120,
                          preexec_fn=preexec)


def gradient(width, height, alpha=None):
    """Many colors: red across, green down, blue from both."""
    im = Image.new("RGBA", (width, height))
    im.putdata([((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1),
                 (x * 7 + y * 13) % 256, 255 if alpha is None else alpha(x, y))
                for y in range(height) for x in range(width)])
    return im


def write_gpl(path, colors):
    with open(path, "w") as f:
        f.write("GIMP Palette\nName: test\nColumns: 4\n# comment\n")
        for r, g, b in colors:
            f.write(f"{r:3d} {g:3d} {b:3d}\tcolor\n")


def rgba_rows(path):
    im = Image.open(path)
    im.load()
    return im, list(im.convert("RGBA").getdata())


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def save(self, im, name, **kw):
        p = self.path(name)
        im.save(p, **kw)
        return p

    def ok(self, *args):
        result = run(*args, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result


class Outputs(ToolCase):
    def test_few_colors_are_kept_exactly_by_every_dither_and_format(self):
        colors = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (12, 34, 250)]
        im = Image.new("RGB", (7, 5))
        im.putdata([colors[(x * 3 + y) % 5] for y in range(5) for x in range(7)])
        src = self.save(im, "five.png")
        expected = [c + (255,) for c in im.getdata()]
        for dither in ("fs", "ordered", "none"):
            for ext in ("png", "bmp"):
                with self.subTest(dither=dither, ext=ext):
                    out = self.path(f"out-{dither}.{ext}")
                    stats = self.ok(src, "-o", out, "--dither", dither, "--stats").stdout
                    self.assertIn("threshold:  none (exact palette)", stats)
                    self.assertIn("PSNR:       inf dB", stats)
                    got, pixels = rgba_rows(out)
                    self.assertEqual(got.mode, "P")
                    self.assertEqual(got.size, (7, 5))
                    self.assertEqual(pixels, expected)
                    if ext == "png":
                        self.assertEqual(len(got.getpalette()) // 3, 5)

    def test_palette_size_in_each_palette_mode(self):
        # The gradient has 1,920 colors: refine gives exactly N distinct
        # colors, library at most N.
        src = self.save(gradient(48, 40), "grad.png")
        for mode in ("refine", "library"):
            for colors in ("1", "2", "16", "200"):
                for dither in ("fs", "ordered", "none"):
                    with self.subTest(mode=mode, colors=colors, dither=dither):
                        out = self.path("out.png")
                        stats = self.ok(src, "-o", out, "--colors", colors, "--dither", dither,
                                        "--palette-mode", mode, "--stats").stdout
                        got = Image.open(out)
                        self.assertEqual(got.size, (48, 40))
                        palette = got.getpalette()
                        entries = {tuple(palette[i:i + 3]) for i in range(0, len(palette), 3)}
                        self.assertLessEqual(len(set(got.getdata())), int(colors))
                        self.assertIn(f"palette:    {len(palette) // 3}\n", stats)
                        if mode == "refine":
                            self.assertEqual(len(entries), int(colors))
                            self.assertEqual(len(palette) // 3, int(colors))
                            self.assertIn("refined:    variance split and k-means", stats)
                        else:
                            self.assertLessEqual(len(palette) // 3, int(colors))
                            self.assertRegex(stats,
                                             r"threshold:  \d+\.\d+ \(squared distance \d+\)")

    def test_transparent_pixels_stay_transparent(self):
        # With --alpha-threshold 128, alpha 0 and 100 count as transparent,
        # 200 and 255 as opaque; by default 100 and 200 stay partial.
        alphas = [0, 100, 200, 255]
        im = gradient(40, 24, alpha=lambda x, y: alphas[(x // 5 + y // 6) % 4])
        for name, kw in (("in.png", {}), ("in.gif", None)):
            with self.subTest(input=name):
                if kw is None:
                    # GIF keeps one transparent index: make alpha 0 or 255 only.
                    binary = im.copy()
                    binary.putalpha(im.getchannel("A").point(lambda a: 0 if a < 128 else 255))
                    p = binary.convert("RGB").quantize(255)
                    mask = [a == 0 for a in binary.getchannel("A").getdata()]
                    p.putdata([255 if m else v for v, m in zip(p.getdata(), mask)])
                    src = self.save(p, name, transparency=255)
                else:
                    src = self.save(im, name)
                for colors in ("16", "256"):
                    for rule in (["--alpha-threshold", "128"], []):
                        out = self.path("out.png")
                        self.ok(src, "-o", out, "--colors", colors, *rule)
                        got, pixels = rgba_rows(out)
                        trns = got.info["transparency"]
                        self.assertLessEqual(len(got.getpalette()) // 3, int(colors))
                        # Partly transparent entries first: tRNS stops at the last one
                        # (Pillow gives a lone transparent entry as its index).
                        if isinstance(trns, bytes):
                            self.assertNotEqual(trns[-1], 255)
                        else:
                            self.assertEqual(trns, 0)
                        for (x, y), px in zip(((x, y) for y in range(24) for x in range(40)),
                                              pixels):
                            alpha = alphas[(x // 5 + y // 6) % 4]
                            if rule and kw is not None:
                                self.assertEqual(px[3], 0 if alpha < 128 else 255, (x, y))
                            elif kw is not None:
                                self.assertLessEqual(abs(px[3] - alpha), 8, (x, y))
                            else:
                                self.assertEqual(px[3] == 0, alpha < 128, (x, y))

    def test_bmp_output_says_once_that_partial_alpha_is_dropped(self):
        soft = gradient(20, 10, alpha=lambda x, y: 40 + x * 10)
        hard = self.save(gradient(20, 10, alpha=lambda x, y: 0 if x < 3 else 255), "hard.png")
        os.mkdir(self.path("bmps"))
        run = self.ok(self.save(soft, "a.png"), self.save(soft, "b.png"), "-d", self.path("bmps"),
                      "--format", "bmp", "-j", "1")
        self.assertEqual(run.stderr.count("BMP keeps no alpha"), 1, run.stderr)
        self.assertNotIn("alpha", self.ok(hard, "-o", self.path("h.bmp")).stderr)

    def test_ordered_dithering_gives_the_exact_pattern(self):
        # Lighter entry positions within each 4x4 block, by mix level.
        cases = [
            # palette, pixel color, lighter entry, cells (x, y) mod 4 that take it
            ([(0, 0, 0), (240, 240, 240)], (16, 16, 16), (240, 240, 240), {(0, 0)}),
            ([(0, 0, 0), (240, 240, 240)], (239, 240, 240), (240, 240, 240),
             {(x, y) for x in range(4) for y in range(4)}),
            ([(255, 0, 0), (0, 0, 255)], (192, 0, 64), (0, 0, 255),
             {(0, 0), (2, 0), (0, 2), (2, 2)}),
        ]
        for palette, color, lighter, cells in cases:
            with self.subTest(color=color):
                gpl = self.path("pal.gpl")
                write_gpl(gpl, palette)
                width, height = 9, 7
                src = self.save(Image.new("RGB", (width, height), color), "flat.png")
                out = self.path("out.png")
                self.ok(src, "-o", out, "--palette", gpl, "--dither", "ordered")
                got, pixels = rgba_rows(out)
                other = palette[1] if tuple(lighter) == tuple(palette[0]) else palette[0]
                expected = [(lighter if (x % 4, y % 4) in cells else other) + (255,)
                            for y in range(height) for x in range(width)]
                self.assertEqual(pixels, expected)
                self.assertEqual(got.getpalette()[:6], [c for rgb in palette for c in rgb])

    def test_error_diffusion_and_nearest_on_small_fixtures(self):
        gpl = self.path("bw.gpl")
        write_gpl(gpl, [(0, 0, 0), (255, 255, 255)])
        src = self.save(Image.new("RGB", (2, 2), (128, 128, 128)), "gray.png")
        self.ok(src, "-o", self.path("fs.png"), "--palette", gpl)
        self.assertEqual(list(Image.open(self.path("fs.png")).getdata()), [1, 0, 0, 1])

        five = self.path("five.gpl")
        write_gpl(five, [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255)])
        im = Image.new("RGB", (5, 1))
        im.putdata([(0, 0, 255), (0, 0, 0), (10, 10, 10), (250, 250, 250), (250, 0, 0)])
        src = self.save(im, "row.png")
        for ext in ("png", "bmp"):
            out = self.path("none." + ext)
            self.ok(src, "-o", out, "--palette", five, "--dither", "none")
            self.assertEqual(list(Image.open(out).getdata()), [4, 0, 0, 1, 2])

    def test_bmp_depth_follows_palette_or_bits(self):
        src = self.save(gradient(33, 17), "grad.png")
        cases = [  # options, bits per pixel in the file, palette limit
            ([], 8, 256), (["--colors", "16"], 4, 16), (["--colors", "2"], 1, 2),
            (["--bits", "4"], 4, 16), (["--bits", "1"], 1, 2), (["--colors", "3", "--bits", "8"], 8, 3),
        ]
        for options, bits, limit in cases:
            with self.subTest(options=options):
                out = self.path("out.bmp")
                self.ok(src, "-o", out, *options)
                with open(out, "rb") as f:
                    header = f.read(54)
                self.assertEqual(header[:2], b"BM")
                self.assertEqual(struct.unpack_from("<iiHH", header, 18), (33, 17, 1, bits))
                got = Image.open(out)
                self.assertEqual(got.size, (33, 17))
                self.assertLessEqual(len(set(got.getdata())), limit)

    def test_palette_from_an_indexed_png_with_a_transparent_entry(self):
        pal = Image.new("P", (4, 1))
        pal.putpalette([9, 9, 9, 0, 0, 0, 255, 255, 255, 255, 0, 0])
        pal.putdata([0, 1, 2, 3])
        pal_path = self.save(pal, "pal.png", transparency=0)
        im = Image.new("RGBA", (4, 2))
        im.putdata([(10, 10, 10, 255), (240, 240, 240, 255), (250, 10, 10, 255), (1, 2, 3, 0),
                    (0, 0, 0, 0), (5, 5, 5, 255), (200, 0, 0, 255), (99, 99, 99, 0)])
        src = self.save(im, "in.png")
        out = self.path("out.png")
        self.ok(src, "-o", out, "--palette", pal_path, "--dither", "none")
        got = Image.open(out)
        self.assertEqual(got.getpalette()[:12], [9, 9, 9, 0, 0, 0, 255, 255, 255, 255, 0, 0])
        self.assertEqual(list(got.getdata()), [1, 2, 3, 0, 0, 1, 3, 0])
        self.assertEqual(got.info["transparency"], 0)

    def test_shipped_palettes_and_any_image_as_a_palette(self):
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        src = self.save(gradient(32, 24), "grad.png")
        sizes = {"web": 216, "vga": 16, "gameboy": 4, "pico8": 16, "nes": 64}
        for name, size in sizes.items():
            with open(os.path.join(root, "tools", "palettes", name + ".gpl")) as f:
                lines = [l.split()[:3] for l in f.read().splitlines()[1:]
                         if l.strip() and not l.startswith(("#", "Name:", "Columns:"))]
            colors = [tuple(int(v) for v in l) for l in lines]
            self.assertEqual(len(colors), size, name)
            for spelled in (name, name.upper()):
                with self.subTest(palette=spelled):
                    self.ok(src, "-o", "out.png", "--palette", spelled)
                    got = Image.open(self.path("out.png"))
                    flat = got.getpalette()
                    self.assertEqual([tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)],
                                     colors)
        self.assertEqual(len(set(colors)), 55)  # the NES repeats its black
        # A truecolor image of few colors, with transparent pixels: its colors
        # in order of first occurrence, and one transparent entry.
        swatch = Image.new("RGBA", (4, 2))
        swatch.putdata([(9, 9, 9, 255), (200, 0, 0, 255), (9, 9, 9, 255), (0, 0, 0, 0),
                        (0, 90, 0, 255), (200, 0, 0, 255), (0, 90, 0, 200), (7, 7, 7, 10)])
        for name in ("swatch.png", "swatch.gif", "swatch.bmp"):
            with self.subTest(palette=name):
                image = swatch if name == "swatch.png" else swatch.convert("RGB")
                self.save(image, name)
                self.ok(src, "-o", "out.png", "--palette", name, "--dither", "none")
                got = Image.open(self.path("out.png"))
                flat = got.getpalette()
                entries = [tuple(flat[i:i + 3]) for i in range(0, len(flat), 3)]
                if name == "swatch.png":
                    self.assertEqual(entries, [(9, 9, 9), (200, 0, 0), (0, 90, 0), (0, 0, 0)])
                    self.assertEqual(got.info["transparency"], 3)
                else:
                    self.assertEqual(entries, [(9, 9, 9), (200, 0, 0), (0, 0, 0), (0, 90, 0),
                                               (7, 7, 7)])

    def test_gif_output_keeps_pixels_and_transparency(self):
        alphas = [0, 255]
        im = gradient(40, 24, alpha=lambda x, y: alphas[(x // 5 + y // 6) % 2])
        src = self.save(im, "in.png")
        for colors, dither in (("16", "fs"), ("256", "none"), ("2", "ordered")):
            with self.subTest(colors=colors, dither=dither):
                self.ok(src, "-o", "out.png", "--colors", colors, "--dither", dither)
                self.ok(src, "-o", "out.gif", "--colors", colors, "--dither", dither)
                png, png_pixels = rgba_rows(self.path("out.png"))
                gif, gif_pixels = rgba_rows(self.path("out.gif"))
                self.assertEqual((gif.format, gif.size), ("GIF", (40, 24)))
                self.assertEqual(gif_pixels, png_pixels)
                self.assertEqual(gif.info["transparency"], png.info["transparency"])
        opaque = self.save(gradient(7, 5), "opaque.png")
        self.ok(opaque, "-o", "o.gif", "--colors", "3")
        got = Image.open(self.path("o.gif"))
        self.assertNotIn("transparency", got.info)
        self.assertEqual(len(set(got.getdata())), 3)
        result = run(self.save(Image.new("RGB", (70000, 1)), "wide.png"), "-o", "w.gif",
                     cwd=self.dir)
        self.assertEqual(result.returncode, 65, result.stderr)
        self.assertIn("w.gif: too large for a GIF", result.stderr)
        self.assertFalse(os.path.exists(self.path("w.gif")))

    def test_input_formats_decode_like_pillow(self):
        im = gradient(23, 11, alpha=lambda x, y: 255)
        rgb = im.convert("RGB")
        lossless = [
            ("rgba.png", im, {}), ("rgb16.png", None, {}), ("gray.png", rgb.convert("L"), {}),
            ("interlaced.png", rgb, {"interlace": 1}), ("palette.png", rgb.quantize(64), {}),
            ("in.bmp", rgb, {}), ("in.gif", rgb.quantize(200), {}),
        ]
        for name, source, kw in lossless:
            with self.subTest(input=name):
                if source is None:  # 16 bits per channel, from a raw PNG
                    raw = b"".join(b"\0" + b"".join(struct.pack(">HHH", r * 257, g * 257, b * 257)
                                                    for r, g, b in
                                                    list(rgb.getdata())[y * 23:(y + 1) * 23])
                                   for y in range(11))
                    data = (b"\x89PNG\r\n\x1a\n" +
                            png_chunk(b"IHDR", struct.pack(">IIBBBBB", 23, 11, 16, 2, 0, 0, 0)) +
                            png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))
                    src = self.path(name)
                    with open(src, "wb") as f:
                        f.write(data)
                    expected = rgb
                else:
                    src = self.save(source, name, **kw)
                    expected = Image.open(src).convert("RGB")
                out = self.path("out.png")
                self.ok(src, "-o", out, "--dither", "none")
                count = run(src, "--count").stdout.strip()
                self.assertEqual(int(count), len(set(expected.getdata())))
                if len(set(expected.getdata())) <= 256:
                    self.assertEqual(list(Image.open(out).convert("RGB").getdata()),
                                     list(expected.getdata()))
        jpeg = self.save(rgb, "in.jpg", quality=95)
        self.ok(jpeg, "-o", self.path("jpeg.png"))
        self.assertEqual(Image.open(self.path("jpeg.png")).size, (23, 11))
        count = int(self.ok(jpeg, "--count").stdout)
        self.assertEqual(count, len(set(Image.open(jpeg).convert("RGB").getdata())))

    def test_unusual_valid_files_reduce(self):
        """Valid files of the rarer kinds: each reduces with exit 0, and the
        lossless ones to what Pillow decodes of them (they have few colors,
        so the result is exact)."""
        width, height = 13, 5
        im = gradient(width, height, alpha=lambda x, y: 255).convert("RGB").quantize(12)
        rgb = im.convert("RGB")

        def top_down_bmp(bits, masks=None):
            # Rows stored top first under a negative height.
            pixels = list(rgb.getdata())
            palette = im.getpalette()[:3 * 16]
            rows = b""
            for y in range(height):
                row = b""
                for x in range(width):
                    r, g, b = pixels[y * width + x]
                    index = im.getpixel((x, y))
                    if bits == 1:
                        row += bytes([index & 1])
                    elif bits in (4, 8):
                        row += bytes([index])
                    elif bits == 16:
                        value = ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3 if masks
                                 else (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                        row += struct.pack("<H", value)
                    else:
                        row += bytes((b, g, r)) + (b"\xff" if bits == 32 else b"")
                if bits == 1:
                    row = bytes(sum(v << (7 - i) for i, v in enumerate(row[k:k + 8]))
                                for k in range(0, width, 8))
                elif bits == 4:
                    row = bytes(row[k] << 4 | (row[k + 1] if k + 1 < width else 0)
                                for k in range(0, width, 2))
                rows += row.ljust((width * bits + 31) // 32 * 4, b"\0")
            table = b""
            if bits <= 8:
                entries = 2 if bits == 1 else 16
                table = b"".join(bytes((palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0))
                                 for i in range(entries))
            mask_bytes = struct.pack("<III", *masks) if masks else b""
            offset = 14 + 40 + len(mask_bytes) + len(table)
            info = struct.pack("<IiiHHIIiiII", 40, width, -height, 1, bits, 3 if masks else 0,
                               len(rows), 2835, 2835, 0, 0)
            return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info +
                    mask_bytes + table + rows)

        def encoded(image, fmt, **kw):
            out = io.BytesIO()
            image.save(out, fmt, **kw)
            return out.getvalue()

        def local_palette_gif():
            # The global color table moved into the image descriptor.
            data = bytearray(encoded(im, "GIF"))
            flags = data[10]
            size = 3 << ((flags & 7) + 1)
            table = data[13:13 + size]
            del data[13:13 + size]
            data[10] = flags & 0x70
            at = data.index(b"\x2c", 13)
            data[at + 9] = 0x80 | (flags & 7)
            data[at + 10:at + 10] = table
            return bytes(data)

        gray16 = Image.frombytes("I;16", (width, height), b"".join(
            struct.pack("<H", 257 * ((x * 40 + y * 9) % 256))
            for y in range(height) for x in range(width)))
        with_alpha = rgb.convert("LA")
        with_alpha.putalpha(Image.frombytes("L", (width, height),
                                            bytes(255 if x % 3 else 0 for x in range(width * height))))
        trns = im.copy()
        trns.info["transparency"] = 3
        second = Image.new("RGB", (width, height), (9, 200, 30)).quantize(2)
        animated = encoded(im, "GIF", save_all=True, append_images=[second], duration=50)
        files = {
            **{f"top-down-{bits}.bmp": top_down_bmp(bits) for bits in (1, 4, 8, 16, 24, 32)},
            "top-down-bitfields-565.bmp": top_down_bmp(16, (0xF800, 0x07E0, 0x001F)),
            "top-down-bitfields-32.bmp": top_down_bmp(32, (0xFF0000, 0xFF00, 0xFF)),
            "gray-16-bit.png": encoded(gray16, "PNG"),
            "interlaced.png": encoded(rgb, "PNG", interlace=1),
            "gray-alpha.png": encoded(with_alpha, "PNG"),
            "palette-trns.png": encoded(trns, "PNG"),
            "animated.gif": animated,
            "local-palette.gif": local_palette_gif(),
            "cmyk.jpg": encoded(rgb.convert("CMYK"), "JPEG", quality=95),
            "progressive.jpg": encoded(rgb, "JPEG", quality=95, progressive=True),
        }
        # A bottom-up BMP with bit fields, as Pillow does not write one.
        files["bitfields.bmp"] = top_down_bmp(32, (0xFF0000, 0xFF00, 0xFF)).replace(
            struct.pack("<i", -height), struct.pack("<i", height), 1)
        rows = files["bitfields.bmp"][-4 * width * height:]
        files["bitfields.bmp"] = files["bitfields.bmp"][:-len(rows)] + b"".join(
            rows[y * 4 * width:(y + 1) * 4 * width] for y in reversed(range(height)))
        for name, data in files.items():
            with self.subTest(input=name):
                src = self.path(name)
                with open(src, "wb") as f:
                    f.write(data)
                out = self.path("out.png")
                self.ok(src, "-o", out, "--dither", "none")
                result = Image.open(out).convert("RGBA")
                self.assertEqual(result.size, (width, height))
                if name.endswith(".jpg"):
                    continue
                if name == "gray-16-bit.png":  # Pillow clips 16-bit gray to 8 bits
                    expected = [(v >> 8,) * 3 + (255,) for v in gray16.getdata()]
                else:
                    # Transparent pixels share one entry, which the host writes black.
                    expected = [p if p[3] else (0, 0, 0, 0)
                                for p in Image.open(src).convert("RGBA").getdata()]
                got = list(result.getdata())
                if name in ("top-down-16.bmp", "top-down-bitfields-565.bmp"):
                    # Pillow and stb widen 5- and 6-bit fields differently.
                    self.assertTrue(all(abs(a - b) <= 4 for g, e in zip(got, expected)
                                        for a, b in zip(g, e)), (got, expected))
                else:
                    self.assertEqual(got, expected)

    def test_bmp_palettes_shorter_than_their_depth(self):
        # An 8-bit and a 4-bit BMP with 5 palette entries: indexes within
        # them decode like Pillow; one past them is refused, not looked up.
        for bits in (8, 4):
            with self.subTest(bits=bits):
                width, height, entries = 7, 3, 5
                stride = (width * bits + 31) // 32 * 4
                indexes = [(x + 2 * y) % entries for y in range(height) for x in range(width)]

                def bmp(indexes):
                    rows = b""
                    for y in range(height):
                        row = indexes[y * width:(y + 1) * width]
                        if bits == 4:
                            row = row + [0]
                            row = [row[i] << 4 | row[i + 1] for i in range(0, width, 2)]
                        rows += bytes(row).ljust(stride, b"\0")
                    palette = b"".join(bytes((40 * i, 255 - 30 * i, 17 * i, 0))
                                       for i in range(entries))
                    offset = 14 + 40 + len(palette)
                    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows),
                                       2835, 2835, entries, 0)
                    return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) +
                            info + palette + rows)

                src = self.path("short.bmp")
                with open(src, "wb") as f:
                    f.write(bmp(indexes))
                out = self.path("out.png")
                self.ok(src, "-o", out, "--dither", "none")
                self.assertEqual(list(Image.open(out).convert("RGB").getdata()),
                                 list(Image.open(src).convert("RGB").getdata()))
                with open(src, "wb") as f:
                    f.write(bmp(indexes[:-1] + [entries]))
                result = run(src, "-o", out)
                self.assertEqual(result.returncode, 65, result.stderr)
                self.assertIn("past the palette", result.stderr)

    def test_resize(self):
        src = self.save(gradient(40, 20), "grad.png")
        for size_arg, size in (("10x30", (10, 30)), ("20x0", (20, 10)), ("0x5", (10, 5)),
                               ("1x1", (1, 1))):
            with self.subTest(size_arg=size_arg):
                out = self.path("out.png")
                stats = self.ok(src, "-o", out, "--resize", size_arg, "--colors", "8",
                                "--stats").stdout
                self.assertEqual(Image.open(out).size, size)
                # Both sizes, and which one the figures are of.
                self.assertIn("input:      40x20\n", stats)
                self.assertIn(f"resized:    {size[0]}x{size[1]}, cubic (the figures below are of "
                              "this size)\n", stats)
                self.assertRegex(stats, r"times:      decode [\d.]+ ms, resize [\d.]+ ms, ")
                counted = self.ok(src, "--resize", size_arg, "--count", "--stats").stdout
                self.assertRegex(counted, r"^input:      40x20\nresized:    \d+x\d+, cubic .*\n"
                                 r"colors in:  \d+\ntimes:      decode [\d.]+ ms, resize [\d.]+ ms, "
                                 r"census [\d.]+ ms\n$")

    def test_existing_output_is_replaced_with_ordinary_permissions(self):
        src = self.save(gradient(8, 8), "grad.png")
        out = self.path("out.png")
        with open(out, "wb") as f:
            f.write(b"old" * 100000)
        old_mask = os.umask(0o022)
        try:
            self.ok(src, "-o", out, "--colors", "4")
        finally:
            os.umask(old_mask)
        self.assertEqual(Image.open(out).size, (8, 8))
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o644)
        self.assertEqual(sorted(os.listdir(self.dir)), ["grad.png", "out.png"])

    def test_help_and_version(self):
        help_text = self.ok("--help").stdout
        for section in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertIn(section, help_text)
        self.assertRegex(self.ok("--version").stdout,
                         r"^mqxreduce \d+\.\d+\.\d+ \(mqxReduce library interface 107\)\n$")


class Errors(ToolCase):
    """Every failure: one line naming the file, its exit code, no file left."""

    def fixtures(self):
        good = gradient(16, 16)
        png = io.BytesIO()
        good.save(png, "PNG")
        png = png.getvalue()
        jpg = io.BytesIO()
        good.convert("RGB").save(jpg, "JPEG")
        jpg = jpg.getvalue()
        bmp = io.BytesIO()
        good.convert("RGB").save(bmp, "BMP")
        bmp = bmp.getvalue()
        gif = io.BytesIO()
        good.convert("RGB").quantize(64).save(gif, "GIF")
        gif = gif.getvalue()
        idat = png.index(b"IDAT")
        crc_broken = bytearray(png)
        crc_broken[idat + 4 + struct.unpack(">I", png[idat - 4:idat])[0]] ^= 0x55
        huge_png = (png[:8] + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 65536, 65536, 8, 6, 0, 0, 0))
                    + png_chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + png_chunk(b"IEND", b""))
        sof = jpg.index(b"\xff\xc0")
        huge_jpg = jpg[:sof + 5] + struct.pack(">HH", 65500, 65500) + jpg[sof + 9:]
        huge_bmp = bmp[:18] + struct.pack("<ii", 50000, 50000) + bmp[26:]
        huge_gif = gif[:6] + struct.pack("<HH", 65535, 65535) + gif[10:]
        garbage_jpg = jpg[:2] + bytes(range(256)) * 4
        many = io.BytesIO()
        gradient(20, 20).save(many, "PNG")
        return {
            "many.png": many.getvalue(),
            "good.png": png, "truncated.png": png[:len(png) // 2], "crc.png": bytes(crc_broken),
            "truncated.jpg": jpg[:len(jpg) // 2], "garbage.jpg": garbage_jpg,
            "truncated.bmp": bmp[:len(bmp) - 100], "truncated.gif": gif[:len(gif) // 2],
            "huge.png": huge_png, "huge.jpg": huge_jpg, "huge.bmp": huge_bmp, "huge.gif": huge_gif,
            "empty.png": b"", "text.png": b"hello, not an image\n",
            "bad.gpl": b"GIMP Palette\n1 2\n", "empty.gpl": b"GIMP Palette\n# none\n",
            "rle8.bmp": bmp[:30] + struct.pack("<I", 1) + bmp[34:],
            "rle4.bmp": bmp[:28] + struct.pack("<HI", 4, 2) + bmp[34:],
        }

    def test_failures(self):
        for name, data in self.fixtures().items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        os.mkdir(self.path("adir.png"))
        out = "out.png"
        cases = [
            # arguments, exit code, what the message names, words of the reason
            (["missing.png", "-o", out], 66, "missing.png", "No such file"),
            (["adir.png", "-o", out], 66, "adir.png", "is a directory"),
            (["truncated.png", "-o", out], 65, "truncated.png", "corrupt or truncated PNG"),
            (["crc.png", "-o", out], 65, "crc.png", "CRC"),
            (["truncated.jpg", "-o", out], 65, "truncated.jpg", "Premature end"),
            (["garbage.jpg", "-o", out], 65, "garbage.jpg", "JPEG"),
            (["truncated.bmp", "-o", out], 65, "truncated.bmp", "truncated BMP"),
            (["truncated.gif", "-o", out], 65, "truncated.gif", "truncated GIF"),
            (["huge.png", "-o", out], 65, "huge.png", "too large"),
            (["huge.jpg", "-o", out], 65, "huge.jpg", "too large"),
            (["huge.bmp", "-o", out], 65, "huge.bmp", "too large"),
            (["huge.gif", "-o", out], 65, "huge.gif", "too large"),
            (["huge.png", "--count"], 65, "huge.png", "too large"),
            (["empty.png", "-o", out], 65, "empty.png", "empty"),
            (["text.png", "-o", out], 65, "text.png", "unsupported image format"),
            (["good.png", "-o", out, "--palette", "missing.gpl"], 66, "missing.gpl",
             "no such file, nor a palette that ships (gameboy, nes, pico8, vga, web)"),
            (["good.png", "-o", out, "--palette", "sub/missing.gpl"], 66, "sub/missing.gpl",
             "No such file"),
            (["good.png", "-o", out, "--palette", "bad.gpl"], 65, "bad.gpl", "line 2"),
            (["good.png", "-o", out, "--palette", "empty.gpl"], 65, "empty.gpl", "no colors"),
            (["good.png", "-o", out, "--palette", "many.png"], 65, "many.png",
             "has 400 colors, more than the 256 entries of a palette"),
            (["good.png", "-o", out, "--palette", "text.png"], 65, "text.png", "not a palette"),
            (["good.png", "-o", "nodir/out.png"], 73, "nodir/out.png", "No such file"),
            (["good.png", "-o", "adir.png"], 73, "adir.png", "is a directory"),
            (["good.png", "-o", out, "--colors", "0"], 64, "--colors", "1 to 256"),
            (["good.png", "-o", out, "--colors", "257"], 64, "--colors", "1 to 256"),
            (["good.png", "-o", out, "--colors", "16x"], 64, "--colors", "1 to 256"),
            (["good.png", "-o", out, "--dither", "random"], 64, "--dither", "fs, ordered or none"),
            (["good.png", "-o", "o.bmp", "--bits", "2"], 64, "--bits", "1, 4 or 8"),
            (["good.png", "-o", out, "--bits", "4"], 64, "--bits", "BMP output only"),
            (["good.png", "-o", "o.bmp", "--bits", "4", "--colors", "32"], 64, "--colors 32",
             "does not fit"),
            *[(["good.png", "-o", out, "--resize", size], 64, "--resize", "is not WxH, W, xH or P%")
              for size in ("0", "0x0", "65536x65536", "wide", "x", "0%", "-5%", "50%%")],
            (["good.png", "-o", out, "--colors", "4", "--palette", "bad.gpl"], 64, "--palette",
             "exclude"),
            (["good.png", "-o", "out.jpg"], 64, "out.jpg", ".png, .bmp or .gif"),
            (["good.png"], 64, "-o OUTPUT", "no output"),
            (["-o", out], 64, "INPUT", "no INPUT"),
            (["good.png", "good.png", "-o", out], 64, "2 INPUTs", "-o names one output"),
            (["good.png", "good.png", "--ext", ".x.png"], 64, "good.png", "would both write"),
            (["good.png", "-o", out, "--ext", "-2.png"], 64, "-o", "drop --ext and -d"),
            (["good.png", "--ext", "-2.jpg"], 64, "--ext -2.jpg", ".png, .bmp or .gif"),
            (["good.png", "-", "-d", "sub"], 64, "standard input", "only INPUT"),
            (["-", "--ext", "-2.png"], 64, "standard input", "no name for --ext or -d"),
            (["good.png", "-o", out, "--format", "jpeg"], 64, "--format", "png, bmp or gif"),
            (["good.png", "-d", "sub", "-j", "0"], 64, "--jobs", "1 to 256"),
            (["good.png", "-o", out, "--threads", "0"], 64, "--threads", "1 to 256"),
            (["good.png", "-o", "good.png"], 73, "good.png", "input file itself"),
            (["rle8.bmp", "-o", out], 65, "rle8.bmp", "unsupported BMP compression (RLE8)"),
            (["rle4.bmp", "-o", out], 65, "rle4.bmp", "unsupported BMP compression (RLE4)"),
            # The command line: the argument at fault is named, with what was meant.
            (["good.png", "-o", out, "--frobnicate"], 64, "--frobnicate", "unknown option"),
            (["good.png", "-o"], 64, "-o", "needs a value"),
            (["good.png", "-o", out, "--dither"], 64, "--dither", "needs a value"),
            (["good.png", "-o", out, "--strp"], 64, "--strp", "did you mean --strip?"),
            (["good.png", "-o", out, "-strp"], 64, "-strp", "did you mean --strip?"),
            (["good.png", "-o", out, "-colours", "16"], 64, "-colours", "did you mean --colors?"),
            (["good.png", "-o", out, "-dithr", "none"], 64, "-dithr", "did you mean --dither?"),
            (["good.png", "-o", out, "--co", "3"], 64, "--co", "ambiguous (--colors"),
            (["good.png", "-o", out, "-qx"], 64, "-x in -qx", "unknown option"),
            (["-weird.png", "-o", out], 64, "-weird.png", "written ./-weird.png or after --"),
            (["good.png", "-o", out, "--strip=yes"], 64, "--strip", "takes no value"),
            (["good.png", "-o", out, "-colors", "abc"], 64, "-colors", "'abc' is not a number"),
            (["good.png", "-o", out, "--dither", "floyd"], 64, "--dither", "'floyd' is not fs"),
            (["good.png", "-o", out, "--filter", "box"], 64, "--filter", "--resize only"),
            (["good.png", "-o", out, "--resize", "9", "--filter", "sinc"], 64, "--filter",
             "'sinc' is not nearest, box, triangle, cubic or lanczos"),
            (["good.png", "--ext", "-2.png", "--keep-tree"], 64, "--keep-tree", "-d DIR only"),
            (["../good.png", "-d", "sub", "--keep-tree"], 64, "../good.png", "without .."),
            (["good.png", "-o", out, "-q", "-v"], 64, "--quiet and --verbose", "exclude"),
            (["good.png", "-d", "good.png/sub"], 73, "good.png", "not a directory"),
            (["good.png", "--count", "-o", out], 64, "--count", "no output"),
        ]
        before = sorted(os.listdir(self.dir))
        for args, code, subject, reason in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("mqxreduce: "), lines[0])
                self.assertIn(subject, lines[0])
                self.assertIn(reason, lines[0])
                self.assertEqual(result.stdout, "")
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def manual_exit_codes(self):
        """{code: its description} from the EXIT STATUS list of the man page."""
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                            "mqxreduce.1.in")
        with open(page) as f:
            section = f.read().split(".Sh EXIT STATUS", 1)[1].split("\n.Sh ", 1)[0]
        codes = {}
        for item in section.split("\n.It ")[1:]:
            head, _, body = item.partition("\n")
            codes[int(head)] = " ".join(line for line in body.split("\n")
                                        if not line.startswith(".El")).replace("\n", " ")
        return codes

    def test_each_exit_code_has_the_cause_the_manual_gives(self):
        gradient(16, 16).save(self.path("good.png"))
        with open(self.path("good.png"), "rb") as f:
            png = f.read()
        with open(self.path("bad-keyword.png"), "wb") as f:  # input fault, output fine
            f.write(png[:33] + png_chunk(b"tEXt", b"\0empty keyword") + png[33:])
        with open(self.path("truncated.png"), "wb") as f:
            f.write(png[:len(png) // 2])
        Image.new("RGB", (9000, 9000)).save(self.path("large.png"))
        shutil.copy(self.path("good.png"), self.path("good.x.png"))
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        # Each code, the words of the manual that name it, and runs that cause it.
        causes = {
            0: ("Success", [(["good.png", "-o", "out.png"], None),
                            (["bad-keyword.png", "-o", "out.png"], None)]),
            15: ("exists and was left alone", [(["good.png", "--ext", ".x.png"], None)]),
            64: ("Usage error", [(["good.png", "-o", "out.png", "--frobnicate"], None)]),
            65: ("corrupt, truncated", [(["truncated.png", "-o", "out.png"], None)]),
            66: ("cannot be opened", [(["missing.png", "-o", "out.png"], None)]),
            70: ("Internal error", []),  # a library result that cannot happen
            71: ("Out of memory", [(["large.png", "-o", "out.png"], limit)]),
            73: ("cannot be created", [(["good.png", "-o", "nodir/out.png"], None),
                                       (["good.png", "-o", "good.png"], None)]),
            74: ("cannot be written", [(["good.png", "-o", "/dev/full", "--format", "png"], None),
                                       (["good.png", "-o", "/dev/full"], None)]),
            98: ("would not be smaller", [(["good.png", "-o", "out.png", "--skip-if-larger",
                                            "--compress", "0"], None)]),
            99: ("cannot reach the minimum", [(["good.png", "-o", "out.png", "--colors", "2",
                                                "--quality", "99-100"], None)]),
        }
        manual = self.manual_exit_codes()
        self.assertEqual(sorted(manual), sorted(causes))
        # AddressSanitizer's shadow memory cannot live under an address limit.
        with open(TOOL if os.sep in TOOL else shutil.which(TOOL), "rb") as f:
            sanitized = b"__asan_init" in f.read()
        for code, (words, runs) in causes.items():
            self.assertIn(words, manual[code])
            for args, preexec in runs:
                with self.subTest(code=code, args=args):
                    if preexec is limit and sanitized:
                        continue
                    result = run(*args, cwd=self.dir, preexec=preexec)
                    self.assertEqual(result.returncode, code, result.stderr)
        warning = run("bad-keyword.png", "-o", "out.png", cwd=self.dir).stderr
        self.assertEqual(warning, 'mqxreduce: bad-keyword.png: warning: text chunk with the '
                                  'invalid keyword "" dropped\n')

    def test_a_file_size_limit_is_an_error_that_leaves_nothing(self):
        src = self.path("big.png")
        gradient(300, 300).save(src)

        def small_file_limit():
            # SIGXFSZ keeps its default action (death): the tool ignores it.
            resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))

        for out in ("out.png", "out.bmp"):
            with self.subTest(out=out):
                result = run(src, "-o", out, cwd=self.dir, preexec=small_file_limit)
                self.assertEqual(result.returncode, 74, result.stderr)
                self.assertIn(f"{out}: File too large", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["big.png"])

    def test_a_full_disk_says_so_and_leaves_nothing(self):
        if shutil.which("unshare") is None:
            self.skipTest("no unshare")
        src = self.path("big.png")
        gradient(400, 400).save(src)
        disk = self.path("disk")
        os.mkdir(disk)
        probe = subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "none", disk],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        for out in ("out.png", "out.bmp"):
            with self.subTest(out=out):
                script = (f'mount -t tmpfs -o size=16k tmpfs "$1" && "$2" "$3" -o "$1/{out}"; '
                          f'code=$?; ls -A "$1"; exit $code')
                result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", disk, TOOL,
                                         src], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 74, result.stderr)
                self.assertEqual(result.stderr.strip(),
                                 f"mqxreduce: {disk}/{out}: No space left on device")
                self.assertEqual(result.stdout, "")  # nothing left on the full disk

    def test_an_interrupted_write_leaves_nothing(self):
        # A FIFO as the input that never ends: the tool waits in its read
        # while it has claimed the output; SIGINT must leave nothing.
        fifo = self.path("in.fifo")
        os.mkfifo(fifo)
        for out in ("out.png", "out.bmp"):
            with self.subTest(out=out):
                proc = subprocess.Popen([TOOL, fifo, "-o", out], cwd=self.dir,
                                        stderr=subprocess.PIPE)
                with open(fifo, "wb") as writer:
                    writer.write(b"\x89PNG\r\n\x1a\n")
                    writer.flush()
                    proc.send_signal(signal.SIGINT)
                    self.assertEqual(proc.wait(timeout=30), -signal.SIGINT)
                proc.stderr.close()
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.fifo"])


class Batches(ToolCase):
    def fixtures(self):
        names = []
        for i, (name, kw) in enumerate((("a.png", {}), ("b.jpg", {"quality": 95}),
                                        ("c.gif", None), ("d.bmp", {}))):
            im = gradient(20 + i, 10 + i).convert("RGB")
            if kw is None:
                im = im.quantize(100)
                kw = {}
            self.save(im, name, **kw)
            names.append(name)
        with open(self.path("bad.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nnot really")
        return names

    def test_a_batch_with_one_bad_file_goes_on_and_fails(self):
        names = self.fixtures()
        inputs = names[:2] + ["bad.png"] + names[2:]
        cases = [  # options, the output of each good input
            (["--ext", "-16.png"], lambda n: n.rsplit(".", 1)[0] + "-16.png"),
            (["-d", "out"], lambda n: "out/" + n.rsplit(".", 1)[0] + ".png"),
            (["--output-dir", "out", "--format", "bmp"], lambda n: "out/" + n.rsplit(".", 1)[0] + ".bmp"),
            (["-d", "out", "--ext", ".x.bmp"], lambda n: "out/" + n.rsplit(".", 1)[0] + ".x.bmp"),
        ]
        for options, output in cases:
            for jobs in ("1", "3"):
                with self.subTest(options=options, jobs=jobs):
                    if os.path.isdir(self.path("out")):
                        shutil.rmtree(self.path("out"))
                    if "out" in options[1]:
                        os.mkdir(self.path("out"))
                    before = set(os.listdir(self.dir))
                    result = run(*inputs, *options, "-j", jobs, "--colors", "16", cwd=self.dir)
                    self.assertEqual(result.returncode, 65, result.stderr)
                    self.assertEqual(result.stderr.splitlines(),
                                     [l for l in result.stderr.splitlines() if "bad.png" in l])
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    for name in names:
                        got = Image.open(self.path(output(name)))
                        self.assertEqual(got.mode, "P")
                        self.assertEqual(got.size, Image.open(self.path(name)).size)
                        os.unlink(self.path(output(name)))
                    self.assertEqual(set(os.listdir(self.dir)), before)

    def test_counts_and_stats_of_several_files(self):
        names = self.fixtures()
        counts = self.ok(*names, "--count").stdout.splitlines()
        self.assertEqual(counts, [f"{n}: {len(set(Image.open(self.path(n)).convert('RGB').getdata()))}"
                                  for n in names])
        stats = self.ok(*names, "--ext", "-8.png", "--colors", "8", "--stats", "-j", "1").stdout
        self.assertEqual(re.findall(r"^file: +(\S+)$", stats, re.M), names)
        self.assertEqual(len(re.findall(r"^times: +decode [\d.]+ ms, census [\d.]+ ms, "
                                        r"palette [\d.]+ ms, remap [\d.]+ ms, encode [\d.]+ ms$",
                                        stats, re.M)), len(names))


    def test_a_new_nested_dir_and_a_second_run_that_replaces_nothing(self):
        names = self.fixtures()
        os.makedirs(self.path("shots/day1"))
        os.rename(self.path(names[0]), self.path("shots/day1/" + names[0]))
        os.rename(self.path(names[1]), self.path("shots/" + names[1]))
        inputs = ["shots/day1/" + names[0], "./shots/" + names[1], names[2]]
        expected = ["new/deep/out/shots/day1/a.png", "new/deep/out/shots/b.png",
                    "new/deep/out/c.png"]
        self.ok(*inputs, "-d", "new/deep/out", "--keep-tree", "-j", "2", "--colors", "8")
        for name in expected:
            self.assertEqual(Image.open(self.path(name)).mode, "P")
        # Again without --force: every output stays as it is, one line each.
        with open(self.path(expected[1]), "wb") as f:
            f.write(b"keep me")
        before = {n: os.stat(self.path(n)).st_mtime_ns for n in expected}
        result = run(*inputs, "-d", "new/deep/out", "--keep-tree", "--colors", "8", cwd=self.dir)
        self.assertEqual(result.returncode, 15, result.stderr)
        self.assertEqual(sorted(result.stderr.splitlines()),
                         sorted(f"mqxreduce: new/deep/out/{n[len('new/deep/out/'):]}: exists; not "
                                "replacing it (--force replaces it)" for n in expected))
        self.assertEqual({n: os.stat(self.path(n)).st_mtime_ns for n in expected}, before)
        # --force (-f) replaces them; so does --ext with it.
        self.ok(*inputs, "-d", "new/deep/out", "--keep-tree", "-f", "--colors", "8")
        self.assertEqual(Image.open(self.path(expected[1])).mode, "P")
        self.ok(names[2], "--ext", ".x.png")
        self.assertEqual(run(names[2], "--ext", ".x.png", cwd=self.dir).returncode, 15)
        self.ok(names[2], "--ext", ".x.png", "--force")
        # Without --keep-tree the folders go, and two inputs of one name collide.
        os.makedirs(self.path("other"))
        shutil.copy(self.path(inputs[0]), self.path("other/a.png"))
        result = run(inputs[0], "other/a.png", "-d", "flat", cwd=self.dir)
        self.assertEqual(result.returncode, 64)
        self.assertIn("would both write flat/a.png (--keep-tree keeps their folders)",
                      result.stderr)

    def test_a_dir_that_cannot_be_made_fails_once_before_any_work(self):
        names = self.fixtures()
        with open(self.path("plain"), "w") as f:
            f.write("a file")
        result = run(*names, "-d", "plain/sub/out", cwd=self.dir)
        self.assertEqual(result.returncode, 73)
        self.assertEqual(result.stderr, "mqxreduce: plain: exists and is not a directory\n")
        os.mkdir(self.path("locked"), 0o500)
        if os.geteuid() != 0:
            result = run(*names, "-d", "locked/out", cwd=self.dir)
            self.assertEqual(result.returncode, 73)
            self.assertEqual(result.stderr, "mqxreduce: locked/out: Permission denied\n")


class Pipes(ToolCase):
    def test_pipes_in_and_out(self):
        im = gradient(30, 20)
        png = io.BytesIO()
        im.save(png, "PNG")
        jpg = io.BytesIO()
        im.convert("RGB").save(jpg, "JPEG", quality=95)
        self.save(im, "in.png")
        cases = [  # stdin bytes or None, arguments, what stdout holds ("" or a format)
            (png.getvalue(), ["-", "-o", "out.png"], ""),
            (jpg.getvalue(), ["-", "-o", "out.png"], ""),
            (png.getvalue(), ["/dev/stdin", "-o", "out.png"], ""),
            (None, ["in.png", "-o", "-"], "PNG"),
            (png.getvalue(), ["-", "-o", "-", "--format", "bmp"], "BMP"),
            (jpg.getvalue(), ["-", "-o", "-", "--stats"], "PNG"),
        ]
        for data, args, fmt in cases:
            with self.subTest(args=args):
                # input= hands the bytes over a pipe, which cannot be seeked.
                result = subprocess.run([TOOL, *args, "--colors", "32"], cwd=self.dir,
                                        input=data if data is not None else b"",
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                if fmt:
                    got = Image.open(io.BytesIO(result.stdout))
                    self.assertEqual(got.format, fmt)
                else:
                    self.assertEqual(result.stdout, b"")
                    got = Image.open(self.path("out.png"))
                self.assertEqual((got.mode, got.size), ("P", (30, 20)))
                if "--stats" in args:
                    self.assertIn(b"PSNR:", result.stderr)

    def test_standard_output_that_is_a_file_gets_the_image_at_its_offset(self):
        # A pipe or device is written by name; a regular file only through
        # the descriptor, after what the shell already wrote there.
        src = self.save(gradient(30, 20), "in.png")
        for fmt in ("png", "bmp"):
            with self.subTest(fmt=fmt):
                target = self.path("joined." + fmt)
                with open(target, "wb") as f:
                    f.write(b"HEAD")
                    f.flush()
                    result = subprocess.run([TOOL, src, "-o", "-", "--format", fmt], stdout=f,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(target, "rb") as f:
                    data = f.read()
                self.assertEqual(data[:4], b"HEAD")
                got = Image.open(io.BytesIO(data[4:]))
                self.assertEqual((got.format, got.size), (fmt.upper(), (30, 20)))

    def test_image_data_never_goes_to_a_terminal(self):
        src = self.save(gradient(8, 8), "in.png")
        master, slave = pty.openpty()
        result = subprocess.run([TOOL, src, "-o", "-"], stdout=slave, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, timeout=60)
        os.close(slave)
        os.set_blocking(master, False)
        try:
            shown = os.read(master, 4096)
        except OSError:  # nothing written; EIO once the slave side is closed
            shown = b""
        os.close(master)
        self.assertEqual(result.returncode, 64)
        self.assertIn(b"terminal", result.stderr)
        self.assertEqual(shown, b"")
        # Nor through the terminal's own name.
        master, slave = pty.openpty()
        for fmt in ("png", "bmp"):
            with self.subTest(fmt=fmt):
                result = run(src, "-o", os.ttyname(slave), "--format", fmt)
                self.assertEqual(result.returncode, 73, result.stderr)
                self.assertIn("is a terminal", result.stderr)
        os.close(slave)
        os.set_blocking(master, False)
        try:
            shown = os.read(master, 4096)
        except OSError:
            shown = b""
        os.close(master)
        self.assertEqual(shown, b"")


    def test_standard_input_alone_writes_standard_output(self):
        src = self.save(gradient(30, 20), "in.png")
        with open(src, "rb") as f:
            data = f.read()
        # The shell's habit: mqxreduce - < a.png > b.png (a regular file).
        with open(src, "rb") as stdin, open(self.path("b.png"), "wb") as stdout:
            result = subprocess.run([TOOL, "-", "--colors", "16"], stdin=stdin, stdout=stdout,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = Image.open(self.path("b.png"))
        self.assertEqual((got.format, got.mode, got.size), ("PNG", "P", (30, 20)))
        piped = subprocess.run([TOOL, "-", "--format", "gif"], input=data, capture_output=True,
                               timeout=60)
        self.assertEqual(Image.open(io.BytesIO(piped.stdout)).format, "GIF")
        # Never onto a terminal.
        master, slave = pty.openpty()
        result = subprocess.run([TOOL, "-"], stdin=open(src, "rb"), stdout=slave,
                                stderr=subprocess.PIPE, timeout=60)
        os.close(slave)
        os.close(master)
        self.assertEqual(result.returncode, 64)
        self.assertIn(b"standard output is a terminal", result.stderr)

    def test_a_fifo_or_device_without_extension_gets_png(self):
        src = self.save(gradient(30, 20), "in.png")
        self.ok(src, "-o", "/dev/null")
        fifo = self.path("out")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        self.ok(src, "-o", fifo)
        data = reader.communicate(timeout=60)[0]
        self.assertEqual(Image.open(io.BytesIO(data)).format, "PNG")


class Overwrites(ToolCase):
    def test_the_input_itself_is_refused_unless_forced(self):
        src = self.save(gradient(16, 16), "in.png")
        os.link(src, self.path("hard.png"))
        os.symlink("in.png", self.path("soft.png"))
        with open(src, "rb") as f:
            original = f.read()
        for out in ("in.png", "hard.png", "soft.png", "./in.png"):
            with self.subTest(out=out):
                result = run(src, "-o", out, cwd=self.dir)
                self.assertEqual(result.returncode, 73, result.stderr)
                self.assertIn("input file itself", result.stderr)
                with open(src, "rb") as f:
                    self.assertEqual(f.read(), original)
        self.ok(src, "-o", src, "--force", "--colors", "4")
        self.assertEqual(Image.open(src).mode, "P")
        self.assertEqual(sorted(os.listdir(self.dir)), ["hard.png", "in.png", "soft.png"])

    def test_existing_outputs_keep_their_mode_and_links_are_written_through(self):
        src = self.save(gradient(16, 16), "in.png")
        for ext in ("png", "bmp"):
            for mode in (0o600, 0o640, 0o755):
                with self.subTest(ext=ext, mode=oct(mode)):
                    out = self.path("out." + ext)
                    with open(out, "wb") as f:
                        f.write(b"old")
                    os.chmod(out, mode)
                    self.ok(src, "-o", out, "--colors", "4")
                    self.assertEqual(os.stat(out).st_mode & 0o777, mode)
                    self.assertEqual(Image.open(out).size, (16, 16))
                    os.unlink(out)
            with self.subTest(ext=ext, link=True):
                os.mkdir(self.path("real"))
                target = self.path("real/target." + ext)
                with open(target, "wb") as f:
                    f.write(b"old")
                os.chmod(target, 0o604)
                link = self.path("link." + ext)
                os.symlink("real/target." + ext, link)
                self.ok(src, "-o", link, "--colors", "4")
                self.assertTrue(os.path.islink(link))
                self.assertEqual(Image.open(target).size, (16, 16))
                self.assertEqual(os.stat(target).st_mode & 0o777, 0o604)
                self.assertEqual(sorted(os.listdir(self.path("real"))), ["target." + ext])
                os.unlink(link)
                shutil.rmtree(self.path("real"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.png"])

    def test_link_chains_are_followed_as_far_as_the_kernel_does(self):
        src = self.save(gradient(8, 8), "in.png")
        self.save(gradient(4, 4), "file.png")
        previous = "file.png"
        for i in range(40, 0, -1):
            os.symlink(previous, self.path(f"l{i}.png"))
            previous = f"l{i}.png"
        self.ok(src, "-o", "l1.png")
        self.assertEqual(Image.open(self.path("file.png")).size, (8, 8))
        os.symlink("l1.png", self.path("l0.png"))
        result = run(src, "-o", "l0.png", cwd=self.dir)
        self.assertEqual(result.returncode, 73, result.stderr)
        self.assertIn("Too many levels of symbolic links", result.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give a file another owner")
    def test_a_replaced_file_of_another_owner_loses_setuid_setgid_and_sticky(self):
        src = self.save(gradient(8, 8), "in.png")
        for out in ("out.png", "out.bmp"):
            with self.subTest(out=out):
                target = self.save(gradient(4, 4), out)
                os.chown(target, 12345, 12345)
                os.chmod(target, 0o7755)
                self.ok(src, "-o", out)
                info = os.stat(target)
                self.assertEqual((info.st_mode & 0o7777, info.st_uid), (0o755, 0))
                os.chmod(target, 0o6755)  # now root's own: kept
                self.ok(src, "-o", out)
                self.assertEqual(os.stat(target).st_mode & 0o7777, 0o6755)

    def test_a_save_removes_what_killed_saves_of_its_target_left(self):
        # Both writers, the host's (PNG) and the library's (BMP), name a
        # target's temporaries alike, from an FNV-1a hash of its name.
        def temporary(target, number):
            key = 14695981039346656037
            for byte in target.encode():
                key = ((key ^ byte) * 1099511628211) & (2**64 - 1)
            return ".mqx-%016x-%x.tmp" % (key, number)

        src = self.save(gradient(8, 8), "in.png")
        for out in ("out.png", "out.bmp"):
            with self.subTest(out=out):
                names = [temporary(out, 0), temporary(out, 3), temporary(out, 1),
                         temporary("other.png", 0), ".mqx-1f2e-7.tmp"]
                for name in names:
                    with open(self.path(name), "w") as f:
                        f.write("left")
                with open(self.path(names[2])) as live:  # a writer still at work
                    fcntl.flock(live, fcntl.LOCK_EX)
                    self.ok(src, "-o", out)
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     sorted(names[2:] + ["in.png", out]
                                            + (["out.png"] if out == "out.bmp" else [])))
                self.ok(src, "-o", out)
                self.assertNotIn(names[2], os.listdir(self.dir))
                for name in names[3:]:
                    os.remove(self.path(name))

    def test_a_file_in_a_directory_it_cannot_write_is_written_in_place(self):
        # Needs another user than root, whom no permission stops.
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or setpriv is None:
            self.skipTest("needs root and setpriv to run as nobody")
        as_nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        os.chmod(self.dir, 0o755)
        if subprocess.run(as_nobody + ["test", "-x", TOOL]).returncode != 0:
            self.skipTest("nobody cannot run the tool from here")
        src = self.save(gradient(16, 16), "in.png")
        os.mkdir(self.path("locked"), 0o755)
        out = self.path("locked/out.png")
        with open(out, "wb") as f:
            f.write(b"old" * 1000)
        os.chown(out, 65534, 65534)
        os.chmod(out, 0o640)
        result = subprocess.run(as_nobody + [TOOL, src, "-o", out, "--colors", "4"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(Image.open(out).size, (16, 16))  # truncated to the new length
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o640)
        self.assertEqual(os.listdir(self.path("locked")), ["out.png"])
        result = subprocess.run(as_nobody + [TOOL, src, "-o", self.path("locked/new.png")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 73, result.stderr)
        self.assertIn("Permission denied", result.stderr)

    def test_a_fifo_is_written_directly(self):
        src = self.save(gradient(16, 16), "in.png")
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        for fmt in ("png", "bmp"):
            with self.subTest(fmt=fmt):
                proc = subprocess.Popen([TOOL, src, "-o", fifo, "--format", fmt],
                                        stderr=subprocess.PIPE)
                with open(fifo, "rb") as reader:
                    data = reader.read()
                self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())
                proc.stderr.close()
                got = Image.open(io.BytesIO(data))
                self.assertEqual((got.format, got.size), (fmt.upper(), (16, 16)))
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.png", "out.fifo"])


def exif_app1(orientation, big_endian=False):
    """An APP1 Exif segment whose IFD0 holds only the orientation."""
    e = ">" if big_endian else "<"
    tiff = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    tiff += struct.pack(e + "H", 1) + struct.pack(e + "HHI", 0x0112, 3, 1)
    tiff += struct.pack(e + "H", orientation) + b"\0\0" + struct.pack(e + "I", 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


class Metadata(ToolCase):
    QUADRANTS = [(220, 30, 30), (30, 200, 30), (30, 30, 220), (240, 240, 240)]

    def quadrant_image(self, width=48, height=32):
        im = Image.new("RGB", (width, height))
        for y in range(height):
            for x in range(width):
                im.putpixel((x, y), self.QUADRANTS[(x >= width // 2) + 2 * (y >= height // 2)])
        return im

    def test_jpeg_orientation_is_applied(self):
        im = self.quadrant_image()
        plain = io.BytesIO()
        im.save(plain, "JPEG", quality=95)
        plain = plain.getvalue()
        from PIL import ImageOps
        for orientation in range(1, 9):
            for big_endian in (False, True):
                with self.subTest(orientation=orientation, big_endian=big_endian):
                    src = self.path("rot.jpg")
                    with open(src, "wb") as f:
                        f.write(plain[:2] + exif_app1(orientation, big_endian) + plain[2:])
                    expected = ImageOps.exif_transpose(Image.open(src)).convert("RGB")
                    out = self.path("out.png")
                    self.ok(src, "-o", out, "--colors", "4", "--dither", "none")
                    got = Image.open(out).convert("RGB")
                    self.assertEqual(got.size, expected.size)
                    w, h = got.size
                    for x, y in ((w // 4, h // 4), (3 * w // 4, h // 4), (w // 4, 3 * h // 4),
                                 (3 * w // 4, 3 * h // 4)):
                        a, b = got.getpixel((x, y)), expected.getpixel((x, y))
                        self.assertLess(max(abs(p - q) for p, q in zip(a, b)), 40, (x, y))

    def test_color_chunks_density_and_text_are_kept_unless_stripped(self):
        from PIL import ImageCms, PngImagePlugin
        icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        gray_icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("LAB")).tobytes()
        im = gradient(24, 16).convert("RGB")
        text = PngImagePlugin.PngInfo()
        text.add_text("Title", "plain tEXt")
        text.add_text("Comment", "compressed " * 50, zip=True)
        text.add_itxt("Author", "Zoë Ünïcode", lang="de", tkey="Autor")
        text.add(b"gAMA", struct.pack(">I", 45455))
        text.add(b"cHRM", struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000,
                                      15000, 6000))
        self.save(im, "icc.png", icc_profile=icc, dpi=(300, 150), pnginfo=text)
        srgb = PngImagePlugin.PngInfo()
        srgb.add(b"sRGB", b"\x01")
        self.save(im, "srgb.png", pnginfo=srgb)
        self.save(im, "icc.jpg", icc_profile=icc, dpi=(72, 72), quality=95)
        self.save(im, "lab.jpg", icc_profile=gray_icc, quality=95)
        cases = [  # input, info keys and values the output must have, keys it must not
            ("icc.png", {"icc_profile": icc, "dpi": (300, 150), "Title": "plain tEXt",
                         "Comment": "compressed " * 50, "Author": "Zoë Ünïcode",
                         "gamma": 0.45455}, ("srgb",)),
            ("srgb.png", {"srgb": 1}, ("icc_profile",)),
            ("icc.jpg", {"icc_profile": icc, "dpi": (72, 72)}, ()),
            ("lab.jpg", {}, ("icc_profile",)),  # not an RGB profile: no longer true
        ]
        for name, kept, absent in cases:
            with self.subTest(input=name):
                out = self.path("out.png")
                self.ok(name, "-o", out, "--colors", "16")
                got = Image.open(out)
                got.load()
                for key, value in kept.items():
                    self.assertIn(key, got.info)
                    if key == "dpi":
                        self.assertEqual(tuple(round(v) for v in got.info[key]), value)
                    else:
                        self.assertEqual(got.info[key], value)
                for key in absent:
                    self.assertNotIn(key, got.info)
                with open(out, "rb") as f:
                    chunks = f.read()
                if name == "icc.png":
                    self.assertIn(b"cHRM", chunks)
                    self.assertIn(b"iTXt", chunks)
                    self.assertIn(b"zTXt", chunks)
                self.ok(name, "-o", out, "--colors", "16", "--strip")
                got = Image.open(out)
                got.load()
                self.assertEqual(set(got.info) - {"transparency"}, set())
        # Resizing keeps the physical size: the density follows the pixels.
        self.ok("icc.png", "-o", "half.png", "--resize", "12x0")
        self.assertEqual(tuple(round(v) for v in Image.open(self.path("half.png")).info["dpi"]),
                         (150, 75))


class ProgressBar(ToolCase):
    def run_on_terminal(self, *args, columns=80):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen([TOOL, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(master)
        proc.stdout.read()
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=60), 0)
        return b"".join(chunks).decode(errors="replace")

    def test_bar_only_on_a_terminal_and_not_when_quiet(self):
        src = self.save(gradient(64, 64), "grad.png")
        for dither in ("fs", "ordered", "none"):
            with self.subTest(dither=dither):
                shown = self.run_on_terminal(src, "-o", "out.png", "--colors", "8", "--dither",
                                             dither)
                self.assertRegex(shown, r"remap \[#+\] 100%\s+[\d.]+ Mpx/s\s+\d+:\d\d left")
                self.assertTrue(shown.endswith("\r\x1b[K"), repr(shown[-20:]))
                self.assertEqual(self.run_on_terminal(src, "-o", "out.png", "--quiet",
                                                      "--dither", dither), "")
                piped = run(src, "-o", "out.png", "--dither", dither, cwd=self.dir)
                self.assertEqual((piped.returncode, piped.stderr), (0, ""))

    def test_the_line_fits_narrow_terminals_and_shows_every_phase_and_file(self):
        self.save(gradient(300, 200), "first-picture-with-a-long-name.png")
        self.save(gradient(200, 300).convert("RGB"), "second.jpg", quality=90)
        for columns in (20, 40, 70, 120):
            with self.subTest(columns=columns):
                shown = self.run_on_terminal("first-picture-with-a-long-name.png", "second.jpg",
                                             "--ext", "-8.png", "--colors", "8", "-j", "1", "-f",
                                             columns=columns)
                self.assertNotIn("\n", shown)
                lines = [part for part in shown.split("\r\x1b[K") if part]
                self.assertTrue(lines)
                for line in lines:
                    self.assertLess(len(line), columns, repr(line))
                if columns >= 70:
                    for phase in ("decode", "remap", "encode"):
                        for k in ("1/2 first-picture-with-a-long-name.png", "2/2 second.jpg"):
                            self.assertTrue(any(f"{k} {phase}" in line for line in lines),
                                            (k, phase))


class CommandLines(ToolCase):
    def test_other_spellings_give_the_same_file(self):
        src = self.save(gradient(24, 16), "in.png")
        cases = [  # a spelling, and the plain form it stands for
            (["-strip", "-colors", "16"], ["--strip", "--colors", "16"]),
            (["-dither", "NONE", "-c16"], ["--dither", "none", "--colors", "16"]),
            (["--dither=Ordered", "--colors=16"], ["--dither", "ordered", "--colors", "16"]),
            (["--col", "16", "--dither-s", "1"], ["--colors", "16", "--dither", "fs"]),
            (["-qf", "--palette-mode", "LIBRARY", "-c", "9"],
             ["--palette-mode", "library", "--colors", "9"]),
            (["--format", "BMP", "-b4"], ["--format", "bmp", "--bits", "4"]),
        ]
        for spelled, plain in cases:
            with self.subTest(spelled=spelled):
                ext = "bmp" if "BMP" in spelled else "png"
                self.ok(src, "-o", "a." + ext, *spelled)
                self.ok(src, "-o", "b." + ext, *plain)
                with open(self.path("a." + ext), "rb") as a, open(self.path("b." + ext), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        # After --, a name that starts with - is an INPUT.
        shutil.copy(src, self.path("-weird.png"))
        self.ok("-o", "w.png", "--", "-weird.png")
        self.assertEqual(Image.open(self.path("w.png")).size, (24, 16))


class Threads(ToolCase):
    def test_every_remap_gives_the_same_bytes_at_any_thread_count(self):
        # Rows that split into bands of every length modulo 4, some pixels
        # transparent and some partly (the palette stage's soft entries).
        alpha = lambda x, y: 0 if (x + y) % 23 == 0 else 128 if (x * y) % 31 == 1 else 255
        src = self.save(gradient(67, 203, alpha), "in.png")
        write_gpl(self.path("given.gpl"), [(r, g, 96) for r in (0, 90, 170, 255)
                                           for g in (0, 128, 255)])
        modes = [([], "png"), (["--palette-mode", "library"], "png"),
                 (["--palette", "given.gpl"], "png"), (["--bits", "4"], "bmp")]
        for dither in ("none", "ordered", "fs"):
            for mode, ext in modes:
                with self.subTest(dither=dither, mode=mode):
                    outputs = set()
                    for threads in ("1", "2", "3", "7"):
                        out = f"out-{threads}.{ext}"
                        self.ok(src, "-o", out, "--dither", dither, "--threads", threads, *mode)
                        with open(self.path(out), "rb") as f:
                            outputs.add(f.read())
                    self.assertEqual(len(outputs), 1)


class Resizing(ToolCase):
    def test_sizes_and_filters(self):
        src = self.save(gradient(40, 20), "grad.png")
        sizes = [("10x30", (10, 30)), ("20", (20, 10)), ("20x", (20, 10)), ("x5", (10, 5)),
                 ("0x5", (10, 5)), ("50%", (20, 10)), ("12.5%", (5, 3)), ("250%", (100, 50))]
        for size_arg, size in sizes:
            for filt in ("nearest", "box", "triangle", "cubic", "lanczos"):
                with self.subTest(size=size_arg, filter=filt):
                    out = self.path("out.png")
                    stats = self.ok(src, "-o", out, "--resize", size_arg, "--filter", filt,
                                    "--stats").stdout
                    self.assertEqual(Image.open(out).size, size)
                    self.assertIn(f"resized:    {size[0]}x{size[1]}, {filt} (", stats)

    def test_the_default_filter_follows_the_colors(self):
        # Few colors (pixel art): nearest keeps exactly the input's colors.
        art = Image.new("RGB", (8, 8))
        art.putdata([(255, 0, 0) if (x + y) % 2 else (0, 0, 255) for y in range(8) for x in range(8)])
        self.save(art, "art.png")
        stats = self.ok("art.png", "-o", "big.png", "--resize", "300%", "--stats").stdout
        self.assertIn("resized:    24x24, nearest (", stats)
        self.assertEqual(set(Image.open(self.path("big.png")).convert("RGB").getdata()),
                         {(255, 0, 0), (0, 0, 255)})
        stats = self.ok(self.save(gradient(40, 20), "grad.png"), "-o", "s.png", "--resize", "20",
                        "--stats").stdout
        self.assertIn("resized:    20x10, cubic (", stats)

    def test_smooth_filters_do_not_bleed_the_color_of_transparent_pixels(self):
        im = Image.new("RGBA", (32, 16))
        im.putdata([(0, 0, 255, 255) if x < 16 else (255, 0, 0, 0)
                    for y in range(16) for x in range(32)])
        self.save(im, "half.png")
        for filt in ("box", "triangle", "cubic", "lanczos"):
            with self.subTest(filter=filt):
                self.ok("half.png", "-o", "out.png", "--resize", "13x7", "--filter", filt,
                        "--dither", "none")
                _, pixels = rgba_rows(self.path("out.png"))
                for r, g, b, a in pixels:
                    if a:
                        self.assertLess(r, 8, (r, g, b, a))


class Verbosity(ToolCase):
    def test_verbose_stats_and_quiet(self):
        self.save(gradient(30, 20), "a.png")
        self.save(gradient(20, 30).convert("RGB"), "b.jpg", quality=90)
        result = self.ok("a.png", "b.jpg", "-d", "out", "-v", "-j", "2", "--colors", "8",
                         "--resize", "10x10")
        lines = result.stderr.splitlines()
        sizes = {n: os.path.getsize(self.path(n)) for n in ("a.png", "b.jpg")}
        self.assertEqual(len(lines), 2, result.stderr)
        for line, name, dims in zip(lines, ("a", "b"), ("30x20", "20x30")):
            self.assertRegex(line, rf"^{name}\.(png|jpg) -> out/{name}\.png: {dims} -> 10x10, "
                             rf"\d+ B -> \d+ B, 8 colors, \d+\.\d\d s$")
        self.assertIn(f"{sizes['a.png']} B -> {os.path.getsize(self.path('out/a.png'))} B",
                      lines[0])
        stats = self.ok("a.png", "-o", "s.png", "--stats").stdout
        self.assertIn(f"output:     s.png ({os.path.getsize(self.path('s.png'))} bytes)\n", stats)
        gpl = self.path("bw.gpl")
        write_gpl(gpl, [(0, 0, 0), (255, 255, 255)])
        stats = self.ok("a.png", "-o", "s.png", "--stats", "--palette", gpl).stdout
        self.assertIn(f"given:      --palette {gpl}\n", stats)
        self.assertNotIn("threshold", stats)
        # -q: nothing but errors, on a terminal too.
        quiet = self.ok("a.png", "b.jpg", "--ext", "-q.png", "-q")
        self.assertEqual((quiet.stdout, quiet.stderr), ("", ""))
        result = run("a.png", "b.jpg", "--ext", "-q.png", "-q", cwd=self.dir)
        self.assertEqual(result.returncode, 15)
        self.assertEqual(len(result.stderr.splitlines()), 2)


class Completion(ToolCase):
    """The completions the build writes beside the tool from its option table."""

    def script(self, name):
        path = os.path.join(os.path.dirname(TOOL), name)
        if not os.path.exists(path):
            self.skipTest(f"{path} not built")
        return path

    def bash_complete(self, *words):
        script = (f'source "{self.script("mqxreduce.bash")}"; COMP_WORDS=(mqxreduce "$@"); '
                  'COMP_CWORD=$#; _mqxreduce; printf "%s\\n" "${COMPREPLY[@]}"')
        return subprocess.run(["bash", "-c", script, "bash", *words], cwd=self.dir,
                              capture_output=True, text=True, check=True).stdout.split()

    def test_bash_completes_options_values_and_files(self):
        os.mkdir(self.path("shots"))
        self.save(gradient(4, 4), "pic.png")
        help_text = self.ok("--help").stdout
        every = self.bash_complete("--")
        self.assertEqual(sorted(every), sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*",
                                                              help_text.split("\nOPTIONS\n")[1]
                                                              .split("\nEXIT STATUS\n")[0]))))
        cases = [
            (["--dit"], ["--dither", "--dither-strength"]),
            (["--dither", ""], ["fs", "none", "ordered"]),
            (["--format", "g"], ["gif"]),
            (["--filter", "l"], ["lanczos"]),
            (["--palette", "p"], ["pic.png", "pico8"]),
            (["-d", ""], ["shots"]),
            (["-o", "pi"], ["pic.png"]),
            (["pi"], ["pic.png"]),
            (["--colors", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.bash_complete(*words)), expected)

    def test_zsh_script_parses(self):
        if shutil.which("zsh") is None:
            self.skipTest("no zsh")
        script = self.script("_mqxreduce")
        result = subprocess.run(["zsh", "-n", script], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(script) as f:
            text = f.read()
        self.assertTrue(text.startswith("#compdef mqxreduce\n"))
        self.assertIn("'--dither=[", text)
        self.assertIn(":MODE:(fs ordered none)'", text)


class ProgressMoves(ToolCase):
    """The bar of a 12 Mpx photograph and of a batch, as a terminal shows them."""

    @unittest.skipUnless(os.path.exists(PHOTO), "mate-backgrounds is not installed")
    def test_a_large_photo_shows_many_percentages_and_a_batch_one_bar(self):
        photo = Image.open(PHOTO).convert("RGB").resize((4000, 3000))
        self.save(photo, "big.jpg", quality=90)
        shown = ProgressBar.run_on_terminal(self, "big.jpg", "-o", "big.png")
        seen = re.findall(r"(decode|remap|encode) \[[#.]+\] +(\d+)%", shown)
        # The remap goes in slices of 1/32: its bar moves on however fast
        # the machine is (each draw at least 50 ms after the last).
        remap = [int(p) for f, p in seen if f == "remap"]
        self.assertEqual(remap, sorted(remap))
        self.assertGreaterEqual(len(set(remap) - {0, 100}), 2, seen)
        small = [self.save(gradient(300 + 10 * i, 200), f"s{i}.png") for i in range(5)]
        shown = ProgressBar.run_on_terminal(self, *small, "-d", "out", "-j", "3", "--colors",
                                            "16")
        lines = [part for part in shown.split("\r\x1b[K") if part]
        self.assertTrue(all(re.match(r"\d/5 files", line) for line in lines), lines)
        self.assertIn("5/5 files", lines[-1])
        self.assertRegex(lines[-1], r"5/5 files \[#+\]  100%  \d+\.\d Mpx  \d+:\d\d elapsed$")
        self.assertEqual(sorted(os.listdir(self.path("out"))), [f"s{i}.png" for i in range(5)])


    def test_the_slices_of_a_drawn_bar_change_no_byte(self):
        # Drawn, the remap goes in slices of 1/32 (at least 65,536 pixels):
        # 4 slices here, and for the ordered dither with a given palette
        # bands of rows that start at multiples of 4.
        self.save(gradient(601, 437), "in.png")
        gpl = self.path("pal.gpl")
        write_gpl(gpl, [(r, g, b) for r in (0, 120, 255) for g in (0, 255) for b in (30, 220)])
        for palette in ([], ["--palette", gpl]):
            for dither in ("fs", "ordered", "none"):
                with self.subTest(palette=palette, dither=dither):
                    args = ["in.png", "--dither", dither, "--colors" if not palette else "-f",
                            *(["64"] if not palette else []), *palette]
                    shown = ProgressBar.run_on_terminal(self, *args, "-o", "bar.png")
                    self.assertIn("remap [", shown)
                    self.ok(*args, "-o", "plain.png")
                    with open(self.path("bar.png"), "rb") as a, \
                            open(self.path("plain.png"), "rb") as b:
                        self.assertEqual(a.read(), b.read())


class ProgressInTmux(ToolCase):
    """The bar of a 12 Mpx photograph as tmux draws it, sampled every 50 ms:
    its own test group, since two runs of the photograph take a while on a
    loaded machine."""

    @unittest.skipUnless(os.path.exists(PHOTO), "mate-backgrounds is not installed")
    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_a_12_mpx_photo_in_tmux_sampled_every_50_ms(self):
        # What a user sees: the pane as tmux draws it, not the bytes written.
        photo = Image.open(PHOTO).convert("RGB").resize((4000, 3000))
        src = self.save(photo, "big.jpg", quality=90)
        tmux = ["tmux", "-S", self.path("tmux.sock"), "-f", "/dev/null"]
        rc = self.path("rc")
        command = (f"{shlex.quote(TOOL)} {shlex.quote(src)} -o {shlex.quote(self.path('bar.png'))}"
                   f"; echo $? > {shlex.quote(rc)}.part && mv {shlex.quote(rc)}.part "
                   f"{shlex.quote(rc)}")
        subprocess.run(tmux + ["new-session", "-d", "-x", "100", "-y", "5", command], check=True,
                       timeout=30)
        samples = []
        try:
            deadline = time.monotonic() + 100
            while not os.path.exists(rc) and time.monotonic() < deadline:
                pane = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True,
                                      text=True, timeout=30).stdout
                shown = re.search(r"(\w+) \[[#.]+\] +(\d+)%", pane)
                if shown:
                    samples.append((shown.group(1), int(shown.group(2))))
                time.sleep(0.05)
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True, timeout=30)
        with open(rc) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertGreaterEqual(len({percent for _, percent in samples}), 10, samples)
        # Within a phase the bar never goes back.
        for (phase, percent), (next_phase, next_percent) in zip(samples, samples[1:]):
            if phase == next_phase:
                self.assertLessEqual(percent, next_percent, samples)
        self.ok(src, "-o", "plain.png")
        with open(self.path("bar.png"), "rb") as a, open(self.path("plain.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class Photo(ToolCase):
    """A real photograph from Debian's mate-backgrounds, through the JPEG path."""

    @unittest.skipUnless(os.path.exists(PHOTO), "mate-backgrounds is not installed")
    def test_photo_to_16_and_256_colors(self):
        photo = Image.open(PHOTO).convert("RGB")
        photo.thumbnail((1024, 1024))
        src = self.save(photo, "photo.jpg", quality=92)
        floors = {"16": 20.0, "256": 30.0}
        for colors in ("16", "256"):
            for dither, ext in (("fs", "png"), ("ordered", "png"), ("none", "bmp")):
                with self.subTest(colors=colors, dither=dither):
                    out = self.path(f"photo.{ext}")
                    stats = self.ok(src, "-o", out, "--colors", colors, "--dither", dither,
                                    "--resize", "384x0", "--stats").stdout
                    got = Image.open(out)
                    w, h = photo.size
                    self.assertEqual(got.size, (384, (384 * h + w // 2) // w))
                    self.assertLessEqual(len(set(got.getdata())), int(colors))
                    self.assertGreater(int(re.search(r"colors in:\s+(\d+)", stats).group(1)),
                                       int(colors))
                    psnr = float(re.search(r"PSNR:\s+([\d.]+) dB", stats).group(1))
                    self.assertGreater(psnr, floors[colors])


class PaletteModes(ToolCase):
    """Pinned outputs of both palette modes on the fixtures in data/: three
    photograph crops (BMP output, whose bytes are the palette and indexes)
    and a seeded image with transparency (PNG output, compared as decoded)."""

    @staticmethod
    def digest(path, ext):
        if ext == "bmp":
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()
        im = Image.open(path)
        im.load()
        h = hashlib.sha256()
        h.update(repr((im.mode, im.size, im.getpalette(), im.info.get("transparency"))).encode())
        h.update(im.tobytes())
        return h.hexdigest()

    def check_pinned(self, table, mode):
        # A PNG is pinned as --compress fast writes it, the palette in the
        # order computed; the default compression renumbers the entries and
        # must give the same pixels.
        with open(os.path.join(DATA, table)) as f:
            rows = list(csv.reader(line for line in f if not line.startswith("#")))
        self.assertGreater(len(rows), 20)
        for name, colors, dither, ext, expected in rows:
            with self.subTest(input=name, colors=colors, dither=dither):
                out = self.path("out." + ext)
                args = [os.path.join(DATA, name), "--colors", colors, "--dither", dither,
                        "--palette-mode", mode]
                self.ok(*args, "-o", out, *(["--compress", "fast"] if ext == "png" else []))
                self.assertEqual(self.digest(out, ext), expected)
                if ext == "png":
                    renumbered = self.path("renumbered.png")
                    self.ok(*args, "-o", renumbered)
                    self.assertEqual(rgba_rows(renumbered)[1], rgba_rows(out)[1])

    def test_library_mode_keeps_the_threshold_palette_bytes(self):
        # mqxReduceColor's palette at the searched threshold: these bytes
        # change only when the library's clustering or remapping does.
        self.check_pinned("library_palette.csv", "library")

    def test_refine_mode_is_pinned(self):
        # The refinement is integer arithmetic in a fixed order: any change
        # of these bytes is a change of the algorithm its header describes.
        self.check_pinned("refine_palette.csv", "refine")

    @unittest.skipUnless(os.environ.get("MQXREDUCE_LIB"), "MQXREDUCE_LIB is not set")
    def test_refine_is_the_library_palette(self):
        # The host's palette is mqxMakePalette's, whatever the image: opaque,
        # with transparent pixels, of few values (groups empty out, means
        # coincide), or noise of about 960,000 colors.
        import ctypes
        import numpy
        lib = ctypes.CDLL(os.environ["MQXREDUCE_LIB"])
        lib.mqxMakePalette.restype = ctypes.c_int32
        lib.mqxMakePalette.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                       ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
        rnd = random.Random(7)
        inputs = [(name, Image.open(os.path.join(DATA, name)))
                  for name in ("sky.png", "bokeh.png", "ladybird.png", "noise_alpha.png")]
        for size in (24, 40, 300):
            levels = [0, 1, 2, 60, 61, 128, 129, 255]
            im = Image.new("RGB", (size, 4))
            im.putdata([(rnd.choice(levels), rnd.choice(levels), rnd.choice(levels))
                        if rnd.random() < 0.7 else (v, v, v)
                        for v in (rnd.choice(levels) for _ in range(size * 4))])
            inputs.append((f"seeded-{size}", im))
        noise = numpy.random.default_rng(3).integers(0, 256, (1024, 1024, 3), dtype=numpy.uint8)
        inputs.append(("noise", Image.fromarray(noise)))
        for name, image in inputs:
            rgba = numpy.asarray(image.convert("RGBA")).astype(numpy.uint32)
            argb = numpy.ascontiguousarray(rgba[..., 3] << 24 | rgba[..., 0] << 16 |
                                           rgba[..., 1] << 8 | rgba[..., 2])
            src = self.save(image, "model-in.png")
            for n in (2, 16, 64, 256) if name != "noise" else (16,):
                with self.subTest(input=name, colors=n):
                    out = self.path("model.png")
                    self.ok(src, "-o", out, "--colors", str(n), "--dither", "none",
                            "--compress", "fast")
                    got = Image.open(out)
                    flat = got.getpalette()
                    trns = got.info.get("transparency", b"")
                    trns = trns if isinstance(trns, bytes) else bytes([0] * trns + [0])
                    entries = [(trns[i // 3] if i // 3 < len(trns) else 255) << 24 |
                               flat[i] << 16 | flat[i + 1] << 8 | flat[i + 2]
                               for i in range(0, len(flat), 3)]
                    expected = (ctypes.c_uint32 * 256)()
                    k = lib.mqxMakePalette(argb.ctypes.data, image.width, image.height, n,
                                           1, expected)
                    self.assertEqual(entries[:k], list(expected)[:k])

    def test_refine_fills_the_palette_and_beats_the_threshold_palette(self):
        for name in ("sky.png", "bokeh.png", "ladybird.png", "noise_alpha.png"):
            for colors in ("16", "64", "256"):
                with self.subTest(input=name, colors=colors):
                    psnr = {}
                    for mode in ("library", "refine"):
                        out = self.path(mode + ".png")
                        stats = self.ok(os.path.join(DATA, name), "-o", out, "--colors", colors,
                                        "--dither", "none", "--palette-mode", mode,
                                        "--stats").stdout
                        psnr[mode] = float(re.search(r"PSNR:\s+([\d.]+) dB", stats).group(1))
                        if mode == "refine":
                            got = Image.open(out)
                            palette = got.getpalette()
                            self.assertEqual(len(palette) // 3, int(colors))
                            self.assertEqual(len({tuple(palette[i:i + 3])
                                                  for i in range(0, len(palette), 3)}),
                                             int(colors))
                    self.assertGreater(psnr["refine"], psnr["library"])

    def test_refine_of_an_image_with_few_colors_more_than_n(self):
        # 17 colors into 16, with one color twice as heavy as any other: a
        # palette of 16 distinct colors, 15 of them exact.
        colors = [(i * 15, 255 - i * 15, (i * 97) % 256) for i in range(17)]
        im = Image.new("RGB", (18, 1))
        im.putdata(colors + [colors[3]])
        src = self.save(im, "few.png")
        out = self.path("few.png.out.png")
        self.ok(src, "-o", out, "--colors", "16", "--dither", "none")
        got = Image.open(out)
        palette = got.getpalette()
        entries = [tuple(palette[i:i + 3]) for i in range(0, len(palette), 3)]
        self.assertEqual(len(set(entries)), 16)
        self.assertEqual(len(set(entries) & set(colors)), 15)
        self.assertIn(colors[3], entries)

    def test_palette_mode_errors(self):
        src = self.save(gradient(8, 8), "g.png")
        for args, message in (
                (["--palette-mode", "best"], "'best' is not refine or library"),
                (["--palette-mode", "library", "--palette", "x.gpl"],
                 "--palette-mode and --palette exclude each other")):
            with self.subTest(args=args):
                result = run(src, "-o", self.path("o.png"), *args, cwd=self.dir)
                self.assertEqual(result.returncode, 64)
                self.assertIn(message, result.stderr)


class Compression(ToolCase):
    def test_every_setting_keeps_the_pixels(self):
        src = os.path.join(DATA, "sky.png")
        for colors, dither in (("16", "fs"), ("256", "none")):
            sizes, pixels = {}, {}
            for how in ("fast", "default", "max", "0", "6"):
                with self.subTest(colors=colors, dither=dither, compress=how):
                    out = self.path(f"{how}.png")
                    self.ok(src, "-o", out, "--colors", colors, "--dither", dither,
                            "--compress", how)
                    sizes[how] = os.path.getsize(out)
                    pixels[how] = rgba_rows(out)[1]
                    self.assertEqual(pixels[how], pixels["fast"])
            self.assertLess(sizes["default"], sizes["fast"])
            self.assertLessEqual(sizes["max"], sizes["default"])
            self.assertGreater(sizes["0"], sizes["fast"])

    def test_entries_below_alpha_255_come_first(self):
        # Renumbered by use, the entries below alpha 255 still come first:
        # tRNS lists them and no opaque one.
        out = self.path("out.png")
        self.ok(os.path.join(DATA, "noise_alpha.png"), "-o", out, "--colors", "64")
        alphas = Image.open(out).info["transparency"]
        self.assertGreater(len(alphas), 1)
        self.assertTrue(all(a < 255 for a in alphas), alphas)

    def test_bad_values(self):
        src = self.save(gradient(8, 8), "g.png")
        for value in ("13", "-1", "slow", ""):
            with self.subTest(value=value):
                result = run(src, "-o", self.path("o.png"), "--compress", value, cwd=self.dir)
                self.assertEqual(result.returncode, 64)
                self.assertIn(f"'{value}' is not fast, default, max or a level from 0 to 12",
                              result.stderr)


def stat_psnr(stdout):
    return float(re.search(r"PSNR:\s+([\d.]+) dB", stdout).group(1))


def quality_psnr(q):
    """The PSNR that quality q guarantees: an RMS error of 255 (1 - q/100)^3."""
    return -60 * math.log10(1 - q / 100)


class QualityKnobs(ToolCase):
    def test_quality_takes_the_fewest_colors_that_reach_max(self):
        # Without dither the result's PSNR is the palette's, so the chosen
        # palette passes MAX and the one of a color fewer (the same palette
        # as --colors gives) does not.
        src = os.path.join(DATA, "sky.png")
        for quality in (60, 75):
            with self.subTest(quality=quality):
                out = self.path("q.png")
                stats = self.ok(src, "-o", out, "--quality", f"10-{quality}", "--dither", "none",
                                "--stats").stdout
                k = int(re.search(r"palette:\s+(\d+)", stats).group(1))
                self.assertIn(f"quality:    ", stats)
                self.assertLess(k, 256)
                self.assertGreaterEqual(stat_psnr(stats), quality_psnr(quality))
                fewer = self.ok(src, "-o", self.path("fewer.png"), "--colors", str(k - 1),
                                "--dither", "none", "--stats").stdout
                self.assertLess(stat_psnr(fewer), quality_psnr(quality))
                # The dithers remap onto that same palette.
                self.ok(src, "-o", out, "--quality", f"10-{quality}")
                self.assertEqual(len(Image.open(out).getpalette()) // 3, k)

    def test_quality_below_min_writes_nothing(self):
        src = os.path.join(DATA, "sky.png")
        target = self.path("out.png")
        with open(target, "wb") as f:
            f.write(b"old")
        result = run(src, "-o", target, "--quality", "95-100", "--colors", "16", cwd=self.dir)
        self.assertEqual(result.returncode, 99)
        self.assertRegex(result.stderr, r"quality \d+ at 16 colors is below the minimum 95")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.png"])

    def test_skip_if_larger(self):
        # A flat image's PNG is a hundred bytes; stored (--compress 0) it takes
        # one byte a pixel.
        small = self.save(Image.new("RGB", (64, 64), (200, 10, 10)), "flat.png", optimize=True)
        big = self.save(gradient(64, 64), "big.bmp")
        cases = [  # input, output, options, exit status
            (small, "out.png", ["--compress", "0"], 98), (small, "out.bmp", [], 98),
            (big, "out.png", [], 0),
        ]
        for src, name, options, code in cases:
            with self.subTest(src=os.path.basename(src), out=name):
                out = self.path(name)
                result = run(src, "-o", out, "--skip-if-larger", *options, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(os.path.exists(out), code == 0)
                if code == 98:
                    self.assertIn("would not be smaller than the input's", result.stderr)
                else:
                    self.assertLess(os.path.getsize(out), os.path.getsize(src))
                    os.remove(out)
        piped = subprocess.run([TOOL, small, "-o", "-", "--skip-if-larger", "--compress", "0"],
                               capture_output=True, timeout=60)
        self.assertEqual((piped.returncode, piped.stdout), (98, b""))

    def test_posterize(self):
        for name, bits, levels in (("sky.png", 4, 17), ("noise_alpha.png", 4, 17),
                                   ("bokeh.png", 6, 85)):
            with self.subTest(input=name, bits=bits):
                out = self.path("p.png")
                self.ok(os.path.join(DATA, name), "-o", out, "--posterize", str(bits),
                        "--colors", "64")
                got = Image.open(out)
                entries = got.getpalette("RGBA") if got.info.get("transparency") else \
                    got.getpalette()
                self.assertTrue(all(v % levels == 0 for v in entries), entries)
                self.assertLessEqual(len(set(got.getdata())), 64)
        # Merged entries leave room that a larger palette fills: more entries
        # than the plain palette keeps once rounded, never more than N.
        plain = self.path("plain.png")
        self.ok(os.path.join(DATA, "sky.png"), "-o", plain, "--colors", "64", "--dither", "none")
        flat = Image.open(plain).getpalette()
        rounded = {tuple(17 * round(v / 17) for v in flat[i:i + 3]) for i in range(0, len(flat), 3)}
        self.ok(os.path.join(DATA, "sky.png"), "-o", self.path("p.png"), "--colors", "64",
                "--dither", "none", "--posterize", "4")
        kept = len(Image.open(self.path("p.png")).getpalette()) // 3
        self.assertLess(len(rounded), 64)
        self.assertGreater(kept, len(rounded))
        self.assertLessEqual(kept, 64)

    def test_dither_strength_runs_from_nearest_to_full_diffusion(self):
        src = os.path.join(DATA, "sky.png")
        def pixels(*args, out="d.png"):
            out = self.path(out)
            self.ok(src, "-o", out, *args)
            return rgba_rows(out)[1]
        # Every strength remaps onto the palette tuned for diffusion (as
        # computed, not renumbered: ties go to the lower index).
        full = pixels("--colors", "16", "--dither", "fs", "--compress", "fast", out="full.png")
        nearest = pixels("--dither", "none", "--palette", self.path("full.png"))
        pixels = functools.partial(pixels, "--colors", "16")
        self.assertEqual(pixels("--dither-strength", "0"), nearest)
        self.assertEqual(pixels("--dither-strength", "1"), full)
        half = pixels("--dither-strength", "0.5")
        off = lambda a, b: sum(x != y for x, y in zip(a, b))
        self.assertGreater(off(half, nearest), 0)
        self.assertGreater(off(half, full), 0)
        self.assertLess(off(half, nearest), off(full, nearest))

    def test_bad_values(self):
        src = self.save(gradient(8, 8), "g.png")
        gpl = self.path("p.gpl")
        write_gpl(gpl, [(0, 0, 0), (255, 255, 255)])
        cases = [
            (["--quality", "101"], "--quality: '101' is not MIN-MAX or MAX"),
            (["--quality", "80-60"], "--quality: '80-60' is not MIN-MAX or MAX"),
            (["--quality", "60-80", "--palette-mode", "library"], "--quality chooses"),
            (["--quality", "60-80", "--palette", gpl], "--quality chooses"),
            (["--posterize", "8"], "--posterize: '8' is not a number of bits from 0 to 7"),
            (["--posterize", "2", "--palette", gpl], "--posterize applies to a computed"),
            (["--dither-strength", "1.5"], "--dither-strength: '1.5' is not a number from 0 to 1"),
            (["--dither-strength", "nan"], "'nan' is not a number from 0 to 1"),
            (["--dither-strength", "0.5", "--dither", "none"], "--dither-strength applies to"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(src, "-o", self.path("o.png"), *args, cwd=self.dir)
                self.assertEqual(result.returncode, 64)
                self.assertIn(message, result.stderr)


class Demo(ToolCase):
    def test_demo_writes_the_original_and_one_file_per_dither(self):
        result = self.ok("--demo", "shots")
        names = result.stdout.split()
        self.assertEqual([os.path.basename(n) for n in names],
                         ["demo-original.png", "demo-16-fs.png", "demo-16-ordered.png",
                          "demo-16-none.png"])
        original = Image.open(self.path(names[0]))
        self.assertGreater(len(set(original.getdata())), 10000)
        for name in names[1:]:
            got = Image.open(self.path(name))
            self.assertEqual((got.mode, got.size), ("P", original.size))
            self.assertLessEqual(len(got.getpalette()) // 3, 16)
        # The dithers differ: that is what the demo is for.
        self.assertEqual(len({Image.open(self.path(n)).tobytes() for n in names[1:]}), 3)

    def test_demo_set_up_installs_only_the_build_packages(self):
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        script = ('source "$1/scripts/lib/common.sh"; apt_install() { printf "%s\\n" "$@"; }; '
                  'install_demo_deps')
        listed = subprocess.run(["bash", "-c", script, "bash", root], capture_output=True,
                                text=True, check=True).stdout.split()
        with open(os.path.join(root, "scripts/packages/build.txt")) as f:
            wanted = sorted({w for line in f for w in line.split("#")[0].split()})
        self.assertEqual(sorted(listed), wanted)
        for test_only in ("clang", "libclang-rt-14-dev", "gnome-backgrounds", "googletest"):
            self.assertNotIn(test_only, listed)
        with open(os.path.join(root, "scripts/demo")) as f:
            self.assertIn("install_demo_deps", f.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
