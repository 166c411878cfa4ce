"""Whole reductions in Pillow's terms, giving what the mqxreduce command
writes for the same pixels: the same palette stage, the same remapping calls,
the same output palette and index order.

- Alpha below 128 is transparent, the rest opaque: an indexed image keeps one
  alpha per palette entry. Transparent pixels share one palette entry, the
  last of a computed palette, and it counts towards the colors asked for.
- The palette: the image's own opaque colors, in order of first occurrence,
  when they fit; otherwise, with palette_mode "refine" (the default), the
  host's variance split refined by weighted k-means (mqxreduce.refine), or
  with "library" the library's threshold clustering at the smallest squared
  threshold d (0 to 195075) whose palette fits, found by bisection.
- Remapping: mqxDitherImage ("fs") or mqxBayer4Image ("ordered") in resumable
  calls, or VRAMCopyPalMode ("none") over bands of rows, with an optional
  progress(done, total) call after each.

Images may be PIL images (converted to RGBA as Pillow decodes them; a JPEG
turned upright by its EXIF orientation first, as mqxreduce does), paths that
Pillow opens, or numpy arrays: (height, width) uint32 0xAARRGGBB,
(height, width, 3) uint8 RGB or (height, width, 4) uint8 RGBA. Nothing the
caller passes is changed.
"""

import math
import os

import numpy as np

from . import exports, refine

DITHERS = ("fs", "ordered", "none")
PALETTE_MODES = ("refine", "library")
_OPAQUE = np.uint32(0xFF000000)
_COLOR = np.uint32(0x00FFFFFF)
_ORIENTATION = 0x0112  # the EXIF tag


def argb_pixels(img):
    """A new (height, width) uint32 array of 0xAARRGGBB pixels of img."""
    if isinstance(img, (str, bytes, os.PathLike)):
        from PIL import Image

        with Image.open(img) as opened:
            _check_size(opened.size[1], opened.size[0])
            opened.load()
            return argb_pixels(opened)
    if isinstance(img, np.ndarray):
        return _argb_from_array(img)
    if not hasattr(img, "convert") or not hasattr(img, "mode"):
        raise ValueError(f"img must be a PIL image, a path or a numpy array, not "
                         f"{type(img).__name__}")
    _check_size(img.size[1], img.size[0])
    if getattr(img, "format", None) == "JPEG" and img.getexif().get(_ORIENTATION, 1) != 1:
        from PIL import ImageOps

        img = ImageOps.exif_transpose(img)  # upright, as mqxreduce turns a JPEG
    if img.mode == "RGB" and "transparency" not in img.info:
        rgb = np.asarray(img, dtype=np.uint8)
        alpha = np.full(rgb.shape[:2] + (1,), 255, dtype=np.uint8)
        return _pack(np.concatenate([rgb, alpha], axis=2))
    rgba = img if img.mode == "RGBA" else img.convert("RGBA")
    return _pack(np.asarray(rgba, dtype=np.uint8))


def _check_size(height, width):
    """Refuses, before any copy, an image the library's 32-bit sizes cannot take."""
    if height * width > exports.INT32_MAX:
        raise ValueError(f"the image has {height * width} pixels; the library takes at most "
                         f"{exports.INT32_MAX}")


def _argb_from_array(array):
    if array.ndim == 2 and array.dtype.kind == "u" and array.dtype.itemsize == 4:
        _check_size(*array.shape)
        return np.array(array, dtype=np.uint32, order="C")
    if array.ndim == 3 and array.dtype == np.uint8 and array.shape[2] in (3, 4):
        _check_size(*array.shape[:2])
        if array.shape[2] == 3:
            alpha = np.full(array.shape[:2] + (1,), 255, dtype=np.uint8)
            array = np.concatenate([array, alpha], axis=2)
        return _pack(array)
    raise ValueError("an image array must be (height, width) uint32 ARGB or (height, width, 3|4) "
                     f"uint8 RGB(A), not {array.shape} {array.dtype}")


def _pack(rgba):
    """(height, width, 4) RGBA bytes as 0xAARRGGBB words."""
    bgra = np.ascontiguousarray(rgba[..., [2, 1, 0, 3]])
    return bgra.view("<u4").reshape(rgba.shape[:2]).astype(np.uint32)


