#!/usr/bin/python3
"""Prints the tables of bench/run from the interleaved rounds of
bench/rounds.py and the memory probe's TSV: the library's rates with and
without huge pages beside the plain models', the remaps against Pillow in ns
per pixel, peak scratch memory, and the targets met or missed. Every ratio is
the median of the ratios taken round by round.

  table.py ROUNDS.json [MEMORY.tsv]
"""
import json
import statistics
import sys

MIB = 1024 * 1024

# Scratch tables of the plain models, per export (bytes); the BMP writer
# also holds one packed image.
TABLE_BYTES = {
    "mqxCountRGB": 16 * MIB, "VRAMCountColor": 16 * MIB, "mqxSamplingRGB": 64 * MIB,
    "mqxDitherImage": 32 * MIB, "VRAMCopyPalMode": 32 * MIB, "mqxBayer4Image": 48 * MIB,
}

# Goals against Pillow by export and input, on every palette: a least ratio
# (Pillow's time / the library's) or, as ("ns", N), a most cost per pixel.
PILLOW_GOALS = {
    ("VRAMCopyPalMode", "photo"): 1.2, ("VRAMCopyPalMode", "photo025m"): 1.0,
    ("mqxDitherImage", "photo"): 2.0, ("mqxDitherImage", "photo025m"): 1.3,
    ("mqxBayer4Image", "photo"): 0.4, ("mqxBayer4Image", "noise"): ("ns", 20.0),
}
# Goals against the plain models, in both page modes.
BASELINE_GOALS = [
    ("mqxDitherImage/photo/pal256", 5), ("VRAMCopyPalMode/photo/pal256", 5),
    ("mqxReduceColor/photo/pal256", 10), ("mqxReduceColor/photo/pal16", 10),
    ("mqxGetPalette/synth256", 10),
    ("mqxCountRGB/photo", 1.5), ("mqxCountRGB/photo1m", 1.5), ("mqxCountRGB/photo025m", 1.5),
    ("VRAMCountColor/photo", 1.5), ("VRAMCountColor/photo1m", 1.5),
    ("VRAMCountColor/photo025m", 1.5),
]


def median(values):
    return statistics.median(values) if values else None


def paired_ratio(numerators, denominators):
    """The median of numerator / denominator, round by round."""
    pairs = [n / d for n, d in zip(numerators, denominators) if d]
    return median(pairs)


def fmt_rate(units, ns):
    if not ns:
        return "-"
    value = units / ns * 1e3  # millions of units per second
    return f"{value:.3g}" if value < 100 else f"{value:.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}x"


def print_rows(head, rows, right):
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]

    def line(row):
        return "  ".join(str(v).rjust(w) if i in right else str(v).ljust(w)
                         for i, (v, w) in enumerate(zip(row, widths))).rstrip()

    print(line(head))
    print(line(tuple("-" * w for w in widths)))
    for row in rows:
        print(line(row))


def load_memory(path):
    memory = {}
    try:
        with open(path) as f:
            next(f)
            for line in f:
                case, impl, heap, touched = line.rstrip("\n").split("\t")
                memory.setdefault(case.split("/")[0], {})[impl] = (int(heap), int(touched))
    except (OSError, StopIteration):
        pass
    return memory


def fmt_mib(value):
    return "n/a" if value < 0 else f"{value / MIB:.2f}"


def pillow_goal(case):
    parts = case.split("/")
    return PILLOW_GOALS.get((parts[0], parts[1])) if len(parts) == 3 else None


def goal_met(goal, ratio, ns_per_px):
    if isinstance(goal, tuple):
        return ns_per_px is not None and ns_per_px <= goal[1]
    return ratio is not None and ratio >= goal


def fmt_goal(goal):
    if goal is None:
        return ""
    return f"<= {goal[1]:g} ns/px" if isinstance(goal, tuple) else f">= {goal:g}x"


