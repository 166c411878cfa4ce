"""Images in, as the mqxreduce command reads them: 0xAARRGGBB pixels made by
the library (mqxPixelsFromBytes) straight from Pillow's or numpy's buffer,
and the metadata an indexed copy keeps.

- Pillow images: RGB, RGBA and RGBX as they are; gray images L, I, I;16
  (a 16-bit gray PNG) scaled to 8 bits as the command's PNG decoder does
  (v * 255 / 65535 rounded); a tRNS color (info "transparency") makes its
  pixels transparent; any other mode is converted to RGBA by Pillow. A JPEG is
  turned upright by its EXIF orientation first.
- numpy arrays: (h, w) uint32 0xAARRGGBB; (h, w) uint8 gray, uint16 16-bit
  gray, int32 gray as mode I; (h, w, 1|2|3|4) uint8 gray, gray + alpha, RGB,
  RGBA.
- Paths are opened with Pillow.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
from PIL import Image, ImageOps

from . import _library, _threads

# Sample layouts of mqxPixelsFromBytes (the MQX_BYTES_* of the header).
RGB, RGBX, RGBA, L, LA, L16, I32, BGRA = 1, 2, 3, 4, 5, 6, 7, 8
BYTES_PER_PIXEL = {RGB: 3, RGBX: 4, RGBA: 4, L: 1, LA: 2, L16: 2, I32: 4, BGRA: 4}
INT32_MAX = 2**31 - 1
# Alpha below this is transparent and the rest opaque, as the command's
# indexed output has it.
ALPHA_THRESHOLD = 128
_ORIENTATION = 0x0112  # the EXIF tag

ImageInput = Union[Image.Image, str, bytes, "os.PathLike[str]", npt.NDArray[Any]]
Argb = npt.NDArray[np.uint32]


class Pixels(NamedTuple):
    """An image as the library takes it."""

    argb: Argb  # (height, width), a new array
    transparent: int  # pixels of alpha 0
    info: Dict[str, Any]  # what an indexed copy keeps: icc_profile, dpi


def check_size(height: int, width: int) -> None:
    """Refuses, before any copy, an image the library's 32-bit sizes cannot take."""
    if height < 1 or width < 1:
        raise ValueError(f"the image has no pixels ({width} x {height})")
    if height * width > INT32_MAX:
        raise ValueError(f"the image has {height * width} pixels; the library takes at most "
                         f"{INT32_MAX}")


def _convert(source: int, stride: int, width: int, height: int, layout: int, key: int,
             threshold: int, out: Argb, row: int = 0) -> int:
    """mqxPixelsFromBytes of height rows at address source into out from row on."""
    function = _library.load().mqxPixelsFromBytes
    target = out.ctypes.data + row * width * 4
    done = int(function(source, width, height, stride, layout, key, threshold, target))
    if done < 0:
        raise ValueError(f"mqxPixelsFromBytes refused {width} x {height} pixels, layout {layout}")
    return done


def _from_buffer(array: npt.NDArray[Any], layout: int, key: int, threshold: int) -> Pixels:
    """Pixels from a C-contiguous array whose rows are width pixels of layout."""
    height, width = array.shape[0], array.shape[1]
    check_size(height, width)
    out = np.empty((height, width), dtype=np.uint32)
    stride = width * BYTES_PER_PIXEL[layout]
    transparent = _convert(array.ctypes.data, stride, width, height, layout, key, threshold, out)
    return Pixels(out, transparent, {})


def from_array(array: npt.NDArray[Any], threshold: int = ALPHA_THRESHOLD) -> Pixels:
    """Pixels of a numpy image array (see the module's list)."""
    layout = None
    if array.ndim == 2:
        kind, size = array.dtype.kind, array.dtype.itemsize
        if kind == "u" and size == 4:
            array, layout = array.astype("<u4", copy=False), BGRA
        elif kind == "u" and size == 1:
            layout = L
        elif kind == "u" and size == 2:
            array, layout = array.astype("<u2", copy=False), L16
        elif kind == "i":
            if size > 4:  # values past 32 bits clamp as well as any beyond 65535
                array = np.clip(array, 0, 65535)
            array, layout = array.astype("<i4", copy=False), I32
    elif array.ndim == 3 and array.dtype == np.uint8 and array.shape[2] in (1, 2, 3, 4):
        layout = {1: L, 2: LA, 3: RGB, 4: RGBA}[array.shape[2]]
    if layout is None:
        raise ValueError("an image array must be (height, width) uint32 ARGB, uint8, uint16 or "
                         "int32 gray, or (height, width, 1|2|3|4) uint8 gray, gray and alpha, "
                         f"RGB or RGBA, not {array.shape} {array.dtype}")
    if array.ndim == 3:
        check_size(array.shape[0], array.shape[1])
    else:
        check_size(*array.shape)
    return _from_buffer(np.ascontiguousarray(array), layout, -1, threshold)