def _checked_image(img):
    pixels = argb_pixels(img)
    if pixels.size == 0:
        raise ValueError(f"the image has no pixels (shape {pixels.shape})")
    return pixels


def _normalize_alpha(pixels):
    """Alpha below 128 becomes 0 (the color stays), the rest 255. Returns the
    number of transparent pixels."""
    transparent = (pixels >> 24) < 128
    pixels[transparent] &= _COLOR
    pixels[~transparent] |= _OPAQUE
    return int(np.count_nonzero(transparent))


def _dither(dither):
    if dither not in DITHERS:
        raise ValueError(f"dither must be one of {', '.join(DITHERS)}, not {dither!r}")
    return dither


# --- the palette stage -----------------------------------------------------


def _threshold_palette(colors, weights, budget):
    """The palette of the smallest squared threshold d whose mqxReduceColor
    palette has at most budget colors, by bisection over d = 0..195075 with a
    whole clustering pass on fresh copies at each probe (a refused pass changes
    the weights). At d = 0 the more than budget colors stay apart and at the
    largest d everything is one cluster, so neither end is probed first.
    Returns (d, palette)."""

    def probe(d):
        work, work_weights = colors.copy(), weights.copy()
        k = exports.reduce_color(work, work_weights, budget, math.sqrt(float(d)))
        return (k, work[:k]) if 1 <= k <= budget else (budget + 1, None)

    lo, hi = 0, exports.MAX_SQUARED_DISTANCE  # lo does not fit, hi does
    best = None
    while hi - lo > 1:
        mid = lo + (hi - lo) // 2
        k, found = probe(mid)
        if k > budget:
            lo = mid
        else:
            hi, best = mid, found
    if best is None:
        k, best = probe(hi)
        if best is None:
            raise RuntimeError("mqxReduceColor fails at every threshold")
    return hi, best


def _palette_mode(mode):
    if mode not in PALETTE_MODES:
        raise ValueError(f"palette_mode must be refine or library, not {mode!r}")
    return mode


def _opaque_palette(pixels, budget, mode):
    """The opaque palette (uint32 0x00RRGGBB) for normalized pixels."""
    opaque = pixels.reshape(-1)
    opaque = opaque[(opaque >> 24) != 0]
    if opaque.size == 0:
        return np.zeros(0, dtype=np.uint32)
    small = exports.get_palette(opaque)
    if small.size < 1:
        raise RuntimeError("mqxGetPalette found no opaque color")
    if small.size < 256 and small.size <= budget:
        return small
    colors, weights = exports.sampling_rgb(opaque)
    if colors.size <= budget:  # exactly 256 colors, which mqxGetPalette cannot tell from more
        return colors
    if mode == "refine":
        return refine.refined_palette(colors, weights, budget)
    return _threshold_palette(colors, weights, budget)[1]


def _computed_palette(pixels, transparent, colors, mode):
    """(remap colors, lut, transparent index, output palette 0xAARRGGBB) of a
    computed palette for normalized pixels."""
    reserve = transparent > 0
    if reserve and colors < 2 and transparent < pixels.size:
        raise ValueError("colors=1 leaves no palette entry for the transparent pixels")
    budget = max(colors - (1 if reserve else 0), 1)
    remap = _opaque_palette(pixels, budget, mode)
    output = [0xFF000000 | int(c) for c in remap]
    transparent_index = -1
    if reserve:
        transparent_index = len(output)
        output.append(0)
    return remap, np.arange(remap.size, dtype=np.uint8), transparent_index, output


def _given_palette(entries, transparent, opaque):
    """The same for a palette the caller gives (0xAARRGGBB entries, alpha 0
    serving transparent pixels)."""
    remap, lut, output = [], [], []
    transparent_index = -1
    for i, entry in enumerate(entries):
        if entry >> 24 == 0:
            if transparent_index < 0:
                transparent_index = i
            output.append(entry & 0xFFFFFF)
        else:
            remap.append(entry & 0xFFFFFF)
            lut.append(i)
            output.append(0xFF000000 | entry)
    if transparent > 0 and transparent_index < 0:
        if len(output) == 256:
            raise ValueError("the palette has 256 colors and no transparent one, but the image "
                             "has transparent pixels")
        transparent_index = len(output)
        output.append(0)
    if not remap and opaque > 0:
        raise ValueError("the palette has no opaque color")
    return (np.array(remap, dtype=np.uint32), np.array(lut, dtype=np.uint8), transparent_index,
            output)


