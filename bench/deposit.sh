#!/usr/bin/env bash
# make and from-announcement on a generated tree (20,000 files, about 500 MB,
# the largest file 200 MiB) against the sum of their parts' peers, timed in
# one hyperfine run, and the peak memory of both. ARCELA_BASELINE, when set,
# names an earlier build whose make is timed in the same run.
#
#   make              vs  zip -0 -r of the tree + the plain secretbox sealing
#                         loop over that archive + md5sum of the tree
#   from-announcement vs  md5sum of the depot object + the plain opening loop
#
#   bench/deposit.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=${2:-$(cd "$(dirname "$ARCELA")/../bench" && pwd)}
BUILD=$(cd "$PEERS/.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-5}
BASELINE=${ARCELA_BASELINE:-}

# shellcheck source=lib/timing_folder.sh
source "$HERE/lib/timing_folder.sh"
work=$(timing_folder deposit 5)
# shellcheck source=../tests/platform/platform.sh
source "$HERE/../tests/platform/platform.sh"
trap 'platform_stop; rm -rf "$work"' EXIT
cd "$work"
echo "timing folder: $(df --output=fstype "$work" | tail -1) ($work)"

echo "generating 20,000 files of 1-30 KiB and one of 200 MiB"
/usr/bin/python3 "$HERE/make_tree.py" tree 20000 1 30 200
echo "tree: $(find tree -type f | wc -l) files, $(du -sm --apparent-size tree | cut -f1) MiB"
mkdir -p keys out made rec peer
"$ARCELA" --output-folder keys cert > /dev/null
platform_tls tls
platform_start "$BUILD/tests/platform/arcela_test_platform" tls keys/public.key keys/public.key
"$ARCELA" "$PLATFORM_URL" --output-folder out make 42 tree > /dev/null
cp keys/private.key out/private-notaris-test.key
session_key=$("$ARCELA" key "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["KEY"])' out/tree.json)" \
  keys/private.key | sed -n 's/^Ontsleutelde sessie key: //p')

mkdir -p made-previous
baseline=()
[ -n "$BASELINE" ] && baseline=(-n make-previous "'$BASELINE' '$PLATFORM_URL' --output-folder made-previous make 42 tree > /dev/null")
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json times.json \
  -n make "'$ARCELA' '$PLATFORM_URL' --output-folder made make 42 tree > /dev/null" \
  -n zip "rm -f peer/tree.zip; zip -0 -r -q peer/tree.zip tree" \
  -n seal "'$PEERS/seal_peer' seal out/tree.zip peer/tree.bin $session_key" \
  -n md5-tree "find tree -type f -print0 | xargs -0 md5sum > /dev/null" \
  -n from-announcement "'$ARCELA' --input-folder out --output-folder rec from-announcement tree.json > /dev/null 2>&1" \
  -n md5-object "md5sum out/tree.bin > /dev/null" \
  -n open "'$PEERS/seal_peer' open out/tree.bin peer/open.zip $session_key" "${baseline[@]}" > /dev/null
# The timed makes wrote to made/ with fresh keys; out/ keeps the deposit
# that is opened.
cmp out/tree.zip rec/tree.zip
cmp out/tree.zip peer/open.zip
unzip -tq rec/tree.zip > /dev/null

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
mem_make=$(peak_kib "$ARCELA" "$PLATFORM_URL" --output-folder made make 42 tree)
mem_open=$(peak_kib "$ARCELA" --input-folder out --output-folder rec from-announcement tree.json)
# The same files without the 200 MiB one: memory must not follow the
# largest file.
mkdir nobig
cp -al tree/. nobig/
rm nobig/big.bin
mem_make_small=$(peak_kib "$ARCELA" "$PLATFORM_URL" --output-folder out make 42 nobig)
mem_open_small=$(peak_kib "$ARCELA" --input-folder out --output-folder rec from-announcement nobig.json)

/usr/bin/python3 - "$mem_make" "$mem_open" "$mem_make_small" "$mem_open_small" <<'PY'
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open("times.json"))["results"]}
t = {name: statistics.median(r["times"]) for name, r in runs.items()}
for name in ["make", "zip", "seal", "md5-tree", "from-announcement", "md5-object", "open"]:
    print(f"{name:18s} median {t[name]:6.3f} s")
peers = t["zip"] + t["seal"] + t["md5-tree"]
print(f"make / (zip + seal + md5 of the tree)      = {t['make'] / peers:.3f} (target <= 1.15)")
# make also takes the checksum of the depot object it wrote.
print(f"make / (the same + md5 of the object)      = {t['make'] / (peers + t['md5-object']):.3f} (target <= 0.35)")
if "make-previous" in t:
    print(f"make / the previous build's make            = {t['make'] / t['make-previous']:.3f}")
print(f"from-announcement / (md5 of object + open) = {t['from-announcement'] / (t['md5-object'] + t['open']):.3f} (target <= 1.10)")
make, opened, make_small, opened_small = (int(v) / 1024 for v in sys.argv[1:])
print(f"peak memory make:              {make:6.1f} MiB (without the 200 MiB file: {make_small:6.1f} MiB)")
print(f"peak memory from-announcement: {opened:6.1f} MiB (without the 200 MiB file: {opened_small:6.1f} MiB)")
PY
