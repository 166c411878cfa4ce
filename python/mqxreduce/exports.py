"""The fourteen exports of mqxReduce over numpy arrays, with checked arguments.

The library tests no pointer and trusts every size it is given, so each
function here derives the sizes from the arrays themselves and checks them,
and every other argument, before the call: a bad argument raises ValueError
and never reaches the library. A failure value that can only come from
refused scratch memory raises MemoryError.

======================  ===========================================
C export                Python
======================  ===========================================
mqxVersion              version()
mqxCountRGB             count_rgb(pixels)
mqxSamplingRGB          sampling_rgb(pixels)
mqxReduceColor          reduce_color(colors, weights, max_colors, threshold)
mqxDitherImage          dither_image(pixels, palette, start=0)
mqxBayer4Image          bayer4_image(pixels, palette, start=0)
mqxGetPalette           get_palette(pixels)
mqxSearchARGB           search_argb(pixels, low, high)
mqxStretch              stretch(pixels, width, height)
VRAMCopyPalMode         vram_copy_pal_mode(bgr, palette)
VRAMCountColor          vram_count_color(bgr)
VRAMGetPalette          vram_get_palette(bgr)
VRAMCountPalette        vram_count_palette(indexes)
VRAMSaveFileBMPW        vram_save_file_bmp(path, indexes, color_table, bits)
======================  ===========================================

Pixels are uint32 values 0xAARRGGBB; an image is a (height, width) array.
Palettes are up to 256 integers 0x00RRGGBB (any integer array or sequence).
Bitmap functions take unpadded arrays, memory row 0 first: 24-bit pixels as a
(height, width, 3) uint8 array of blue, green, red bytes, 8-bit index rows as
a (height, width) uint8 array; the 32-bit row padding of the library's bitmap
rows is added and removed here.

The library keeps no state between calls, so any of these may run on any
thread at the same time (ctypes releases the GIL during each call), as long as
no two concurrent calls share an array that either of them writes.
"""

from __future__ import annotations

import errno
import operator
import os
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _library

U8 = npt.NDArray[np.uint8]
U32 = npt.NDArray[np.uint32]
I32 = npt.NDArray[np.int32]

INT32_MAX = 2**31 - 1
PIXEL_BUDGET = 4194304
MAX_SQUARED_DISTANCE = 195075

def dib_stride(width: int, bits: int) -> int:
    """Bytes of one bitmap row of width pixels at bits per pixel, padded to 32 bits."""
    return (width * bits + 31) // 32 * 4


def _fn(name: str) -> Callable[..., int]:
    function: Callable[..., int] = getattr(_library.load(), name)
    return function


def _integer(value: Any, name: str, low: int = -(2**31), high: int = INT32_MAX) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise ValueError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {number}")
    return number


def _array(values: Any, name: str) -> npt.NDArray[Any]:
    try:
        array = np.asarray(values)
    except (TypeError, ValueError, OverflowError) as error:
        raise ValueError(f"{name}: {error}") from None
    return array


def _count(array: npt.NDArray[Any], name: str, limit: int = INT32_MAX) -> None:
    if array.size > limit:
        raise ValueError(f"{name} has {array.size} elements; the library takes at most {limit}")


def _read_only(values: Any, name: str, dtype: Any, ndim: Optional[int] = None,
               shape_tail: Optional[Tuple[int, ...]] = None) -> npt.NDArray[Any]:
    """values as a C-contiguous array of dtype (a copy when needed), checked
    for its kind, its element count and the range of its values."""
    array = _array(values, name)
    if array.dtype == np.bool_ or array.dtype.kind not in "iu":
        raise ValueError(f"{name} must hold integers, not {array.dtype}")
    if ndim is not None and array.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimensions, not {array.ndim}")
    if shape_tail is not None and array.shape[-len(shape_tail):] != shape_tail:
        raise ValueError(f"{name} must have a shape ending in {shape_tail}, not {array.shape}")
    _count(array, name)
    target = np.dtype(dtype)
    if array.size and array.dtype != target:
        info = np.iinfo(target)
        if int(array.min()) < info.min or int(array.max()) > info.max:
            raise ValueError(f"{name} holds values outside {info.min} to {info.max}")
    return np.ascontiguousarray(array, dtype=target)


