#!/usr/bin/env bash
# Peak memory of the whole program where nothing but its own start should
# cost: `arcela -V`, and decrypting a 512 MiB depot object; and which window
# libraries (FLTK, X11, fonts) a command-line run loads. ARCELA_BASELINE,
# when set, names an earlier build measured beside this one.
#
#   bench/memory.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
BASELINE=${ARCELA_BASELINE:-}
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/arcela-bench-memory.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

head -c 512M /dev/urandom > plain
"$PEERS/vault_peer" encrypt plain object.bin object.key > /dev/null
key=$(cat object.key)

# The window's libraries among those the dynamic loader brings in for -V.
window_libraries() {
  LD_DEBUG=libs "$1" -V 2>&1 >/dev/null | sed -n 's/.*calling init: //p' |
    { grep -E 'lib(fltk|X[a-z0-9]*|xcb|freetype|fontconfig|png)[^/]*$' || true; } | xargs -r -n1 basename | sort -u | tr '\n' ' '
}

report() {  # NAME BINARY
  local name=$1 binary=$2
  mkdir -p "out-$name"
  local v decrypt
  v=$(peak_kib "$binary" -V)
  decrypt=$(peak_kib "$binary" --output-folder "out-$name" decrypt object.bin "$key")
  cmp plain "out-$name/object.zip"
  local libs
  libs=$(window_libraries "$binary")
  awk -v name="$name" -v v="$v" -v d="$decrypt" -v libs="${libs:-none}" 'BEGIN {
    printf "%-9s -V peak %6.1f MiB, decrypt 512 MiB peak %6.1f MiB (target < 12), window libraries at -V: %s\n",
      name, v / 1024, d / 1024, libs }'
}

report arcela "$ARCELA"
[ -n "$BASELINE" ] && report previous "$BASELINE"
exit 0
