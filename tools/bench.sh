#!/usr/bin/env bash
# tools/bench.sh [--check] (./x bench): every bench/*.sh against its peers,
# as ratios measured within one run each, on two cores (taskset) and on all
# the machine has; ARCELA_THREADS is left unset, so the program takes what
# it finds. With --check the run fails when a goal is missed, naming each
# missed goal (bench/lib/report.py).
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The program as built from an earlier commit, ARCELA_BASELINE_REV (for
# example the previous release), in build/baseline: the benchmarks time it
# beside this build. ARCELA_BASELINE names such a binary directly.
baseline() {
  [ -n "${ARCELA_BASELINE:-}" ] && return
  local rev=${ARCELA_BASELINE_REV:-} dir=build/baseline
  if [ -z "$rev" ]; then
    echo "no earlier build to compare with: set ARCELA_BASELINE_REV=<commit> or ARCELA_BASELINE=<binary>"
    return
  fi
  say "building $rev for comparison, in $dir"
  rm -rf "$dir/src"
  mkdir -p "$dir/src"
  git archive "$rev" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCELA_TESTS=OFF >/dev/null
  cmake --build "$dir/build" -j "$JOBS" --target arcela
  export ARCELA_BASELINE=$ROOT/$dir/build/arcela/arcela
}

bench() {
  local check=0
  case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "bench: unknown option $1 (--check)" >&2; return 2 ;;
  esac
  setup
  # shellcheck disable=SC2119 # without an option: the plain build
  build
  baseline
  local missed failed=()
  missed=$(mktemp)
  # shellcheck disable=SC2064 # the file is fixed now
  trap "rm -f '$missed'" EXIT
  unset ARCELA_THREADS
  # The first two cores this process may use, and all of them.
  local two all
  two=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  all=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
  local script pin
  for script in bench/*.sh; do
    for pin in "$two" ""; do
      if [ -n "$pin" ]; then
        say "$script on 2 cores ($pin)"
        BENCH_MISSED=$missed taskset -c "$pin" bash "$script" "$ROOT/build/release/arcela/arcela" "$ROOT/build/release/bench" ||
          failed+=("$script on 2 cores")
      elif ((all > 2)); then
        say "$script on all $all cores"
        BENCH_MISSED=$missed bash "$script" "$ROOT/build/release/arcela/arcela" "$ROOT/build/release/bench" ||
          failed+=("$script on $all cores")
      fi
    done
  done
  ((${#failed[@]} == 0)) || { say "failed to run: ${failed[*]}"; return 1; }
  if ((check)) && [ -s "$missed" ]; then
    say "goals missed"
    cat "$missed"
    return 1
  fi
}

bench "$@"
