"""Whole reductions in Pillow's terms, giving what the mqxreduce command
writes for the same pixels: the same palette stage, the same remapping calls,
the same output palette and index order.

- palette_mode "refine" (the default): the library's palette stage,
  mqxMakePalette (the image's own colors when they fit, else a variance split
  refined by weighted k-means; entries keep partial alpha) and
  mqxRemapIndexes, as the command's default is.
- palette_mode "library" and given palettes: alpha below 128 is transparent,
  the rest opaque, and transparent pixels share one entry (the last of a
  computed palette, counted in the colors asked for). The palette is the
  library's threshold clustering at the smallest squared threshold d (0 to
  195075) whose palette fits, found by bisection; remapping is
  mqxDitherImage ("fs") or mqxBayer4Image ("ordered") in resumable calls,
  their pixels turned into index bytes by mqxIndexPixels, or
  VRAMCopyPalMode ("none") over bands of rows.

Inputs are read by mqxreduce._input (PIL images of any mode, paths, numpy
arrays); nothing the caller passes is changed. Dithers are "fs", "ordered",
"none", Pillow's Image.Dither values or booleans (True is Floyd-Steinberg).
"""

from __future__ import annotations

import math
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
from PIL import Image

from . import _input, _palettes, _threads, exports
from ._input import ImageInput
from ._palettes import PaletteInput

DITHERS = ("fs", "ordered", "none")
# The palette stage's flag and modes (the header's MQX_PALETTE_* and MQX_REMAP_*).
MQX_PALETTE_SOFT_ALPHA = 0x1
MQX_PALETTE_DITHER = 0x2
MQX_REMAP_NEAREST, MQX_REMAP_DIFFUSION, MQX_REMAP_ORDERED, MQX_REMAP_UNDAMPED = 0, 1, 2, 3
PALETTE_MODES = ("refine", "library")
# Progress is reported at least this often, in pixels, where the remapping
# can be cut into calls without changing a byte (ordered and none).
PROGRESS_PIXELS = 1 << 19

Dither = Union[str, bool, int]
Progress = Callable[[int, int], Optional[bool]]
Indexes = npt.NDArray[np.uint8]
Rows = npt.NDArray[np.uint8]


class Cancelled(Exception):
    """The progress callback returned False: the reduction was abandoned."""


def dither_name(dither: Dither) -> str:
    """"fs", "ordered" or "none" for any accepted way of saying a dither."""
    if isinstance(dither, bool):
        return "fs" if dither else "none"
    if isinstance(dither, str):
        if dither in DITHERS:
            return dither
    elif isinstance(dither, int):
        # Image.Dither is an IntEnum: NONE 0, ORDERED 1, RASTERIZE 2, FLOYDSTEINBERG 3.
        named = {int(Image.Dither.NONE): "none", int(Image.Dither.ORDERED): "ordered",
                 int(Image.Dither.FLOYDSTEINBERG): "fs"}
        if int(dither) in named:
            return named[int(dither)]
    raise ValueError("dither must be fs, ordered, none, a boolean or Image.Dither.NONE, "
                     f"ORDERED or FLOYDSTEINBERG, not {dither!r}")


def _palette_mode(mode: str) -> str:
    if mode not in PALETTE_MODES:
        raise ValueError(f"palette_mode must be refine or library, not {mode!r}")
    return mode


def _colors(colors: int) -> int:
    return exports._integer(colors, "colors", 1, 256)


# --- the palette stage -----------------------------------------------------


def _threshold_palette(colors: npt.NDArray[np.uint32], weights: npt.NDArray[np.int32],
                       budget: int) -> Tuple[int, npt.NDArray[np.uint32]]:
    """The palette of the smallest squared threshold d whose mqxReduceColor
    palette has at most budget colors, by bisection over d = 0..195075 with a
    whole clustering pass on fresh copies at each probe (a refused pass changes
    the weights). At d = 0 the more than budget colors stay apart and at the
    largest d everything is one cluster, so neither end is probed first.
    Returns (d, palette)."""

    def probe(d: int) -> Tuple[int, Optional[npt.NDArray[np.uint32]]]:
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
        _, best = probe(hi)
        if best is None:
            raise RuntimeError("mqxReduceColor fails at every threshold")
    return hi, best


def _opaque_palette(pixels: _input.Argb, transparent: int, budget: int,
                    mode: str) -> npt.NDArray[np.uint32]:
    """The opaque palette (uint32 0x00RRGGBB) for pixels of alpha 0 or 255."""
    opaque = pixels.reshape(-1)
    if transparent:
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
    return _threshold_palette(colors, weights, budget)[1]


