"""GIMP palette files read into color tuples and into the "P" images that
Pillow's quantize takes as its palette; shared by the benchmark scripts."""
from PIL import Image


def read_gpl(path):
    colors = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and all(v.isdigit() for v in fields[:3]):
                colors.append(tuple(int(v) for v in fields[:3]))
    return colors


def palette_image(colors):
    """A "P" image whose palette is colors."""
    image = Image.new("P", (1, 1))
    flat = [v for c in colors for v in c]
    image.putpalette(flat + [0] * (768 - len(flat)))
    return image
