#!/usr/bin/env bash
# make and from-announcement against the sum of their parts' peers, on two
# generated trees (20,000 files of 1-30 KiB with one of 200 MiB, about 500
# MB; 5,000 files of 1-63 KiB, about 160 MB), timed in one hyperfine run; the
# peak memory of both; and make's peak memory per file on 100,000 small
# files. ARCELA_BASELINE, when set, names an earlier build whose make is
# timed in the same run.
#
#   make              vs  zip -0 -r of the tree + the plain secretbox sealing
#                         loop over that archive + md5sum of the tree and of
#                         the object
#   from-announcement vs  md5sum of the depot object + the plain opening loop
#
#   bench/deposit.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
BUILD=$(cd "$PEERS/.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-5}
BASELINE=${ARCELA_BASELINE:-}

# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
work=$(timing_folder deposit 5)
# shellcheck source=../tests/platform/platform.sh
source "$HERE/../tests/platform/platform.sh"
trap 'platform_stop; rm -rf "$work"' EXIT
cd "$work"
echo "timing folder: $(df --output=fstype "$work" | tail -1) ($work)"

echo "generating 20,000 files of 1-30 KiB and one of 200 MiB; 5,000 files of 1-63 KiB"
/usr/bin/python3 "$HERE/make_tree.py" tree 20000 1 30 200
/usr/bin/python3 "$HERE/make_tree.py" small 5000 1 63
for t in tree small; do
  echo "$t: $(find $t -type f | wc -l) files, $(du -sm --apparent-size $t | cut -f1) MiB"
done
mkdir -p keys out made rec peer
"$ARCELA" --output-folder keys cert > /dev/null
platform_tls tls
platform_start "$BUILD/tests/platform/arcela_test_platform" tls keys/public.key keys/public.key
"$ARCELA" "$PLATFORM_URL" --output-folder out make 42 tree > /dev/null
"$ARCELA" "$PLATFORM_URL" --output-folder out make 42 small > /dev/null
cp keys/private.key out/private-notaris-test.key
session_key() {
  "$ARCELA" key "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["KEY"])' "out/$1.json")" \
    keys/private.key | sed -n 's/^Ontsleutelde sessie key: //p'
}
key_tree=$(session_key tree)
key_small=$(session_key small)

# Each command's earlier output is removed before it runs (see timed).
# On more than two cores the chain's file checksums also on as many.
N=$(nproc)
many=()
((N > 2)) && many=(-p true -n md5-tree-par-tree "find tree -type f -print0 | xargs -0 -P $N md5sum > /dev/null"
  -p true -n md5-tree-par-small "find small -type f -print0 | xargs -0 -P $N md5sum > /dev/null")
baseline=()
mkdir -p made-previous
[ -n "$BASELINE" ] && baseline=(-p "rm -f made-previous/tree.*"
  -n make-previous "'$BASELINE' '$PLATFORM_URL' --output-folder made-previous make 42 tree > /dev/null")
timed times.json "$RUNS" \
  -p "rm -f made/tree.*" -n make-tree "'$ARCELA' '$PLATFORM_URL' --output-folder made make 42 tree > /dev/null" \
  -p "rm -f peer/tree.zip" -n zip-tree "zip -0 -r -q peer/tree.zip tree" \
  -p "rm -f peer/tree.bin" -n seal-tree "'$PEERS/seal_peer' seal out/tree.zip peer/tree.bin $key_tree" \
  -p true -n md5-tree-tree "find tree -type f -print0 | xargs -0 md5sum > /dev/null" \
  -p true -n md5-object-tree "md5sum out/tree.bin > /dev/null" \
  -p "rm -f made/small.*" -n make-small "'$ARCELA' '$PLATFORM_URL' --output-folder made make 42 small > /dev/null" \
  -p "rm -f peer/small.zip" -n zip-small "zip -0 -r -q peer/small.zip small" \
  -p "rm -f peer/small.bin" -n seal-small "'$PEERS/seal_peer' seal out/small.zip peer/small.bin $key_small" \
  -p true -n md5-tree-small "find small -type f -print0 | xargs -0 md5sum > /dev/null" \
  -p true -n md5-object-small "md5sum out/small.bin > /dev/null" \
  -p "rm -f rec/tree.zip" -n from-announcement "'$ARCELA' --input-folder out --output-folder rec from-announcement tree.json > /dev/null 2>&1" \
  -p "rm -f peer/open.zip" -n open "'$PEERS/seal_peer' open out/tree.bin peer/open.zip $key_tree" \
  "${many[@]}" "${baseline[@]}"
# The timed makes wrote to made/ with fresh keys; out/ keeps the deposit
# that is opened.
cmp out/tree.zip rec/tree.zip
cmp out/tree.zip peer/open.zip
unzip -tq rec/tree.zip > /dev/null

mem_make=$(peak_kib "$ARCELA" "$PLATFORM_URL" --output-folder made make 42 tree)
mem_open=$(peak_kib "$ARCELA" --input-folder out --output-folder rec from-announcement tree.json)
# The same files without the 200 MiB one: memory must not follow the
# largest file.
mkdir nobig
cp -al tree/. nobig/
rm nobig/big.bin
mem_make_small=$(peak_kib "$ARCELA" "$PLATFORM_URL" --output-folder out make 42 nobig)
mem_open_small=$(peak_kib "$ARCELA" --input-folder out --output-folder rec from-announcement nobig.json)
# What make keeps per file of a tree: 100,000 files of 1-2 KiB.
rm -rf tree small nobig made rec peer
mkdir made
/usr/bin/python3 "$HERE/make_tree.py" many 100000 1 2
mem_many=$(peak_kib "$ARCELA" "$PLATFORM_URL" --output-folder made make 42 many)

/usr/bin/python3 - "$mem_make" "$mem_open" "$mem_make_small" "$mem_open_small" "$mem_many" <<'PY'
import sys
from report import load, goal, target
t, _ = load("times.json")
for name, seconds in t.items():
    print(f"{name:18s} median {seconds:6.3f} s")
for tree, files in [("tree", "20,000"), ("small", "5,000")]:
    peers = t[f"zip-{tree}"] + t[f"seal-{tree}"] + t[f"md5-tree-{tree}"]
    target(f"make / (zip + seal + md5 of the tree), {files} files", t[f"make-{tree}"] / peers, 1.15)
    # make also takes the checksum of the depot object it wrote.
    goal(f"make / (zip -0 + seal + md5sum of tree and object), {files} files",
         t[f"make-{tree}"] / (peers + t[f"md5-object-{tree}"]), 0.35)
    if f"md5-tree-par-{tree}" in t:
        chain = t[f"zip-{tree}"] + t[f"seal-{tree}"] + t[f"md5-tree-par-{tree}"] + t[f"md5-object-{tree}"]
        target(f"make / the chain, its file MD5s in parallel, {files} files", t[f"make-{tree}"] / chain, 0.25)
if "make-previous" in t:
    print(f"make / the previous build's make: {t['make-tree'] / t['make-previous']:.3f}")
target("from-announcement / (md5 of object + open)", t["from-announcement"] / (t["md5-object-tree"] + t["open"]), 1.10)
make, opened, make_small, opened_small, many = (int(v) / 1024 for v in sys.argv[1:])
print(f"peak memory make:              {make:6.1f} MiB (without the 200 MiB file: {make_small:6.1f} MiB)")
print(f"peak memory from-announcement: {opened:6.1f} MiB (without the 200 MiB file: {opened_small:6.1f} MiB)")
print(f"peak memory make of 100,000 small files: {many:6.1f} MiB")
goal("make's peak memory per file (KiB), 100,000 files", many * 1024 / 100_000, 0.8, below=True)
PY
