#!/usr/bin/python3
"""Draws the remapping ratios against Pillow that bench/run measured (with and
without huge pages, whichever runs exist) as one bar chart.

  chart.py OUT.png RATIOS.json [RATIOS_NO_HUGE_PAGES.json]
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    out, paths = sys.argv[1], sys.argv[2:]
    runs = []
    for path in paths:
        try:
            with open(path) as f:
                runs.append(json.load(f))
        except OSError:
            pass
    if not runs:
        return
    labels = [r["case"] for r in runs[0]["ratios"]]
    goals = [r["goal"] for r in runs[0]["ratios"]]
    fig, ax = plt.subplots(figsize=(9, 4.2), dpi=110)
    width = 0.8 / len(runs)
    for k, run in enumerate(runs):
        values = {r["case"]: r["ratio"] for r in run["ratios"]}
        xs = [i + (k - (len(runs) - 1) / 2) * width for i in range(len(labels))]
        ax.bar(xs, [values.get(c, 0) for c in labels], width, label=run["mode"])
    for i, goal in enumerate(goals):
        ax.hlines(goal, i - 0.45, i + 0.45, colors="black", linestyles="dashed", linewidth=1)
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, rotation=20, ha="right", fontsize=8)
    ax.set_ylabel("rate / Pillow's rate")
    ax.set_title("mqxReduce against Pillow in process, one core (dashed: target)", fontsize=10)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main()
