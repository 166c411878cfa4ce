#!/usr/bin/python3
"""Whole mqxreduce processes for bench/process: the spread of one command's
time over many runs, and the speed-up of one image over threads. The timed
runs go without --stats (whose PSNR adds a pass over the image on one
thread); a run with --stats beside them gives the time of each stage.

  process.py tail HOST PHOTO OUT_DIR [--runs N] [ARG...]
  process.py threads HOST PHOTO OUT_DIR [--rounds N] [--threads 1,2,4]
             [--dithers none,ordered,fs] [--format png|bmp] [ARG...]

Each measurement runs with transparent huge pages allowed and again with
them refused for the process (prctl PR_SET_THP_DISABLE, which the command
inherits across exec; madvise then gives no huge page), one after the other,
run by run, so that a machine whose rates drift moves both alike. The core
set is the one this process runs on (bench/process sets it with taskset).
"""
import argparse
import ctypes
import os
import re
import resource
import statistics
import subprocess
import sys
import time

PR_SET_THP_DISABLE = 41
MODES = ("huge pages", "plain pages")
STAGES = ("decode", "census", "palette", "remap", "encode", "cpu")


def refuse_huge_pages():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")


def run_once(command, mode):
    """Wall seconds and the --stats stage times (ms) of one run, with the
    process's own processor seconds (user and system) as the stage "cpu"."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          preexec_fn=refuse_huge_pages if mode == MODES[1] else None)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"process.py: {' '.join(command)} failed ({done.returncode}):\n{done.stdout}")
    times = re.search(r"^times: *(.*)$", done.stdout, re.M)
    stages = {name: float(ms) for name, ms in re.findall(r"(\w+) ([\d.]+) ms", times[1])} if times else {}
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    stages["cpu"] = 1000 * (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return wall, stages


def spread_line(label, values, unit_scale, unit):
    values = sorted(values)
    median = statistics.median(values)
    return (f"{label:<22} {median * unit_scale:9.1f} {values[-1] * unit_scale:9.1f} "
            f"{values[-1] / median:8.2f}x {values[0] * unit_scale:9.1f}  {unit}")


def tail(args, extra):
    out = os.path.join(args.out_dir, "tail.png")
    command = [args.host, args.photo, "-o", out, *extra]
    print(f"{args.runs} runs in each page mode, interleaved: {' '.join(command)}\n"
          f"(and as many with --stats for the stages)\n")
    timed = {mode: [] for mode in MODES}
    staged = {mode: [] for mode in MODES}
    run_once(command, MODES[0])  # warm-up: the file cache
    for i in range(args.runs):
        for mode in MODES:
            timed[mode].append(run_once(command, mode))
            staged[mode].append(run_once(command + ["--stats"], mode)[1])
        print(f"run {i + 1} of {args.runs}", file=sys.stderr)
    print(f"{'':<22} {'median':>9} {'slowest':>9} {'slow/med':>9} {'fastest':>9}")
    met = True
    for mode in MODES:
        print(f"{mode}:")
        walls = [wall for wall, _ in timed[mode]]
        print(spread_line("  whole process", walls, 1000, "ms"))
        print(spread_line("  its processor time", [s["cpu"] for _, s in timed[mode]], 1, "ms"))
        met = met and max(walls) <= 1.3 * statistics.median(walls)
        for stage in STAGES[:-1]:
            times = [stages[stage] for stages in staged[mode] if stage in stages]
            if times:
                print(spread_line(f"  {stage} (--stats)", times, 1, "ms"))
    print(f"\nTarget: the slowest whole process within 1.3x of the median, in both page modes: "
          f"{'met' if met else 'NOT met'}")


def threads(args, extra):
    counts = [int(n) for n in args.threads.split(",")]
    dithers = args.dithers.split(",")
    cores = len(os.sched_getaffinity(0))
    print(f"{args.rounds} interleaved rounds on {cores} cores, {args.format} out: "
          f"{args.host} {args.photo} -o OUT --dither D --threads N {' '.join(extra)}\n")
    # samples[dither][mode][n]: one (wall, stages) per round
    samples = {d: {m: {n: [] for n in counts} for m in MODES} for d in dithers}
    stages = {d: {m: {} for m in MODES} for d in dithers}
    outputs = {}
    for r in range(args.rounds):
        for dither in dithers:
            for mode in MODES:
                for n in counts:
                    out = os.path.join(args.out_dir, f"threads-{dither}-{n}.{args.format}")
                    command = [args.host, args.photo, "-o", out, "--dither", dither,
                               "--threads", str(n), *extra]
                    if r == 0:
                        # The warm-up, with --stats for the stages.
                        stages[dither][mode][n] = run_once(command + ["--stats"], mode)[1]
                        with open(out, "rb") as f:
                            outputs.setdefault(dither, set()).add(f.read())
                    samples[dither][mode][n].append(run_once(command, mode))
        print(f"round {r + 1} of {args.rounds}", file=sys.stderr)
    one = counts[0]
    print(f"{'dither':<8} {'pages':<12} {'N':>3} {'wall ms':>8} {'speed-up':>9}  "
          + " ".join(f"{s:>8}" for s in STAGES))
    met = True
    for dither in dithers:
        for mode in MODES:
            for n in counts:
                runs = samples[dither][mode][n]
                wall = statistics.median(w for w, _ in runs)
                # Speed-up round by round against the first count, then the median.
                ups = [a[0] / b[0] for a, b in zip(samples[dither][mode][one], runs)]
                up = statistics.median(ups)
                stage_ms = [stages[dither][mode][n].get(name, 0.0) for name in STAGES[:-1]]
                stage_ms.append(statistics.median(s["cpu"] for _, s in runs))
                print(f"{dither:<8} {mode:<12} {n:>3} {wall * 1000:8.0f} {up:8.2f}x  "
                      + " ".join(f"{ms:8.1f}" for ms in stage_ms))
                if dither != "fs" and n == 4:
                    met = met and up >= 3
        print()
    same = all(len(bytes_seen) == 1 for bytes_seen in outputs.values())
    print(f"Output bytes the same at every N: {'yes' if same else 'NO'}")
    if 4 in counts:
        print(f"Target: nearest and ordered at least 3x on 4 threads against 1: "
              f"{'met' if met else 'NOT met'}")
    return 0 if same else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("tail", "threads"))
    parser.add_argument("host")
    parser.add_argument("photo")
    parser.add_argument("out_dir")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4")
    parser.add_argument("--dithers", default="none,ordered,fs")
    parser.add_argument("--format", default="png", choices=("png", "bmp"))
    args, extra = parser.parse_known_args()
    os.makedirs(args.out_dir, exist_ok=True)
    if args.what == "tail":
        return tail(args, extra)
    return threads(args, extra)


if __name__ == "__main__":
    sys.exit(main())
