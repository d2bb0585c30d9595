"""Joins the rounds of `timed` (JSON.0 .. JSON.<RUNS-1>, one run of each
command per round) into JSON, as one hyperfine run of RUNS runs would have
written it: each command's times in round order, its CPU seconds averaged.
The round files are removed.

    rounds.py JSON RUNS
"""
import json
import os
import statistics
import sys

path, runs = sys.argv[1], int(sys.argv[2])
names = [f"{path}.{i}" for i in range(runs)]
rounds = [json.load(open(name))["results"] for name in names]
joined = []
for i, first in enumerate(rounds[0]):
    same = [r[i] for r in rounds]
    times = [t for r in same for t in r["times"]]
    joined.append({
        "command": first["command"],
        "times": times,
        "mean": statistics.mean(times),
        "median": statistics.median(times),
        "min": min(times),
        "max": max(times),
        "user": statistics.mean(r["user"] for r in same),
        "system": statistics.mean(r["system"] for r in same),
    })
json.dump({"results": joined}, open(path, "w"), indent=1)
for name in names:
    os.remove(name)