def main():
    with open(sys.argv[1]) as f:
        run = json.load(f)
    memory = load_memory(sys.argv[2]) if len(sys.argv) > 2 else {}
    modes = run["modes"]
    cases = run["cases"]
    errors = run.get("errors", {})
    baseline = {}  # case: {mode: ratio}
    against_pillow = {}  # case: {mode: (ratio, ns per px)}

    rows = []
    for name, case in cases.items():
        parts = name.split("/") + ["-", "-"]
        if name in errors:
            rows.append((parts[0], parts[1], parts[2], "", "", "", "", "", "",
                         "ERROR: " + errors[name]))
            continue
        if not case["ref"] and not all(case["lib"][m] for m in modes):
            continue
        if case["ref"]:
            baseline[name] = {m: paired_ratio(case["ref"], case["lib"][m]) for m in modes}
        rows.append((parts[0], parts[1], parts[2], case["unit"])
                    + tuple(fmt_rate(case["units"], median(case["lib"][m])) for m in modes)
                    + (fmt_rate(case["units"], median(case["ref"])),)
                    + tuple(fmt_ratio(baseline.get(name, {}).get(m)) for m in modes) + ("",))

    print()
    print(f"Rates in millions of units per second: the median call of each round, the")
    print(f"median of {run['rounds']} interleaved rounds; ratio = library / plain model, the")
    print("median of the round-by-round ratios. Every case was checked against the plain")
    print("model's output before it was timed.")
    print()
    if any(case["ref"] for case in cases.values()):
        print_rows(("export", "input", "palette", "per", "huge pages", "plain pages",
                    "plain model", "ratio huge", "ratio plain", ""), rows, {4, 5, 6, 7, 8})

    prows = []
    for name, case in cases.items():
        if not case["pillow_ns"] or name in errors:
            continue
        px = case["units"]
        entry = {}
        for m in modes:
            lib = case["lib"][m]
            entry[m] = (paired_ratio(case["pillow_ns"], lib), median(lib) / px if lib else None)
        against_pillow[name] = entry
        goal = pillow_goal(name)
        met = [goal_met(goal, *entry[m]) for m in modes] if goal else []
        prows.append((name, case["pillow"].split("/")[0])
                     + tuple(f"{entry[m][1]:.2f}" for m in modes)
                     + (f"{median(case['pillow_ns']) / px:.2f}",)
                     + tuple(fmt_ratio(entry[m][0]) for m in modes)
                     + (fmt_goal(goal), ("met" if all(met) else "NOT met") if goal else ""))
    if prows:
        print()
        print("Against Pillow in process, ns per pixel: the library with huge pages and on")
        print("plain pages beside Pillow's quantize call on the same image and palette, on")
        print("the same core, round by round; ratio = Pillow's time / the library's.")
        print()
        print_rows(("case", "Pillow", "ns huge", "ns plain", "ns Pillow", "ratio huge",
                    "ratio plain", "goal", ""), prows, {2, 3, 4, 5, 6})

    if memory:
        print()
        print("Peak scratch memory of one call on the photograph, MiB: held at once (heap")
        print("blocks and the library's own mappings) / pages actually touched (resident")
        print("high-water mark).")
        print()
        mrows = []
        for export, impls in memory.items():
            lib = impls.get("lib", (-1, -1))
            ref = impls.get("ref", (-1, -1))
            tables = TABLE_BYTES.get(export, 0)
            mrows.append((export, fmt_mib(lib[0]), fmt_mib(lib[1]), fmt_mib(ref[0]),
                          fmt_mib(ref[1]), fmt_mib(tables) if tables else "-"))
        print_rows(("export", "library heap", "touched", "baseline heap", "touched", "tables"),
                   mrows, {1, 2, 3, 4, 5})

    print()
    print("Targets (each in both page modes):")
    if baseline:
        icon = [c for c in baseline if c.split("/")[1:2] == ["icon"]]
        slow = [c for c in icon if min(v or 0 for v in baseline[c].values()) < 20]
        print(f"  icon, every export >= 20x plain model: {'met' if not slow else 'NOT met'}"
              + (f" (below: {', '.join(slow)})" if slow else ""))
        for case, goal in BASELINE_GOALS:
            if case not in baseline:
                continue
            values = baseline[case]
            state = "met" if all((v or 0) >= goal for v in values.values()) else "NOT met"
            print(f"  {case} >= {goal}x plain model: {state} ("
                  + ", ".join(fmt_ratio(values[m]) for m in modes) + ")")
        slower = [c for c, v in baseline.items() if min(x or 0 for x in v.values()) < 1]
        print(f"  nothing slower than the plain model: {'met' if not slower else 'NOT met'}"
              + (f" ({', '.join(slower)})" if slower else ""))
    missed = [c for c, entry in against_pillow.items()
              if pillow_goal(c) and not all(goal_met(pillow_goal(c), *entry[m]) for m in modes)]
    goals = [c for c in against_pillow if pillow_goal(c)]
    if goals:
        print(f"  against Pillow, {len(goals) - len(missed)} of {len(goals)} goals met"
              + (f" (missed: {', '.join(missed)})" if missed else ""))
    if memory:
        over = [e for e, i in memory.items()
                if "lib" in i and "ref" in i and i["lib"][0] > i["ref"][0] + 256 * 1024]
        print("  no export holds more scratch than the plain models' tables: "
              + ("met" if not over else "NOT met") + (f" ({', '.join(over)})" if over else ""))
    if errors:
        print(f"  {len(errors)} case(s) differ from the plain model: " + ", ".join(errors))


if __name__ == "__main__":
    main()
