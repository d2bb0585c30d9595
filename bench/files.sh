#!/usr/bin/env bash
# Peak memory per file of make, fingerprint, verify and diff (a file list
# against its folder) on a tree of FILES empty files (200,000 by default;
# a million costs minutes of disk and time per command): the rise of the
# peak from a tenth of the files to all of them, per file added, so that
# what every run costs anyway does not count. ARCELA_BASELINE, when set,
# names an earlier build measured beside this one.
#
#   bench/files.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
BUILD=$(cd "$PEERS/.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
FILES=${FILES:-200000}
BASELINE=${ARCELA_BASELINE:-}

# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
work=$(timing_folder files 2)
# shellcheck source=../tests/platform/platform.sh
source "$HERE/../tests/platform/platform.sh"
trap 'platform_stop; rm -rf "$work"' EXIT
cd "$work"
echo "folder: $(df --output=fstype "$work" | tail -1) ($work), $(nproc) cores"

# FILES empty files, 1,000 to a folder.
make_tree() {  # FOLDER COUNT
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, f"d{i // 1000:04d}")
    if i % 1000 == 0:
        os.makedirs(folder)
    open(os.path.join(folder, f"f{i:07d}"), "w").close()
PY
}
few=$((FILES / 10))
make_tree few "$few"
make_tree all "$FILES"
mkdir -p keys
"$ARCELA" --output-folder keys cert > /dev/null
platform_tls tls
platform_start "$BUILD/tests/platform/arcela_test_platform" tls keys/public.key keys/public.key

# Prints the four peaks, in KiB, of BINARY on TREE.
peaks() {  # BINARY TREE
  local binary=$1 tree=$2 out
  out=out-$(basename "$binary")-$tree
  rm -rf "$out"
  mkdir -p "$out/fp"
  cp keys/private.key "$out/private-notaris-test.key"
  peak_kib "$binary" "$PLATFORM_URL" --output-folder "$out" make 42 "$tree"
  peak_kib "$binary" --output-folder "$out/fp" fingerprint "$tree"
  peak_kib "$binary" --input-folder "$out" verify "$tree.json"
  peak_kib "$binary" diff "$out/$tree.csv" "$tree"
  rm -rf "$out"
}
ours=$(peaks "$ARCELA" few; peaks "$ARCELA" all)
previous=
[ -n "$BASELINE" ] && previous=$(peaks "$BASELINE" few; peaks "$BASELINE" all)

/usr/bin/python3 - "$FILES" "$few" "$ours" "$previous" <<'PY'
import sys
from report import goal
files, few = int(sys.argv[1]), int(sys.argv[2])
names = ["make", "fingerprint", "verify", "diff"]
# Bytes per file of each before this work began, on a million empty files.
limits = {"make": 449, "fingerprint": 238, "verify": 209, "diff": 398}
def per_file(text):
    kib = [int(v) for v in text.split()]
    return {n: (kib[4 + i] - kib[i]) * 1024 / (files - few) for i, n in enumerate(names)}, kib[4:]
ours, peaks = per_file(sys.argv[3])
previous = per_file(sys.argv[4])[0] if sys.argv[4] else None
for i, name in enumerate(names):
    goal(f"{name}'s peak memory per file (bytes), {files:,} files", ours[name], limits[name], width=56)
    line = f"  peak {peaks[i] / 1024:.1f} MiB"
    if previous:
        line += f"; the previous build {previous[name]:.0f} bytes per file"
    print(line)
PY
