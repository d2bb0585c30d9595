#!/usr/bin/env bash
# ./x windows: arcela.exe for 64-bit Windows, cross-built here with
# mingw-w64, and its installer:
#
#   build/windows/arcela.exe                  one program, no DLL beside it
#   build/windows/arcela.com                  its console face: runs arcela.exe
#                                             and waits for it (cmd takes it first)
#   build/windows/arcela-<version>-setup.exe  puts it on the user's PATH
#
# Installs the Debian packages of packages.txt that are missing, builds the
# libraries once into the cache (deps.sh), then the program and the installer.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
HERE=$ROOT/tools/windows
BUILD=$ROOT/build/windows

# Only the system's own DLLs may be imported: anything else (the C++
# runtime, zlib, curl) would have to travel beside the program.
check_imports() {
  local dll others=()
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        comctl32.dll | comdlg32.dll | winspool.drv | ws2_32.dll | crypt32.dll | bcrypt.dll | secur32.dll | \
        wldap32.dll | msvcrt.dll | imm32.dll | uuid.dll | msimg32.dll | shlwapi.dll | version.dll | \
        normaliz.dll | iphlpapi.dll | api-ms-win-*.dll | ntdll.dll) ;;
      *) others+=("$dll") ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p')
  if ((${#others[@]})); then
    echo "windows: $1 imports DLLs that are not the system's: ${others[*]}" >&2
    return 1
  fi
}

main() {
  setup "$HERE/packages.txt"
  say "the libraries for Windows (built once, then cached)"
  local prefix
  prefix=$("$HERE/deps.sh" | tail -n 1)
  export ARCELA_WINDOWS_PREFIX=$prefix
  say "arcela.exe and its installer in build/windows"
  compiler_cache
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCELA_WINDOWS_PREFIX="$prefix" "${CACHE[@]}" >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
  check_imports "$BUILD/arcela.exe"
  check_imports "$BUILD/arcela.com"
  ls -l "$BUILD"/arcela.exe "$BUILD"/arcela.com "$BUILD"/arcela-*-setup.exe
}

main "$@"
