#!/usr/bin/env bash
# The vault against the plain libsodium loop and cp, as ratios from one
# hyperfine run; peak memory for 1 GiB and 3 GiB; the time of `arcela cert`.
# Encryption takes the object's checksum as it writes it, so its peer is the
# plain loop followed by md5sum of what it wrote.
#
#   bench/vault.sh ARCELA [PEER_FOLDER]
set -euo pipefail
ARCELA=$(realpath "$1")
PEERS=$(cd "${2:-$(dirname "$ARCELA")/../bench}" && pwd)
RUNS=${RUNS:-7}
CERT_RUNS=${CERT_RUNS:-7}
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/harness.sh
source "$HERE/lib/harness.sh"
# Timings in the timing folder; the 3 GiB files for the memory figures on disk.
disk=$(mktemp -d "${TMPDIR:-/tmp}/arcela-bench-vault.XXXXXX")
work=$(timing_folder vault 6)
trap 'rm -rf "$work" "$disk"' EXIT
cd "$work"
echo "timing folder: $(df --output=fstype "$work" | tail -1) ($work)"

key=$(printf '5a%.0s' {1..32})
head -c 1G /dev/urandom > plain
"$PEERS/vault_peer" encrypt plain vault.bin vault.key > /dev/null
"$PEERS/seal_peer" seal plain peer.bin "$key"

# Each command's earlier output is removed before it runs (see timed).
timed times.json "$RUNS" -N \
  -p "rm -f out.bin" -n vault-encrypt "$PEERS/vault_peer encrypt plain out.bin out.key" \
  -p "rm -f out.bin" -n plain-seal "$PEERS/seal_peer seal plain out.bin $key" \
  -p "rm -f out.bin" -n plain-seal-md5 "bash -c '$PEERS/seal_peer seal plain out.bin $key && md5sum out.bin > /dev/null'" \
  -p "rm -f out.zip" -n vault-decrypt "$PEERS/vault_peer decrypt vault.bin out.zip vault.key" \
  -p "rm -f out.zip" -n plain-open "$PEERS/seal_peer open peer.bin out.zip $key" \
  -p "rm -f out.cp" -n cp "cp plain out.cp"
cmp plain out.zip

rm -f out.bin out.zip out.cp
big=$disk/big
truncate -s 3G "$big"
mem_enc_1=$(peak_kib "$PEERS/vault_peer" encrypt plain out.bin out.key)
mem_dec_1=$(peak_kib "$PEERS/vault_peer" decrypt vault.bin /dev/null vault.key)
mem_enc_3=$(peak_kib "$PEERS/vault_peer" encrypt "$big" "$big.bin" "$big.key")
mem_dec_3=$(peak_kib "$PEERS/vault_peer" decrypt "$big.bin" /dev/null "$big.key")
mem_plain=$(peak_kib "$PEERS/seal_peer" seal plain /dev/null "$key")
rm -f "$big" "$big.bin" out.bin

mkdir cert
hyperfine -N --style basic --runs "$CERT_RUNS" --export-json cert.json \
  -n cert "$ARCELA --output-folder cert cert" > /dev/null

/usr/bin/python3 - "$mem_enc_1" "$mem_dec_1" "$mem_enc_3" "$mem_dec_3" "$mem_plain" <<'PY'
import json, statistics, sys
from report import load
wall, cpu = load("times.json")
for name in ["vault-encrypt", "plain-seal", "plain-seal-md5", "vault-decrypt", "plain-open", "cp"]:
    print(f"{name:15s} wall median {wall[name]:6.3f} s ({1 / wall[name]:5.2f} GiB/s), cpu mean {cpu[name]:6.3f} s")
# Throughput ratio: the peer's time over the vault's (1.00 = as fast).
for what, peer, label in [("encrypt", "plain-seal-md5", "plain loop + md5sum"), ("decrypt", "plain-open", "plain loop")]:
    print(f"{what} throughput vs {label}: wall {wall[peer] / wall['vault-' + what]:.2f}x, "
          f"cpu {cpu[peer] / cpu['vault-' + what]:.2f}x (target >= 0.90)")
for what in ["encrypt", "decrypt"]:
    print(f"{what} throughput vs cp:         wall {wall['cp'] / wall['vault-' + what]:.2f}x, "
          f"cpu {cpu['cp'] / cpu['vault-' + what]:.2f}x")
enc1, dec1, enc3, dec3, plain = (int(v) / 1024 for v in sys.argv[1:])
print(f"peak memory encrypt: 1 GiB {enc1:.1f} MiB, 3 GiB {enc3:.1f} MiB (target < 8 MiB, equal)")
print(f"peak memory decrypt: 1 GiB {dec1:.1f} MiB, 3 GiB {dec3:.1f} MiB (plain loop {plain:.1f} MiB)")
cert = json.load(open("cert.json"))["results"][0]["times"]
print(f"arcela cert: median {statistics.median(cert):.2f} s over {len(cert)} runs "
      f"(min {min(cert):.2f}, max {max(cert):.2f})")
PY
