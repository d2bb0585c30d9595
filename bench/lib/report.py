"""The benchmarks' figures: medians from hyperfine's JSON, and lines for
ratios, targets and goals.

A goal is a figure `./x bench --check` holds the program to: a missed goal is
printed as missed and, when BENCH_MISSED names a file, added to it there, so
that the check fails naming it. A target is printed beside its figure only.
./x bench runs every benchmark on two cores and on all the machine has: each
label says on how many it was measured, and a goal set for one count of
cores is a target on the others.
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


def cores():
    """The cores this run may use (taskset narrows them)."""
    return len(os.sched_getaffinity(0))


def _on_cores(label):
    return f"{label} [{cores()} cores]"


def target(label, value, limit, below=False, width=46):
    """Prints the figure with its target."""
    label = _on_cores(label)
    print(f"{label:{width}s} {value:8.3f} (target {_bound(limit, below)})")


def goal(label, value, limit, below=False, width=46, on_cores=None):
    """Prints the figure with its goal; a miss is noted for --check. With
    `on_cores`, a goal only on that many cores (a target on others)."""
    if on_cores is not None and on_cores != cores():
        return target(label, value, limit, below, width)
    label = _on_cores(label)
    met = _compare(value, limit, below)
    print(f"{label:{width}s} {value:8.3f} (goal {_bound(limit, below)}){'' if met else '  MISSED'}")
    if not met and os.environ.get("BENCH_MISSED"):
        with open(os.environ["BENCH_MISSED"], "a") as missed:
            missed.write(f"{label}: {value:.3f}, goal {_bound(limit, below)}\n")
    return met
