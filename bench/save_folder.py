#!/usr/bin/env python3
"""Times saves into an empty folder and into one of many other files, side
by side: a save's cost should not grow with the folder.

    bench/save_folder.py --library build/release/libmqxReduce.so \\
        [--library OTHER.so ...] [--tool build/release/tools/mqxreduce] \\
        [--files 10000] [--saves 2000] [--work DIR]

Each library saves a small 8-bit BMP over the same target in both folders,
in rounds that alternate folder and library (the machine is shared: every
figure is measured beside the others), and prints per library the median
microseconds per save in each folder and their ratio. With --tool, the
host's runs (one PNG each) are timed the same way.
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 20


def utf16(path):
    return path.encode("utf-16-le") + b"\0\0"


def make_folders(work, files):
    empty = tempfile.mkdtemp(prefix="empty-", dir=work)
    full = tempfile.mkdtemp(prefix="full-", dir=work)
    for i in range(files):
        with open(os.path.join(full, "photo-%05d.jpg" % i), "wb"):
            pass
    return empty, full


def time_library_saves(lib, target, saves, width):
    rows = bytes([7]) * (width * width)
    table = (ctypes.c_uint32 * 256)(*range(256))
    name = utf16(target)
    start = time.perf_counter()
    for _ in range(saves):
        assert lib.VRAMSaveFileBMPW(name, rows, width, width, table, 8) == 1
    return (time.perf_counter() - start) / saves


def time_tool_run(tool, source, target):
    start = time.perf_counter()
    subprocess.run([tool, source, "-o", target, "--quiet"], check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", action="append", required=True)
    parser.add_argument("--tool", default=None)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--saves", type=int, default=2000)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="mqx-save-folder-", dir=args.work)
    empty, full = make_folders(work, args.files)
    libs = [ctypes.CDLL(os.path.abspath(path)) for path in args.library]
    times = {(k, folder): [] for k in range(len(libs)) for folder in (empty, full)}
    per_round = max(1, args.saves // ROUNDS)
    for _ in range(ROUNDS):
        for k, lib in enumerate(libs):
            for folder in (empty, full):
                target = os.path.join(folder, "out.bmp")
                times[(k, folder)].append(time_library_saves(lib, target, per_round, args.width))
    print("%d files beside the target; median of %d rounds of %d saves, %dx%d BMP"
          % (args.files, ROUNDS, per_round, args.width, args.width))
    for k, path in enumerate(args.library):
        a = statistics.median(times[(k, empty)]) * 1e6
        b = statistics.median(times[(k, full)]) * 1e6
        print("  %s: empty folder %.1f us a save, %d files %.1f us (x%.2f)"
              % (path, a, args.files, b, b / a))
    if args.tool:
        source = os.path.join(work, "in.bmp")
        time_library_saves(libs[0], source, 1, args.width)
        runs = {folder: [] for folder in (empty, full)}
        for _ in range(ROUNDS):
            for folder in (empty, full):
                runs[folder].append(time_tool_run(args.tool, source,
                                                  os.path.join(folder, "out.png")))
        a = statistics.median(runs[empty]) * 1e3
        b = statistics.median(runs[full]) * 1e3
        print("  %s: empty folder %.2f ms a run, %d files %.2f ms (x%.2f)"
              % (args.tool, a, args.files, b, b / a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