def _in_place(array: Any, name: str, dtype: Any, ndim: int) -> npt.NDArray[Any]:
    """array itself, which the library writes: it must already be exactly right."""
    if not isinstance(array, np.ndarray):
        raise ValueError(f"{name} is written in place, so it must be a numpy array")
    if array.dtype != np.dtype(dtype):
        raise ValueError(f"{name} must be a native {np.dtype(dtype).name} array, not {array.dtype}")
    if array.ndim != ndim:
        raise ValueError(f"{name} must have {ndim} dimensions, not {array.ndim}")
    if not array.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous")
    if not array.flags.writeable:
        raise ValueError(f"{name} is read-only")
    _count(array, name)
    return array


def _image(pixels: Any, name: str = "pixels") -> U32:
    """A (height, width) uint32 image with at least one pixel."""
    array = _read_only(pixels, name, np.uint32, ndim=2)
    if array.shape[0] < 1 or array.shape[1] < 1:
        raise ValueError(f"{name} has no pixels (shape {array.shape})")
    return array


def _pixel_list(pixels: Any, name: str = "pixels") -> U32:
    """Pixels of any shape, flattened; at least one."""
    array = _read_only(pixels, name, np.uint32).reshape(-1)
    if array.size < 1:
        raise ValueError(f"{name} is empty")
    return array


def _palette(palette: Any, name: str = "palette") -> U32:
    array = _read_only(palette, name, np.uint32, ndim=1)
    if not 1 <= array.size <= 256:
        raise ValueError(f"{name} must have 1 to 256 entries, not {array.size}")
    return array


def _bitmap(bgr: Any, name: str = "bgr") -> Tuple[U8, int, int]:
    """(height, width, 3) uint8 blue-green-red pixels as padded bitmap rows."""
    array = _read_only(bgr, name, np.uint8, ndim=3, shape_tail=(3,))
    height, width = array.shape[0], array.shape[1]
    if height < 1 or width < 1:
        raise ValueError(f"{name} has no pixels (shape {array.shape})")
    return _padded(array.reshape(height, width * 3), width, 24, name)


def _index_rows(indexes: Any, name: str = "indexes") -> Tuple[U8, int, int]:
    array = _read_only(indexes, name, np.uint8, ndim=2)
    height, width = array.shape
    if height < 1 or width < 1:
        raise ValueError(f"{name} has no pixels (shape {array.shape})")
    return _padded(array, width, 8, name)


def _padded(rows: U8, width: int, bits: int, name: str) -> Tuple[U8, int, int]:
    """rows (height, bytes) widened to the library's row stride; (buffer, width, height)."""
    height = rows.shape[0]
    stride = dib_stride(width, bits)
    if width > INT32_MAX or stride * height > INT32_MAX:
        raise ValueError(f"{name}: {height} rows of {stride} bytes exceed the library's sizes")
    if rows.shape[1] == stride:
        return rows, width, height
    buffer = np.zeros((height, stride), dtype=np.uint8)
    buffer[:, : rows.shape[1]] = rows
    return buffer, width, height


def _check_memory(result: int, export: str) -> int:
    if result == 0:
        raise MemoryError(f"{export} could not obtain its scratch memory")
    return result


# --- the exports -----------------------------------------------------------


def version() -> int:
    """The library's interface version (107)."""
    return _fn("mqxVersion")()


def count_rgb(pixels: npt.ArrayLike) -> int:
    """Number of distinct colors among the pixels (alpha ignored)."""
    array = _pixel_list(pixels)
    return _check_memory(_fn("mqxCountRGB")(array.ctypes.data, array.size), "mqxCountRGB")


def sampling_rgb(pixels: npt.ArrayLike) -> Tuple[U32, I32]:
    """Each distinct color once, in order of first occurrence (alpha ignored),
    with its number of pixels: (colors uint32[n], counts int32[n])."""
    array = _pixel_list(pixels)
    colors = np.empty(array.size, dtype=np.uint32)
    counts = np.empty(array.size, dtype=np.int32)
    n = _fn("mqxSamplingRGB")(array.ctypes.data, colors.ctypes.data, counts.ctypes.data,
                              array.size)
    _check_memory(n, "mqxSamplingRGB")
    return colors[:n].copy(), counts[:n].copy()


