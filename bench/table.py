#!/usr/bin/python3
"""Prints the benchmark table of bench/run from Google Benchmark's JSON output
and the memory probe's TSV: rates of the library and of the plain models,
their ratio, peak scratch memory, and the speed targets met or missed."""
import json
import sys

MIB = 1024 * 1024

# Scratch tables of the plain models, per export (bytes); the BMP writer
# also holds one packed image.
TABLE_BYTES = {
    "mqxCountRGB": 16 * MIB, "VRAMCountColor": 16 * MIB, "mqxSamplingRGB": 64 * MIB,
    "mqxDitherImage": 32 * MIB, "VRAMCopyPalMode": 32 * MIB, "mqxBayer4Image": 48 * MIB,
}


def load_rates(path):
    """{case: {"lib"|"ref": (rate, unit)}} and {case: error}."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rates, errors = {}, {}
    for run in runs:
        name = run.get("run_name", run["name"])
        # Drop Google Benchmark's own suffixes such as "min_time:0.200".
        name = "/".join(p for p in name.split("/") if ":" not in p)
        case, impl = name.rsplit("/", 1)
        if run.get("error_occurred"):
            errors[case] = run.get("error_message", "error")
            continue
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        if "rate" not in run:
            continue
        entry = rates.setdefault(case, {})
        # A median, when there is one, wins over single repetitions.
        if impl not in entry or run.get("run_type") == "aggregate":
            entry[impl] = (run["rate"], run.get("label", ""))
    return rates, errors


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


def fmt_rate(rate):
    if rate is None:
        return "-"
    value = rate / 1e6
    return f"{value:.3g}" if value < 100 else f"{value:.0f}"


def fmt_mib(value):
    return "n/a" if value < 0 else f"{value / MIB:.2f}"


# The remapping targets against Pillow's in-process rates (bench/pillow_rates.py):
# (library case, Pillow's rate, goal).
PILLOW_TARGETS = [
    ("mqxDitherImage/photo/pal332", "fs/pal332", 1.5),
    ("mqxDitherImage/photo/pal256", "fs/pal256", 1.5),
    ("mqxDitherImage/photo/pal16", "fs/pal16", 1.5),
    ("VRAMCopyPalMode/photo/pal332", "nearest/pal332", 1.0),
    ("VRAMCopyPalMode/photo/pal256", "nearest/pal256", 1.0),
    ("VRAMCopyPalMode/photo/pal16", "nearest/pal16", 1.0),
    ("mqxBayer4Image/photo/pal332", "nearest/pal332", 0.3),
    ("mqxBayer4Image/photo/pal256", "nearest/pal256", 0.3),
    ("mqxBayer4Image/photo/pal16", "nearest/pal16", 0.3),
]


def print_pillow(rates, pillow_path, ratios_path, mode):
    try:
        with open(pillow_path) as f:
            pillow = json.load(f)
    except OSError:
        return
    print()
    print(f"Against Pillow in process ({mode}), Mpx/s: the library's median beside Pillow's")
    print("quantize call on the same photograph and palette, both on the same core.")
    print()
    rows, ratios = [], []
    for case, peer, goal in PILLOW_TARGETS:
        lib = rates.get(case, {}).get("lib")
        theirs = pillow.get(peer)
        if not lib or not theirs:
            continue
        ratio = lib[0] / 1e6 / theirs
        ratios.append({"case": case.replace("/photo", ""), "ratio": ratio, "goal": goal})
        rows.append((case, f"{lib[0] / 1e6:.1f}", f"Pillow {peer.split('/')[0]}",
                     f"{theirs:.1f}", f"{ratio:.2f}x", f">= {goal}x",
                     "met" if ratio >= goal else "NOT met"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))] if rows else []
    for r in rows:
        print("  " + "  ".join(v.rjust(w) if i in (1, 3, 4) else v.ljust(w)
                               for i, (v, w) in enumerate(zip(r, widths))))
    with open(ratios_path, "w") as f:
        json.dump({"mode": mode, "ratios": ratios}, f, indent=1)


def main():
    rates, errors = load_rates(sys.argv[1])
    memory = load_memory(sys.argv[2]) if len(sys.argv) > 2 else {}
    order = [c for c in rates] + [c for c in errors if c not in rates]

    rows = []
    for case in order:
        parts = case.split("/")
        export = parts[0]
        image = parts[1] if len(parts) > 1 else "-"
        palette = parts[2] if len(parts) > 2 else "-"
        if case in errors:
            rows.append((export, image, palette, "", "", "", "", "ERROR: " + errors[case]))
            continue
        lib = rates[case].get("lib")
        ref = rates[case].get("ref")
        unit = (lib or ref)[1]
        ratio = lib[0] / ref[0] if lib and ref else None
        rows.append((export, image, palette, unit,
                     fmt_rate(lib and lib[0]), fmt_rate(ref and ref[0]),
                     f"{ratio:.2f}x" if ratio else "-", ""))

    head = ("export", "input", "palette", "per", "library", "baseline", "ratio", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    right = {4, 5, 6}

    def line(row):
        return "  ".join(str(v).rjust(w) if i in right else str(v).ljust(w)
                         for i, (v, w) in enumerate(zip(row, widths))).rstrip()

    print()
    print("Rates in millions of units per second (median of three for the library, one run")
    print("for the plain models); ratio = library / baseline. Every case was checked")
    print("against the baseline's output before it was timed.")
    print()
    print(line(head))
    print(line(tuple("-" * w for w in widths)))
    for row in rows:
        print(line(row))

    if memory:
        print()
        print("Peak scratch memory of one call on the photograph, MiB: held at once (heap")
        print("blocks and the library's own mappings) / pages actually touched (resident")
        print("high-water mark).")
        print()
        mhead = ("export", "library heap", "touched", "baseline heap", "touched", "tables")
        mrows = []
        for export, impls in memory.items():
            lib = impls.get("lib", (-1, -1))
            ref = impls.get("ref", (-1, -1))
            tables = TABLE_BYTES.get(export, 0)
            mrows.append((export, fmt_mib(lib[0]), fmt_mib(lib[1]), fmt_mib(ref[0]),
                          fmt_mib(ref[1]), fmt_mib(tables) if tables else "-"))
        mw = [max(len(r[i]) for r in mrows + [mhead]) for i in range(len(mhead))]
        print("  ".join(h.ljust(w) if i == 0 else h.rjust(w) for i, (h, w) in enumerate(zip(mhead, mw))))
        for r in mrows:
            print("  ".join(v.ljust(w) if i == 0 else v.rjust(w) for i, (v, w) in enumerate(zip(r, mw))))

    # The targets that this table can judge; the ones against Pillow are bench/peers'.
    def ratio(case):
        entry = rates.get(case, {})
        return entry["lib"][0] / entry["ref"][0] if "lib" in entry and "ref" in entry else None

    print()
    print("Targets:")
    icon = [(c, ratio(c)) for c in rates if c.split("/")[1:2] == ["icon"]]
    slow = [c for c, r in icon if r is not None and r < 20]
    print(f"  icon, every export >= 20x baseline: {'met' if not slow else 'NOT met'}"
          + (f" (below: {', '.join(f'{c} {ratio(c):.1f}x' for c in slow)})" if slow else ""))
    for case, goal in (("mqxDitherImage/photo/pal256", 5), ("VRAMCopyPalMode/photo/pal256", 5),
                       ("mqxReduceColor/photo/pal256", 10), ("mqxReduceColor/photo/pal16", 10),
                       ("mqxGetPalette/synth256", 10)):
        r = ratio(case)
        state = "not run" if r is None else ("met" if r >= goal else "NOT met")
        print(f"  {case} >= {goal}x baseline: {state}" + (f" ({r:.2f}x)" if r else ""))
    slower = [c for c in rates if (ratio(c) or 1) < 1]
    print(f"  nothing slower than the baseline: {'met' if not slower else 'NOT met'}"
          + (f" ({', '.join(f'{c} {ratio(c):.2f}x' for c in slower)})" if slower else ""))
    if memory:
        over = [e for e, i in memory.items()
                if "lib" in i and "ref" in i and i["lib"][0] > i["ref"][0] + 256 * 1024]
        print(f"  no export holds more scratch than the plain models' tables: {'met' if not over else 'NOT met'}"
              + (f" ({', '.join(over)})" if over else ""))
    if errors:
        print(f"  {len(errors)} case(s) differ from the baseline: " + ", ".join(errors))
    if len(sys.argv) > 5:
        print_pillow(rates, sys.argv[3], sys.argv[4], sys.argv[5])


if __name__ == "__main__":
    main()