class _Plan:
    """What the remapping needs: the opaque colors handed to the library, the
    output index of each (lut), the index of transparent pixels and the output
    palette 0xAARRGGBB."""

    def __init__(self, remap: npt.NDArray[np.uint32], lut: npt.NDArray[np.uint8],
                 transparent_index: int, output: List[int]) -> None:
        self.remap = remap
        self.lut = lut
        self.transparent_index = transparent_index
        self.output = output


def _computed_plan(pixels: _input.Pixels, colors: int, mode: str) -> _Plan:
    transparent = pixels.transparent
    reserve = transparent > 0
    if reserve and colors < 2 and transparent < pixels.argb.size:
        raise ValueError("colors=1 leaves no palette entry for the transparent pixels")
    budget = max(colors - (1 if reserve else 0), 1)
    remap = _opaque_palette(pixels.argb, transparent, budget, mode)
    output = [0xFF000000 | int(c) for c in remap.tolist()]
    transparent_index = -1
    if reserve:
        transparent_index = len(output)
        output.append(0)
    return _Plan(remap, np.arange(remap.size, dtype=np.uint8), transparent_index, output)


def _given_plan(entries: List[int], transparent: int, total: int) -> _Plan:
    """The same for a palette the caller gives (alpha 0 serving transparent
    pixels), for an image of total pixels of which transparent have alpha 0."""
    remap: List[int] = []
    lut: List[int] = []
    output: List[int] = []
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
    if not remap and transparent < total:
        raise ValueError("the palette has no opaque color")
    return _Plan(np.array(remap, dtype=np.uint32), np.array(lut, dtype=np.uint8),
                 transparent_index, output)


def _palette_stage(pixels: _input.Pixels, colors: int, soft: bool, dither: str) -> List[int]:
    """mqxMakePalette's entries 0xAARRGGBB for the pixels as the output keeps
    them (alpha as it is with soft, else only 0 and 255), tuned for error
    diffusion when dither is "fs", as mqxreduce tunes them."""
    argb = pixels.argb
    if 0 < pixels.transparent < argb.size and colors < 2:
        raise ValueError("colors=1 leaves no palette entry for the transparent pixels")
    height, width = argb.shape
    palette = np.zeros(256, dtype=np.uint32)
    flags = (MQX_PALETTE_SOFT_ALPHA if soft else 0) | (MQX_PALETTE_DITHER if dither == "fs" else 0)
    k = int(_library_functions().mqxMakePalette(argb.ctypes.data, width, height, colors, flags,
                                                 palette.ctypes.data))
    if k < 1:
        raise MemoryError("mqxMakePalette could not obtain its scratch memory")
    entries: List[int] = palette[:k].tolist()
    return entries


def _staged_indexes(pixels: _input.Pixels, entries: List[int], dither: str,
                    progress: Optional[Progress], threads: int) -> Indexes:
    """mqxRemapIndexes onto the palette stage's entries, as the host calls it."""
    mode = {"none": MQX_REMAP_NEAREST, "fs": MQX_REMAP_DIFFUSION, "ordered": MQX_REMAP_ORDERED}
    return _library_indexes(pixels.argb, mode[dither], np.array(entries, dtype=np.uint32),
                            _Reporter(progress, pixels.argb.size), progress is not None, threads)


# --- remapping -------------------------------------------------------------


class _Reporter:
    """Calls progress(done, total) and turns a False answer into Cancelled."""

    def __init__(self, progress: Optional[Progress], total: int) -> None:
        self.progress = progress
        self.total = total

    def __call__(self, done: int) -> None:
        if self.progress is not None and self.progress(done, self.total) is False:
            raise Cancelled(f"cancelled by the progress callback at {done} of {self.total} "
                            "pixels")