def reduce_color(colors: U32, weights: I32, max_colors: int, threshold: float) -> int:
    """Clusters the weighted color list in place: returns k, the palette now in
    colors[:k], absorbed weights set to 0; or max_colors + 1 when more clusters
    are needed (colors untouched, weights changed: weights[0] holds the
    stopping seed's position); 0 when every weight is 0.

    colors: writable uint32 array; weights: writable int32 array of the same
    length, non-negative, summing to at most 2**31 - 1."""
    colors = _in_place(colors, "colors", np.uint32, 1)
    weights = _in_place(weights, "weights", np.int32, 1)
    if colors.size != weights.size:
        raise ValueError(f"colors has {colors.size} entries but weights {weights.size}")
    if colors.size < 1:
        raise ValueError("colors is empty")
    max_colors = _integer(max_colors, "max_colors", 1, 256)
    try:
        threshold = float(threshold)
    except (TypeError, ValueError):
        raise ValueError(f"threshold must be a number, not {threshold!r}") from None
    if int(weights.min()) < 0:
        raise ValueError("weights must not be negative")
    if int(weights.sum(dtype=np.int64)) > INT32_MAX:
        raise ValueError("the weights sum to more than 2**31 - 1")
    return _fn("mqxReduceColor")(colors.ctypes.data, weights.ctypes.data, max_colors,
                                 threshold, colors.size)


def _remap(export: str, pixels: U32, palette: npt.ArrayLike, start: int) -> int:
    pixels = _in_place(pixels, "pixels", np.uint32, 2)
    height, width = pixels.shape
    if height < 1 or width < 1:
        raise ValueError(f"pixels has no pixels (shape {pixels.shape})")
    palette = _palette(palette)
    start = _integer(start, "start", 0, pixels.size - 1)
    position = _fn(export)(pixels.ctypes.data, width, height, palette.ctypes.data, palette.size,
                           start)
    return _check_memory(position, export)


def dither_image(pixels: U32, palette: npt.ArrayLike, start: int = 0) -> int:
    """Remaps the (height, width) uint32 image in place by selective
    Floyd-Steinberg error diffusion, from position start to the end of the row
    where about 4 Mi positions have passed. Returns the position to continue
    from; height * width when done."""
    return _remap("mqxDitherImage", pixels, palette, start)


def bayer4_image(pixels: U32, palette: npt.ArrayLike, start: int = 0) -> int:
    """Remaps the image in place by ordered 4x4 dithering between each color's
    nearest and partner palette entries; resumable like dither_image."""
    return _remap("mqxBayer4Image", pixels, palette, start)


def get_palette(pixels: npt.ArrayLike) -> U32:
    """The distinct colors of the opaque pixels in order of first occurrence,
    at most 256 (256 means 256 or more), as uint32 0x00RRGGBB."""
    array = _pixel_list(pixels)
    palette = np.zeros(256, dtype=np.uint32)
    n = _fn("mqxGetPalette")(array.ctypes.data, array.size, palette.ctypes.data)
    return palette[:n].copy()


def search_argb(pixels: npt.ArrayLike, low: int, high: int) -> Optional[Tuple[int, int]]:
    """(row, column) of the first pixel in raster order whose value, read as a
    signed 32-bit integer, lies in low..max(low, high); None when none does
    or when it lies past row 32767 or column 65535. low and high may be given
    signed or unsigned (0xFF000000 is -16777216)."""
    array = _image(pixels)
    values = []
    for value, name in ((low, "low"), (high, "high")):
        value = _integer(value, name, -(2**31), 2**32 - 1)
        values.append(value - 2**32 if value > INT32_MAX else value)
    height, width = array.shape
    found = _fn("mqxSearchARGB")(array.ctypes.data, width, height, values[0], values[1])
    if found < 0:
        return None
    return found >> 16, found & 0xFFFF


def stretch(pixels: npt.ArrayLike, width: int, height: int) -> U32:
    """The image resized by nearest-neighbour sampling to (height, width)."""
    array = _image(pixels)
    width = _integer(width, "width", 1)
    height = _integer(height, "height", 1)
    if width * height > INT32_MAX:
        raise ValueError(f"{width} x {height} pixels exceed the library's sizes")
    out = np.empty((height, width), dtype=np.uint32)
    done = _fn("mqxStretch")(array.ctypes.data, array.shape[1], array.shape[0], out.ctypes.data,
                             width, height)
    if done != 1:
        raise ValueError("mqxStretch refused the sizes")
    return out


