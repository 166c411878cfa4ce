"""Whole processes side by side, interleaved: each round runs every command
once, in turn, so that a machine whose speed moves between rounds slows all
of them alike. Prints per command the median wall time and CPU time (user +
system, children included) over the rounds, the median of the round-by-round
ratio of each command's wall time to the first one's, and the PSNR of its
output against the input (composited over black for RGBA).

  race.py --runs N --input PNG NAME=OUTPUT=COMMAND...

COMMAND is run by the shell; OUTPUT is the file it writes (measured after
the last round).
"""

import argparse
import os
import resource
import statistics
import subprocess
import time

import numpy
from PIL import Image


def rgb(path):
    image = numpy.asarray(Image.open(path).convert("RGBA"), dtype=numpy.float64)
    return image[..., :3] * (image[..., 3:4] / 255.0)


def psnr(a, b):
    mse = numpy.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10.0 * numpy.log10(255.0 ** 2 / mse)


def timed(command):
    """Wall and CPU seconds of one run of command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--input", required=True)
    parser.add_argument("commands", nargs="+", help="NAME=OUTPUT=COMMAND")
    args = parser.parse_args()
    commands = [c.split("=", 2) for c in args.commands]
    for _, _, command in commands:  # a warm-up round: caches, page cache
        timed(command)
    walls = {name: [] for name, _, _ in commands}
    cpus = {name: [] for name, _, _ in commands}
    for _ in range(args.runs):
        for name, _, command in commands:
            wall, cpu = timed(command)
            walls[name].append(wall)
            cpus[name].append(cpu)
    first = commands[0][0]
    source = rgb(args.input)
    print(f"{'command':14} {'wall s':>8} {'cpu s':>8} {'wall / ' + first:>16} {'PSNR dB':>8}")
    for name, output, _ in commands:
        ratio = statistics.median(w / f for w, f in zip(walls[name], walls[first]))
        quality = psnr(source, rgb(output)) if os.path.exists(output) else float("nan")
        print(f"{name:14} {statistics.median(walls[name]):8.3f} "
              f"{statistics.median(cpus[name]):8.3f} {ratio:15.2f}x {quality:8.2f}")


if __name__ == "__main__":
    main()
