"""Bad arguments raise ValueError before the library sees them (it tests no
pointer and trusts every size), refused memory raises MemoryError, and a
refused call changes nothing."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import mqxreduce
from mqxreduce import exports

IMAGE = np.full((4, 4), 0xFF808080, dtype=np.uint32)
PALETTE = [0x000000, 0xFFFFFF]
BGR = np.zeros((2, 3, 3), dtype=np.uint8)
INDEXES = np.zeros((2, 3), dtype=np.uint8)
# 2**31 pixels that take no memory: a size check must come before any copy.
HUGE = np.broadcast_to(np.uint32(0), (2**31,))
HUGE_IMAGE = np.broadcast_to(np.uint32(0), (2**16, 2**15))


def image():
    return IMAGE.copy()


def colors_and_weights(n=3):
    return np.arange(n, dtype=np.uint32) * 0x101010, np.ones(n, dtype=np.int32)


BAD_CALLS = {
    "count empty": lambda: exports.count_rgb(np.zeros(0, np.uint32)),
    "count floats": lambda: exports.count_rgb(np.zeros(4, np.float64)),
    "count negative": lambda: exports.count_rgb([-1, 2]),
    "count too wide": lambda: exports.count_rgb([2**32]),
    "count strings": lambda: exports.count_rgb(["a"]),
    "count huge": lambda: exports.count_rgb(HUGE),
    "sampling huge": lambda: exports.sampling_rgb(HUGE),
    "sampling bools": lambda: exports.sampling_rgb(np.ones(3, dtype=bool)),
    "palette of nothing": lambda: exports.get_palette([]),
    "reduce list": lambda: exports.reduce_color([1, 2], [1, 1], 256, 1.0),
    "reduce int64 colors": lambda: exports.reduce_color(
        np.zeros(2, np.int64), np.ones(2, np.int32), 256, 1.0),
    "reduce lengths": lambda: exports.reduce_color(
        np.zeros(3, np.uint32), np.ones(2, np.int32), 256, 1.0),
    "reduce empty": lambda: exports.reduce_color(
        np.zeros(0, np.uint32), np.zeros(0, np.int32), 256, 1.0),
    "reduce max 0": lambda: exports.reduce_color(*colors_and_weights(), 0, 1.0),
    "reduce max 257": lambda: exports.reduce_color(*colors_and_weights(), 257, 1.0),
    "reduce max float": lambda: exports.reduce_color(*colors_and_weights(), 16.0, 1.0),
    "reduce threshold text": lambda: exports.reduce_color(*colors_and_weights(), 16, "far"),
    "reduce negative weight": lambda: exports.reduce_color(
        np.zeros(2, np.uint32), np.array([1, -1], np.int32), 16, 1.0),
    "reduce weight sum": lambda: exports.reduce_color(
        np.zeros(2, np.uint32), np.array([2**31 - 1, 1], np.int32), 16, 1.0),
    "reduce read-only": lambda: exports.reduce_color(
        _read_only(np.zeros(2, np.uint32)), np.ones(2, np.int32), 16, 1.0),
    "reduce strided": lambda: exports.reduce_color(
        np.zeros(4, np.uint32)[::2], np.ones(2, np.int32), 16, 1.0),
    "dither list": lambda: exports.dither_image(IMAGE.tolist(), PALETTE),
    "dither 1-D": lambda: exports.dither_image(image().reshape(-1), PALETTE),
    "dither int32": lambda: exports.dither_image(image().astype(np.int32), PALETTE),
    "dither big-endian": lambda: exports.dither_image(image().astype(">u4"), PALETTE),
    "dither columns": lambda: exports.dither_image(np.asfortranarray(np.zeros((3, 2), np.uint32)),
                                                   PALETTE),
    "dither read-only": lambda: exports.dither_image(_read_only(image()), PALETTE),
    "dither no rows": lambda: exports.dither_image(np.zeros((0, 4), np.uint32), PALETTE),
    "dither empty palette": lambda: exports.dither_image(image(), []),
    "dither 257 colors": lambda: exports.dither_image(image(), list(range(257))),
    "dither 2-D palette": lambda: exports.dither_image(image(), [[0, 1]]),
    "dither start past": lambda: exports.dither_image(image(), PALETTE, 16),
    "dither start negative": lambda: exports.dither_image(image(), PALETTE, -1),
    "dither start float": lambda: exports.dither_image(image(), PALETTE, 1.5),
    "bayer start past": lambda: exports.bayer4_image(image(), PALETTE, 2**40),
    "bayer huge": lambda: exports.bayer4_image(HUGE_IMAGE, PALETTE),
    "search huge": lambda: exports.search_argb(HUGE_IMAGE, 0, 1),
    "search 1-D": lambda: exports.search_argb(np.zeros(4, np.uint32), 0, 1),
    "search low": lambda: exports.search_argb(IMAGE, -(2**31) - 1, 1),
    "search high": lambda: exports.search_argb(IMAGE, 0, 2**32),
    "stretch width 0": lambda: exports.stretch(IMAGE, 0, 4),
    "stretch too many": lambda: exports.stretch(IMAGE, 2**16, 2**15),
    "stretch empty": lambda: exports.stretch(np.zeros((0, 0), np.uint32), 2, 2),
    "copy 2-D rows": lambda: exports.vram_copy_pal_mode(INDEXES, PALETTE),
    "copy 4 channels": lambda: exports.vram_copy_pal_mode(np.zeros((2, 3, 4), np.uint8), PALETTE),
    "copy wide values": lambda: exports.vram_copy_pal_mode(BGR.astype(np.int32) + 256, PALETTE),
    "copy 0 palette": lambda: exports.vram_copy_pal_mode(BGR, []),
    "copy huge": lambda: exports.vram_copy_pal_mode(
        np.broadcast_to(np.uint8(0), (2**15, 2**15, 3)), PALETTE),
    "count colors no rows": lambda: exports.vram_count_color(np.zeros((0, 3, 3), np.uint8)),
    "get palette 2-D": lambda: exports.vram_get_palette(INDEXES),
    "count palette 3-D": lambda: exports.vram_count_palette(BGR),
    "bmp bits 2": lambda: exports.vram_save_file_bmp("x.bmp", INDEXES, PALETTE, 2),
    "bmp bits text": lambda: exports.vram_save_file_bmp("x.bmp", INDEXES, PALETTE, "8"),
    "bmp index past": lambda: exports.vram_save_file_bmp("x.bmp", INDEXES + 2, PALETTE, 1),
    "bmp table": lambda: exports.vram_save_file_bmp("x.bmp", INDEXES, [0, 1, 2], 1),
    "bmp path type": lambda: exports.vram_save_file_bmp(42, INDEXES, PALETTE, 1),
    "bmp path nul": lambda: exports.vram_save_file_bmp("a\0b.bmp", INDEXES, PALETTE, 1),
    "bmp path surrogate": lambda: exports.vram_save_file_bmp("\udcff.bmp", INDEXES, PALETTE, 1),
    "images colors 0": lambda: mqxreduce.reduce(IMAGE, colors=0),
    "images dither": lambda: mqxreduce.reduce(IMAGE, dither="floyd"),
    "images array": lambda: mqxreduce.reduce(np.zeros((2, 2), np.float32)),
    "images object": lambda: mqxreduce.count_colors(object()),
    "images empty": lambda: mqxreduce.palette(np.zeros((0, 5), np.uint32)),
    "images huge": lambda: mqxreduce.reduce(np.broadcast_to(np.uint32(0), (2**16, 2**15))),
    "images huge rgb": lambda: mqxreduce.count_colors(
        np.broadcast_to(np.uint8(0), (2**16, 2**15, 3))),
    "remap no palette": lambda: mqxreduce.remap(IMAGE, []),
    "remap 300 colors": lambda: mqxreduce.remap(IMAGE, [(0, 0, 0)] * 300),
    "remap wide values": lambda: mqxreduce.remap(IMAGE, [(0, 0, 256)]),
    "remap transparent only": lambda: mqxreduce.remap(IMAGE, [(0, 0, 0, 0)]),
}


def _read_only(array):
    array.setflags(write=False)
    return array


@pytest.mark.parametrize("name", sorted(BAD_CALLS))
def test_bad_arguments_raise_value_error(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError):
        BAD_CALLS[name]()
    assert not os.listdir(tmp_path)


def test_refused_arguments_change_nothing():
    colors, weights = colors_and_weights()
    before = colors.copy(), weights.copy()
    with pytest.raises(ValueError):
        exports.reduce_color(colors, weights, 0, 1.0)
    assert np.array_equal(colors, before[0]) and np.array_equal(weights, before[1])
    pixels = image()
    with pytest.raises(ValueError):
        exports.dither_image(pixels, PALETTE, 16)
    assert np.array_equal(pixels, IMAGE)


def test_random_arguments_never_crash():
    """Arrays of random shapes, types and contents, and random scalars, for
    every export: each call succeeds or raises ValueError."""
    rng = np.random.default_rng(14)
    dtypes = [np.uint8, np.int8, np.uint16, np.int32, np.uint32, np.int64, np.float32, bool]

    def array():
        shape = tuple(int(n) for n in rng.integers(0, 5, size=rng.integers(0, 4)))
        dtype = dtypes[rng.integers(len(dtypes))]
        data = rng.integers(-300, 2**32 + 5, size=shape, dtype=np.int64)
        return data.astype(dtype) if rng.random() < 0.5 else (data % 256).astype(dtype)

    def scalar():
        return [0, 1, -1, 2, 16, 256, 257, 2**31, -(2**31), 0.5, None][rng.integers(11)]

    calls = [
        lambda: exports.count_rgb(array()),
        lambda: exports.sampling_rgb(array()),
        lambda: exports.get_palette(array()),
        lambda: exports.reduce_color(array(), array(), scalar(), scalar() or 0),
        lambda: exports.dither_image(array(), array(), scalar()),
        lambda: exports.bayer4_image(array(), array(), scalar()),
        lambda: exports.search_argb(array(), scalar(), scalar()),
        lambda: exports.stretch(array(), scalar(), scalar()),
        lambda: exports.vram_copy_pal_mode(array(), array()),
        lambda: exports.vram_count_color(array()),
        lambda: exports.vram_get_palette(array()),
        lambda: exports.vram_count_palette(array()),
    ]
    for _ in range(3000):
        call = calls[rng.integers(len(calls))]
        try:
            call()
        except ValueError:
            pass


# Inputs with millions of colors need the library's large scratch tables; the
# address space left after making them is far too small for those.
MEMORY_PROBE = textwrap.dedent("""
    import resource
    import numpy as np
    from mqxreduce import exports
    exports.version()
    rng = np.random.default_rng(5)
    pixels = rng.integers(0, 2**32, size=(2048, 2048), dtype=np.uint32) | 0xFF000000
    bgr = rng.integers(0, 256, size=(2048, 2048, 3), dtype=np.uint8)
    before = pixels.copy()
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, ((size + 1024) * 1024, resource.RLIM_INFINITY))
    outcomes = []
    for call in (lambda: exports.count_rgb(pixels), lambda: exports.sampling_rgb(pixels),
                 lambda: exports.dither_image(pixels, [0, 0xFFFFFF]),
                 lambda: exports.bayer4_image(pixels, [0, 0xFFFFFF]),
                 lambda: exports.vram_copy_pal_mode(bgr, [0, 0xFFFFFF]),
                 lambda: exports.vram_count_color(bgr)):
        try:
            call()
            outcomes.append("ok")
        except MemoryError:
            outcomes.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(" ".join(outcomes), bool(np.array_equal(pixels, before)))
""")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc and RLIMIT_AS")
def test_refused_memory_raises_memory_error():
    probe = subprocess.run([sys.executable, "-c", MEMORY_PROBE], capture_output=True, text=True,
                           timeout=120, env=dict(os.environ),
                           cwd=os.path.dirname(os.path.dirname(mqxreduce.__file__)))
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.split() == ["MemoryError"] * 6 + ["True"], probe.stdout
