#!/usr/bin/env bash
# Sets up the cross builds: Windows x86-64 (mingw-w64, run under Wine), Linux arm64 and armhf (run
# under qemu-user) and the fully static Linux x86-64 binary (run in a Debian 11 root).
#  - installs the Debian 12 packages they and their tests need;
#  - cross-builds OpenSSL and Opus for Windows from Debian's source packages (the newest version
#    the mirror has the source of), once per pair of versions, into
#    $NORVALE_CACHE/x86_64-w64-mingw32/openssl-<ver>_opus-<ver>/ and points `current` at it;
#  - bootstraps Debian 11 (minbase) into $NORVALE_CACHE/chroot/bullseye-amd64.
# Safe to run again: a run with everything in place changes nothing and takes a second or two.
# An interrupted build leaves no stamp, so the next run redoes it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=as_root.sh
source "$here/as_root.sh"
norvale_as_root "$@"
# shellcheck source=cross_env.sh
source "$here/cross_env.sh"
export DEBIAN_FRONTEND=noninteractive
me=${0##*/}
win=x86_64-w64-mingw32
src_list=/etc/apt/sources.list.d/norvale-src.sources

say() { echo "$me: $*"; }
die() { echo "$me: $*" >&2; exit 1; }

mkdir -p "$NORVALE_CACHE"
# Two runs at once would build into the same prefix.
exec 9>"$NORVALE_CACHE/.setup_cross.lock"
flock -w 1800 9 || die "another $me has held $NORVALE_CACHE for 30 minutes"

tmp=""
trap '[ -z "$tmp" ] || rm -rf "$tmp"' EXIT

# Another apt or dpkg run (scripts/setup.sh, a developer) may hold the locks: wait, bounded.
# apt takes fcntl locks, which flock(1) cannot see, so look them up in /proc/locks by inode.
wait_for_apt() {
  local f ino busy told="" deadline=$((SECONDS + 900))
  while :; do
    busy=""
    for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock \
      /var/cache/apt/archives/lock; do
      [ -e "$f" ] || continue
      ino=$(stat -c %i "$f")
      if grep -q ":$ino " /proc/locks; then busy=$f; break; fi
    done
    [ -z "$busy" ] && return 0
    [ "$SECONDS" -lt "$deadline" ] || die "$busy is still locked after 15 minutes"
    [ -n "$told" ] || { echo "$me: waiting for another apt/dpkg run ($busy)" >&2; told=1; }
    sleep 5
  done
}
apt_get() { wait_for_apt; apt-get -o DPkg::Lock::Timeout=120 "$@"; }

# Quiet unless it fails: then the end of its output.
run_logged() { # log command...
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "failed: $*"
  fi
}

# shellcheck source=apt_mirror.sh
source "$here/apt_mirror.sh"
# Its message says what to add; set -e ends the script on the failed assignment.
mirror() { norvale_apt_mirror "$1" /etc/apt "$src_list"; }

# --- packages -------------------------------------------------------------------------------
update=""
for arch in arm64 armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    wait_for_apt
    dpkg --add-architecture "$arch"
    update=1
  fi
done
main_mirror=$(mirror debian)
security_mirror=$(mirror debian-security)
src_entry="Types: deb-src
URIs: $main_mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security_mirror
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
if [ "$(cat "$src_list" 2>/dev/null)" != "$src_entry" ]; then
  printf '%s\n' "$src_entry" >"$src_list"
  update=1
fi
srcs=$(apt-cache showsrc openssl opus 2>/dev/null || true)
for p in openssl opus; do
  [[ $srcs == *"Package: $p"$'\n'* ]] || update=1
done

packages=(
  # Windows: compilers (C for OpenSSL and Opus), Wine to run the exe (`wine` runs 64-bit exes
  # through wine64; no X server needed)
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # arm64; libstdc++6:arm64 for binaries (gtest's) that load the C++ runtime under qemu -L /
  crossbuild-essential-arm64 qemu-user-static libssl-dev:arm64 libopus-dev:arm64 libstdc++6:arm64
  # armhf (32-bit ARM, run under qemu-arm-static), the same way
  crossbuild-essential-armhf libssl-dev:armhf libopus-dev:armhf libstdc++6:armhf
  # static Linux x86-64: its archives, and the Debian 11 root it is tested in
  libssl-dev libopus-dev debootstrap debian-archive-keyring
  # building the Windows dependencies from source, and the cross builds themselves
  dpkg-dev xz-utils make perl cmake pkg-config googletest ccache
  # packaging and checking the results, test namespaces
  zip unzip file iproute2
)
# One dpkg-query for all of them: a rerun with everything in place must stay quick.
native=$(dpkg --print-architecture)
declare -A installed=()
while read -r name arch status; do
  [ "$status" = "install ok installed" ] && installed[$name:$arch]=1
done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "${packages[@]}" 2>/dev/null ||
  true)
