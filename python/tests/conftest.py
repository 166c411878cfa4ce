"""Shared fixtures: the mqxreduce host to compare with, and small images.

MQXREDUCE_LIBRARY names the shared library under test and MQXREDUCE the
mqxreduce binary of the same build; tests that need the binary are skipped
without it.
"""

import os
import shutil

import numpy as np
import pytest


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("MQXREDUCE") or shutil.which("mqxreduce")
    if not path:
        pytest.skip("set MQXREDUCE to the mqxreduce binary to compare with it")
    return os.path.abspath(path)


def gradient(width, height, seed=1):
    """Many colors: red across, green down, blue from both, some noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // max(1, width - 1), y * 255 // max(1, height - 1),
                    (x * 7 + y * 13) % 256], axis=2)
    rgb = rgb + rng.integers(-6, 7, size=rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def few_colors(width, height, count, seed=2):
    """width x height pixels drawn from count random colors."""
    rng = np.random.default_rng(seed)
    table = rng.integers(0, 256, size=(count, 3), dtype=np.uint8)
    return table[rng.integers(0, count, size=(height, width))]
