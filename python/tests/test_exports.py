"""The fourteen exports through the bindings, on small cases whose results are
known: each argument must reach the library in its place and each result
come back in the documented form."""

import os
import re
import struct

import numpy as np
import pytest

import mqxreduce
from mqxreduce import exports

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

GRAY = 0xFF808080


def rgb(r, g, b):
    return r << 16 | g << 8 | b


def test_version():
    assert exports.version() == 107


def test_package_version_is_the_project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        project = re.search(r"project\(mqxReduce VERSION ([0-9.]+)", f.read()).group(1)
    assert mqxreduce.__version__ == project


def test_figures_are_the_headers():
    from mqxreduce import _input

    with open(os.path.join(SOURCE, "include", "mqxReduce.h")) as f:
        header = dict(re.findall(r"^#define (MQX_[A-Z0-9_]+) (\d+)", f.read(), re.M))
    assert int(header["MQX_VERSION"]) == exports.version()
    assert int(header["MQX_PIXEL_BUDGET"]) == exports.PIXEL_BUDGET
    assert int(header["MQX_MAX_SQUARED_DISTANCE"]) == exports.MAX_SQUARED_DISTANCE
    layouts = {name[len("MQX_BYTES_"):]: int(value) for name, value in header.items()
               if name.startswith("MQX_BYTES_")}
    assert layouts == {name: getattr(_input, name) for name in layouts}
    assert set(layouts) == {"RGB", "RGBX", "RGBA", "L", "LA", "L16", "I32", "BGRA"}


def test_census():
    pixels = np.array([5, 7, 5, 5], dtype=np.uint32)
    assert exports.count_rgb(pixels) == 2
    colors, counts = exports.sampling_rgb(pixels)
    assert colors.tolist() == [5, 7] and counts.tolist() == [3, 1]
    assert colors.dtype == np.uint32 and counts.dtype == np.int32
    # Alpha is ignored by the census but not by the palette of opaque pixels.
    red = np.array([0x00FF0000, 0xFFFF0000, 0x80000010], dtype=np.uint32)
    assert exports.count_rgb(red) == 2
    assert exports.get_palette(red).tolist() == [0xFF0000, 0x000010]
    assert exports.get_palette(np.zeros((3, 3), dtype=np.uint32)).size == 0
    many = np.arange(300, dtype=np.uint32) | 0xFF000000
    assert exports.get_palette(many).tolist() == list(range(256))
    # Lists and other integer arrays are taken when their values fit.
    assert exports.count_rgb([1, 2, 2, 3]) == 3
    assert exports.count_rgb(np.array([1, 2], dtype=np.int64)) == 2


@pytest.mark.parametrize("colors, weights, threshold, max_colors, result, palette, after", [
    ([rgb(16, 32, 48), rgb(19, 36, 48)], [1, 1], 5.0, 256, 1, [rgb(18, 34, 48)], [1, 0]),
    ([rgb(16, 32, 48), rgb(19, 36, 48)], [1, 1], 4.99, 256, 2,
     [rgb(16, 32, 48), rgb(19, 36, 48)], [1, 1]),
    ([rgb(0, 0, 0), rgb(8, 0, 0), rgb(16, 0, 0)], [1, 1, 1], 10.0, 256, 2,
     [rgb(4, 0, 0), rgb(16, 0, 0)], [1, 0, 1]),
    # Too many clusters: the list stays, weights[0] holds the stopping seed.
    ([0, rgb(128, 128, 128), 0xFFFFFF], [5, 5, 5], 10.0, 2, 3,
     [0, rgb(128, 128, 128), 0xFFFFFF], [2, 5, 5]),
    ([1, 2], [0, 0], 10.0, 256, 0, [1, 2], [0, 0]),
])
def test_reduce_color_in_place(colors, weights, threshold, max_colors, result, palette, after):
    colors = np.array(colors, dtype=np.uint32)
    weights = np.array(weights, dtype=np.int32)
    assert exports.reduce_color(colors, weights, max_colors, threshold) == result
    assert colors[:len(palette)].tolist() == palette
    assert weights.tolist() == after


def test_dither_and_bayer():
    pixels = np.full((2, 2), GRAY, dtype=np.uint32)
    assert exports.dither_image(pixels, [0x000000, 0xFFFFFF]) == 4
    assert pixels.tolist() == [[0xFFFFFFFF, 0xFF000000], [0xFF000000, 0xFFFFFFFF]]

    # Red and blue of equal magnitude around (192, 0, 64): mix level 4.
    pixels = np.full((4, 4), 0xFF000000 | rgb(192, 0, 64), dtype=np.uint32)
    assert exports.bayer4_image(pixels, [0xFF0000, 0x0000FF]) == 16
    blue = {(0, 0), (0, 2), (2, 0), (2, 2)}
    for y in range(4):
        for x in range(4):
            want = 0xFF0000FF if (y, x) in blue else 0xFFFF0000
            assert pixels[y, x] == want, (x, y)