def _palette_entries(palette):
    """0xAARRGGBB entries of a palette given as a mode "P" PIL image, or as
    rows of (red, green, blue) or (red, green, blue, alpha) values 0 to 255."""
    if hasattr(palette, "getpalette") and getattr(palette, "mode", None) == "P":
        if getattr(palette.palette, "mode", "RGB") == "RGBA":  # alpha in the palette itself
            rows = np.array(palette.getpalette("RGBA") or [], dtype=np.int64).reshape(-1, 4)
        else:
            rows = np.array(palette.getpalette() or [], dtype=np.int64).reshape(-1, 3)
            alphas = np.full(rows.shape[0], 255, dtype=np.int64)
            transparency = palette.info.get("transparency")
            if isinstance(transparency, int) and 0 <= transparency < alphas.size:
                alphas[transparency] = 0
            elif isinstance(transparency, (bytes, bytearray)):
                given = np.frombuffer(bytes(transparency), dtype=np.uint8)[: alphas.size]
                alphas[: given.size] = given
            rows = np.concatenate([rows, alphas[:, None]], axis=1)
    else:
        try:
            rows = np.asarray(palette)
        except (TypeError, ValueError) as error:
            raise ValueError(f"palette: {error}") from None
        if rows.dtype == np.bool_ or rows.dtype.kind not in "iu":
            raise ValueError(f"palette must hold integers 0 to 255, not {rows.dtype}")
        if rows.ndim != 2 or rows.shape[1] not in (3, 4):
            raise ValueError(f"palette must be rows of RGB or RGBA values, not shape {rows.shape}")
        if rows.size and (int(rows.min()) < 0 or int(rows.max()) > 255):
            raise ValueError("palette values must be 0 to 255")
        rows = rows.astype(np.int64)
        if rows.shape[1] == 3:
            rows = np.concatenate([rows, np.full((rows.shape[0], 1), 255)], axis=1)
    if not 1 <= rows.shape[0] <= 256:
        raise ValueError(f"the palette must have 1 to 256 entries, not {rows.shape[0]}")
    return [int(a) << 24 | int(r) << 16 | int(g) << 8 | int(b) for r, g, b, a in rows]


# --- remapping -------------------------------------------------------------


