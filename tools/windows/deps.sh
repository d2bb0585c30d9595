#!/usr/bin/env bash
# The libraries arcela links, built for x86_64-w64-mingw32 as static
# libraries from Debian's source packages, into a cache outside the checkout:
#
#   tools/windows/deps.sh          prints the prefix they are installed in
#
# Each source comes from `apt-get source --download-only` of a pinned version
# (deb-src lines for Debian 12, and Debian 13 for FLTK 1.3.11, are enabled in
# a sources file of their own) and is checked against the SHA-256 its .dsc
# states. Only the upstream tarballs are used; apt keeps them even where the
# archive no longer has a package's Debian part. A second run reuses every
# library already built with the same recipe (a stamp per library holds the
# checksum of its build function and of the toolchain file), so only the first
# run pays the build.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TRIPLE=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
CACHE=${ARCELA_CACHE:-/var/cache/arcela}/windows
PREFIX=$CACHE/prefix
SOURCES=$CACHE/src
log() { printf '==> %s\n' "$*" >&2; }

# package version suite tarball sha256
PINS=(
  "libsodium 1.0.18-1+deb12u1 bookworm libsodium_1.0.18.orig.tar.gz d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4"
  "openssl 3.0.20-1~deb12u2 bookworm openssl_3.0.20.orig.tar.gz c80a01dfc70ece4dc21168932c37739042d404d46ccc81a5986dd75314ecda6f"
  "curl 7.88.1-10+deb12u15 bookworm curl_7.88.1.orig.tar.gz cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7"
  "fltk1.3 1.3.11-2 trixie fltk1.3_1.3.11.orig.tar.gz 92805abc84505e3e7e27aec775ab0754ecb4182fe2d8ff2a9d568ccdcb2811ac"
  "libdeflate 1.14-1 bookworm libdeflate_1.14.orig.tar.gz 89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac"
  "fmtlib 9.1.0+ds1-2 bookworm fmtlib_9.1.0+ds1.orig.tar.gz 84ce1c2d0be3a9863935137969dcec6970125caac032f82474640bfc81463583"
  "nlohmann-json3 3.11.2-2 bookworm nlohmann-json3_3.11.2.orig.tar.gz d69f9deb6a75e2580465c6c4c5111b89c4dc2fa94e3a85fcd2ffcd9a143d9273"
  "cli11 2.1.2+ds-1 bookworm cli11_2.1.2+ds.orig.tar.xz 8143d20b688e98ccce8e24562d3b68e5f47c12e896c42c7ca8553dbde5bed55d"
  "utf8proc 2.8.0-1 bookworm utf8proc_2.8.0.orig.tar.gz a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc"
)

# As root, or through sudo, as the set-up installs packages.
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

enable_sources() {
  local list=/etc/apt/sources.list.d/arcela-src.sources
  [ -f "$list" ] && return
  log "enabling deb-src for Debian 12 and 13 in $list"
  as_root tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  as_root apt-get update -q >&2
}

# fetch PIN: the upstream tarball, checked, in $SOURCES.
fetch() {
  local package version suite tarball sum
  read -r package version suite tarball sum <<<"$1"
  mkdir -p "$SOURCES"
  if ! echo "$sum  $SOURCES/$tarball" | sha256sum -c --status 2>/dev/null; then
    enable_sources
    log "fetching the source of $package $version ($suite)"
    # A missing Debian part makes apt fail after it kept the tarball.
    (cd "$SOURCES" && apt-get source --download-only -q "$package=$version" >&2) || true
    echo "$sum  $SOURCES/$tarball" | sha256sum -c --status ||
      { echo "deps: $tarball is missing or differs from its pinned checksum" >&2; exit 1; }
  fi
}

# unpack TARBALL: a fresh tree under $WORK, printed.
unpack() {
  local dir
  dir=$(mktemp -d "$WORK/src.XXXXXX")
  tar -xf "$SOURCES/$1" -C "$dir" --strip-components=1
  echo "$dir"
}

# install_atomically STAGE: every file under STAGE into the same place under
# $PREFIX, each written beside its target and renamed over it.
install_atomically() {
  local file target
  (cd "$1" && find . -type f) | while read -r file; do
    target=$PREFIX/${file#./}
    mkdir -p "$(dirname "$target")"
    cp "$1/$file" "$target.new.$$" && mv -f "$target.new.$$" "$target"
  done
}

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >&2
}

build_libsodium() {
  local src; src=$(unpack libsodium_1.0.18.orig.tar.gz)
  (cd "$src" && ./autogen.sh -s && ./configure --host=$TRIPLE --prefix="$PREFIX" --disable-shared --enable-static \
    CC=$TRIPLE-gcc-posix && make -j"$JOBS" && make install) >&2
}

