"""Many files reduced at once, on this machine or on a Dask cluster.

Each file is reduced by the mqxreduce command itself (the one built into the
package, or MQXREDUCE, or mqxreduce on PATH), so every output is byte for
byte what the command writes. A file that fails comes back as a result with
its error; the others go on.

    results = mqxreduce.batch(["a.jpg", "b.png"], "out", colors=64)
    from dask.distributed import Client
    results = mqxreduce.batch(paths, "/shared/out", client=Client("tcp://scheduler:8786"))

On a cluster every worker needs the package (and so the command) installed,
and reads the inputs and writes the outputs at the same paths: a file
system all of them share.
"""

from __future__ import annotations

import concurrent.futures
import os
import subprocess
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Union

from . import _library
from .images import Dither, dither_name

PathLike = Union[str, "os.PathLike[str]"]
FORMATS = ("png", "bmp")


class Result(NamedTuple):
    """One input's outcome: output is its file when it was written, else
    error says why (the command's own message) and exit_code is the
    command's status (its sysexits code, or -1 when it could not be run)."""

    input: str
    output: Optional[str]
    error: Optional[str]
    exit_code: int

    @property
    def ok(self) -> bool:
        return self.error is None


class _Task(NamedTuple):
    input: str
    output: str
    options: Sequence[str]
    host: Optional[str]


def _run(task: _Task) -> Result:
    """Reduces one file; never raises, so that no failure is lost in a pool."""
    host = task.host or _library.host_path()
    if host is None:
        return Result(task.input, None, "no mqxreduce command found (set MQXREDUCE to it)", -1)
    try:
        done = subprocess.run([host, task.input, "-o", task.output, "-q", *task.options],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
    except OSError as error:
        return Result(task.input, None, f"cannot run {host}: {error}", -1)
    if done.returncode != 0:
        message = done.stderr.strip().splitlines()
        return Result(task.input, None, message[-1] if message else f"exit {done.returncode}",
                      done.returncode)
    return Result(task.input, task.output, None, 0)


def _tasks(inputs: Iterable[PathLike], out_dir: PathLike, options: List[str],
           fmt: str, local: bool) -> List[_Task]:
    names = [os.fspath(p) for p in inputs]
    directory = os.path.abspath(os.fspath(out_dir))
    os.makedirs(directory, exist_ok=True)
    # On a cluster each worker finds its own command; here one is looked up once.
    host = _library.host_path() if local else None
    tasks: List[_Task] = []
    seen: Dict[str, str] = {}
    for name in names:
        stem = os.path.splitext(os.path.basename(name))[0]
        output = os.path.join(directory, f"{stem}.{fmt}")
        if output in seen:
            raise ValueError(f"{seen[output]} and {name} would both write {output}")
        seen[output] = name
        tasks.append(_Task(os.path.abspath(name), output, options, host))
    return tasks


def batch(inputs: Iterable[PathLike], out_dir: PathLike, colors: int = 256,
          dither: Dither = "fs", *, client: Any = None, palette: Optional[PathLike] = None,
          palette_mode: str = "refine", format: str = "png",
          jobs: Optional[int] = None) -> List[Result]:
    """Reduces each input file into out_dir as STEM.png (or .bmp with
    format="bmp"), in the order given, and returns one Result per input.

    colors, dither and palette_mode are the command's --colors, --dither and
    --palette-mode; palette (a .gpl or indexed PNG path) is --palette. Without
    client the files run in a local pool of jobs processes (default: one per
    core); with a dask.distributed Client they run on its workers. Two inputs
    that would write the same file are refused before any work."""
    if format not in FORMATS:
        raise ValueError(f"format must be png or bmp, not {format!r}")
    from .images import _colors, _palette_mode

    options = ["--colors", str(_colors(colors)), "--dither", dither_name(dither),
               "--palette-mode", _palette_mode(palette_mode), "--format", format]
    if palette is not None:
        options += ["--palette", os.path.abspath(os.fspath(palette))]
    tasks = _tasks(inputs, out_dir, options, format, client is None)
    if not tasks:
        return []
    if client is not None:
        futures = client.map(_run, tasks, pure=False)
        results = []
        for task, future in zip(tasks, futures):
            try:
                results.append(future.result())
            except Exception as error:  # a worker lost, a task that could not be sent
                results.append(Result(task.input, None, f"{type(error).__name__}: {error}", -1))
        return results
    workers = jobs if jobs is not None else min(len(tasks), os.cpu_count() or 1)
    if workers < 1:
        raise ValueError(f"jobs must be at least 1, not {workers}")
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(_run, tasks))
