"""What Pillow users hand over: Pillow's dither words, gray images of every
depth read as mqxreduce reads them, Pillow's palette forms and files, the
metadata a result keeps, the arrays of one call, and progress that can stop."""

import io
import os
import time

import numpy as np
import pytest
from PIL import Image, ImageCms, ImagePalette

import mqxreduce
from mqxreduce import _input
from conftest import gradient
from test_images import assert_same, decoded, host, save, write_gpl


@pytest.mark.parametrize("word, same_as", [
    (Image.Dither.FLOYDSTEINBERG, "fs"), (True, "fs"), (3, "fs"),
    (Image.Dither.NONE, "none"), (False, "none"), (Image.Dither.ORDERED, "ordered"),
])
def test_pillow_dither_words(word, same_as):
    picture = gradient(40, 30)
    assert decoded(mqxreduce.reduce(picture, 8, dither=word))[0].tolist() == \
        decoded(mqxreduce.reduce(picture, 8, dither=same_as))[0].tolist()


@pytest.mark.parametrize("word", [Image.Dither.RASTERIZE, "floyd", 7, None, 1.0])
def test_other_dither_words_are_refused(word):
    with pytest.raises(ValueError, match="dither"):
        mqxreduce.reduce(gradient(4, 4), 8, dither=word)


def gray16(width=96, height=64):
    """16-bit gray across the whole range: more than 256 values, which the
    8-bit reading turns into its 256 levels."""
    y, x = np.mgrid[0:height, 0:width]
    return ((x * 65535 // (width - 1) + y * 97) % 65536).astype(np.uint16)


def gray_files(tmp_path):
    """Gray PNGs of each depth and kind Pillow opens in its own modes."""
    files = {}
    deep = gray16()
    Image.fromarray(deep, "I;16").save(tmp_path / "g16.png")
    files["16-bit"] = tmp_path / "g16.png"
    Image.fromarray(deep.astype(np.int32), "I").save(tmp_path / "g16t.png",
                                                     transparency=int(deep[5, 7]))
    files["16-bit with tRNS"] = tmp_path / "g16t.png"
    shallow = (deep >> 8).astype(np.uint8)
    Image.fromarray(shallow, "L").save(tmp_path / "g8t.png", transparency=int(shallow[3, 3]))
    files["8-bit with tRNS"] = tmp_path / "g8t.png"
    Image.fromarray(shallow > 100).save(tmp_path / "g1.png")
    files["1-bit"] = tmp_path / "g1.png"
    alpha = np.tile((np.arange(96) * 3 % 256).astype(np.uint8), (64, 1))
    Image.fromarray(np.stack([shallow, alpha], axis=2), "LA").save(tmp_path / "la.png")
    files["gray and alpha"] = tmp_path / "la.png"
    return files


@pytest.mark.parametrize("kind", ["16-bit", "16-bit with tRNS", "8-bit with tRNS", "1-bit",
                                  "gray and alpha"])
@pytest.mark.parametrize("dither", ["fs", "ordered", "none"])
def test_gray_pngs_give_the_hosts_pixels(tool, tmp_path, kind, dither):
    path = gray_files(tmp_path)[kind]
    theirs = host(tool, tmp_path, path, "--colors", "16", "--dither", dither)
    with Image.open(path) as image:
        assert_same(mqxreduce.reduce(image, 16, dither=dither), theirs)
    assert_same(mqxreduce.reduce(str(path), 16, dither=dither), theirs)


def test_sixteen_bit_gray_keeps_its_levels(tool, tmp_path):
    # 16 levels 0x1111 apart: read as 8-bit samples they stay 16 colors.
    levels = (np.arange(64 * 64).reshape(64, 64) % 16 * 0x1111).astype(np.uint16)
    path = tmp_path / "levels.png"
    Image.fromarray(levels, "I;16").save(path)
    assert mqxreduce.count_colors(str(path)) == 16
    assert mqxreduce.count_colors(levels) == 16
    theirs = host(tool, tmp_path, path, "--colors", "256")
    assert theirs[1].shape[0] == 16
    assert_same(mqxreduce.reduce(levels, 256), theirs)
    with Image.open(path) as image:
        assert image.mode in ("I", "I;16")
        assert_same(mqxreduce.reduce(image, 256), theirs)


def test_gray_arrays_and_images_agree():
    deep = gray16()
    want = mqxreduce.argb_pixels(Image.fromarray(deep, "I;16"))
    assert np.array_equal(mqxreduce.argb_pixels(deep), want)
    assert np.array_equal(mqxreduce.argb_pixels(deep.astype(np.int32)), want)
    assert np.array_equal(mqxreduce.argb_pixels(Image.fromarray(deep.astype(np.int32), "I")),
                          want)
    big_endian = Image.frombytes("I;16B", (deep.shape[1], deep.shape[0]),
                                 deep.astype(">u2").tobytes())
    assert np.array_equal(mqxreduce.argb_pixels(big_endian), want)
    shallow = (deep >> 8).astype(np.uint8)
    gray = np.uint32(0xFF000000) | shallow.astype(np.uint32) * np.uint32(0x010101)
    assert np.array_equal(mqxreduce.argb_pixels(shallow), gray)
    assert np.array_equal(mqxreduce.argb_pixels(shallow[:, :, None]), gray)
    assert np.array_equal(mqxreduce.argb_pixels(Image.fromarray(shallow)), gray)


def test_rows_read_in_place_across_pillows_blocks():
    # Pillow keeps a large image in several blocks of rows; every block must
    # be read where it lies.
    rng = np.random.default_rng(5)
    rgb = rng.integers(0, 256, size=(1800, 3000, 3), dtype=np.uint8)
    image = Image.fromarray(rgb)
    addresses = _input._row_addresses(image)
    if addresses is None:
        pytest.skip("this Pillow does not show its rows")
    assert (np.diff(addresses) != 3000 * 4).any(), "one block: the test shows nothing"
    packed = rgb.astype(np.uint32)
    want = 0xFF000000 | packed[..., 0] << 16 | packed[..., 1] << 8 | packed[..., 2]
    assert np.array_equal(mqxreduce.argb_pixels(image), want)
    assert np.array_equal(mqxreduce.argb_pixels(rgb), want)


COLORS = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30), (20, 20, 180)]


