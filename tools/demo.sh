#!/usr/bin/env bash
# tools/demo.sh (./x demo [FOLDER]): install, build, and deposit FOLDER on a local platform.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The road of one deposit on this machine: key pairs for a licensor and a
# notary, the local test platform on 127.0.0.1 over HTTPS (a throwaway
# certificate authority, trusted through SSL_CERT_FILE), make, send and
# from-announcement, and the recovered archive checked against the original.
demo() {
  setup
  # Only the program and the local platform: the tests and benchmarks wait for ./x test.
  # shellcheck disable=SC2119 # without an option: the plain build
  TARGETS="arcela arcela_test_platform" build
  local folder
  folder=$(cd "${1:-$ROOT/arcela_core}" && pwd)
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/arcela-demo.XXXXXX")
  # shellcheck source=tests/platform/platform.sh
  source tests/platform/platform.sh
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "platform_stop; rm -rf '$work'" EXIT
  cd "$work"
  arcela() { "$ROOT/build/release/arcela/arcela" "$@"; }
  step() {
    printf '\n\033[1m$ %s\033[0m\n' "$*"
    "$@"
  }
  mkdir -p licensor notary/inbox notary/archive

  say "1. the licensor and the notary each make a key pair (workspace $work)"
  step arcela --output-folder licensor cert
  step arcela --output-folder notary cert

  say "2. a local platform on 127.0.0.1 knows the notary's public key and the licensor's"
  platform_tls tls
  platform_start "$ROOT/build/release/tests/platform/arcela_test_platform" tls notary/public.key licensor/public.key
  echo "platform at $PLATFORM_URL, trusting tls/ca.pem through SSL_CERT_FILE"

  say "3. the licensor packs and encrypts $folder for dossier 42, and sends the announcement"
  step arcela "$PLATFORM_URL" --output-folder licensor make 42 "$folder" depot
  step arcela "$PLATFORM_URL" --input-folder licensor send depot.json private.key

  say "4. the notary receives the announcement and the depot object, and opens them"
  cp licensor/depot.json licensor/depot.bin notary/inbox/
  cp notary/private.key notary/inbox/private-notaris-test.key
  step arcela --input-folder notary/inbox --output-folder notary/archive from-announcement depot.json

  say "5. the notary's archive is sound and is the licensor's archive byte for byte"
  step unzip -tq notary/archive/depot.zip
  step cmp licensor/depot.zip notary/archive/depot.zip
  echo "identical: $(md5sum < notary/archive/depot.zip | cut -c1-32)"

  say "6. the notary checks the deposit against its file list without unpacking it"
  cp licensor/depot.csv notary/inbox/
  step arcela --input-folder notary/inbox verify depot.json
}

demo "$@"
