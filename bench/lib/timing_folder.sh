# Sourced by the benchmarks (a folder of its own, so ./x bench does not run it).
#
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