missing=()
for p in "${packages[@]}"; do
  case $p in
    *:*) [ -n "${installed[$p]:-}" ] || missing+=("$p") ;;
    *) [ -n "${installed[$p:$native]:-}${installed[$p:all]:-}" ] || missing+=("$p") ;;
  esac
done
if [ -n "$update" ] || [ ${#missing[@]} -gt 0 ]; then
  tmp=$(mktemp -d /tmp/norvale-cross.XXXXXX)
  run_logged "$tmp/apt-update.log" apt_get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    run_logged "$tmp/apt-install.log" apt_get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  rm -rf "$tmp"
  tmp=""
fi

# --- OpenSSL and Opus for Windows -------------------------------------------------------------
win_dir=$NORVALE_CACHE/$win
skip_dir=$NORVALE_CACHE/unavailable-sources

# Source versions of a package that the deb-src entries offer, newest first (Debian's order).
versions() {
  local v i out=()
  while read -r v; do
    i=${#out[@]}
    out+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${out[i-1]}" lt "$v"; do
      out[i]=${out[i-1]}
      i=$((i - 1))
    done
    out[i]=$v
  done < <(apt-cache showsrc "$1" |
    awk -v p="$1" '/^Package: /{ cur = $2 } /^Version: / && cur == p { print $2 }' | sort -u)
  [ ${#out[@]} -eq 0 ] || printf '%s\n' "${out[@]}"
}

# The newest version not known to be missing from the mirror. A mirror may carry a security
# update's binaries without its source; that is remembered until the next apt-get update.
pick() {
  local v m
  while read -r v; do
    m=$skip_dir/$1_$v
    if [ -f "$m" ] && [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Sources*' \
      -newer "$m" -print -quit)" ]; then
      continue
    fi
    echo "$v"
    return 0
  done < <(versions "$1")
  return 1
}

fetch() { # package version directory
  if ! (cd "$3" && apt-get source -qq "$1=$2") >"$3/fetch-$1.log" 2>&1; then
    mkdir -p "$skip_dir"
    touch "$skip_dir/$1_$2"
    say "the source of $1 $2 cannot be fetched, trying an older one"
    return 1
  fi
}

# What goes into each build besides its version; changing it rebuilds that package.
declare -A recipe=(
  [openssl]="mingw64 no-shared no-tests, libraries only"
  [opus]="static, custom modes, no _FORTIFY_SOURCE"
)
declare -A files=(
  [openssl]="include/openssl/ssl.h lib/libssl.a lib/libcrypto.a lib/pkgconfig/openssl.pc
    lib/pkgconfig/libssl.pc lib/pkgconfig/libcrypto.pc"
  [opus]="include/opus/opus.h lib/libopus.a lib/pkgconfig/opus.pc"
)
declare -A version=()

built() { # prefix package
  local f
  [ "$(cat "$1/.stamp-$2" 2>/dev/null)" = "$2 ${version[$2]}: ${recipe[$2]}" ] || return 1
  for f in ${files[$2]}; do [ -f "$1/$f" ] || return 1; done
}

# Only the libraries, headers and .pc files: no apps, tests, docs or loadable modules.
build_openssl() { # source prefix
  (
    cd "$1"
    export CC=$win-gcc-posix AR=$win-ar RANLIB=$win-ranlib RC=$win-windres
    run_logged "$tmp/openssl-configure.log" ./Configure mingw64 no-shared no-tests \
      --prefix="$2" --libdir=lib
    run_logged "$tmp/openssl-build.log" make -j2 build_libs
    run_logged "$tmp/openssl-install.log" make install_dev
  )
}

# Debian's options. _FORTIFY_SOURCE=0 because mingw's fortified memcpy lives in libssp, which
# every program would then have to link; Opus keeps its own run-time checks (its "hardening").
build_opus() { # source prefix
  (
    cd "$1"
    run_logged "$tmp/opus-configure.log" ./configure --host=$win CC=$win-gcc-posix \
      CPPFLAGS=-D_FORTIFY_SOURCE=0 CFLAGS=-O2 --prefix="$2" --disable-shared --enable-static \
      --disable-doc --disable-extra-programs --enable-custom-modes --disable-maintainer-mode
    run_logged "$tmp/opus-build.log" make -j2
    run_logged "$tmp/opus-install.log" make install
  )
}

# Each pass finds both built, builds what is not, or marks a version missing: the loop ends.
while :; do
  version[openssl]=$(pick openssl) || die "no fetchable source of openssl (deb-src in $src_list)"
  version[opus]=$(pick opus) || die "no fetchable source of opus (deb-src in $src_list)"
  key=openssl-${version[openssl]//:/_}_opus-${version[opus]//:/_}
  prefix=$win_dir/$key
  need=()
  for p in openssl opus; do built "$prefix" "$p" || need+=("$p"); done
  if [ ${#need[@]} -eq 0 ] && [ "$(cat "$prefix/.complete" 2>/dev/null)" = "$key" ]; then break; fi
  tmp=$(mktemp -d /tmp/norvale-cross.XXXXXX)
  # apt downloads as _apt, which must be able to write there.
  if id _apt >/dev/null 2>&1; then chown _apt "$tmp"; fi
  fetched=1
  for p in "${need[@]}"; do fetch "$p" "${version[$p]}" "$tmp" || { fetched=""; break; }; done
  if [ -n "$fetched" ]; then
    rm -f "$prefix/.complete"
    [ ${#need[@]} -lt 2 ] || rm -rf "$prefix"
    mkdir -p "$prefix"
    for p in "${need[@]}"; do
      start=$SECONDS
      rm -f "$prefix/.stamp-$p"
      "build_$p" "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name "$p-*")" "$prefix"
      echo "$p ${version[$p]}: ${recipe[$p]}" >"$prefix/.stamp-$p"
      built "$prefix" "$p" || die "the build of $p left $prefix incomplete"
      say "built $p ${version[$p]} for $win in $((SECONDS - start)) s: $prefix"
    done
    echo "$key" >"$prefix/.complete"
  fi
  rm -rf "$tmp"
  tmp=""
done
[ "$(readlink "$win_dir/current" 2>/dev/null)" = "$key" ] || ln -sfn "$key" "$win_dir/current"

# --- Debian 11 root for the static binary ---------------------------------------------------
root=$NORVALE_BULLSEYE_ROOT
stamp=$root.complete
if [ ! -f "$stamp" ] || [ ! -x "$root/bin/sh" ]; then
  # Never delete through a mount (a test's bind mount, or /proc left by a killed debootstrap).
  if awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo; then
    die "something is mounted under $root: unmount it, then run again"
  fi
  rm -rf "$root" "$stamp"
  mkdir -p "$(dirname "$root")"
  start=$SECONDS
  tmp=$(mktemp -d /tmp/norvale-cross.XXXXXX)
  run_logged "$tmp/debootstrap.log" debootstrap --variant=minbase bullseye "$root" "$main_mirror"
  run_logged "$tmp/chroot.log" chroot "$root" /bin/true
  rm -rf "$tmp"
  tmp=""
  touch "$stamp"
  say "bootstrapped Debian 11 in $((SECONDS - start)) s: $root"
fi
# debootstrap copies the host's resolver, which names an address outside the test namespaces.
# Loopback only: a test binds its namespace's own files over these (they are the mount points).
put() { [ "$(cat "$1" 2>/dev/null)" = "$2" ] || printf '%s\n' "$2" >"$1"; }
put "$root/etc/hosts" $'127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback'
put "$root/etc/resolv.conf" $'nameserver 127.0.0.1\noptions timeout:1 attempts:1'
