"""The benchmarks' figures: medians from hyperfine's JSON, and lines for
ratios, targets and goals.

A goal is a figure `./x bench --check` holds the program to: a missed goal is
printed as missed and, when BENCH_MISSED names a file, added to it there, so
that the check fails naming it. A target is printed beside its figure only.
"""
import json
import os
import statistics


def load(path):
    """(wall medians, user+system means) by command name, from hyperfine's JSON."""
    results = json.load(open(path))["results"]
    wall = {r["command"]: statistics.median(r["times"]) for r in results}
    cpu = {r["command"]: r["user"] + r["system"] for r in results}
    return wall, cpu


def _compare(value, limit, below):
    return value < limit if below else value <= limit


def _bound(limit, below):
    return f"{'<' if below else '<='} {limit:g}"


def target(label, value, limit, below=False, width=46):
    """Prints the figure with its target."""
    print(f"{label:{width}s} {value:8.3f} (target {_bound(limit, below)})")


def goal(label, value, limit, below=False, width=46):
    """Prints the figure with its goal; a miss is noted for --check."""
    met = _compare(value, limit, below)
    print(f"{label:{width}s} {value:8.3f} (goal {_bound(limit, below)}){'' if met else '  MISSED'}")
    if not met and os.environ.get("BENCH_MISSED"):
        with open(os.environ["BENCH_MISSED"], "a") as missed:
            missed.write(f"{label}: {value:.3f}, goal {_bound(limit, below)}\n")
    return met
