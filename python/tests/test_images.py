"""The Pillow-level functions against the mqxreduce command: on the same
pixels, reduce() and remap() give the indexes and the palette (colors and
alpha, in order) that mqxreduce writes to its PNG, byte for byte. The host
writes with --compress fast, which keeps the palette in the order computed
(its default renumbers the entries for the image data)."""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import mqxreduce
from conftest import few_colors, gradient

PHOTO = "/usr/share/backgrounds/mate/nature/Storm.jpg"


def decoded(image):
    """(indexes, RGBA palette rows) of a mode "P" image."""
    assert image.mode == "P"
    flat = image.getpalette()
    rows = np.array(flat, dtype=np.uint8).reshape(-1, 3)
    alphas = np.full(rows.shape[0], 255, dtype=np.uint8)
    transparency = image.info.get("transparency")
    if isinstance(transparency, int):
        alphas[transparency] = 0
    elif transparency is not None:
        given = np.frombuffer(transparency, dtype=np.uint8)
        alphas[: given.size] = given
    return np.array(image), np.concatenate([rows, alphas[:, None]], axis=1)


def host(tool, tmp_path, source, *options):
    out = tmp_path / "host.png"
    run = subprocess.run([tool, str(source), "-o", str(out), "-q", "--compress", "fast", *options],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    with Image.open(out) as image:
        image.load()
        return decoded(image)


def assert_same(ours, theirs):
    indexes, palette = decoded(ours)
    want_indexes, want_palette = theirs
    assert palette.tolist() == want_palette.tolist()
    assert indexes.shape == want_indexes.shape
    assert np.array_equal(indexes, want_indexes), f"{np.count_nonzero(indexes != want_indexes)} " \
                                                  "indexes differ"


def save(tmp_path, array, name="in.png"):
    path = tmp_path / name
    if array.dtype == np.uint32:  # 0xAARRGGBB
        array = np.stack([array >> 16, array >> 8, array, array >> 24], axis=2).astype(np.uint8)
    Image.fromarray(array).save(path)
    return path


def alpha_picture():
    """Colors under alpha of every value, with colored transparent pixels."""
    rgb = gradient(96, 64, seed=3)
    alpha = np.tile((np.arange(96) * 8 % 256).astype(np.uint8), (64, 1))
    alpha[:10, :10] = 0
    return np.concatenate([rgb, alpha[:, :, None]], axis=2)


def exactly(count, width=64, height=64):
    rng = np.random.default_rng(count)
    table = np.stack(np.unravel_index(rng.choice(2**24, count, replace=False), (256, 256, 256)),
                     axis=1).astype(np.uint8)
    picture = table[np.arange(width * height) % count].reshape(height, width, 3)
    return picture


def sparse_census(seed=37):
    """40 scattered colors of uneven weights, each first met in a random
    order: at 25 colors, k-means leaves an entry without colors, which must
    take the color of the largest error."""
    rng = np.random.default_rng(seed)
    colors = np.unique(rng.integers(0, 2**24, size=40).astype(np.uint32))
    rng.shuffle(colors)
    weights = rng.integers(1, 4, size=colors.size) ** rng.integers(1, 4, size=colors.size)
    pixels = np.concatenate([colors, np.repeat(colors, weights - 1)]) | np.uint32(0xFF000000)
    return pixels.reshape(1, -1)


def tied_census(seed=1076):
    """Up to 40 colors on a grid of step 20 (the seed's draw): at 13 colors an
    entry must move, and the census colors of the largest error tie, so the
    lower census position must win."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(8, 40))
    step = int(rng.choice([1, 20, 60, 85]))
    grid = rng.integers(0, 256 // step if step > 1 else 256, size=(n, 3)) * step
    colors = np.unique((grid.astype(np.uint32) @ np.array([1 << 16, 1 << 8, 1], np.uint32)))
    rng.shuffle(colors)
    if rng.random() < 0.5:
        weights = rng.integers(1, 4, size=colors.size) ** rng.integers(1, 4, size=colors.size)
    else:
        weights = np.full(colors.size, int(rng.integers(1, 5)))
    pixels = np.concatenate([colors, np.repeat(colors, weights - 1)]) | np.uint32(0xFF000000)
    return pixels.reshape(1, -1)


def photo_crop():
    if not os.path.exists(PHOTO):
        pytest.skip(f"{PHOTO} is missing (package mate-backgrounds)")
    with Image.open(PHOTO) as image:
        return np.asarray(image.convert("RGB").crop((640, 400, 1280, 880)))


PICTURES = {
    "gradient": lambda: gradient(320, 240),
    "photo": photo_crop,
    "alpha": alpha_picture,
    "12 colors": lambda: few_colors(50, 40, 12),
    "256 colors": lambda: exactly(256),
    "300 colors": lambda: exactly(300),
    "transparent": lambda: np.zeros((8, 8, 4), dtype=np.uint8),
    "sparse census": sparse_census,
    "tied census": tied_census,
}

# The host's default palette stage for every case, the library's for some.
CASES = [(picture, colors, dither, "refine")
         for picture, colors in [("gradient", 256), ("gradient", 16), ("photo", 64), ("alpha", 16),
                                 ("12 colors", 16), ("12 colors", 5)]
         for dither in ("fs", "ordered", "none")]
CASES += [("gradient", 2, "fs", "refine"), ("alpha", 2, "none", "refine"),
          ("256 colors", 256, "fs", "refine"), ("256 colors", 255, "ordered", "refine"),
          ("300 colors", 256, "fs", "refine"), ("transparent", 16, "fs", "refine"),
          ("photo", 1, "fs", "refine"), ("photo", 256, "fs", "refine"),
          ("alpha", 256, "fs", "refine"), ("sparse census", 25, "fs", "refine"),
          ("sparse census", 25, "none", "refine"), ("tied census", 13, "fs", "refine")]
CASES += [(picture, colors, dither, "library")
          for picture, colors, dither in [("gradient", 256, "fs"), ("gradient", 16, "ordered"),
                                          ("photo", 64, "fs"), ("photo", 16, "none"),
                                          ("alpha", 16, "fs"), ("12 colors", 5, "fs"),
                                          ("256 colors", 255, "fs"), ("300 colors", 256, "fs"),
                                          ("photo", 1, "fs")]]


@pytest.mark.parametrize("picture, colors, dither, mode", CASES)
def test_reduce_matches_mqxreduce(tool, tmp_path, picture, colors, dither, mode):
    array = PICTURES[picture]()
    source = save(tmp_path, array)
    options = ["--colors", str(colors), "--dither", dither]
    if mode != "refine":  # the default of both
        options += ["--palette-mode", mode]
    theirs = host(tool, tmp_path, source, *options)
    with Image.open(source) as image:
        if mode == "refine":
            ours = mqxreduce.reduce(image, colors=colors, dither=dither)
        else:
            ours = mqxreduce.reduce(image, colors=colors, dither=dither, palette_mode=mode)
    assert_same(ours, theirs)
    # The palette stage alone gives the same entries.
    assert mqxreduce.palette(array, colors, palette_mode=mode,
                             dither=dither).tolist() == theirs[1].tolist()


def test_palette_of_transparent_pixels_takes_one_entry():
    # The library's threshold palette keeps one transparent entry, the last;
    # the palette stage puts its entries of alpha below 255 first.
    assert mqxreduce.palette(alpha_picture(), 16, palette_mode="library")[-1].tolist() == \
        [0, 0, 0, 0]
    staged = mqxreduce.palette(alpha_picture(), 16)
    alphas = staged[:, 3].tolist()
    assert alphas[0] < 255 and alphas == sorted(alphas, key=lambda a: a == 255)
    assert mqxreduce.palette(alpha_picture(), 16, alpha_threshold=128)[0].tolist() == \
        [0, 0, 0, 0]
    for mode in ("refine", "library"):
        with pytest.raises(ValueError):
            mqxreduce.palette(alpha_picture(), 1, palette_mode=mode)


def write_gpl(path, colors):
    with open(path, "w") as f:
        f.write("GIMP Palette\nName: test\n")
        for r, g, b in colors:
            f.write(f"{r} {g} {b}\tcolor\n")


@pytest.mark.parametrize("dither", ["fs", "ordered", "none"])
def test_remap_matches_mqxreduce_palette_files(tool, tmp_path, dither):
    # Repeated colors (the highest index of a color wins in the dithers) and
    # a transparent entry that is not the last.
    colors = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (200, 30, 30),
              (20, 20, 180), (250, 250, 250)]
    source = save(tmp_path, alpha_picture())
    gpl = tmp_path / "colors.gpl"
    write_gpl(gpl, colors)
    with Image.open(source) as image:
        ours = mqxreduce.remap(image, colors, dither=dither)
    assert_same(ours, host(tool, tmp_path, source, "--palette", str(gpl), "--dither", dither))

    indexed = Image.new("P", (1, 1))
    indexed.putpalette([c for rgb in colors for c in rgb])
    indexed.info["transparency"] = 2
    png = tmp_path / "colors.png"
    indexed.save(png, transparency=2)
    with Image.open(png) as given, Image.open(source) as image:
        ours = mqxreduce.remap(image, given, dither=dither)
    assert_same(ours, host(tool, tmp_path, source, "--palette", str(png), "--dither", dither))


@pytest.mark.parametrize("mode", ["RGB", "L"])
def test_opaque_rows_read_in_place_give_the_hosts_indexes(tool, tmp_path, mode):
    """dither none on an image without alpha reads Pillow's rows (or the
    array) where they lie, in bands on any number of threads: the host's
    bytes, a repeated color and a transparent entry not the last included."""
    colors = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (200, 30, 30),
              (20, 20, 180), (250, 250, 250), (128, 128, 128)]
    picture = gradient(701, 409, seed=6)  # past the cell table's threshold, odd widths
    source = tmp_path / "opaque.png"
    Image.fromarray(picture).convert(mode).save(source)
    gpl = tmp_path / "colors.gpl"
    write_gpl(gpl, colors)
    indexed = Image.new("P", (1, 1))
    indexed.putpalette([c for rgb in colors for c in rgb])
    png = tmp_path / "colors.png"
    indexed.save(png, transparency=3)
    with Image.open(png) as given:
        given.load()
    for palette, path in ((colors, gpl), (given, png)):
        theirs = host(tool, tmp_path, source, "--palette", str(path), "--dither", "none")
        with Image.open(source) as image:
            for threads in (1, 3):
                assert_same(mqxreduce.remap(image, palette, "none", threads=threads), theirs)
            assert_same(mqxreduce.remap(image, palette, "none", lambda d, t: None), theirs)
            assert_same(mqxreduce.remap(np.asarray(image), palette, "none"), theirs)
        assert_same(mqxreduce.remap(str(source), palette, "none"), theirs)


def test_bands_on_threads_give_one_pass_bytes():
    picture = gradient(613, 700, seed=8)
    for dither in ("ordered", "none"):
        one = decoded(mqxreduce.reduce(picture, 24, dither, threads=1))
        for threads in (2, 5):
            many = decoded(mqxreduce.reduce(picture, 24, dither, threads=threads,
                                            progress=lambda d, t: None))
            assert one[0].tolist() == many[0].tolist() and one[1].tolist() == many[1].tolist()
    with pytest.raises(ValueError, match="threads"):
        mqxreduce.remap(picture, [(0, 0, 0)], threads=0)


def test_a_turned_jpeg_is_read_upright(tool, tmp_path):
    source = tmp_path / "turned.jpg"
    orientation = Image.Exif()
    orientation[0x0112] = 6  # stored lying on its side
    Image.fromarray(gradient(90, 60)).save(source, exif=orientation.tobytes(), quality=92)
    theirs = host(tool, tmp_path, source, "--colors", "32")
    assert theirs[0].shape == (90, 60)
    assert_same(mqxreduce.reduce(str(source), colors=32), theirs)
    with Image.open(source) as image:
        assert_same(mqxreduce.reduce(image, colors=32), theirs)


def test_count_colors_matches_mqxreduce(tool, tmp_path):
    source = save(tmp_path, alpha_picture())
    run = subprocess.run([tool, str(source), "--count"], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert mqxreduce.count_colors(str(source)) == int(run.stdout)


def test_resumed_calls_and_progress(tool, tmp_path):
    """An image past one call's budget: several resumable calls, a progress
    report after each, and still the host's bytes."""
    array = few_colors(2100, 2100, 40, seed=9)
    source = save(tmp_path, array)
    for dither in ("fs", "ordered", "none"):
        reports = []
        ours = mqxreduce.reduce(array, colors=8, dither=dither,
                                progress=lambda done, total: reports.append((done, total)))
        assert len(reports) >= 2
        assert all(total == 2100 * 2100 for _, total in reports)
        assert [done for done, _ in reports] == sorted({done for done, _ in reports})
        assert reports[-1][0] == 2100 * 2100
        assert_same(ours, host(tool, tmp_path, source, "--colors", "8", "--dither", dither))