def test_resumable_start():
    # Start 5 on a 4 x 3 image: row 1 from column 1, then row 2; 12 returned.
    pixels = np.full((3, 4), GRAY, dtype=np.uint32)
    assert exports.dither_image(pixels, [0x000000, 0xFFFFFF], start=5) == 12
    assert (pixels.reshape(-1)[:5] == GRAY).all()
    assert (pixels.reshape(-1)[5:] != GRAY).all()


def test_search_argb():
    pixels = np.zeros((4, 8), dtype=np.uint32)
    pixels[2, 5] = 0xFF123456
    pixels[3, 0] = 0xFF000001
    assert exports.search_argb(pixels, 0xFF000000, -1) == (2, 5)
    assert exports.search_argb(pixels, -16777216, 0xFFFFFFFF) == (2, 5)
    assert exports.search_argb(pixels, 1, 2) is None
    assert exports.search_argb(pixels, 0, -1) == (0, 0)  # reversed: the value 0 alone


def test_stretch():
    source = np.arange(16, dtype=np.uint32).reshape(4, 4)
    assert exports.stretch(source, 2, 2).tolist() == [[0, 2], [8, 10]]
    source = np.arange(6, dtype=np.uint32).reshape(2, 3)
    assert exports.stretch(source, 2, 3).tolist() == [[0, 1], [0, 1], [3, 4]]
    assert exports.stretch(np.array([[1, 2]], dtype=np.uint32), 98, 1)[0, 49] == 1


def bgr(*pixels):
    """One bitmap row of (red, green, blue) pixels as blue-green-red bytes."""
    return [[b, g, r] for r, g, b in pixels]


def test_vram_copy_pal_mode_width_5():
    rows = np.array([bgr((0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255)),
                     bgr((0, 0, 255), (0, 0, 0), (10, 10, 10), (250, 250, 250), (250, 0, 0))],
                    dtype=np.uint8)
    palette = [0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF]
    indexes = exports.vram_copy_pal_mode(rows, palette)
    assert indexes.tolist() == [[0, 1, 2, 3, 4], [4, 0, 0, 1, 2]]


def test_vram_census():
    rows = np.array([[[1, 2, 3], [1, 2, 3]], [[3, 2, 1], [0, 0, 0]]], dtype=np.uint8)
    assert exports.vram_count_color(rows) == 3
    rows = np.array([[[1, 2, 3], [4, 5, 6]], [[7, 8, 9], [1, 2, 3]]], dtype=np.uint8)
    # The last memory row is walked first.
    assert exports.vram_get_palette(rows).tolist() == [0x090807, 0x030201, 0x060504]
    distinct, counts = exports.vram_count_palette(np.array([[0, 0, 5], [5, 5, 255]], np.uint8))
    assert distinct == 3
    assert (counts[0], counts[5], counts[255], counts.sum()) == (2, 3, 1, 6)


def test_vram_save_file_bmp(tmp_path):
    path = tmp_path / "one.bmp"
    exports.vram_save_file_bmp(path, np.array([[1]], dtype=np.uint8), [0x000000, 0xFFFFFF], 1)
    data = path.read_bytes()
    assert len(data) == 66 and data[:2] == b"BM"
    assert struct.unpack_from("<I", data, 10)[0] == 62
    assert data[54:62] == bytes([0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0])
    assert data[62:] == bytes([0x80, 0, 0, 0])

    # 4 bits, width 3: rows 1, 2, 3 and 4, 5, 6; a short color table is padded.
    path = tmp_path / "bild \u00e4\u00f6\u00fc.bmp"
    exports.vram_save_file_bmp(str(path), np.array([[1, 2, 3], [4, 5, 6]], np.uint8),
                               list(range(7)), 4)
    data = path.read_bytes()
    assert len(data) == 126
    assert data[118:] == bytes([0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0])
    assert struct.unpack_from("<16I", data, 54) == tuple(range(7)) + (0,) * 9


def test_vram_save_file_bmp_unwritable(tmp_path):
    with pytest.raises(OSError):
        exports.vram_save_file_bmp(tmp_path / "missing" / "x.bmp", np.zeros((1, 1), np.uint8),
                                   [0, 0], 1)
    assert not (tmp_path / "missing").exists()


def test_calls_from_several_threads_at_once():
    """ctypes drops the GIL during a call and the library keeps no state
    between calls: remapping four images on four threads gives the bytes of
    each call made alone."""
    from concurrent.futures import ThreadPoolExecutor

    rng = np.random.default_rng(4)
    images = [rng.integers(0, 2**24, size=(300, 400), dtype=np.uint32) | np.uint32(0xFF000000)
              for _ in range(4)]
    palettes = [rng.integers(0, 2**24, size=16 * (i + 1)) for i in range(4)]
    alone = []
    for image, palette in zip(images, palettes):
        copy = image.copy()
        exports.dither_image(copy, palette)
        alone.append(copy)

    def remap(i):
        copy = images[i].copy()
        exports.dither_image(copy, palettes[i])
        return copy

    for _ in range(3):
        with ThreadPoolExecutor(4) as pool:
            together = list(pool.map(remap, range(4)))
        assert all(np.array_equal(a, b) for a, b in zip(alone, together))