def test_palette_forms(tmp_path):
    picture = gradient(48, 32)
    want = decoded(mqxreduce.remap(picture, COLORS))
    flat = [c for rgb in COLORS for c in rgb]
    gpl = tmp_path / "colors.gpl"
    write_gpl(gpl, COLORS)
    holder = Image.new("P", (1, 1))
    holder.putpalette(flat)
    png = tmp_path / "colors.png"
    holder.save(png)
    forms = [flat, bytes(flat), np.array(flat, dtype=np.uint8), ImagePalette.ImagePalette("RGB", flat),
             holder, str(gpl), gpl, str(png)]
    for form in forms:
        got = decoded(mqxreduce.remap(picture, form))
        assert got[0].tolist() == want[0].tolist() and got[1].tolist() == want[1].tolist(), form


@pytest.mark.parametrize("text, message", [
    ("GIMP Palette\n1 2\n", "line 2"), ("GIMP Palette\n1 2 256\n", "line 2"),
    ("GIMP Palette\n# only a comment\n", "no colors"), ("JASC-PAL\n", "not a palette"),
])
def test_bad_palette_files_are_refused(tmp_path, text, message):
    path = tmp_path / "bad.gpl"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        mqxreduce.remap(gradient(4, 4), str(path))


def test_a_truecolor_png_is_no_palette(tmp_path):
    path = save(tmp_path, gradient(4, 4))
    with pytest.raises(ValueError, match="not an indexed PNG"):
        mqxreduce.remap(gradient(4, 4), str(path))


def test_flat_palettes_must_be_triples():
    with pytest.raises(ValueError, match="triples"):
        mqxreduce.remap(gradient(4, 4), [1, 2, 3, 4])


