#!/usr/bin/env bash
# tools/package.sh (./x package): the Debian packages arcela and arcela-gui, into build/release.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The .debs: arcela (the program with its man page and bash completion) and
# arcela-gui (the window library); their dependencies come from
# dpkg-shlibdeps on the built program and library.
package() {
  setup
  # shellcheck disable=SC2119 # without an option: the plain build
  build
  say "cpack"
  (cd build/release && cpack -G DEB)
  ls build/release/arcela*_*.deb
}

package
