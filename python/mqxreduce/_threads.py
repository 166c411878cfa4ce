"""The package's own threads for the remaps whose rows depend on nothing but
their own pixels and positions (nearest and ordered): bands of rows remapped
at once, the same bytes at any number of threads, as mqxreduce --threads
does. The library starts no threads; ctypes lets go of the GIL during each
call, so the bands of a pool run side by side.
"""

from __future__ import annotations

import concurrent.futures
import os
import threading
from typing import Any, Callable, List, Optional, Tuple

from . import exports

# A band pays for its own lookup tables: smaller ones cost more than the
# threads gain.
MIN_BAND_PIXELS = 1 << 19
MAX_THREADS = 256

Band = Tuple[int, int]  # rows y0 .. y1 - 1

_lock = threading.Lock()
_pool: Optional[concurrent.futures.ThreadPoolExecutor] = None
_pool_size = 0


def _forget_pool() -> None:
    """In a forked child the pool's threads are gone: start a new one there."""
    global _pool, _pool_size, _lock
    _pool, _pool_size, _lock = None, 0, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool)


def count(threads: Any) -> int:
    """The number of threads asked for: None is the machine's cores."""
    if threads is None:
        return max(1, min(os.cpu_count() or 1, MAX_THREADS))
    return exports._integer(threads, "threads", 1, MAX_THREADS)


def _shared_pool(size: int) -> concurrent.futures.ThreadPoolExecutor:
    """One pool for the process, grown when more threads are asked for."""
    global _pool, _pool_size
    with _lock:
        if _pool is None or _pool_size < size:
            if _pool is not None:
                _pool.shutdown(wait=False)
            _pool = concurrent.futures.ThreadPoolExecutor(size, thread_name_prefix="mqxreduce")
            _pool_size = size
        return _pool


def bands(height: int, width: int, rows_multiple: int, threads: int,
          step_pixels: Optional[int]) -> List[Band]:
    """Row ranges (each a multiple of rows_multiple rows but the last): about
    step_pixels each when progress is watched, else one per thread, none
    below MIN_BAND_PIXELS."""
    if step_pixels is not None:
        rows = max(1, step_pixels // width)
    else:
        rows = -(-height // threads)
        rows = max(rows, -(-MIN_BAND_PIXELS // width))
    rows = max(rows_multiple, rows - rows % rows_multiple)
    return [(y, min(height, y + rows)) for y in range(0, height, rows)]


def run(bands_: List[Band], call: Callable[[int, int], None], threads: int,
        done: Callable[[int], None]) -> None:
    """call(y0, y1) for every band, on up to `threads` threads at once;
    done(y1) after each band, in order, on this thread. An exception from
    call or done stops the rest: bands not started are dropped and the
    running ones finish before it propagates, so that no call is left
    writing to the caller's arrays."""
    if threads <= 1 or len(bands_) <= 1:
        for y0, y1 in bands_:
            call(y0, y1)
            done(y1)
        return
    pool = _shared_pool(min(threads, len(bands_)))
    futures = [pool.submit(call, y0, y1) for y0, y1 in bands_]
    try:
        for (_, y1), future in zip(bands_, futures):
            future.result()
            done(y1)
    finally:
        for future in futures:
            future.cancel()
        concurrent.futures.wait(futures)
