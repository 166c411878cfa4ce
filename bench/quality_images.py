"""Writes the inputs of bench/quality: Debian's pictures decoded to PNG (the
4096 px GNOME backgrounds halved) and two made here, a desktop-like
screenshot and a smooth sky gradient.

  quality_images.py OUTDIR NAME=SOURCE...   (SOURCE "desktop" or "sky" for
                                             the made ones)
Prints the PNG paths, one a line. A file already written is kept.
"""

import os
import sys

import numpy
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ICONS = "/usr/share/icons/Adwaita"
FONTS = "/usr/share/fonts/truetype/dejavu"
WALLPAPER = "/usr/share/backgrounds/mate/nature/Aqua.jpg"


def font(name, size):
    return ImageFont.truetype(os.path.join(FONTS, name), size)


def window(desk, box, title, dark):
    """A window with a soft shadow, a title bar and a body left to fill."""
    x0, y0, x1, y1 = box
    shadow = Image.new("L", desk.size, 0)
    ImageDraw.Draw(shadow).rounded_rectangle((x0 + 4, y0 + 8, x1 + 4, y1 + 12), 10, fill=110)
    shadow = shadow.filter(ImageFilter.GaussianBlur(12))
    desk.paste((0, 0, 0), (0, 0), shadow)
    draw = ImageDraw.Draw(desk)
    body = (36, 36, 40) if dark else (250, 250, 250)
    draw.rounded_rectangle(box, 10, fill=body)
    for y in range(y0, y0 + 46):  # the title bar, a slight vertical gradient
        t = (y - y0) / 45
        c = (int(58 - 10 * t),) * 3 if dark else (int(236 - 12 * t),) * 3
        draw.line((x0 + (10 if y < y0 + 10 else 0), y, x1 - (10 if y < y0 + 10 else 0), y), fill=c)
    draw.text((x0 + (x1 - x0) // 2, y0 + 23), title, anchor="mm",
              fill=(230, 230, 230) if dark else (40, 40, 40), font=font("DejaVuSans-Bold.ttf", 15))
    for i, c in enumerate(((237, 51, 59), (246, 211, 45), (51, 209, 122))):
        draw.ellipse((x1 - 90 + 26 * i, y0 + 15, x1 - 74 + 26 * i, y0 + 31), fill=c)
    return draw


def desktop():
    width, height = 1600, 1000
    desk = Image.open(WALLPAPER).convert("RGB").resize((width, height), Image.LANCZOS)
    draw = ImageDraw.Draw(desk)
    draw.rectangle((0, 0, width, 32), fill=(24, 24, 24))
    small = font("DejaVuSans.ttf", 14)
    draw.text((14, 16), "Activities", anchor="lm", fill=(238, 238, 238), font=small)
    draw.text((width // 2, 16), "Tue 14:05", anchor="mm", fill=(238, 238, 238), font=small)

    # A file manager: a sidebar of places, a grid of icons with names.
    draw = window(desk, (120, 90, 1000, 700), "Home", dark=False)
    draw.rectangle((120, 136, 330, 700), fill=(235, 235, 237))
    places = ("places/user-home", "places/folder-documents", "places/folder-download",
              "places/folder-music", "places/folder-pictures", "places/user-trash")
    for i, name in enumerate(places):
        path = os.path.join(ICONS, "32x32", name + ".png")
        if os.path.exists(path):
            icon = Image.open(path).convert("RGBA")
            desk.paste(icon, (140, 160 + 44 * i), icon)
        draw.text((184, 176 + 44 * i), os.path.basename(name).replace("folder-", "").title(),
                  anchor="lm", fill=(50, 50, 50), font=small)
    grid = ("places/folder", "mimetypes/text-x-generic", "mimetypes/image-x-generic",
            "mimetypes/package-x-generic", "mimetypes/x-office-document", "devices/computer",
            "mimetypes/audio-x-generic", "mimetypes/video-x-generic", "places/user-trash")
    for i, name in enumerate(grid):
        path = os.path.join(ICONS, "48x48", name + ".png")
        x, y = 370 + 150 * (i % 4), 170 + 150 * (i // 4)
        if os.path.exists(path):
            icon = Image.open(path).convert("RGBA").resize((64, 64), Image.LANCZOS)
            desk.paste(icon, (x + 20, y), icon)
        draw.text((x + 52, y + 84), os.path.basename(name), anchor="mm", fill=(40, 40, 40),
                  font=font("DejaVuSans.ttf", 12))

    # A terminal over it.
    draw = window(desk, (760, 420, 1480, 900), "Terminal", dark=True)
    mono = font("DejaVuSansMono.ttf", 14)
    lines = ("$ mqxreduce photo.jpg -o photo.png --colors 64",
             "photo.jpg: 2560x1600, 241316 colors -> 64, 412 KiB",
             "$ ls -l", "-rw-r--r-- 1 user user  421877 photo.png",
             "-rw-r--r-- 1 user user 1843201 photo.jpg", "$ ")
    for i, line in enumerate(lines):
        fill = (98, 160, 234) if line.startswith("$") else (222, 221, 218)
        draw.text((780, 486 + 22 * i), line, fill=fill, font=mono)
    draw.rectangle((800, 486 + 22 * 5 + 2, 808, 486 + 22 * 5 + 17), fill=(222, 221, 218))
    return desk


def sky():
    """Deep blue to pale haze with a soft glow: banding shows on it first."""
    width, height = 1600, 1000
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float64)
    t = y / (height - 1)
    top, bottom = numpy.array([18.0, 42.0, 96.0]), numpy.array([196.0, 214.0, 236.0])
    rgb = top + (bottom - top) * (t[..., None] ** 0.8)
    glow = numpy.exp(-(((x - 1150) / 420) ** 2 + ((y - 760) / 260) ** 2))
    rgb += glow[..., None] * numpy.array([52.0, 30.0, 4.0])
    rgb += (x / (width - 1))[..., None] * numpy.array([-10.0, 0.0, 8.0])
    return Image.fromarray(numpy.clip(rgb + 0.5, 0, 255).astype(numpy.uint8), "RGB")


def convert(source):
    image = Image.open(source)
    image = image.convert("RGBA" if "A" in image.getbands() else "RGB")
    if max(image.size) > 2560:
        image = image.resize((image.width // 2, image.height // 2), Image.LANCZOS)
    return image


def write(out, name, source):
    """OUT/NAME.png from SOURCE, unless it is there already; its path."""
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, name + ".png")
    if not (os.path.exists(path) and os.path.getsize(path) > 0):
        image = desktop() if source == "desktop" else sky() if source == "sky" else convert(source)
        part = f"{path}.{os.getpid()}.part"
        image.save(part, format="PNG", compress_level=1)
        os.replace(part, path)
    return path


def main():
    for argument in sys.argv[2:]:
        print(write(sys.argv[1], *argument.split("=", 1)))


if __name__ == "__main__":
    main()
