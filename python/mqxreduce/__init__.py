"""mqxReduce from Python: exact color counting, palette reduction, dithering
and indexed BMP output, through ctypes over the mqxReduce shared library.

    from PIL import Image
    import mqxreduce
    img = Image.open("photo.jpg")
    mqxreduce.reduce(img, colors=16).save("photo-16.png")

The Pillow-level functions (count_colors, palette, remap, reduce) give the
results of the mqxreduce command; the fourteen exports are in
mqxreduce.exports, over numpy arrays.
"""

from . import exports
from ._batch import Result as BatchResult
from ._batch import batch
from ._library import path as library_path
from .exports import version
from .images import (Cancelled, argb_pixels, count_colors, indexes_and_palette, palette, reduce,
                     remap)

__version__ = "1.0.7"

__all__ = ["exports", "library_path", "version", "argb_pixels", "count_colors", "palette",
           "remap", "reduce", "indexes_and_palette", "Cancelled", "batch", "BatchResult", "__version__"]