def test_info_keeps_profile_density_and_transparency(tmp_path):
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    path = tmp_path / "photo.jpg"
    Image.fromarray(gradient(64, 48)).save(path, icc_profile=profile, dpi=(300, 300))
    result = mqxreduce.reduce(str(path), 16)
    assert result.info["icc_profile"] == profile
    assert tuple(round(v) for v in result.info["dpi"]) == (300, 300)
    saved = io.BytesIO()
    result.save(saved, "PNG")
    saved.seek(0)
    with Image.open(saved) as again:
        assert again.info["icc_profile"] == profile
    rgba = np.zeros((8, 8, 4), dtype=np.uint8)
    rgba[:4, :, 3] = 255
    clear = mqxreduce.reduce(rgba, 4)
    assert clear.info["transparency"] == 0  # the palette stage's transparent entry comes first
    # A gray profile does not describe the RGB palette entries.
    gray = Image.fromarray((gradient(8, 8)[..., 0]))
    gray.info["icc_profile"] = profile[:16] + b"GRAY" + profile[20:]
    assert "icc_profile" not in mqxreduce.reduce(gray, 4).info


def test_indexes_and_palette_in_one_call(tmp_path):
    picture = np.concatenate([gradient(64, 48), np.full((48, 64, 1), 255, np.uint8)], axis=2)
    picture[:5, :5, 3] = 0
    for dither in ("fs", "ordered", "none"):
        indexes, rows = mqxreduce.indexes_and_palette(picture, 16, dither)
        want = decoded(mqxreduce.reduce(picture, 16, dither))
        assert indexes.dtype == np.uint8 and rows.dtype == np.uint8
        assert indexes.tolist() == want[0].tolist() and rows.tolist() == want[1].tolist()
        indexes, rows = mqxreduce.indexes_and_palette(picture, dither=dither, palette=COLORS)
        want = decoded(mqxreduce.remap(picture, COLORS, dither))
        assert indexes.tolist() == want[0].tolist() and rows.tolist() == want[1].tolist()


@pytest.mark.parametrize("dither", ["fs", "ordered", "none"])
def test_progress_comes_often_and_changes_nothing(dither):
    picture = gradient(1000, 1300, seed=4)
    reports = []
    watched = mqxreduce.reduce(picture, 32, dither, progress=lambda d, t: reports.append(d))
    done = [0] + reports
    # Calls end at the end of the row where their budget has passed.
    assert max(np.diff(done)) <= mqxreduce.images.PROGRESS_PIXELS + 1000
    assert reports[-1] == 1000 * 1300
    assert decoded(watched)[0].tolist() == decoded(mqxreduce.reduce(picture, 32, dither))[0].tolist()
    # The library's threshold palette and a given one report as often where
    # their calls can be cut (error diffusion there: once per library call).
    if dither != "fs":
        reports.clear()
        mqxreduce.remap(picture, COLORS, dither, progress=lambda d, t: reports.append(d))
        assert max(np.diff([0] + reports)) <= mqxreduce.images.PROGRESS_PIXELS


@pytest.mark.parametrize("dither", ["fs", "ordered", "none"])
def test_progress_returning_false_cancels(dither):
    calls = []

    def stop(done, total):
        calls.append(done)
        return False

    with pytest.raises(mqxreduce.Cancelled):
        mqxreduce.reduce(gradient(300, 200), 8, dither, progress=stop)
    assert len(calls) == 1


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_a_forked_child_gets_threads_of_its_own():
    # The parent's pool has threads; a child forked after them has none of
    # them and must start its own rather than wait on a queue nobody reads.
    picture = gradient(900, 700, seed=2)
    want = decoded(mqxreduce.reduce(picture, 8, "none", threads=3))[0]
    pid = os.fork()
    if pid == 0:
        ok = decoded(mqxreduce.reduce(picture, 8, "none", threads=3))[0].tolist() == want.tolist()
        os._exit(0 if ok else 1)
    waited = 0.0
    while waited < 60:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            assert os.waitstatus_to_exitcode(status) == 0
            return
        time.sleep(0.05)
        waited += 0.05
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    pytest.fail("the forked child hung on the parent's pool")
