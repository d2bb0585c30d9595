#!/usr/bin/env bash
# The commands that read one large depot object, on the cores this run may
# use (nproc: ./x bench runs it on 2 cores through taskset and on all), each
# against the peers that use as many, as ratios from one run, ARCELA_THREADS
# unset:
#
#   decrypt           vs  pseal dec on N threads (the chunk-parallel floor)
#   from-announcement vs  md5sum of the object beside pseal dec on N threads
#   verify            vs  md5sum of the object (its serial floor)
#   make of the file  vs  md5sum of the object
#
# and the peak memory of decrypt. ARCELA_BASELINE, when set, names an earlier
# build timed in the same run: on 2 cores each ratio must hold within 3 % of
# its. BIG_MIB sets the file's size (2048 when /dev/shm has room for it).
#
#   bench/cores.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
BUILD=$(cd "$PEERS/.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-5}
BASELINE=${ARCELA_BASELINE:-}
REFERENCE=${ARCELA_REFERENCE:-$HERE/../../shared/reference}
N=$(nproc)
# The file, the object, the peer's object and one output at a time (make's
# two).
free_gib=$(($(df -k --output=avail /dev/shm 2>/dev/null | tail -1) / 1024 / 1024))
BIG_MIB=${BIG_MIB:-$(((free_gib >= 14) ? 2048 : 1024))}

# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
work=$(timing_folder cores $((BIG_MIB * 6 / 1024 + 1)))
# shellcheck source=../tests/platform/platform.sh
source "$HERE/../tests/platform/platform.sh"
trap 'platform_stop; rm -rf "$work"' EXIT
cd "$work"
echo "timing folder: $(df --output=fstype "$work" | tail -1) ($work), $N cores, one file of $BIG_MIB MiB"

# The reference lies beside the project; its build goes to the build folder.
cc -O2 -pthread -o "$BUILD/pseal" "$REFERENCE/pseal.c" -lsodium
PSEAL=$BUILD/pseal

mkdir -p big keys out
head -c "${BIG_MIB}M" /dev/urandom > big/big.bin
"$ARCELA" --output-folder keys cert > /dev/null
platform_tls tls
platform_start "$BUILD/tests/platform/arcela_test_platform" tls keys/public.key keys/public.key
"$ARCELA" "$PLATFORM_URL" --output-folder out make 42 big > /dev/null
cp keys/private.key out/private-notaris-test.key
key=$("$ARCELA" key "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["KEY"])' out/big.json)" \
  keys/private.key | sed -n 's/^Ontsleutelde sessie key: //p')
"$PSEAL" enc out/big.zip pseal.bin "$N" 2> /dev/null
# from-announcement and decrypt write their own: the archive is kept as its
# checksum only, so that memory holds no more than the work needs.
zip_md5=$(md5sum < out/big.zip)
rm out/big.zip

# Every command writes into a fresh folder, all others' outputs removed
# before it runs: only one output lives at a time.
fresh="rm -rf made rec peer; mkdir made rec peer"
commands=(
  -p "$fresh" -n make "'$ARCELA' '$PLATFORM_URL' --output-folder made make 42 big > /dev/null"
  -p "$fresh" -n decrypt "'$ARCELA' --input-folder out --output-folder rec decrypt big.bin $key > /dev/null 2>&1"
  -p "$fresh" -n from-announcement "'$ARCELA' --input-folder out --output-folder rec from-announcement big.json > /dev/null 2>&1"
  -p "$fresh" -n verify "'$ARCELA' --input-folder out verify big.json > /dev/null"
  -p "$fresh" -n md5-object "md5sum out/big.bin > /dev/null"
  -p "$fresh" -n pseal-dec "'$PSEAL' dec pseal.bin peer/big.zip $N 2> /dev/null"
  -p "$fresh" -n md5-beside-pseal "bash -c 'md5sum out/big.bin > /dev/null & \"$PSEAL\" dec pseal.bin peer/big.zip $N 2> /dev/null; wait'"
)
if [ -n "$BASELINE" ]; then
  commands+=(
    -p "$fresh" -n make-previous "'$BASELINE' '$PLATFORM_URL' --output-folder made make 42 big > /dev/null"
    -p "$fresh" -n decrypt-previous "'$BASELINE' --input-folder out --output-folder rec decrypt big.bin $key > /dev/null 2>&1"
    -p "$fresh" -n from-announcement-previous "'$BASELINE' --input-folder out --output-folder rec from-announcement big.json > /dev/null 2>&1"
    -p "$fresh" -n verify-previous "'$BASELINE' --input-folder out verify big.json > /dev/null"
  )
fi
timed times.json "$RUNS" "${commands[@]}"
rm -rf made rec peer
mkdir rec
"$ARCELA" --input-folder out --output-folder rec from-announcement big.json > /dev/null 2>&1
[ "$(md5sum < rec/big.zip)" = "$zip_md5" ] || { echo "from-announcement gave another archive"; exit 1; }
rm -rf rec && mkdir rec
mem_decrypt=$(peak_kib "$ARCELA" --input-folder out --output-folder rec decrypt big.bin "$key")
[ "$(md5sum < rec/big.zip)" = "$zip_md5" ] || { echo "decrypt gave another archive"; exit 1; }
mem_previous=
[ -n "$BASELINE" ] && mem_previous=$(peak_kib "$BASELINE" --input-folder out --output-folder rec decrypt big.bin "$key")
platform_stop

/usr/bin/python3 - "$N" "$mem_decrypt" "$mem_previous" <<'PY'
import sys
from report import load, goal
t, cpu = load("times.json")
cores, mem = int(sys.argv[1]), int(sys.argv[2]) / 1024
for name, seconds in t.items():
    print(f"{name:28s} median {seconds:6.3f} s, cpu mean {cpu[name]:6.3f} s")
ratios = {
    "decrypt / pseal dec": ("decrypt", "pseal-dec"),
    "from-announcement / (md5sum beside pseal dec)": ("from-announcement", "md5-beside-pseal"),
    "verify / md5sum of the object": ("verify", "md5-object"),
    "make / md5sum of the object": ("make", "md5-object"),
}
for label, (ours, peer) in ratios.items():
    ratio = t[ours] / t[peer]
    if cores > 2:
        goal(label, ratio, 1.2, width=56)
    else:
        print(f"{label + f' [{cores} cores]':56s} {ratio:8.3f}")
    if f"{ours}-previous" in t:
        before = t[f"{ours}-previous"] / t[peer]
        print(f"{'  the previous build':56s} {before:8.3f}")
        # Two cores were what the previous build was made for.
        goal(f"{ours} / the previous build's", t[ours] / t[f"{ours}-previous"], 1.03, width=56, on_cores=2)
threads = min(cores, 4)  # decryption uses no more
goal("decrypt's peak memory (MiB)", mem, 12 + 4 * max(threads - 2, 0), below=True, width=56)
if sys.argv[3]:
    print(f"{'  the previous build':56s} {int(sys.argv[3]) / 1024:8.1f}")
PY
