#!/usr/bin/env bash
# tools/windows/test.sh [CTEST_REGEX]   (./x windows-test)
#
# The Windows lane: the black-box tests that apply to Windows (fingerprint,
# diff, cert, key, decrypt, from-announcement, verify, make and send against
# the test platform over plain http on loopback, the command line) and the
# tests of the Windows build beside the Linux one, run against
# build/windows/arcela.exe under wine; then the installer
# (test-installer.sh). The tests themselves are the Linux build's: they
# run the program named by ARCELA_PROGRAM (the wine wrapper) and expect
# the Windows forms where the two builds differ (ARCELA_TARGET); a file
# held open by another program is hold_file.exe's, from beside ARCELA_EXE
# (built with it).
#
# Builds what is missing first: arcela.exe (./x windows, unless ARCELA_EXE
# names one) and the Linux build's test programs. CTEST_REGEX narrows the
# tests (a ctest -R pattern).
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

started=$SECONDS
elapsed() { printf '%d min %02d s' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

# The suites that apply to Windows; the rest need what only Linux has
# (/proc, signals, setpriv, the window library, the man page and package).
SUITES="Fingerprint|Diff|DiffReport|Cert|KeySafety|Verify|Make|Send|Notary|Cli|Road|Extract|Stdout|Windows|WindowsShell|Builds/WindowsCrossing"
regex=${1:-"^($SUITES)\\."}

setup
if [ -z "${ARCELA_EXE:-}" ]; then
  say "arcela.exe (./x windows), at $(elapsed)"
  ./x windows
  export ARCELA_EXE=$ROOT/build/windows/arcela.exe
fi
[ -f "$ARCELA_EXE" ] || { echo "test.sh: no $ARCELA_EXE" >&2; exit 1; }

status=0
# The Windows sides too make no path from narrow text (the Linux build's
# ctest checks the rest), asked of the cross compiler.
if [ -f build/windows/compile_commands.json ]; then
  say "paths from text in the Windows build (tools/check_paths.py), at $(elapsed)"
  python3 tools/check_paths.py build/windows "$ROOT" "${JOBS:-4}" || status=1
fi

say "the Linux build's tests, program and test platform, at $(elapsed)"
TARGETS="blackbox_tests" build_in build/release

# The wine prefix is made once (the wrapper says how long it took); its
# server starts here and lingers between runs, so no test waits on one
# starting beside another's.
say "wine prefix and server, at $(elapsed)"
ARCELA_EXE=$ARCELA_EXE tools/windows/wine-arcela --version >/dev/null

say "the Windows lane, at $(elapsed)"
export ARCELA_PROGRAM=$ROOT/tools/windows/wine-arcela ARCELA_TARGET=windows
# Two at a time: each wine process is several threads and the wine server is
# shared; the limit ends a hang, it does not time the program. A test that
# fails under wine runs once more: wine on a busy machine has failed a run
# now and then (a window test's `arcela key` printed nothing, once in some
# ten lanes, and never when tried again). The Linux lanes run the same
# tests with no second try, so a race of the program's own still fails
# there; here a test that failed a run is named at the end, with
# the first run's output above it.
log=build/release/windows-lane.log
(cd build/release && ctest -R "$regex" -j 2 --timeout 900 --output-on-failure --repeat until-pass:2) 2>&1 |
  tee "$log" || status=$?
again=$(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Failed.*$/\1/p' "$log" | sort -u | paste -sd " ")
[ -z "$again" ] || say "failed a run under wine (output above): $again"
# The whole lane also installs and uninstalls the program.
if [ -z "${1:-}" ]; then
  say "the installer, at $(elapsed)"
  tools/windows/test-installer.sh "$(dirname "$ARCELA_EXE")"/arcela-*-setup.exe || status=1
fi
say "done at $(elapsed): screenshots in build/release/screenshots"
exit "$status"
