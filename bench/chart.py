#!/usr/bin/python3
"""Draws the remaps against Pillow that bench/rounds.py measured: one panel
per export, a group of bars per input (the photograph at 0.25, 1 and 4 Mpx,
the noise image), a bar per palette with huge pages (solid) and on plain
pages (hatched), the goals dashed.

  chart.py ROUNDS.json OUT.png
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from table import PILLOW_GOALS, paired_ratio  # noqa: E402

EXPORTS = (("mqxDitherImage", "error diffusion / Pillow FS"),
           ("VRAMCopyPalMode", "nearest / Pillow nearest"),
           ("mqxBayer4Image", "ordered / Pillow nearest"))
INPUTS = (("photo025m", "0.25 Mpx"), ("photo1m", "1 Mpx"), ("photo", "4.1 Mpx"),
          ("noise", "noise 4.2 Mpx"))
PALETTES = ("pal332", "pal256", "pal16")
COLORS = {"pal332": "#4C72B0", "pal256": "#DD8452", "pal16": "#55A868"}


def main():
    with open(sys.argv[1]) as f:
        run = json.load(f)
    out = sys.argv[2]
    modes = run["modes"]
    cases = run["cases"]
    fig, axes = plt.subplots(1, len(EXPORTS), figsize=(13, 4.2), dpi=110)
    bars = [(p, m) for p in PALETTES for m in modes]
    width = 0.8 / len(bars)
    drawn = False
    for ax, (export, title) in zip(axes, EXPORTS):
        for i, (image, _) in enumerate(INPUTS):
            for k, (pal, mode) in enumerate(bars):
                case = cases.get(f"{export}/{image}/{pal}")
                if not case or not case["pillow_ns"]:
                    continue
                ratio = paired_ratio(case["pillow_ns"], case["lib"][mode])
                if ratio is None:
                    continue
                drawn = True
                x = i + (k - (len(bars) - 1) / 2) * width
                ax.bar(x, ratio, width, color=COLORS[pal], hatch="//" if mode != modes[0] else None,
                       edgecolor="white", linewidth=0, label=f"{pal}, {mode}")
            goal = PILLOW_GOALS.get((export, image))
            if goal is not None and not isinstance(goal, tuple):
                ax.hlines(goal, i - 0.45, i + 0.45, colors="black", linestyles="dashed",
                          linewidth=1)
        ax.set_xticks(range(len(INPUTS)))
        ax.set_xticklabels([label for _, label in INPUTS], fontsize=8)
        ax.set_title(title, fontsize=9)
        ax.axhline(1, color="grey", linewidth=0.5)
    axes[0].set_ylabel("Pillow's time / the library's")
    unique = {}
    for ax in axes:
        handles, labels = ax.get_legend_handles_labels()
        unique.update(zip(labels, handles))
    fig.legend(unique.values(), unique.keys(), loc="lower center", ncol=len(bars), fontsize=7,
               frameon=False)
    fig.suptitle("mqxReduce against Pillow in process, one core, interleaved rounds "
                 "(solid: huge pages, hatched: plain pages; dashed: goal)", fontsize=10)
    fig.tight_layout(rect=(0, 0.07, 1, 0.95))
    if drawn:
        fig.savefig(out)


if __name__ == "__main__":
    main()
