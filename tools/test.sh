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
# The lanes' builds overlap the tests before them: most tests wait on the
# program they run, a server or a timer, and the next build, at a lower
# priority, takes the cores they leave idle. A failing lane does not stop
# the later ones; the run fails at its end, naming each lane that failed.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=tools/fuzz.sh
source tools/fuzz.sh

FAILED=()
LOGS=build/lanes
declare -A STEPS=()

# beside NAME COMMAND...: starts COMMAND at a low priority beside what runs
# in the foreground; its output goes to build/lanes/NAME.log.
beside() {
  local name=$1; shift
  mkdir -p "$LOGS"
  nice -n 15 "$@" >"$LOGS/$name.log" 2>&1 &
  STEPS[$name]=$!
}

# await NAME: waits for the step started beside, then shows its output's end
# (all of it when it failed); fails when the step failed.
await() {
  local name=$1 status=0
  wait "${STEPS[$name]}" || status=$?
  if ((status)); then
    cat "$LOGS/$name.log"
    echo "$name failed (exit $status)"
  else
    tail -n 3 "$LOGS/$name.log"
  fi
  return "$status"
}

# lane NAME COMMAND...: runs COMMAND in the foreground, noting a failure.
lane() {
  local name=$1; shift
  "$@" || FAILED+=("$name")
}

# The plain build: everything, the program, its window and every test.
plain_build() {
  say "build"
  # shellcheck disable=SC2119 # without an option: the plain build
  build
}
plain_tests() {
  say "tests"
  lane "tests" run_tests build/release
}

asan_tests() {
  say "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # Two tests check what the sanitizers cannot add to: the real 30-second
  # wait for a stalled platform (the client's time limit is covered in a
  # second by its unit test) and the package's contents. The plain run has them.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    lane "tests under AddressSanitizer" \
    run_tests build/asan -E '^(Faults\.PlatformStallsPastTheTimeLimit|Release\.DebianPackageCarriesItsFilesAndDependencies)$'
}

# The ThreadSanitizer build has the core's unit tests and the black-box
# tests of the commands whose pipelines run threads (make, verify,
# fingerprint, diff); the user sets their number with ARCELA_THREADS.
tsan_tests() {
  say "the core's unit tests and the threaded commands under ThreadSanitizer, on one and two threads"
  # A race ends the process that found it with exit code 66, which fails
  # the test; tools/tsan.supp holds the reports of libraries outside ours.
  local threads
  for threads in 1 2; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tools/tsan.supp" ARCELA_THREADS=$threads \
      lane "ThreadSanitizer, $threads thread(s)" run_tests build/tsan -LE '^source$'
  done
}

check() {
  setup
  plain_build
  plain_tests
}

all() {
  setup
  plain_build
  beside asan-build build --sanitize
  plain_tests
  say "build with AddressSanitizer and UndefinedBehaviorSanitizer (beside the tests)"
  await asan-build
  beside tsan-build build --sanitize=thread
  asan_tests
  say "build with ThreadSanitizer (beside the tests)"
  await tsan-build
  beside fuzz-build fuzz_build
  tsan_tests
  say "build the fuzz targets (beside the tests)"
  await fuzz-build
  say "fuzz targets, ${FUZZ_SECONDS:-20} seconds each"
  lane "fuzz" fuzz_run "${FUZZ_SECONDS:-20}"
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
