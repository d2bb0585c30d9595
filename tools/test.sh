#!/usr/bin/env bash
# tools/test.sh check | all
#
#   check  the plain build and the plain test suite: unit tests of the core
#          and of the program, black-box tests of the program (./x check)
#   all    check, then the same under AddressSanitizer and
#          UndefinedBehaviorSanitizer, the threaded pipelines under
#          ThreadSanitizer on one and two threads, and each fuzz target for
#          FUZZ_SECONDS (20) (./x test)
#
# The lanes overlap: most tests wait on the program they run, a server or a
# timer, so the sanitized builds compile beside the plain tests at a lower
# priority, and the two sanitized lanes' tests run side by side. A failing
# lane does not stop the later ones; the run fails at its end, naming each
# lane that failed. The output of what ran beside is shown when it ends, and
# kept in build/lanes.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=tools/fuzz.sh
source tools/fuzz.sh

FAILED=()
LOGS=build/lanes
declare -A STEPS=()
STARTED=$SECONDS

# beside NAME NICENESS COMMAND...: starts COMMAND (a function too) at that
# niceness beside what runs in the foreground; its output goes to
# build/lanes/NAME.log.
beside() {
  local name=$1 niceness=$2
  shift 2
  mkdir -p "$LOGS"
  (
    renice -n "$niceness" -p "$BASHPID" >/dev/null
    "$@"
  ) >"$LOGS/$name.log" 2>&1 &
  STEPS[$name]=$!
}

# await NAME: waits for the step started beside, then shows its output's end
# (all of it when it failed) and notes a failure.
await() {
  local name=$1 status=0
  wait "${STEPS[$name]}" || status=$?
  say "$name (beside), done at $(elapsed)"
  if ((status)); then
    cat "$LOGS/$name.log"
    FAILED+=("$name")
  else
    tail -n 12 "$LOGS/$name.log"
  fi
  return "$status"
}

elapsed() { printf '%d min %02d s' $(((SECONDS - STARTED) / 60)) $(((SECONDS - STARTED) % 60)); }

# lane NAME COMMAND...: runs COMMAND in the foreground, noting a failure.
lane() {
  local name=$1; shift
  say "$name, from $(elapsed)"
  "$@" || FAILED+=("$name")
}

plain_tests() {
  lane "tests" run_tests build/release
}

# Two tests check what the sanitizers cannot add to: the real 30-second wait
# for a stalled platform (the client's time limit is covered in a second by
# its unit test) and the package's contents. The plain run has them.
asan_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build/asan -E '^(Faults\.PlatformStallsPastTheTimeLimit|Release\.DebianPackageCarriesItsFilesAndDependencies)$'
}

# The ThreadSanitizer build has the core's unit tests and the black-box
# tests of the commands whose pipelines run threads (make, verify,
# fingerprint, diff). The core's tests choose their thread counts
# themselves and run once, all but a key pair's generation, which is heavy
# and runs no thread; the
# commands run on one and on two threads, as the user sets them with
# ARCELA_THREADS. A race ends the process that found it with exit code 66,
# which fails the test; tools/tsan.supp holds reports inside libraries
# outside the project.
TSAN_SINGLE_THREADED='^(Key\.GeneratesA4096BitPairWithAPublicOnlyHalf)$'
tsan_tests() {
  local status=0
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tools/tsan.supp"
  run_tests build/tsan -L '^core$' -E "$TSAN_SINGLE_THREADED" || status=1
  ARCELA_THREADS=1 run_tests build/tsan -L '^blackbox$' || status=1
  ARCELA_THREADS=2 run_tests build/tsan -L '^blackbox$' || status=1
  return "$status"
}

# The sanitized builds and the fuzz targets' build, one after another, each
# marking its end in build/lanes/<name>.done.
builds_beside() {
  local name status
  for name in asan-build tsan-build fuzz-build; do rm -f "$LOGS/$name.done"; done
  for name in asan-build tsan-build fuzz-build; do
    status=0
    case $name in
      asan-build) build --sanitize ;;
      tsan-build) build --sanitize=thread ;;
      fuzz-build) fuzz_build ;;
    esac >"$LOGS/$name.log" 2>&1 || status=$?
    echo "$status" >"$LOGS/$name.done"
  done
}

# descendants PID: the process and every process below it.
descendants() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1"); do descendants "$child"; done
}

# built NAME: waits until the build NAME beside has ended; fails when it
# failed. While nothing else of this run is left to run, the builds go on at
# the normal priority where this user may raise it back (root may).
built() {
  local name=$1
  if [ ! -e "$LOGS/$name.done" ]; then
    # shellcheck disable=SC2046 # a list of process numbers
    renice -n 0 -p $(descendants "${STEPS[builds]}") >/dev/null 2>&1 || true
  fi
  until [ -e "$LOGS/$name.done" ]; do sleep 1; done
  say "$name (beside), done at $(elapsed)"
  if [ "$(cat "$LOGS/$name.done")" != 0 ]; then
    cat "$LOGS/$name.log"
    FAILED+=("$name")
    return 1
  fi
  tail -n 2 "$LOGS/$name.log"
}

check() {
  setup
  say "build"
  # shellcheck disable=SC2119 # without an option: the plain build
  build
  plain_tests
  say "done in $(elapsed)"
}

# The plain tests run while the sanitized builds compile beside them at a
# lower priority; the ASan tests run beside the TSan tests (most of either
# waits on a program or a timer); the fuzzers run last, alone, for their
# seconds to count.
all() {
  setup
  say "build"
  # shellcheck disable=SC2119 # without an option: the plain build
  build
  mkdir -p "$LOGS"
  beside builds 15 builds_beside
  plain_tests
  if built asan-build; then
    beside "tests under AddressSanitizer and UndefinedBehaviorSanitizer" 0 asan_tests
  fi
  if built tsan-build; then
    lane "tests under ThreadSanitizer" tsan_tests
  fi
  [ -z "${STEPS["tests under AddressSanitizer and UndefinedBehaviorSanitizer"]:-}" ] ||
    await "tests under AddressSanitizer and UndefinedBehaviorSanitizer" || true
  if built fuzz-build; then
    lane "fuzz targets, ${FUZZ_SECONDS:-20} seconds each" fuzz_run "${FUZZ_SECONDS:-20}"
  fi
  wait "${STEPS[builds]}" 2>/dev/null || true  # fuzz_run may have waited for it already
  say "done in $(elapsed)"
}

case "${1:-}" in
  check) check ;;
  all) all ;;
  *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
if ((${#FAILED[@]})); then
  say "failed: $(printf '%s; ' "${FAILED[@]}")"
  exit 1
fi
