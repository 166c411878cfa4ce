#!/usr/bin/python3
"""Interleaved rounds for bench/run: the library with huge pages, the library
without them, the plain models and Pillow's quantize call, measured one after
another for each case, round after round, so that a machine whose rates drift
between runs moves all of them alike. Every round takes the median call of
each measurement; bench/table.py then takes ratios round by round.

  rounds.py SERVER OUT.json --photo PATH [--photo-size NAME:PATH]... [--noise PATH]
            [--rounds N] [--seconds S] [--filter REGEX] [--only baseline|pillow]

SERVER is mqx_bench_rounds. Two of them run: one with huge pages and the check
against the plain models, one with MQX_BENCH_NO_HUGEPAGES=1. Pillow runs in
this process on the same files and palettes; all of it inherits this process's
core.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

from PIL import Image

MODES = ("huge-pages", "no-huge-pages")
# The library's remapping exports and the Pillow remap each is set against.
PILLOW_PEERS = {"mqxDitherImage": "fs", "VRAMCopyPalMode": "nearest", "mqxBayer4Image": "nearest"}
# Inputs with Pillow rounds: the photograph at each size and the noise image.
PILLOW_INPUTS = ("photo025m", "photo1m", "photo", "noise")


class Server:
    def __init__(self, command, env):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True, bufsize=1)

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit(f"rounds.py: the benchmark server stopped at: {request}")
        return json.loads(line)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait()


def palette_image(colors):
    """A "P" image holding exactly these 0xRRGGBB colors as its palette."""
    image = Image.new("P", (1, 1))
    image.putpalette([v for c in colors for v in (c >> 16 & 255, c >> 8 & 255, c & 255)])
    return image


def time_pillow(image, palette, dither, seconds):
    """The median seconds of one quantize call over about `seconds`."""
    image.quantize(palette=palette, dither=dither)  # warm-up: caches, page faults
    samples, spent = [], 0.0
    while not samples or spent < seconds:
        start = time.perf_counter()
        image.quantize(palette=palette, dither=dither)
        took = time.perf_counter() - start
        samples.append(took)
        spent += took
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("out")
    parser.add_argument("--photo", required=True)
    parser.add_argument("--photo-size", action="append", default=[])
    parser.add_argument("--noise")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.1)
    parser.add_argument("--filter", default="")
    parser.add_argument("--only", choices=("baseline", "pillow"))
    args = parser.parse_args()

    inputs = {"photo": args.photo}
    command = [args.server, f"--photo={args.photo}"]
    for pair in args.photo_size:
        name, path = pair.split(":", 1)
        inputs[name] = path
        command.append(f"--photo-size={pair}")
    if args.noise:
        inputs["noise"] = args.noise
        command.append(f"--noise={args.noise}")
    plain = dict(os.environ)
    plain["MQX_BENCH_NO_HUGEPAGES"] = "1"
    huge = dict(os.environ)
    huge.pop("MQX_BENCH_NO_HUGEPAGES", None)
    servers = {MODES[0]: Server(command + ["--check"], huge), MODES[1]: Server(command, plain)}

    pattern = re.compile(args.filter)
    cases = []
    for case in servers[MODES[0]].ask("cases"):
        parts = case["name"].split("/")
        peer = PILLOW_PEERS.get(parts[0]) if len(parts) == 3 and parts[1] in PILLOW_INPUTS else None
        case["pillow"] = f"{peer}/{parts[1]}/{parts[2]}" if peer and args.only != "baseline" else None
        case["reference"] = case["reference"] and args.only != "pillow"
        if not pattern.search(case["name"]):
            continue
        if args.only == "pillow" and not case["pillow"]:
            continue
        cases.append(case)

    images, palettes = {}, {}
    dithers = {"fs": Image.Dither.FLOYDSTEINBERG, "nearest": Image.Dither.NONE}
    for case in cases:
        if not case["pillow"]:
            continue
        _, name, pal = case["pillow"].split("/")
        if name not in images:
            images[name] = Image.open(inputs[name]).convert("RGB")
            images[name].load()
            palettes[name] = {k: palette_image(v)
                              for k, v in servers[MODES[0]].ask(f"palettes {name}").items()}

    results = {c["name"]: {"unit": c["unit"], "units": c["units"], "pillow": c["pillow"],
                           "lib": {m: [] for m in MODES}, "ref": [], "pillow_ns": []}
               for c in cases}
    errors = {}
    started = time.monotonic()
    for r in range(args.rounds):
        for case in cases:
            name = case["name"]
            if name in errors:
                continue
            steps = [("lib", m) for m in MODES]
            if case["reference"]:
                steps.append(("ref", MODES[0]))
            if case["pillow"]:
                steps.append(("pillow", None))
            if r % 2:
                steps.reverse()  # A B C, C B A: drift inside a case's block cancels too
            for impl, mode in steps:
                if impl == "pillow":
                    key = case["pillow"]
                    dither, image, pal = key.split("/")
                    seconds = time_pillow(images[image], palettes[image][pal], dithers[dither],
                                          args.seconds)
                    results[name]["pillow_ns"].append(seconds * 1e9)
                    continue
                reply = servers[mode].ask(f"time {name} {impl} {args.seconds}")
                if "error" in reply:
                    errors[name] = reply["error"]
                    print(f"MISMATCH {name}: {reply['error']}", file=sys.stderr)
                    break
                results[name]["units"] = reply["units"]
                target = results[name]["lib"][mode] if impl == "lib" else results[name]["ref"]
                target.append(reply["median"])
        print(f"round {r + 1} of {args.rounds} done, {time.monotonic() - started:.0f} s",
              file=sys.stderr)
    for server in servers.values():
        server.close()

    with open(args.out, "w") as f:
        json.dump({"rounds": args.rounds, "seconds": args.seconds, "modes": list(MODES),
                   "cases": results, "errors": errors}, f, indent=1)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