def _kept_info(image: Image.Image) -> Dict[str, Any]:
    """The metadata that stays true of an indexed copy: an RGB ICC profile
    (a gray one does not describe RGB palette entries) and the density."""
    kept: Dict[str, Any] = {}
    profile = image.info.get("icc_profile")
    if isinstance(profile, bytes) and len(profile) >= 20 and profile[16:20] == b"RGB ":
        kept["icc_profile"] = profile
    dpi = image.info.get("dpi")
    if isinstance(dpi, tuple) and len(dpi) == 2:
        kept["dpi"] = dpi
    return kept


def _transparent_key(image: Image.Image, layout: int) -> int:
    """The tRNS color of an image without alpha, as mqxPixelsFromBytes compares it."""
    value = image.info.get("transparency")
    if layout in (RGB, RGBX) and isinstance(value, tuple) and len(value) == 3:
        r, g, b = (int(v) & 0xFF for v in value)
        return r << 16 | g << 8 | b
    if layout == L and isinstance(value, int) and 0 <= value <= 255:
        return value
    if layout in (L16, I32) and isinstance(value, int) and 0 <= value <= 65535:
        return value
    return -1


# Pillow's own layout of each mode it keeps, and the one tobytes() gives.
_MEMORY_LAYOUT = {"RGB": RGBX, "RGBA": RGBA, "RGBX": RGBX, "L": L, "I": I32, "I;16": L16,
                  "I;16L": L16}
_BYTES_LAYOUT = {"RGB": RGB, "RGBA": RGBA, "RGBX": RGBX, "L": L, "LA": LA, "I": I32,
                 "I;16": L16, "I;16L": L16}


def _row_addresses(image: Image.Image) -> Optional[npt.NDArray[np.int64]]:
    """The address of each row of Pillow's own pixel memory, where this
    Pillow shows it (its unsafe_ptrs), else None."""
    core = getattr(image, "im", None)
    pointers = getattr(core, "unsafe_ptrs", None)
    if not pointers:
        return None
    table = dict(pointers).get("image")
    if not table:
        return None
    rows = (ctypes.c_void_p * image.size[1]).from_address(int(table))
    return np.frombuffer(rows, dtype=np.uintp).astype(np.int64)


def _from_memory(image: Image.Image, layout: int, key: int, threshold: int,
                 threads: int = 1) -> Optional[Pixels]:
    """Pixels read in place from Pillow's rows, by library calls over bands of
    rows that lie one after the other (on up to `threads` threads); None when
    the rows are not shown."""
    width, height = image.size
    addresses = _row_addresses(image)
    if addresses is None or not addresses.all():
        return None
    stride = width * BYTES_PER_PIXEL[layout]
    out = np.empty((height, width), dtype=np.uint32)
    breaks = np.flatnonzero(np.diff(addresses) != stride) + 1
    starts = np.concatenate([[0], breaks]).tolist()
    ends = np.concatenate([breaks, [height]]).tolist()
    bands: List[Tuple[int, int]] = []
    for start, end in zip(starts, ends):
        bands += [(start + y0, start + y1)
                  for y0, y1 in _threads.bands(end - start, width, 1, threads, None)]
    found: Dict[int, int] = {}

    shown: npt.NDArray[np.int64] = addresses

    def convert(y0: int, y1: int) -> None:
        found[y0] = _convert(int(shown[y0]), stride, width, y1 - y0, layout, key, threshold, out,
                             y0)

    _threads.run(bands, convert, threads, lambda y1: None)
    return Pixels(out, sum(found.values()), {})


_memory_checked: Dict[str, bool] = {}


def _memory_agrees(mode: str) -> bool:
    """Whether reading this mode's rows in place gives what its bytes give,
    on a small image of every kind of value; asked once per mode."""
    if mode not in _memory_checked:
        count = 7 * 5 * BYTES_PER_PIXEL[_BYTES_LAYOUT[mode]]
        probe = Image.frombytes(mode, (7, 5), bytes((i * 37 + 11) % 256 for i in range(count)))
        fast = _from_memory(probe, _MEMORY_LAYOUT[mode], -1, 0)
        plain = _from_bytes(probe, _BYTES_LAYOUT[mode], -1, 0)
        _memory_checked[mode] = fast is not None and np.array_equal(fast.argb, plain.argb)
    return _memory_checked[mode]


def _from_bytes(image: Image.Image, layout: int, key: int, threshold: int) -> Pixels:
    """Pixels from one copy of the image's bytes."""
    data = image.tobytes()
    width, height = image.size
    buffer = np.frombuffer(data, dtype=np.uint8)
    out = np.empty((height, width), dtype=np.uint32)
    transparent = _convert(buffer.ctypes.data, width * BYTES_PER_PIXEL[layout], width, height,
                           layout, key, threshold, out)
    return Pixels(out, transparent, {})


