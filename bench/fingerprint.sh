#!/usr/bin/env bash
# fingerprint of a tree of 5,000 files (about 160 MB) against the plain C tree
# hasher (md5tree, on two threads and on one), hashdeep and md5sum, as ratios
# from one hyperfine run; then peak memory with and without a 1 GiB file.
# ARCELA_BASELINE, when set, names an earlier build timed in the same run.
#
#   bench/fingerprint.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-7}
BASELINE=${ARCELA_BASELINE:-}
# The reference programs lie beside the project, in shared/reference.
REFERENCE=${ARCELA_REFERENCE:-$HERE/../../shared/reference}
# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
WORK=$(timing_folder fp 2)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
echo "timing folder: $(df --output=fstype "$WORK" | tail -1) ($WORK)"

command -v hashdeep > /dev/null || { echo "hashdeep is missing: ./x setup installs it"; exit 1; }
cc -O2 -pthread -o md5tree "$REFERENCE/md5tree.c" -lcrypto

echo "generating 5,000 files of 1-63 KiB"
/usr/bin/python3 "$HERE/make_tree.py" tree 5000 1 63
echo "tree: $(find tree -type f | wc -l) files, $(du -sm --apparent-size tree | cut -f1) MiB"
mkdir -p out base

# The same checksums as the reference, file by file.
"$ARCELA" --output-folder out fingerprint tree > /dev/null
./md5tree -j2 tree > md5tree.csv 2> /dev/null
/usr/bin/python3 - out/tree.csv md5tree.csv <<'PY'
import csv, os, sys
ours = {os.path.normpath(os.path.join(r["folder"], r["file"])): r["hash"] for r in csv.DictReader(open(sys.argv[1]))}
theirs = {}
for line in open(sys.argv[2]):
    path, _, md5 = line.rstrip("\n").rsplit(",", 2)
    theirs[os.path.normpath(path)] = md5
sys.exit(0 if ours == theirs else "fingerprint and md5tree disagree")
PY

baseline=()
[ -n "$BASELINE" ] && baseline=(-n previous "$BASELINE --output-folder base fingerprint tree")
# On more than two cores the peers on as many.
N=$(nproc)
many=()
((N > 2)) && many=(-n md5tree-jN "./md5tree -j$N tree"
  -n md5sum-PN "bash -c 'find tree -type f -print0 | xargs -0 -P $N md5sum'")
timed times.json "$RUNS" -N \
  -n arcela "$ARCELA --output-folder out fingerprint tree" \
  -n md5tree-j2 "./md5tree -j2 tree" \
  -n hashdeep "hashdeep -c md5 -r tree" \
  -n arcela-1 "env ARCELA_THREADS=1 $ARCELA --output-folder out fingerprint tree" \
  -n md5tree-j1 "./md5tree -j1 tree" \
  -n md5sum "bash -c 'find tree -type f -print0 | xargs -0 md5sum'" \
  "${many[@]}" "${baseline[@]}"

mem_small=$(peak_kib "$ARCELA" --output-folder out fingerprint tree)
head -c 1G /dev/zero > tree/big.bin
mem_big=$(peak_kib "$ARCELA" --output-folder out fingerprint tree)

/usr/bin/python3 - "$mem_small" "$mem_big" <<'PY'
import sys
from report import load, goal, target
wall, cpu = load("times.json")
for name in wall:
    print(f"{name:12s} wall median {wall[name]:6.3f} s, cpu mean {cpu[name]:6.3f} s")
goal("fingerprint / md5tree -j2 (wall)", wall["arcela"] / wall["md5tree-j2"], 1.15, width=36)
print(f"fingerprint / hashdeep -c md5 -r:   wall {wall['arcela'] / wall['hashdeep']:.3f}")
print(f"fingerprint / md5sum of the files:  wall {wall['arcela'] / wall['md5sum']:.3f}")
if "md5tree-jN" in wall:
    target("fingerprint / md5tree on as many threads", wall["arcela"] / wall["md5tree-jN"], 1.0, width=36)
    target("fingerprint / xargs -P N md5sum", wall["arcela"] / wall["md5sum-PN"], 1.0, width=36)
print(f"one thread / md5tree -j1:           wall {wall['arcela-1'] / wall['md5tree-j1']:.3f}, "
      f"cpu {cpu['arcela-1'] / cpu['md5tree-j1']:.3f}")
if "previous" in wall:
    print(f"fingerprint / the previous build:   wall {wall['arcela'] / wall['previous']:.3f}, "
          f"cpu {cpu['arcela'] / cpu['previous']:.3f}")
small, big = (int(v) / 1024 for v in sys.argv[1:])
print(f"peak memory: {small:.1f} MiB, with a 1 GiB file added {big:.1f} MiB")
PY
