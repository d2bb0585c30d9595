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

# timed JSON RUNS [hyperfine options and -n NAME COMMAND pairs...]: every
# command given, RUNS rounds after a warm-up round, into one JSON as
# hyperfine writes it. Each round runs every command once, in turn: a spell of
# load from elsewhere on a shared machine then slows all of them alike, where
# runs of one command after another would leave it on some commands only and
# tilt the ratios taken between them.
#
# A command that writes gets a prepare step (-p) removing its earlier output,
# untimed: make and the vault write beside their earlier output and replace it
# only at the end, where the peers delete or truncate first, and on a virtual
# machine that hands freed memory back to its host, fresh pages cost far more
# than pages just freed. So each writes into memory freed a moment before.
timed() {
  local json=$1 runs=$2 round
  shift 2
  hyperfine --style none --warmup 1 --runs 1 --export-json "$json.0" "$@" >/dev/null
  for ((round = 1; round < runs; round++)); do
    hyperfine --style none --runs 1 --export-json "$json.$round" "$@" >/dev/null
  done
  python3 "$HARNESS/rounds.py" "$json" "$runs"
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
