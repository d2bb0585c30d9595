# shellcheck shell=bash
# Sourced by ./x and the drivers in tools/: the checkout, the set-up, the
# builds and the test runs they share.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT" || exit 1
JOBS=${JOBS:-$(nproc)}

say() { printf '\n==> %s\n' "$*"; }

# setup [LIST]: installs the packages of LIST (tools/debian-packages.txt)
# that are missing.
setup() {
  mapfile -t packages < <(grep -v -E '^\s*(#|$)' "${1:-tools/debian-packages.txt}")
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# The plain and the sanitized builds compile the tests' own code alike, so
# with ccache (the set-up installs it) that code is compiled once for all.
# The cache is build/ccache unless CCACHE_DIR names another; paths count
# from this checkout, so the build folders share its entries.
# compiler_cache: sets CACHE to the CMake options that compile through it.
compiler_cache() {
  CACHE=()
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$ROOT/build/ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=1
  CACHE=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# build_in DIR [cmake options...]; TARGETS, when set, limits the build to those targets
build_in() {
  local dir=$1; shift
  compiler_cache
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CACHE[@]}" "$@" >/dev/null
  # shellcheck disable=SC2086 # TARGETS is a list of names
  cmake --build "$dir" -j "$JOBS" ${TARGETS:+--target $TARGETS}
}

# build [--sanitize | --sanitize=thread]: build/release, build/asan
# (AddressSanitizer and UndefinedBehaviorSanitizer) or build/tsan
# (ThreadSanitizer: the program, the core's unit tests and the black-box tests).
# The sanitized builds compile the program's libraries as unity builds
# (ARCELA_UNITY in CMakeLists.txt says why).
UNITY=(-DARCELA_UNITY=ON)
build() {
  case "${1:-}" in
    "") build_in build/release ;;
    --sanitize) build_in build/asan -DARCELA_SANITIZE=ON "${UNITY[@]}" ;;
    --sanitize=thread)
      TARGETS=${TARGETS:-arcela arcela_test_platform core_tests blackbox_tests} \
        build_in build/tsan -DARCELA_SANITIZE=thread "${UNITY[@]}" ;;
    *) echo "build: unknown option $1 (--sanitize or --sanitize=thread)" >&2; return 2 ;;
  esac
}

# run_tests DIR [ctest options...]. Many tests spend their time waiting on
# the program they run, a server or a timer, so twice as many run as there
# are jobs.
run_tests() {
  local dir=$1; shift
  (cd "$dir" && ctest -j "$((JOBS * 2))" --output-on-failure --timeout 600 "$@")
}
