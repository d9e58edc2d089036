#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and benchmarking norvale need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
# shellcheck source=as_root.sh
source "$(dirname "${BASH_SOURCE[0]}")/as_root.sh"
export DEBIAN_FRONTEND=noninteractive
packages=(
  g++ cmake pkg-config make
  # libsrtp2-dev only for the SRTP test, which compares our packets with libsrtp2's
  libssl-dev libsrtp2-dev libopus-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dpkg-dev file lintian groff-base man-db
  iproute2 nftables coturn procps
  python3 python3-aiortc
  chromium nodejs
  # the page tests in Firefox too; a private null sink is its sound device (tests/web/engine.mjs)
  firefox-esr pulseaudio pulseaudio-utils
  # libFuzzer comes with clang, and clang compiles <expected> only against libc++ (tests/fuzz)
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  # scripts/lint.sh
  clang-tidy-16 clang-format-16 cppcheck shellcheck pyflakes3
  # every build tree compiles through it when present (scripts/ccache.sh)
  ccache
)
# Debian's npm conflicts with a nodejs build that bundles its own npm: ask for it only when missing.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  norvale_as_root "$@"
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  # policy-rc.d keeps coturn from being started as a system service; tests start their own.
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
