#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS]: build the libFuzzer targets in build/fuzz and run
# every *_fuzz target for SECONDS (300), as many side by side as there are
# jobs, from its seeds in fuzz/corpus/<target> and what earlier runs found in
# build/fuzz/corpus/<target>. A crash stops that target with the input in
# build/fuzz/artifacts and fails the run. Sourced, it only defines fuzz_build
# and fuzz_run (./x test builds while other tests run).
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The fuzz targets need a clang whose C++23 library support covers
# std::expected: Debian 12's clang-14 lacks it, clang-19 has it.
FUZZ_CXX=${FUZZ_CXX:-clang++-19}
FUZZ_CC=${FUZZ_CC:-clang-19}
FUZZ_DIR=build/fuzz

fuzz_build() {
  compiler_cache
  cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCELA_FUZZ=ON -DARCELA_TESTS=OFF "${CACHE[@]}" "${UNITY[@]}" \
    -DCMAKE_C_COMPILER="$FUZZ_CC" -DCMAKE_CXX_COMPILER="$FUZZ_CXX" >/dev/null
  cmake --build "$FUZZ_DIR" -j "$JOBS" --target fuzz_targets
}

# fuzz_one TARGET SECONDS: one target's run; its exit status goes to
# $FUZZ_DIR/logs/<target>.status.
fuzz_one() {
  local target=$1 seconds=$2 dir=$FUZZ_DIR name
  name=$(basename "$target")
  mkdir -p "$dir/corpus/$name"
  local extra=()
  # Depot objects stay short: a chunk is 1 MiB, the interesting cases are not.
  [ "$name" = vault_fuzz ] && extra+=(-max_len=4096)
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=3 -artifact_prefix="$dir/artifacts/$name-" "${extra[@]}" \
    "$dir/corpus/$name" "fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$dir/logs/$name.status"
}

# fuzz_run SECONDS: the built targets, each for SECONDS; the results are told
# in the targets' order.
fuzz_run() {
  local seconds=${1:-300} dir=$FUZZ_DIR
  mkdir -p "$dir/artifacts" "$dir/logs"
  rm -f "$dir"/logs/*.status
  local target name running=0
  local targets=("$dir"/fuzz/*_fuzz)
  for target in "${targets[@]}"; do
    if ((running >= JOBS)); then
      wait -n || true
      running=$((running - 1))
    fi
    fuzz_one "$target" "$seconds" &
    running=$((running + 1))
  done
  wait || true
  local log failed=0
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    log="$dir/logs/$name.log"
    if [ "$(cat "$dir/logs/$name.status" 2>/dev/null)" = 0 ]; then
      local done_line runs
      done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
      printf '%-26s %10s runs  %s\n' "$name" "$runs" "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$done_line")"
    else
      failed=1
      printf '%-26s FAILED, see %s\n' "$name" "$log"
      grep -E 'ERROR|fuzz property|SUMMARY|Test unit written' "$log" | head -n 20 || true
    fi
  done
  return "$failed"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  fuzz_build
  fuzz_run "${1:-300}"
fi
