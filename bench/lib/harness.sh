# Sourced by the benchmarks (a folder of its own, so ./x bench does not run
# it): where they time, how they time, their peak memory, and the report
# (bench/lib/report.py) their ratios and goals are printed with.
HARNESS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PYTHONPATH=$HARNESS${PYTHONPATH:+:$PYTHONPATH}

# timing_folder NAME GIB: makes a new folder for NAME's timings and prints its
# path: on tmpfs when /dev/shm has more than GIB GiB free, so that the disk's
# write-back does not drown the work being compared; else below TMPDIR.
timing_folder() {
  local name=$1 gib=$2
  if [ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -1)" -gt $((gib * 1024 * 1024)) ] 2>/dev/null; then
    mktemp -d "/dev/shm/arcela-bench-$name.XXXXXX"
  else
    mktemp -d "${TMPDIR:-/tmp}/arcela-bench-$name.XXXXXX"
  fi
}

# timed JSON RUNS [hyperfine options and -n NAME COMMAND pairs...]: one
# hyperfine run of every command given, after a warm-up, into JSON. The
# commands take turns run by run only within hyperfine's order, so a ratio
# is only ever taken between commands of one run.
timed() {
  local json=$1 runs=$2
  shift 2
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null
}

# peak_kib COMMAND...: the command's peak resident memory in KiB; its output
# is dropped.
peak_kib() {
  /usr/bin/time -f '%M' -o "${TMPDIR:-/tmp}/arcela-bench-peak.$$" "$@" >/dev/null 2>&1 || {
    echo "failed: $*" >&2
    return 1
  }
  cat "${TMPDIR:-/tmp}/arcela-bench-peak.$$"
  rm -f "${TMPDIR:-/tmp}/arcela-bench-peak.$$"
}
