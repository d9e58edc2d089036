#!/usr/bin/env bash
# The fully static x86-64 build (build-static/norvale, or $NORVALE_STATIC_TREE/norvale) on an older
# Linux: file and ldd call it a static x86-64 executable, and inside a Debian 11 root (glibc 2.31,
# $NORVALE_BULLSEYE_ROOT from scripts/cross_env.sh) on one NAT-lab host it passes whole runs in both
# roles against the native build on the other host.
# Usage: static_test.sh <norvale-binary> <build-dir>
set -uo pipefail
# shellcheck source=platform_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/platform_lib.sh"
platform_init "$@"
# shellcheck source=../../scripts/cross_env.sh
source "$PLATFORM_ROOT/scripts/cross_env.sh"

platform_tree static build-static NORVALE_STATIC_TREE
static=$PLATFORM_TREE/norvale
platform_need "$static"
if [ ! -x "$NORVALE_BULLSEYE_ROOT/bin/sh" ]; then
  echo "FAIL - no Debian 11 root at $NORVALE_BULLSEYE_ROOT: make it with scripts/setup_cross.sh"
  e2e_failed=$((e2e_failed + 1))
  e2e_done
fi

# shellcheck disable=SC2317  # run by e2e_check
is_static_x86_64() {
  local f l
  f=$(file -b "$1")
  l=$(ldd "$1" 2>&1)
  echo "# file: $f"
  echo "# ldd: $(head -n 1 <<<"$l")"
  grep -q 'ELF 64-bit LSB .*x86-64' <<<"$f" && grep -Eq 'statically linked|static-pie linked' <<<"$f" &&
    grep -Eq 'not a dynamic executable|statically linked' <<<"$l"
}
e2e_check "file and ldd show build-static/norvale as a static x86-64 executable" is_static_x86_64 "$static"
# shellcheck disable=SC2317  # run by e2e_check
not_static() { ! is_static_x86_64 "$1" >/dev/null; }
e2e_check "the same check tells the native build apart" not_static "$NORVALE"
e2e_check "the root is Debian 11 ($(cat "$NORVALE_BULLSEYE_ROOT/etc/debian_version"))" \
  grep -q '^11\.' "$NORVALE_BULLSEYE_ROOT/etc/debian_version"

e2e_lab nat
# The root sees the scratch folder as /mnt: the binary and both sides' folders are in it. Its /etc
# is a copy with the lab hosts' hosts, resolv.conf and nsswitch.conf (the same on both hosts): the
# STUN name resolves to the lab's server, nothing else resolves.
mkdir -p "$E2E_WORK/bin"
cp "$static" "$E2E_WORK/bin/norvale"
cp -a "$NORVALE_BULLSEYE_ROOT/etc" "$E2E_WORK/etc"
for f in hosts resolv.conf nsswitch.conf; do
  rm -f "$E2E_WORK/etc/$f"
  cp "/etc/netns/$NETLAB_NS_A/$f" "$E2E_WORK/etc/$f"
done
in_root="bash $PLATFORM_HERE/chroot_run.sh $NORVALE_BULLSEYE_ROOT $E2E_WORK/etc $E2E_WORK /mnt/bin/norvale"
# Inside the root the folders have other paths: its side is typed the carried file's bare name.
run=(--timeout 150)

E2E_A_CMD="$in_root offer" e2e_run static-offers "${run[@]}" --a-input text:norvale-answer.json
e2e_expect static-offers "static build in Debian 11 offers, native build answers: both pass, payload bytes match" \
  --norvale-pass a --norvale-pass b --bytes-match
E2E_B_CMD="$in_root answer" e2e_run static-answers "${run[@]}" --b-input text:norvale-offer.json
e2e_expect static-answers "native build offers, static build in Debian 11 answers: both pass, payload bytes match" \
  --norvale-pass a --norvale-pass b --bytes-match

# shellcheck disable=SC2016  # the inner shell's $1
e2e_check "nothing of the root is left mounted" bash -c '! grep -qF " $1" /proc/self/mountinfo' _ "$NORVALE_BULLSEYE_ROOT"
e2e_done