def upright(image: Image.Image) -> Image.Image:
    """A JPEG turned as its EXIF orientation says, as the command turns it."""
    if getattr(image, "format", None) == "JPEG" and image.getexif().get(_ORIENTATION, 1) != 1:
        turned = ImageOps.exif_transpose(image)
        if turned is not None:
            return turned
    return image


def from_image(image: Image.Image, threshold: int = ALPHA_THRESHOLD, threads: int = 1) -> Pixels:
    """Pixels of a PIL image (see the module's list), read on up to
    `threads` threads."""
    check_size(image.size[1], image.size[0])
    info = _kept_info(image)
    image = upright(image)
    image.load()
    mode = image.mode
    if mode == "I;16B":
        gray = np.asarray(image).astype("<u2")
        wide = _from_buffer(gray, L16, _transparent_key(image, L16), threshold)
        return wide._replace(info=info)
    if mode not in _BYTES_LAYOUT:
        image = image.convert("L" if mode == "1" else "RGBA")
        mode = image.mode
    key = _transparent_key(image, _BYTES_LAYOUT[mode])
    pixels: Optional[Pixels] = None
    if mode in _MEMORY_LAYOUT and _memory_agrees(mode):
        pixels = _from_memory(image, _MEMORY_LAYOUT[mode], key, threshold, threads)
    if pixels is None:
        pixels = _from_bytes(image, _BYTES_LAYOUT[mode], key, threshold)
    return pixels._replace(info=info)


class OpaqueRows(NamedTuple):
    """An image without alpha whose byte rows the library reads where they
    lie: runs of rows that follow one another in memory."""

    width: int
    height: int
    layout: int  # RGB, RGBX or L
    stride: int  # bytes from one row to the next within a run
    runs: List[Tuple[int, int, int]]  # (first row, end row, address of the first)
    info: Dict[str, Any]
    owner: Any  # what keeps the memory alive


def opaque_rows(img: ImageInput) -> Optional[OpaqueRows]:
    """The rows of an input every pixel of which is opaque, to be read in
    place: a Pillow RGB or L image (or a path to one) without a tRNS color,
    or a C-contiguous (h, w, 3) or (h, w) uint8 array; None for any other."""
    if isinstance(img, np.ndarray):
        if img.dtype != np.uint8 or not img.flags.c_contiguous:
            return None
        if img.ndim == 3 and img.shape[2] == 3:
            layout = RGB
        elif img.ndim == 2:
            layout = L
        else:
            return None
        height, width = img.shape[0], img.shape[1]
        check_size(height, width)
        stride = width * BYTES_PER_PIXEL[layout]
        return OpaqueRows(width, height, layout, stride, [(0, height, img.ctypes.data)], {}, img)
    if isinstance(img, (str, bytes, os.PathLike)):
        # Not closed here: closing drops the pixels the rows point into. A
        # loaded single-frame image has let go of its file already.
        opened = Image.open(img)
        check_size(opened.size[1], opened.size[0])
        opened.load()
        return opaque_rows(opened)
    if not isinstance(img, Image.Image) or img.mode not in ("RGB", "L"):
        return None
    check_size(img.size[1], img.size[0])
    info = _kept_info(img)
    image = upright(img)
    image.load()
    mode = image.mode
    if _transparent_key(image, _BYTES_LAYOUT[mode]) >= 0 or not _memory_agrees(mode):
        return None
    addresses = _row_addresses(image)
    if addresses is None or not addresses.all():
        return None
    width, height = image.size
    layout = _MEMORY_LAYOUT[mode]
    stride = width * BYTES_PER_PIXEL[layout]
    breaks = np.flatnonzero(np.diff(addresses) != stride) + 1
    starts = np.concatenate([[0], breaks]).tolist()
    ends = np.concatenate([breaks, [height]]).tolist()
    runs = [(start, end, int(addresses[start])) for start, end in zip(starts, ends)]
    return OpaqueRows(width, height, layout, stride, runs, info, image)


def load(img: ImageInput, threshold: int = ALPHA_THRESHOLD, threads: int = 1) -> Pixels:
    """Pixels of any accepted input; threshold 0 keeps alpha as it is. A PIL
    image's rows are read on up to `threads` threads."""
    if isinstance(img, (str, bytes, os.PathLike)):
        with Image.open(img) as opened:
            check_size(opened.size[1], opened.size[0])
            opened.load()
            return from_image(opened, threshold, threads)
    if isinstance(img, np.ndarray):
        return from_array(img, threshold)
    if not isinstance(img, Image.Image):
        raise ValueError(f"img must be a PIL image, a path or a numpy array, not "
                         f"{type(img).__name__}")
    return from_image(img, threshold, threads)
