#!/usr/bin/env python3
"""SIGKILLs saves at random moments and checks what they leave: the target
must be the old file or the new one every time, and any temporary left
beside it must be gone after the next save of the same target (which looks
only at the target's own temporary names, never at the directory's list).

    bench/kill_saves.py --library build/release/libmqxReduce.so \\
        --tool build/release/tools/mqxreduce [--kills 1000] [--work DIR]

Two runs of KILLS each: BMP files saved in a loop through the library's
VRAMSaveFileBMPW (ctypes, in a child killed at a random moment of its
loop), and PNG files saved by mqxreduce (killed at a random moment of one
run). Prints one line per run: kills, target intact, kills that left a new
temporary, temporaries left after the next save (summed over the kills).
"""
import argparse
import ctypes
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

BMP_CHILD = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
target = sys.argv[2].encode("utf-16-le") + b"\0\0"
width = height = int(sys.argv[3])
table = (ctypes.c_uint32 * 256)(*range(256))
images = [bytes([k]) * (width * height) for k in (1, 2)]
sys.stdout.write("ready\n"); sys.stdout.flush()
k = 0
while True:
    lib.VRAMSaveFileBMPW(target, images[k % 2], width, height, table, 8)
    k += 1
"""


def utf16(path):
    return path.encode("utf-16-le") + b"\0\0"


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(".mqx-") and n.endswith(".tmp")]


def bmp_bytes(lib, directory, width, index):
    path = os.path.join(directory, "reference-%d.bmp" % index)
    table = (ctypes.c_uint32 * 256)(*range(256))
    rows = bytes([index]) * (width * width)
    assert lib.VRAMSaveFileBMPW(utf16(path), rows, width, width, table, 8) == 1
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def kill_bmp_saves(library, work, kills, width):
    lib = ctypes.CDLL(library)
    directory = tempfile.mkdtemp(dir=work)
    target = os.path.join(directory, "out.bmp")
    valid = {bmp_bytes(lib, work, width, 1), bmp_bytes(lib, work, width, 2)}
    intact = left = after = 0
    for _ in range(kills):
        before = set(temporaries(directory))
        child = subprocess.Popen([sys.executable, "-c", BMP_CHILD, library, target, str(width)],
                                 stdout=subprocess.PIPE)
        child.stdout.readline()
        time.sleep(random.uniform(0.0, 0.05))
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        if not os.path.exists(target):
            intact += 1  # killed before its first save: no target yet, nothing changed
        else:
            with open(target, "rb") as f:
                intact += f.read() in valid
        left += bool(set(temporaries(directory)) - before)
        table = (ctypes.c_uint32 * 256)(*range(256))
        lib.VRAMSaveFileBMPW(utf16(target), bytes([1]) * (width * width), width,
                             width, table, 8)
        after += len(temporaries(directory))
    return intact, left, after


def kill_png_saves(tool, work, kills, size):
    directory = tempfile.mkdtemp(dir=work)
    inputs, outputs = [], []
    for k in (0, 1):
        source = os.path.join(work, "in-%d.png" % k)
        data = bytes((x * 7 + y * 3 + k * 50) & 0xFF for y in range(size) for x in range(size * 3))
        Image.frombytes("RGB", (size, size), data).save(source, compress_level=1)
        out = os.path.join(work, "reference-%d.png" % k)
        subprocess.run([tool, source, "-o", out, "--quiet"], check=True)
        with open(out, "rb") as f:
            outputs.append(f.read())
        inputs.append(source)
    target = os.path.join(directory, "out.png")
    subprocess.run([tool, inputs[0], "-o", target, "--quiet"], check=True)
    start = time.monotonic()
    subprocess.run([tool, inputs[1], "-o", target, "--quiet"], check=True)
    duration = time.monotonic() - start
    intact = left = after = 0
    for k in range(kills):
        before = set(temporaries(directory))
        child = subprocess.Popen([tool, inputs[k % 2], "-o", target, "--quiet"])
        time.sleep(random.uniform(0.0, duration * 1.1))
        child.send_signal(signal.SIGKILL)
        child.wait()
        with open(target, "rb") as f:
            intact += f.read() in outputs
        left += bool(set(temporaries(directory)) - before)
        subprocess.run([tool, inputs[0], "-o", target, "--quiet"], check=True)
        after += len(temporaries(directory))
    return intact, left, after, duration


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--kills", type=int, default=1000)
    parser.add_argument("--work", default=None)
    parser.add_argument("--bmp-width", type=int, default=1024)
    parser.add_argument("--png-size", type=int, default=1200)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="mqx-kills-", dir=args.work)
    intact, left, after = kill_bmp_saves(os.path.abspath(args.library), work, args.kills,
                                         args.bmp_width)
    print("BMP through the library: %d kills, target old or new %d, a temporary left by %d, "
          "temporaries after the next save %d" % (args.kills, intact, left, after))
    intact, left, after, duration = kill_png_saves(os.path.abspath(args.tool), work, args.kills,
                                                   args.png_size)
    print("PNG through mqxreduce (%.0f ms a run): %d kills, target old or new %d, a temporary "
          "left by %d, temporaries after the next save %d" % (duration * 1e3, args.kills, intact,
                                                              left, after))
    return 0


if __name__ == "__main__":
    sys.exit(main())
