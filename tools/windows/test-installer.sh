#!/usr/bin/env bash
# The installer under wine, in a new wine prefix of its own (a Windows that
# never saw arcela): a silent install puts arcela.exe and arcela.com in the
# user's programs folder, that folder on the user's PATH and the window in
# the Start menu; a new command prompt then finds `arcela` by name (the
# launcher), gets its help, and an interactive one waits for a failing run
# and has its exit code in ERRORLEVEL; the silent uninstall takes the
# programs, the Start-menu entry, the PATH entry, the uninstall entry and
# every folder the install made away again.
#
#   tools/windows/test-installer.sh [build/windows/arcela-<version>-setup.exe]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SETUP=${1:-$(ls "$ROOT"/build/windows/arcela-*-setup.exe | tail -n 1)}
EXE=$(dirname "$SETUP")/arcela.exe
COM=$(dirname "$SETUP")/arcela.com
say() { printf '==> %s\n' "$*"; }
fail() { echo "test-installer: $*" >&2; exit 1; }

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/arcela-installer.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2064 # the prefix is fixed now
trap "wineserver -k 2>/dev/null || true; rm -rf '$WINEPREFIX'" EXIT

started=$SECONDS
say "a new wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

# The user's PATH; empty when the value is gone.
user_path() {
  { wine reg query 'HKCU\Environment' /v Path 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/.*REG_\(EXPAND_\)\{0,1\}SZ\s*//p'
}
USER=${USER:-$(id -un)}
folder='C:\users\'"$USER"'\AppData\Local\Programs\arcela'
unix_folder=$WINEPREFIX/drive_c/users/$USER/AppData/Local/Programs/arcela
shortcut="$WINEPREFIX/drive_c/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/arcela.lnk"
# Every folder of the user's profile before the install: the same after the
# uninstall, but for the temporary folder, where the uninstaller runs from a
# copy of itself that Windows removes at the next start.
folders() { (cd "$WINEPREFIX/drive_c/users/$USER" && find . -path ./Temp -prune -o -type d -print | sort); }
folders >"$WINEPREFIX/folders-before.txt"

say "install: $SETUP /S"
wine "$SETUP" /S
wineserver -w
[ -f "$unix_folder/arcela.exe" ] || fail "no arcela.exe in $unix_folder"
[ -f "$unix_folder/uninstall.exe" ] || fail "no uninstall.exe in $unix_folder"
cmp -s "$unix_folder/arcela.exe" "$EXE" || fail "the installed arcela.exe differs from $EXE"
cmp -s "$unix_folder/arcela.com" "$COM" || fail "the installed arcela.com differs from $COM"
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
grep -qa 'arcela\.exe' "$shortcut" || fail "the Start-menu entry does not open arcela.exe"
path=$(user_path)
[[ ";$path;" == *";$folder;"* ]] || fail "the user's PATH ('$path') lacks $folder"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\arcela' >/dev/null 2>&1 ||
  fail "no uninstall entry"

say "arcela --help in a new command prompt, found on the PATH"
wine cmd /c 'arcela --help' >"$WINEPREFIX/help.txt" 2>"$WINEPREFIX/help.err" || fail "arcela --help failed: $(cat "$WINEPREFIX/help.err")"
wine "$EXE" --help >"$WINEPREFIX/expected.txt"
[ -s "$WINEPREFIX/help.txt" ] || fail "arcela --help printed nothing"
cmp -s "$WINEPREFIX/help.txt" "$WINEPREFIX/expected.txt" || fail "arcela --help from the PATH differs from build/windows/arcela.exe --help"
head -n 3 "$WINEPREFIX/help.txt"

say "arcela with a usage error at an interactive prompt: waited for, ERRORLEVEL 2"
# cmd reads a line of its input at a time and drops what came with it: the
# next line goes in once the run's message is out.
prompt=$WINEPREFIX/prompt.txt
# shellcheck disable=SC2094 # the feeder reads the prompt's output as it is written
{
  printf 'arcela fingerprint\r\n'
  for _ in $(seq 300); do grep -q 'SRC_FOLDER is required' "$prompt" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  printf 'echo after=%%ERRORLEVEL%%\r\n'
  sleep 1
  printf 'exit\r\n'
} | timeout 120 wine cmd >"$prompt" 2>&1 || fail "the interactive prompt failed: $(cat "$prompt")"
tr -d '\r' <"$prompt" | sed -n '/SRC_FOLDER is required/,$p' | grep -qx '.*>after=2' ||
  fail "the prompt did not wait for arcela or lost its exit code: $(tr -d '\r' <"$prompt")"

say "uninstall: uninstall.exe /S"
# The uninstaller runs from a copy of itself in the temporary folder, so
# the one started returns at once: wait for every process of the prefix.
wine "$unix_folder/uninstall.exe" /S
wineserver -w
[ ! -e "$unix_folder/arcela.exe" ] || fail "arcela.exe is still there"
[ ! -e "$unix_folder" ] || fail "$unix_folder is still there"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
folders | diff "$WINEPREFIX/folders-before.txt" - >&2 || fail "the uninstall left folders the install made (above)"
path=$(user_path)
[[ ";$path;" != *";$folder;"* ]] || fail "the user's PATH still holds $folder: '$path'"
! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\arcela' >/dev/null 2>&1 ||
  fail "the uninstall entry is still there"
say "installer: installed, found on the PATH, waited for, uninstalled ($((SECONDS - started)) s)"