def test_inputs_are_left_alone():
    argb = mqxreduce.argb_pixels(alpha_picture())
    before = argb.copy()
    result = mqxreduce.reduce(argb, colors=8)
    assert np.array_equal(argb, before)
    assert result.size == (96, 64) and result.mode == "P"
    rgba = alpha_picture()
    kept = rgba.copy()
    mqxreduce.remap(rgba, [(0, 0, 0), (255, 255, 255)], dither="ordered")
    assert np.array_equal(rgba, kept)


def test_a_failing_progress_callback_stops_the_pass():
    def stop(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        mqxreduce.reduce(few_colors(2100, 2100, 40), colors=8, progress=stop)


def test_an_rgba_palette_image_gives_its_alphas():
    indexed = Image.new("P", (1, 1))
    indexed.putpalette([0, 0, 0, 0, 255, 255, 255, 255, 10, 20, 30, 255], rawmode="RGBA")
    picture = alpha_picture()
    ours = decoded(mqxreduce.remap(picture, indexed))
    # Any alpha but 0 is opaque, as in mqxreduce's palette files.
    rows = [(0, 0, 0, 0), (255, 255, 255, 255), (10, 20, 30, 9)]
    by_rows = decoded(mqxreduce.remap(picture, rows))
    assert ours[1].tolist() == by_rows[1].tolist() == [[0, 0, 0, 0], [255, 255, 255, 255],
                                                       [10, 20, 30, 255]]
    assert np.array_equal(ours[0], by_rows[0])


def test_input_forms_agree():
    rgb = gradient(40, 30)
    rgba = np.concatenate([rgb, np.full((30, 40, 1), 255, np.uint8)], axis=2)
    forms = [rgba, Image.fromarray(rgb), Image.fromarray(rgba), mqxreduce.argb_pixels(rgb)]
    want = decoded(mqxreduce.reduce(rgb, colors=16))
    for form in forms:
        got = decoded(mqxreduce.reduce(form, colors=16))
        assert got[0].tolist() == want[0].tolist() and got[1].tolist() == want[1].tolist()


def test_library_is_found_and_reported(tmp_path):
    assert os.path.exists(mqxreduce.library_path()) or os.sep not in mqxreduce.library_path()
    missing = tmp_path / "none.so"
    probe = subprocess.run(
        [sys.executable, "-c", "import mqxreduce; mqxreduce.version()"],
        capture_output=True, text=True, timeout=60,
        env=dict(os.environ, MQXREDUCE_LIBRARY=str(missing)),
        cwd=os.path.dirname(os.path.dirname(mqxreduce.__file__)))
    assert probe.returncode != 0
    assert "mqxReduce library not found" in probe.stderr and str(missing) in probe.stderr


def test_windows_loads_the_dll_by_its_name():
    from mqxreduce import _library

    places = _library.candidates(environ={}, platform="win32", prefix="C:/Python", here="C:/pkg")
    assert [os.path.basename(path) for _, path in places] == ["mqxReduce.dll"] * 3
    assert places[1][1] == os.path.join("C:/Python", "bin", "mqxReduce.dll")
    linux = _library.candidates(environ={}, platform="linux", prefix="/venv", here="/pkg")
    assert linux[0][1] == "/pkg/libmqxReduce.so.1"
    assert ("the Python prefix", "/venv/lib/libmqxReduce.so.1") in linux
    assert linux[-2:] == [("the system loader", "libmqxReduce.so.1"),
                          ("the system loader", "libmqxReduce.so")]
    assert _library.candidates(environ={"MQXREDUCE_LIBRARY": "/x/y.so"}) == [
        ("MQXREDUCE_LIBRARY", "/x/y.so")]