def vram_copy_pal_mode(bgr: npt.ArrayLike, palette: npt.ArrayLike) -> U8:
    """The nearest palette index of every pixel of the (height, width, 3)
    blue-green-red bitmap, as a (height, width) uint8 array."""
    rows, width, height = _bitmap(bgr)
    palette = _palette(palette)
    out = np.zeros((height, dib_stride(width, 8)), dtype=np.uint8)
    done = _fn("VRAMCopyPalMode")(rows.ctypes.data, out.ctypes.data, width, height,
                                  palette.ctypes.data, palette.size)
    _check_memory(done, "VRAMCopyPalMode")
    return np.ascontiguousarray(out[:, :width])


def vram_count_color(bgr: npt.ArrayLike) -> int:
    """Number of distinct colors of the (height, width, 3) bitmap."""
    rows, width, height = _bitmap(bgr)
    return _check_memory(_fn("VRAMCountColor")(rows.ctypes.data, width, height), "VRAMCountColor")


def vram_get_palette(bgr: npt.ArrayLike) -> U32:
    """Up to 256 distinct colors of the bitmap, walking from the last memory
    row to the first, as uint32 0x00RRGGBB."""
    rows, width, height = _bitmap(bgr)
    palette = np.zeros(256, dtype=np.uint32)
    n = _fn("VRAMGetPalette")(rows.ctypes.data, width, height, palette.ctypes.data)
    return palette[:n].copy()


def vram_count_palette(indexes: npt.ArrayLike) -> Tuple[int, I32]:
    """(number of distinct index values, int32[256] histogram) of the
    (height, width) uint8 index rows."""
    rows, width, height = _index_rows(indexes)
    counts = np.zeros(256, dtype=np.int32)
    n = _fn("VRAMCountPalette")(rows.ctypes.data, width, height, counts.ctypes.data)
    return n, counts


def vram_save_file_bmp(path: Union[str, bytes, "os.PathLike[str]"], indexes: npt.ArrayLike,
                       color_table: npt.ArrayLike, bits: int) -> None:
    """Writes the (height, width) uint8 index rows, memory row 0 at the bottom
    of the picture, as a BMP of 1, 4 or 8 bits per pixel. color_table has at
    most 2**bits entries (the rest are written as 0); every index must be
    below 2**bits. Raises OSError when the file cannot be written."""
    bits = _integer(bits, "bits", 1, 8)
    if bits not in (1, 4, 8):
        raise ValueError(f"bits must be 1, 4 or 8, not {bits}")
    rows, width, height = _index_rows(indexes)
    if int(rows[:, :width].max()) >= 1 << bits:
        raise ValueError(f"an index is {int(rows[:, :width].max())}, past the {1 << bits} "
                         f"colors of {bits} bits")
    table = _read_only(color_table, "color_table", np.uint32, ndim=1)
    if table.size > 1 << bits:
        raise ValueError(f"color_table has {table.size} entries, more than {1 << bits}")
    full = np.zeros(1 << bits, dtype=np.uint32)
    full[: table.size] = table
    try:
        name = os.fspath(path)
    except TypeError:
        raise ValueError(f"path must be str, bytes or a path, not {type(path).__name__}") from None
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if "\0" in name:
        raise ValueError("path contains a NUL character")
    try:
        units = np.frombuffer(name.encode("utf-16-le"), dtype="<u2")
    except UnicodeEncodeError:
        raise ValueError(f"path {name!r} cannot be written as UTF-16") from None
    wide = np.zeros(units.size + 1, dtype=np.uint16)
    wide[: units.size] = units
    _library.reset_errno()
    done = _fn("VRAMSaveFileBMPW")(wide.ctypes.data, rows.ctypes.data, width, height,
                                   full.ctypes.data, bits)
    if done != 1:
        code = _library.errno_after_call()
        if code == errno.ENOMEM:
            raise MemoryError(f"VRAMSaveFileBMPW: no memory to write {name}")
        if code:
            raise OSError(code, os.strerror(code), name)
        raise OSError(f"VRAMSaveFileBMPW could not write {name}")


__all__ = [
    "INT32_MAX", "PIXEL_BUDGET", "MAX_SQUARED_DISTANCE", "dib_stride", "version",
    "count_rgb", "sampling_rgb", "reduce_color", "dither_image", "bayer4_image", "get_palette",
    "search_argb", "stretch", "vram_copy_pal_mode", "vram_count_color", "vram_get_palette",
    "vram_count_palette", "vram_save_file_bmp",
]