def _remap_indexes(pixels, dither, remap, lut, transparent_index, progress):
    """Index rows (top row first) of normalized pixels remapped onto remap:
    library index i becomes lut[i], a transparent pixel transparent_index."""
    height, width = pixels.shape
    total = pixels.size
    clear = max(transparent_index, 0)
    opaque = (pixels >> 24) != 0
    indexes = np.full((height, width), clear, dtype=np.uint8)
    if remap.size == 0:
        return indexes

    if dither == "none":
        # VRAMCopyPalMode keeps nothing from row to row: bands of rows give the
        # indexes of one call over the whole bitmap.
        band = max(1, min(height, exports.PIXEL_BUDGET // width))
        band = min(band, exports.INT32_MAX // exports.dib_stride(width, 24))
        bytes_ = pixels.astype("<u4", copy=False).view(np.uint8).reshape(height, width, 4)
        for y0 in range(0, height, band):
            y1 = min(height, y0 + band)
            found = exports.vram_copy_pal_mode(bytes_[y0:y1, :, :3], remap)
            indexes[y0:y1] = np.where(opaque[y0:y1], lut[found], clear)
            if progress is not None:
                progress(y1 * width, total)
        return indexes

    call = exports.bayer4_image if dither == "ordered" else exports.dither_image
    name = "mqxBayer4Image" if dither == "ordered" else "mqxDitherImage"
    position = 0
    while position != total:
        following = call(pixels, remap, position)
        if following <= position or following > total:
            raise RuntimeError(f"{name} returned the position {following} after {position}")
        position = following
        if progress is not None:
            progress(position, total)

    # Every opaque pixel is now 0xFF000000 | remap[i]: find i by its color;
    # where the palette repeats a color, the highest index is taken.
    order = np.argsort(remap, kind="stable")
    keys = remap[order]
    last = np.append(keys[1:] != keys[:-1], True)
    keys, targets = keys[last], lut[order[last]]
    colors = pixels[opaque] & _COLOR
    at = np.minimum(np.searchsorted(keys, colors), keys.size - 1)
    if not np.array_equal(keys[at], colors):
        raise RuntimeError(f"{name} wrote a color not in the palette")
    indexes[opaque] = targets[at]
    return indexes


def _indexed_image(indexes, output):
    from PIL import Image

    image = Image.fromarray(indexes, mode="P")
    flat = []
    for entry in output:
        flat += [entry >> 16 & 0xFF, entry >> 8 & 0xFF, entry & 0xFF]
    image.putpalette(flat, rawmode="RGB")
    alphas = bytes(entry >> 24 for entry in output)
    if any(a != 255 for a in alphas):
        zeros = [i for i, a in enumerate(alphas) if a == 0]
        if len(zeros) == 1 and all(a in (0, 255) for a in alphas):
            image.info["transparency"] = zeros[0]
        else:
            image.info["transparency"] = alphas
    return image


# --- the public functions --------------------------------------------------


def count_colors(img):
    """Number of distinct colors of img, alpha ignored (mqxreduce --count)."""
    return exports.count_rgb(_checked_image(img))


def palette(img, colors=256, palette_mode="refine"):
    """The palette mqxreduce computes for img with --colors colors and
    --palette-mode palette_mode: an (n, 4) uint8 array of RGBA rows, the
    opaque colors first and, when img has transparent pixels, one transparent
    entry (0, 0, 0, 0) last."""
    colors = exports._integer(colors, "colors", 1, 256)
    mode = _palette_mode(palette_mode)
    pixels = _checked_image(img)
    transparent = _normalize_alpha(pixels)
    output = _computed_palette(pixels, transparent, colors, mode)[3]
    return _rgba_rows(output)


def _rgba_rows(output):
    rows = np.zeros((len(output), 4), dtype=np.uint8)
    for i, entry in enumerate(output):
        rows[i] = (entry >> 16 & 0xFF, entry >> 8 & 0xFF, entry & 0xFF, entry >> 24)
    return rows


def remap(img, palette, dither="fs", progress=None):
    """img remapped onto a given palette, as mqxreduce --palette does: a mode
    "P" PIL image whose palette is the given one in its order. palette: a mode
    "P" PIL image (its palette and transparency), or rows of RGB or RGBA
    values; entries with alpha 0 serve transparent pixels, and when the image
    has transparent pixels but the palette no such entry, one is appended.
    progress(done, total) is called after each library call."""
    dither = _dither(dither)
    entries = _palette_entries(palette)
    pixels = _checked_image(img)
    transparent = _normalize_alpha(pixels)
    remap_colors, lut, transparent_index, output = _given_palette(
        entries, transparent, pixels.size - transparent)
    indexes = _remap_indexes(pixels, dither, remap_colors, lut, transparent_index, progress)
    return _indexed_image(indexes, output)


def reduce(img, colors=256, dither="fs", progress=None, palette_mode="refine"):
    """img reduced to at most colors palette entries, as mqxreduce writes it
    to a PNG: a mode "P" PIL image. dither: "fs" (Floyd-Steinberg), "ordered"
    (4x4) or "none"; palette_mode: "refine" or "library", as the host's
    --palette-mode. progress(done, total) is called after each library call."""
    colors = exports._integer(colors, "colors", 1, 256)
    dither = _dither(dither)
    mode = _palette_mode(palette_mode)
    pixels = _checked_image(img)
    transparent = _normalize_alpha(pixels)
    remap_colors, lut, transparent_index, output = _computed_palette(pixels, transparent, colors,
                                                                     mode)
    indexes = _remap_indexes(pixels, dither, remap_colors, lut, transparent_index, progress)
    return _indexed_image(indexes, output)