def _bands(height: int, width: int, rows_multiple: int, progress: bool) -> List[Tuple[int, int]]:
    """Row ranges for calls that may be cut anywhere: one when nobody
    watches, else about PROGRESS_PIXELS each (a multiple of rows_multiple rows)."""
    if not progress:
        return [(0, height)]
    rows = max(1, PROGRESS_PIXELS // width)
    rows = max(rows_multiple, rows - rows % rows_multiple)
    return [(y, min(height, y + rows)) for y in range(0, height, rows)]


def _dithered_indexes(pixels: _input.Argb, dither: str, plan: _Plan, clear: int,
                      report: _Reporter, watched: bool) -> Indexes:
    height, width = pixels.shape
    library = _library_functions()
    remap = np.ascontiguousarray(plan.remap, dtype=np.uint32)
    k = remap.size
    indexes = np.empty((height, width), dtype=np.uint8)
    if dither == "ordered":
        # Ordered dithering looks at nothing but a pixel and its place in the
        # 4 x 4 table, so bands of a multiple of 4 rows are separate images.
        for y0, y1 in _bands(height, width, 4, watched):
            band = pixels[y0:y1]
            total, position = band.size, 0
            while position != total:
                following = library.mqxBayer4Image(band.ctypes.data, width, y1 - y0,
                                                   remap.ctypes.data, k, position)
                _check_position("mqxBayer4Image", position, following, total)
                position = following
                report(y0 * width + position)
    else:
        # Error diffusion carries its error in the pixels from call to call.
        total, position = pixels.size, 0
        while position != total:
            following = library.mqxDitherImage(pixels.ctypes.data, width, height,
                                               remap.ctypes.data, k, position)
            _check_position("mqxDitherImage", position, following, total)
            position = following
            report(position)
    lut = np.ascontiguousarray(plan.lut, dtype=np.uint8)
    found = library.mqxIndexPixels(pixels.ctypes.data, pixels.size, remap.ctypes.data,
                                   lut.ctypes.data, k, clear, indexes.ctypes.data)
    if found != 1:
        name = "mqxBayer4Image" if dither == "ordered" else "mqxDitherImage"
        raise RuntimeError(f"{name} wrote a color not in the palette")
    return indexes


def _library_functions() -> Any:
    from . import _library

    return _library.load()


def _check_position(name: str, position: int, following: int, total: int) -> None:
    if following == 0:
        raise MemoryError(f"{name} could not obtain its scratch memory")
    if following <= position or following > total:
        raise RuntimeError(f"{name} returned the position {following} after {position}")


def _library_palette(plan: _Plan, dither: str) -> Optional[npt.NDArray[np.uint32]]:
    """The output palette as mqxRemapIndexes takes it, when the indexes it
    gives are the plan's: opaque pixels are matched among the opaque entries
    in order (plan.remap, at the positions plan.lut), transparent ones take
    the first entry of alpha 0 (plan.transparent_index). None where a dither
    meets two opaque entries of one color: mqxIndexPixels names the last of
    them, as the host does, mqxRemapIndexes the one its search chose."""
    if dither != "none" and np.unique(plan.remap).size != plan.remap.size:
        return None
    return np.array(plan.output, dtype=np.uint32)


def _library_indexes(pixels: _input.Argb, mode: int, palette: npt.NDArray[np.uint32],
                     report: _Reporter, watched: bool, threads: int) -> Indexes:
    """mqxRemapIndexes straight into the index rows: error diffusion in
    resumable calls on this thread (of PROGRESS_PIXELS each when someone
    watches: the calls may end anywhere without changing a byte), the nearest
    and ordered remaps in bands of rows on up to `threads` threads."""
    height, width = pixels.shape
    remap = _library_functions().mqxRemapIndexes
    indexes = np.empty((height, width), dtype=np.uint8)
    pixel_address, index_address = pixels.ctypes.data, indexes.ctypes.data
    diffusion = mode in (MQX_REMAP_DIFFUSION, MQX_REMAP_UNDAMPED)
    step = PROGRESS_PIXELS if watched else None

    def calls(first: int, end: int) -> None:
        position = first
        while position != end:
            # A band's calls stop at its end; the diffusion's one band is the image.
            budget = (step or 0) if diffusion else end - position
            following = int(remap(pixel_address, width, height, palette.ctypes.data,
                                  palette.size, mode, index_address, position, budget))
            _check_position("mqxRemapIndexes", position, following, end)
            position = following
            if diffusion:
                report(position)

    if diffusion:
        calls(0, pixels.size)
    else:
        _threads.run(_threads.bands(height, width, 1, threads, step),
                     lambda y0, y1: calls(y0 * width, y1 * width), threads,
                     lambda y1: report(y1 * width))
    return indexes


def _rows_nearest(rows: _input.OpaqueRows, output: List[int], progress: Optional[Progress],
                  threads: int) -> Indexes:
    """mqxRemapBytesNearest from the rows where they lie into the index rows,
    in bands of rows on up to `threads` threads."""
    width, height = rows.width, rows.height
    palette = np.array(output, dtype=np.uint32)
    indexes = np.empty((height, width), dtype=np.uint8)
    nearest = _library_functions().mqxRemapBytesNearest
    report = _Reporter(progress, width * height)
    step = PROGRESS_PIXELS if progress is not None else None
    bands: List[Tuple[int, int, int]] = []  # (first row, end row, address of the first)
    for first, end, address in rows.runs:
        for y0, y1 in _threads.bands(end - first, width, 1, threads, step):
            bands.append((first + y0, first + y1, address + y0 * rows.stride))
    at = {y0: address for y0, _, address in bands}

    def call(y0: int, y1: int) -> None:
        if not nearest(at[y0], width, y1 - y0, rows.stride, rows.layout, palette.ctypes.data,
                       palette.size, indexes.ctypes.data + y0 * width):
            raise MemoryError("mqxRemapBytesNearest could not obtain its scratch memory")

    _threads.run([(y0, y1) for y0, y1, _ in bands], call, threads,
                 lambda y1: report(y1 * width))
    return indexes


def _remap_indexes(pixels: _input.Pixels, dither: str, plan: _Plan,
                   progress: Optional[Progress], threads: int = 1) -> Indexes:
    """Index rows (top row first) of the pixels remapped onto plan.remap:
    library index i becomes plan.lut[i], a transparent pixel the transparent
    index. pixels.argb is the call's own copy: the dithers write over it."""
    argb = pixels.argb
    height, width = argb.shape
    clear = max(plan.transparent_index, 0)
    report = _Reporter(progress, argb.size)
    if plan.remap.size == 0:
        report(argb.size)
        return np.full((height, width), clear, dtype=np.uint8)
    watched = progress is not None
    palette = _library_palette(plan, dither)
    if palette is not None:
        mode = {"none": MQX_REMAP_NEAREST, "ordered": MQX_REMAP_ORDERED,
                "fs": MQX_REMAP_UNDAMPED}[dither]
        return _library_indexes(argb, mode, palette, report, watched, threads)
    return _dithered_indexes(argb, dither, plan, clear, report, watched)


def _rgba_rows(output: List[int]) -> Rows:
    words = np.array(output, dtype=np.uint32)
    rows: Rows = np.stack([words >> 16, words >> 8, words, words >> 24], axis=1).astype(np.uint8)
    return rows


def _indexed_image(indexes: Indexes, output: List[int], info: Dict[str, Any]) -> Image.Image:
    """A mode "P" image over the index bytes themselves (no copy), with the
    palette, its transparency and the input's kept metadata in info."""
    height, width = indexes.shape
    image = Image.frombuffer("P", (width, height), indexes, "raw", "P", 0, 1)
    rows = _rgba_rows(output)
    image.putpalette(rows[:, :3].tobytes(), rawmode="RGB")
    image.info.update(info)
    alphas = rows[:, 3]
    if (alphas != 255).any():
        zeros = np.flatnonzero(alphas == 0)
        if zeros.size == 1 and np.isin(alphas, (0, 255)).all():
            image.info["transparency"] = int(zeros[0])
        else:
            image.info["transparency"] = alphas.tobytes()
    return image


# --- the public functions --------------------------------------------------


def argb_pixels(img: ImageInput) -> _input.Argb:
    """A new (height, width) uint32 array of 0xAARRGGBB pixels of img, alpha
    as it is."""
    return _input.load(img, threshold=0).argb


def count_colors(img: ImageInput) -> int:
    """Number of distinct colors of img, alpha ignored (mqxreduce --count)."""
    return exports.count_rgb(_input.load(img, threshold=0).argb)


def palette(img: ImageInput, colors: int = 256, palette_mode: str = "refine",
            alpha_threshold: Optional[int] = None, dither: Dither = "fs") -> Rows:
    """The palette mqxreduce computes for img with --colors colors,
    --palette-mode palette_mode and --dither dither: an (n, 4) uint8 array of
    RGBA rows. With "refine" (the library's mqxMakePalette) entries keep
    partial alpha, those of alpha below 255 first, unless alpha_threshold T
    (--alpha-threshold) makes alpha below T transparent and the rest opaque,
    and "fs" gets entries tuned for error diffusion; with "library" the
    opaque colors come first and one transparent entry (0, 0, 0, 0) last."""
    colors = _colors(colors)
    mode = _palette_mode(palette_mode)
    name = dither_name(dither)
    if mode == "refine":
        threshold = _alpha_threshold(alpha_threshold)
        return _rgba_rows(_palette_stage(_input.load(img, threshold), colors, threshold == 0,
                                         name))
    return _rgba_rows(_computed_plan(_input.load(img), colors, mode).output)


def indexes_and_palette(img: ImageInput, colors: int = 256, dither: Dither = "fs", *,
                        palette: Optional[PaletteInput] = None,
                        progress: Optional[Progress] = None, palette_mode: str = "refine",
                        alpha_threshold: Optional[int] = None,
                        threads: Optional[int] = None) -> Tuple[Indexes, Rows]:
    """img reduced, as numpy arrays in one call: ((height, width) uint8
    indexes, (n, 4) uint8 RGBA palette rows). With palette given, img is
    remapped onto it (as remap does) and colors is not used; else the palette
    is computed (as reduce does)."""
    indexes, output, _ = _reduce(img, colors, dither, palette, progress, palette_mode,
                                 alpha_threshold, threads)
    return indexes, _rgba_rows(output)


def _alpha_threshold(threshold: Optional[int]) -> int:
    """mqxPixelsFromBytes's threshold: 0 keeps alpha, T cuts it at T."""
    if threshold is None:
        return 0
    return exports._integer(threshold, "alpha_threshold", 1, 255)


def _reduce(img: ImageInput, colors: int, dither: Dither, given: Optional[PaletteInput],
            progress: Optional[Progress], palette_mode: str,
            alpha_threshold: Optional[int] = None,
            threads: Optional[int] = None) -> Tuple[Indexes, List[int], Dict[str, Any]]:
    name = dither_name(dither)
    workers = _threads.count(threads)
    if given is None and _palette_mode(palette_mode) == "refine":
        colors = _colors(colors)
        threshold = _alpha_threshold(alpha_threshold)
        pixels = _input.load(img, threshold, workers)
        entries = _palette_stage(pixels, colors, threshold == 0, name)
        return _staged_indexes(pixels, entries, name, progress, workers), entries, pixels.info
    if given is None:
        colors = _colors(colors)
        mode = _palette_mode(palette_mode)
        pixels = _input.load(img, threads=workers)
        plan = _computed_plan(pixels, colors, mode)
    else:
        entries = _palettes.entries(given)
        rows = _input.opaque_rows(img) if name == "none" else None
        if rows is not None:
            plan = _given_plan(entries, 0, rows.width * rows.height)
            return _rows_nearest(rows, plan.output, progress, workers), plan.output, rows.info
        pixels = _input.load(img, threads=workers)
        plan = _given_plan(entries, pixels.transparent, pixels.argb.size)
    indexes = _remap_indexes(pixels, name, plan, progress, workers)
    return indexes, plan.output, pixels.info


def remap(img: ImageInput, palette: PaletteInput, dither: Dither = "fs",
          progress: Optional[Progress] = None, *, threads: Optional[int] = None) -> Image.Image:
    """img remapped onto a given palette, as mqxreduce --palette does: a mode
    "P" PIL image whose palette is the given one in its order. palette: a mode
    "P" PIL image, an ImagePalette, a .gpl or indexed PNG path, a flat Pillow
    palette or rows of RGB or RGBA values; entries with alpha 0 serve
    transparent pixels, and when the image has transparent pixels but the
    palette no such entry, one is appended. progress(done, total) is called
    as the remapping goes; returning False abandons it (Cancelled). threads:
    how many threads share the nearest and ordered remaps (default: the
    cores), the same bytes at any number."""
    indexes, output, info = _reduce(img, 256, dither, palette, progress, "refine",
                                    threads=threads)
    return _indexed_image(indexes, output, info)


def reduce(img: ImageInput, colors: int = 256, dither: Dither = "fs",
           progress: Optional[Progress] = None, palette_mode: str = "refine",
           alpha_threshold: Optional[int] = None, *,
           threads: Optional[int] = None) -> Image.Image:
    """img reduced to at most colors palette entries, as mqxreduce writes it
    to a PNG: a mode "P" PIL image whose info keeps the input's RGB ICC
    profile and dpi, and the palette's transparency. dither: "fs"
    (Floyd-Steinberg), "ordered" (4x4), "none", an Image.Dither value or a
    boolean; palette_mode: "refine" or "library", as the host's
    --palette-mode; alpha_threshold as palette() says. progress(done, total)
    is called as the remapping goes; returning False abandons it (Cancelled).
    threads as remap() says."""
    indexes, output, info = _reduce(img, colors, dither, None, progress, palette_mode,
                                    alpha_threshold, threads)
    return _indexed_image(indexes, output, info)
