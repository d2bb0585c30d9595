#!/usr/bin/env bash
# fingerprint of a generated tree against md5sum over the same files.
# usage: fingerprint.sh ARCELA [PEER_DIR]
set -euo pipefail
ARCELA=$1
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/arcela-bench-fp.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "generating 20,000 files of 1-64 KiB and one 1 GiB file in $WORK/tree"
/usr/bin/python3 "$HERE/make_tree.py" "$WORK/tree" 20000 1 64 1024
mkdir -p "$WORK/out"

hyperfine --style basic --warmup 1 --runs 5 --export-json "$WORK/fp.json" \
  -n md5sum "find '$WORK/tree' -type f -print0 | xargs -0 md5sum > /dev/null" \
  -n arcela "'$ARCELA' --output-folder '$WORK/out' fingerprint '$WORK/tree' > /dev/null"

/usr/bin/python3 - "$WORK/fp.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m, a = r["md5sum"]["median"], r["arcela"]["median"]
print(f"fingerprint: arcela {a:.2f} s, md5sum {m:.2f} s, ratio {a / m:.3f} (target <= 1.10)")
PY

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
echo "peak memory, whole tree: $(peak "$ARCELA" --output-folder "$WORK/out" fingerprint "$WORK/tree") KiB"
mkdir -p "$WORK/small"
cp -r "$WORK/tree/d00" "$WORK/small/"
echo "peak memory, tree without the 1 GiB file (2,500 files): $(peak "$ARCELA" --output-folder "$WORK/out" fingerprint "$WORK/small") KiB"