# OpenSSL loads no configuration file and no module of any kind: the folders
# it would look in are fixed when it is built (OPENSSLDIR, MODULESDIR:
# folders of this machine's cache, on whatever drive the program runs from),
# and on Windows any user can make such a folder on C:, whose openssl.cnf
# could load a DLL into the notary's process. No DSO support means no engine
# or provider module can be loaded from any path, OPENSSL_MODULES and
# OPENSSL_CONF included; the program also starts OpenSSL without its
# configuration (main_windows.cc). Built and installed beside the prefix
# first, then moved in file by file, so that a build using the prefix
# meanwhile sees either the old files or the new ones.
build_openssl() {
  local src; src=$(unpack openssl_3.0.20.orig.tar.gz)
  (cd "$src" && ./Configure mingw64 no-shared no-tests no-autoload-config no-dso no-engine \
    --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" --libdir=lib && make -j"$JOBS" build_libs &&
    make install_dev DESTDIR="$src/stage") >&2
  install_atomically "$src/stage$PREFIX"
}

# curl speaks TLS through Schannel: the system's stack and certificate store.
build_curl() {
  local src; src=$(unpack curl_7.88.1.orig.tar.gz)
  cmake_cross -S "$src" -B "$src/build" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_UNICODE=ON
  cmake --build "$src/build" -j "$JOBS" >&2 && cmake --install "$src/build" >&2
}

build_fltk() {
  local src; src=$(unpack fltk1.3_1.3.11.orig.tar.gz)
  cmake_cross -S "$src" -B "$src/build" -DOPTION_USE_SYSTEM_LIBPNG=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF \
    -DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_GL=OFF -DOPTION_BUILD_EXAMPLES=OFF -DFLTK_BUILD_TEST=OFF
  cmake --build "$src/build" -j "$JOBS" >&2 && cmake --install "$src/build" >&2
}

build_libdeflate() {
  local src; src=$(unpack libdeflate_1.14.orig.tar.gz)
  # Its Makefile names the static library of a mingw target libdeflatestatic.lib.
  (cd "$src" && make -j"$JOBS" libdeflatestatic.lib CC=$TRIPLE-gcc-posix AR=$TRIPLE-gcc-ar-posix &&
    install -D -m644 libdeflatestatic.lib "$PREFIX/lib/libdeflate.a" &&
    install -D -m644 libdeflate.h "$PREFIX/include/libdeflate.h") >&2
}

build_fmt() {
  local src; src=$(unpack fmtlib_9.1.0+ds1.orig.tar.gz)
  cmake_cross -S "$src" -B "$src/build" -DFMT_TEST=OFF -DFMT_DOC=OFF
  cmake --build "$src/build" -j "$JOBS" >&2 && cmake --install "$src/build" >&2
}

build_nlohmann() {
  local src; src=$(unpack nlohmann-json3_3.11.2.orig.tar.gz)
  install -D -m644 "$src/single_include/nlohmann/json.hpp" "$PREFIX/include/nlohmann/json.hpp"
  install -D -m644 "$src/single_include/nlohmann/json_fwd.hpp" "$PREFIX/include/nlohmann/json_fwd.hpp"
}

build_cli11() {
  local src; src=$(unpack cli11_2.1.2+ds.orig.tar.xz)
  mkdir -p "$PREFIX/include" && cp -r "$src/include/CLI" "$PREFIX/include/"
}

build_utf8proc() {
  local src; src=$(unpack utf8proc_2.8.0.orig.tar.gz)
  cmake_cross -S "$src" -B "$src/build" -DUTF8PROC_ENABLE_TESTING=OFF -DUTF8PROC_INSTALL=ON
  cmake --build "$src/build" -j "$JOBS" >&2 && cmake --install "$src/build" >&2
}

main() {
  # The cache lies outside the checkout, where a user who is not root
  # cannot make it: it is made theirs once.
  if ! mkdir -p "$PREFIX/stamps" 2>/dev/null; then
    as_root install -d -o "$(id -u)" -g "$(id -g)" "$CACHE"
    mkdir -p "$PREFIX/stamps"
  fi
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/arcela-deps.XXXXXX")
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "rm -rf '$WORK'" EXIT
  local pin name started recipe
  for pin in "${PINS[@]}"; do fetch "$pin"; done
  for name in libsodium openssl curl fltk libdeflate fmt nlohmann cli11 utf8proc; do
    recipe=$({ declare -f "build_$name"; cat "$HERE/toolchain.cmake"; } | sha256sum | cut -c1-16)
    [ "$(head -n1 "$PREFIX/stamps/$name" 2>/dev/null)" = "$recipe" ] && continue
    log "building $name for $TRIPLE"
    started=$SECONDS
    "build_$name"
    printf '%s\n%s s\n' "$recipe" "$((SECONDS - started))" >"$PREFIX/stamps/$name"
    log "$name built in $((SECONDS - started)) s"
  done
  echo "$PREFIX"
}

main "$@"
