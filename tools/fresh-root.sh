#!/usr/bin/env bash
# tools/fresh-root.sh [VERB] (./x fresh-root [VERB]): ./x VERB (demo by
# default; windows proves the Windows build) of this commit on a brand-new
# Debian 12 root, in a chroot.
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The proof that the README's first command works on a brand-new Debian 12:
# a minimal root made by debootstrap, kept as a pristine tarball so that only
# the first run downloads it, extracted afresh each run; this checkout's
# current commit cloned into it; and `./x demo` run there in a chroot. The
# .deb files apt fetches there are kept between runs (apt checks each against
# the fresh index); nothing else carries over. Needs root (or sudo).
FRESH_SUITE=bookworm
FRESH_MIRROR=${FRESH_MIRROR:-http://deb.debian.org/debian}

fresh_root() {
  local verb=${1:-demo}
  case $verb in
    demo | windows) ;;
    *) echo "fresh-root: ./x $verb is not proven on a fresh root (demo or windows)" >&2; return 2 ;;
  esac
  if [ "$(id -u)" != 0 ]; then
    exec sudo --preserve-env=ARCELA_CACHE,FRESH_MIRROR,JOBS,http_proxy,https_proxy,no_proxy "$ROOT/x" fresh-root "$verb"
  fi
  local started=$SECONDS
  local commit
  commit=$(git -C "$ROOT" rev-parse --verify HEAD) || { echo "fresh-root needs a git checkout" >&2; return 1; }
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  fi
  local cache=${ARCELA_CACHE:-/var/cache/arcela}
  local tarball
  tarball=$cache/$FRESH_SUITE-minbase-$(dpkg --print-architecture).tar.gz
  mkdir -p "$cache/apt-archives/partial"

  local work
  work=$(mktemp -d /var/tmp/arcela-fresh-root.XXXXXX)
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "fresh_root_clean '$work'" EXIT
  local root=$work/root
  mkdir "$root"

  if [ ! -s "$tarball" ]; then
    say "debootstrap --variant=minbase $FRESH_SUITE from $FRESH_MIRROR (once, kept in $tarball)"
    debootstrap --variant=minbase "$FRESH_SUITE" "$root" "$FRESH_MIRROR"
    # The sources a Debian 12 installation starts with.
    printf '%s\n' "deb $FRESH_MIRROR $FRESH_SUITE main" "deb $FRESH_MIRROR $FRESH_SUITE-updates main" \
      "deb http://deb.debian.org/debian-security $FRESH_SUITE-security main" >"$root/etc/apt/sources.list"
    rm -f "$root"/var/cache/apt/archives/*.deb
    tar -C "$root" --numeric-owner -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
  else
    say "a clean root from $tarball"
    tar -C "$root" --numeric-owner -xzf "$tarball"
  fi

  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"

  say "cloning $commit into the root"
  git clone -q --no-checkout "$ROOT" "$root/root/arcela"
  git -C "$root/root/arcela" checkout -q --detach "$commit"

  say "./x $verb in the fresh root"
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" JOBS="$JOBS" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    /bin/bash -c "cd /root/arcela && ./x $verb"
  say "fresh root: ./x $verb passed ($((SECONDS - started)) s in all)"
}

# Unmounts what fresh_root mounted, then removes the root; a mount that will
# not go keeps the folder in place rather than reach through it.
fresh_root_clean() {
  local work=$1 target targets
  # Deepest first, so /dev/pts goes before /dev.
  mapfile -t targets < <(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r)
  for target in "${targets[@]}"; do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  if awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "fresh-root: still mounted under $work, left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$work"
}

fresh_root "$@"
