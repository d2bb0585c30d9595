#!/usr/bin/env bash
# diff of two generated CSV fingerprints (10% moved, 10% changed, 5% added,
# 5% removed) at 100,000 and 1,000,000 entries: growth of the time and peak
# memory against the size of the files; and diff of a folder against its own
# CSV against `arcela fingerprint` of that folder.
# usage: diff.sh ARCELA [PEER_DIR]
set -euo pipefail
ARCELA=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/arcela-bench-diff.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

for n in 100000 1000000; do
  /usr/bin/python3 "$HERE/gen_fingerprints.py" "$n" "old$n.csv" "new$n.csv"
done

# Wall-clock medians from hyperfine, and user+system seconds, which a busy
# machine disturbs less.
timed small.json 5 -N -n 100k "'$ARCELA' diff old100000.csv new100000.csv"
timed large.json 3 -N -n 1M "'$ARCELA' diff old1000000.csv new1000000.csv"

measure() {  # prints "cpu_seconds peak_kib"
  /usr/bin/time -f '%U %S %M' -o time.txt "$@" >/dev/null
  awk '{printf "%.3f %d\n", $1 + $2, $3}' time.txt
}
read -r cpu_small peak_small < <(measure "$ARCELA" diff old100000.csv new100000.csv)
read -r cpu_large peak_large < <(measure "$ARCELA" diff old1000000.csv new1000000.csv)
bytes_small=$(($(stat -c %s old100000.csv) + $(stat -c %s new100000.csv)))
bytes_large=$(($(stat -c %s old1000000.csv) + $(stat -c %s new1000000.csv)))

/usr/bin/python3 - "$cpu_small" "$cpu_large" "$peak_small" "$peak_large" "$bytes_small" "$bytes_large" <<'PY'
import sys
from report import load
cpu_s, cpu_l = float(sys.argv[1]), float(sys.argv[2])
peak_s, peak_l = int(sys.argv[3]) * 1024, int(sys.argv[4]) * 1024
bytes_s, bytes_l = int(sys.argv[5]), int(sys.argv[6])
s = load("small.json")[0]["100k"]
l = load("large.json")[0]["1M"]
print(f"diff 100k: {s:.2f} s wall, {cpu_s:.2f} s cpu, peak {peak_s / 2**20:.0f} MiB = {peak_s / bytes_s:.2f}x the CSV files")
print(f"diff 1M:   {l:.2f} s wall, {cpu_l:.2f} s cpu, peak {peak_l / 2**20:.0f} MiB = {peak_l / bytes_l:.2f}x the CSV files")
print(f"growth 10x entries: wall {l / s:.2f}x, cpu {cpu_l / cpu_s:.2f}x (target <= 11)")
print(f"peak memory 1M: {peak_l / bytes_l:.2f}x the two CSV files (target <= 3)")
PY

echo "generating 4,000 files of 1-64 KiB in $WORK/tree"
/usr/bin/python3 - "$WORK/tree" <<'PY'
import os, random, sys
rng = random.Random(7)
pool = rng.randbytes(64 * 1024 + 4096)
for i in range(4000):
    folder = os.path.join(sys.argv[1], f"d{i // 400:02d}", f"e{i // 40:03d}")
    os.makedirs(folder, exist_ok=True)
    start = rng.randint(0, 4096)
    with open(os.path.join(folder, f"file{i:05d}.dat"), "wb") as f:
        f.write(pool[start:start + rng.randint(1024, 64 * 1024)])
PY
mkdir -p out
"$ARCELA" --output-folder out fingerprint tree >/dev/null
# The two commands take turns, so that a change in the machine's load hits
# both alike; medians of wall-clock and of user+system seconds.
/usr/bin/python3 - "$ARCELA" <<'PY'
import os, statistics, subprocess, sys, time
arcela = sys.argv[1]
commands = {
    "fingerprint": [arcela, "--output-folder", "out", "fingerprint", "tree"],
    "diff": [arcela, "diff", "out/tree.csv", "tree"],
}
wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
for run in range(12):
    for name, argv in commands.items():
        before = time.perf_counter()
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit(f"{name} failed")
        if run >= 2:  # the first two rounds warm the caches
            wall[name].append(time.perf_counter() - before)
            cpu[name].append(usage.ru_utime + usage.ru_stime)
w = {n: statistics.median(v) for n, v in wall.items()}
c = {n: statistics.median(v) for n, v in cpu.items()}
print(f"diff of a folder against its own CSV: {w['diff']:.3f} s wall, {c['diff']:.3f} s cpu; "
      f"fingerprint {w['fingerprint']:.3f} s wall, {c['fingerprint']:.3f} s cpu")
print(f"ratio diff / fingerprint: wall {w['diff'] / w['fingerprint']:.3f}, cpu {c['diff'] / c['fingerprint']:.3f} "
      f"(target <= 1.10)")
PY
