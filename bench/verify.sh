#!/usr/bin/env bash
# verify against from-announcement of the same deposit (about 1 GiB: 20,000
# files of 1-30 KiB and one of 700 MiB), timed in one hyperfine run, and the
# peak memory of both. from-announcement writes the archive but takes no
# checksum per file; verify writes nothing and takes them all.
#
#   bench/verify.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
BUILD=$(cd "$PEERS/.." && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-5}
BIG_MIB=${BIG_MIB:-700}

# On tmpfs when it has room, so that the disk's write-back (which only
# from-announcement pays) does not decide the ratio.
# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
work=$(timing_folder verify 6)
# shellcheck source=../tests/platform/platform.sh
source "$HERE/../tests/platform/platform.sh"
trap 'platform_stop; rm -rf "$work"' EXIT
cd "$work"
echo "timing folder: $(df --output=fstype "$work" | tail -1) ($work)"

echo "generating 20,000 files of 1-30 KiB and one of $BIG_MIB MiB"
/usr/bin/python3 "$HERE/make_tree.py" tree 20000 1 30 "$BIG_MIB"
echo "tree: $(find tree -type f | wc -l) files, $(du -sm --apparent-size tree | cut -f1) MiB"
mkdir -p keys out rec
"$ARCELA" --output-folder keys cert > /dev/null
platform_tls tls
platform_start "$BUILD/tests/platform/arcela_test_platform" tls keys/public.key keys/public.key
"$ARCELA" "$PLATFORM_URL" --output-folder out make 42 tree > /dev/null
platform_stop
cp keys/private.key out/private-notaris-test.key
echo "depot object: $(du -m --apparent-size out/tree.bin | cut -f1) MiB"
"$ARCELA" --input-folder out verify tree.json > /dev/null

previous=()
[ -n "${ARCELA_BASELINE:-}" ] && previous=(-n verify-previous "'$ARCELA_BASELINE' --input-folder out verify tree.json > /dev/null")
timed times.json "$RUNS" \
  -n verify "'$ARCELA' --input-folder out verify tree.json > /dev/null" \
  -n from-announcement "'$ARCELA' --input-folder out --output-folder rec from-announcement tree.json > /dev/null 2>&1" \
  "${previous[@]}"
cmp out/tree.zip rec/tree.zip

mem_verify=$(peak_kib "$ARCELA" --input-folder out verify tree.json)
mem_open=$(peak_kib "$ARCELA" --input-folder out --output-folder rec from-announcement tree.json)
mem_previous=0
[ -n "${ARCELA_BASELINE:-}" ] && mem_previous=$(peak_kib "$ARCELA_BASELINE" --input-folder out verify tree.json)

/usr/bin/python3 - "$mem_verify" "$mem_open" "$mem_previous" <<'PY'
import sys
from report import load, goal, target
t, _ = load("times.json")
for name in t:
    print(f"{name:18s} median {t[name]:6.3f} s")
# from-announcement now opens chunks side by side and takes the object's
# checksum beside them, on two cores too, while verify's floor is one MD5 of
# the object and one of the files in it: bench/cores.sh holds verify to
# that floor, and here to the previous build.
target("verify / from-announcement", t["verify"] / t["from-announcement"], 1.0, width=30)
if "verify-previous" in t:
    goal("verify / the previous build's", t["verify"] / t["verify-previous"], 1.03, width=30, on_cores=2)
verify, opened, previous = (int(v) / 1024 for v in sys.argv[1:])
print(f"peak memory verify:            {verify:6.1f} MiB (target < 16)")
if previous:
    print(f"  the previous build:          {previous:6.1f} MiB")
print(f"peak memory from-announcement: {opened:6.1f} MiB")
PY
