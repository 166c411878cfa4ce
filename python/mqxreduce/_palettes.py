"""Palettes given by the caller, in every form Pillow users have them, as
0xAARRGGBB entries (alpha 0 marks an entry that serves transparent pixels):

- a mode "P" PIL image (its palette, with alpha from an RGBA palette or its
  "transparency" info), or a PIL ImagePalette;
- a path to a GIMP .gpl file or an indexed PNG, read as mqxreduce --palette
  reads them;
- a flat Pillow palette [r, g, b, r, g, b, ...] (list, bytes or 1-d array);
- rows of (r, g, b) or (r, g, b, a), any alpha but 0 counting as opaque.
"""

from __future__ import annotations

import os
import re
from typing import Any, List, Sequence, Union

import numpy as np
import numpy.typing as npt
from PIL import Image, ImagePalette

PaletteInput = Union[Image.Image, ImagePalette.ImagePalette, str, "os.PathLike[str]", bytes,
                     Sequence[int], Sequence[Sequence[int]], npt.NDArray[Any]]

_GPL_COLOR = re.compile(r"\s*([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)")
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_FILE_LIMIT = 1 << 20  # a palette is small; mqxreduce reads no more of one


def parse_gpl(text: str) -> List[int]:
    """The colors of a GIMP palette, as mqxreduce reads them."""
    lines = text.split("\n")
    if not lines[0].rstrip("\r").startswith("GIMP Palette"):
        raise ValueError('not a GIMP palette (first line is not "GIMP Palette")')
    entries: List[int] = []
    for number, line in enumerate(lines[1:], start=2):
        line = line.rstrip("\r")
        stripped = line.lstrip(" \t")
        if not stripped or stripped.startswith("#"):
            continue
        if stripped.startswith("Name:") or stripped.startswith("Columns:"):
            continue
        match = _GPL_COLOR.match(line)
        channels = [int(v) for v in match.groups()] if match else []
        if len(channels) != 3 or not all(0 <= c <= 255 for c in channels):
            raise ValueError(f"line {number}: expected three values 0 to 255 (red green blue)")
        if len(entries) == 256:
            raise ValueError("more than 256 colors")
        entries.append(0xFF000000 | channels[0] << 16 | channels[1] << 8 | channels[2])
    if not entries:
        raise ValueError("palette has no colors")
    return entries


def _from_image(image: Image.Image) -> List[int]:
    if image.palette is not None and getattr(image.palette, "mode", "RGB") == "RGBA":
        rows = np.array(image.getpalette("RGBA") or [], dtype=np.int64).reshape(-1, 4)
        return _from_rows(rows)
    rows = np.array(image.getpalette() or [], dtype=np.int64).reshape(-1, 3)
    alphas = np.full(rows.shape[0], 255, dtype=np.int64)
    transparency = image.info.get("transparency")
    if isinstance(transparency, int) and 0 <= transparency < alphas.size:
        alphas[transparency] = 0
    elif isinstance(transparency, (bytes, bytearray)):
        given = np.frombuffer(bytes(transparency), dtype=np.uint8)[: alphas.size]
        alphas[: given.size] = given
    return _from_rows(np.concatenate([rows, alphas[:, None]], axis=1))


def _from_file(path: Union[str, "os.PathLike[str]"]) -> List[int]:
    name = os.fspath(path)
    with open(name, "rb") as f:
        head = f.read(_FILE_LIMIT)
    if head.startswith(_PNG_SIGNATURE):
        with Image.open(name) as image:
            if image.mode != "P":
                raise ValueError(f"{name}: not an indexed PNG, so it has no palette")
            return _from_image(image)
    if head.startswith(b"GIMP Palette"):
        try:
            return parse_gpl(head.decode("latin-1"))
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
    if not head:
        raise ValueError(f"{name}: file is empty")
    raise ValueError(f"{name}: not a palette (expected a GIMP .gpl file or an indexed PNG)")


def _from_rows(rows: npt.NDArray[Any]) -> List[int]:
    if rows.shape[1] == 3:
        rows = np.concatenate([rows, np.full((rows.shape[0], 1), 255, dtype=rows.dtype)], axis=1)
    wide = rows.astype(np.int64)
    words: List[int] = (wide[:, 3] << 24 | wide[:, 0] << 16 | wide[:, 1] << 8 | wide[:, 2]).tolist()
    return words


def entries(palette: PaletteInput) -> List[int]:
    """1 to 256 entries 0xAARRGGBB of a palette in any of the forms above."""
    if isinstance(palette, Image.Image):
        if palette.mode not in ("P", "PA"):
            raise ValueError(f"a palette image must be of mode P, not {palette.mode}")
        found = _from_image(palette)
    elif isinstance(palette, ImagePalette.ImagePalette):
        holder = Image.new("P", (1, 1))
        holder.putpalette(palette)
        found = _from_image(holder)
    elif isinstance(palette, (str, os.PathLike)):
        found = _from_file(palette)
    else:
        if isinstance(palette, (bytes, bytearray)):
            palette = list(palette)
        try:
            rows = np.asarray(palette)
        except (TypeError, ValueError) as error:
            raise ValueError(f"palette: {error}") from None
        if rows.dtype == np.bool_ or rows.dtype.kind not in "iu":
            raise ValueError(f"palette must hold integers 0 to 255, not {rows.dtype}")
        if rows.size and (int(rows.min()) < 0 or int(rows.max()) > 255):
            raise ValueError("palette values must be 0 to 255")
        if rows.ndim == 1:
            if rows.size % 3:
                raise ValueError(f"a flat palette holds r, g, b triples, not {rows.size} values")
            rows = rows.reshape(-1, 3)
        if rows.ndim != 2 or rows.shape[1] not in (3, 4):
            raise ValueError(f"palette must be rows of RGB or RGBA values, not shape {rows.shape}")
        found = _from_rows(rows.astype(np.int64))
    if not 1 <= len(found) <= 256:
        raise ValueError(f"the palette must have 1 to 256 entries, not {len(found)}")
    return found
