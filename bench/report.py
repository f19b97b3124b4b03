#!/usr/bin/env python3
"""Turns the RESULT rows of the benchmarks into a table, a markdown table and the plot of exchange
time against baud rate.  usage: report.py ROWS.tsv OUT_DIR [--page docs/performance.md]"""
import os
import platform
import re
import sys
import time

FIELDS = ("figure", "value", "unit", "baseline", "base", "ratio", "goal", "met")


def read_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == len(FIELDS):
                rows.append(dict(zip(FIELDS, parts)))
    return rows


def markdown(rows):
    lines = ["| Figure | Value | Baseline | Baseline value | Ratio | Goal | |",
             "|---|---:|---|---:|---:|---|---|"]
    for r in rows:
        lines.append("| {figure} | {value} {unit} | {baseline} | {base} | {ratio} | {goal} | {met} |"
                     .format(**r))
    return "\n".join(lines)


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def series(prefix):
        points = []
        for r in rows:
            m = re.fullmatch(prefix + r" at (\d+), median", r["figure"])
            if m:
                points.append((int(m.group(1)), float(r["value"]), float(r["base"])))
        return sorted(points)

    ours, naive = series("exchange"), series("naive blocking client")
    if not ours:
        return False
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
    bauds = [p[0] for p in ours]
    ax.plot(bauds, [p[2] for p in ours], "k--", label="wire time of the 21-byte reply")
    ax.plot(bauds, [p[1] for p in ours], "o-", label="library exchange (median)")
    if naive:
        ax.plot([p[0] for p in naive], [p[1] for p in naive], "s:",
                label="naive blocking client (median)")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xticks(bauds)
    ax.set_xticklabels([str(b) for b in bauds])
    ax.set_xlabel("baud rate (simulator paces 10 bits per byte)")
    ax.set_ylabel("exchange time, ms")
    ax.set_title("Link check exchange against the reply's wire time")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    return True


def main():
    rows_path, out = sys.argv[1], sys.argv[2]
    rows = read_rows(rows_path)
    width = max((len(r["figure"]) for r in rows), default=10)
    print("\n== figures beside their baselines")
    for r in rows:
        print(f"  {r['figure']:<{width}} {float(r['value']):>11.3f} {r['unit']:<4} "
              f"| {r['baseline']:<32} {float(r['base']):>11.3f} | ratio {float(r['ratio']):>8.3f}"
              f" | goal {r['goal']} {r['met']}")
    table = markdown(rows)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(table + "\n")
    if plot(rows, os.path.join(out, "exchange_vs_baud.png")):
        print(f"plot: {os.path.join(out, 'exchange_vs_baud.png')}")
    if "--page" in sys.argv:
        page = sys.argv[sys.argv.index("--page") + 1]
        text = open(page).read()
        stamp = (f"One run of `bench/run` on {time.strftime('%Y-%m-%d')}, "
                 f"{platform.machine()}, {os.cpu_count()} CPUs, Linux {platform.release()}.")
        block = f"<!-- results -->\n{stamp}\n\n{table}\n<!-- /results -->"
        text = re.sub(r"<!-- results -->.*<!-- /results -->", lambda _: block, text, flags=re.S)
        open(page, "w").write(text)


if __name__ == "__main__":
    main()
