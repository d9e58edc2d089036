#!/usr/bin/env bash
# The Linux arm64 build (build-arm64/, or $NORVALE_ARM64_TREE) under qemu-user: file calls norvale a
# static aarch64 executable; every unit test of the tree (tests/*_test) passes in a namespace that
# has only loopback; and in the NAT lab the arm64 norvale passes whole runs in both roles against
# the native amd64 build.
# Usage: arm64_test.sh <norvale-binary> <build-dir>
set -uo pipefail
# shellcheck source=platform_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/platform_lib.sh"
platform_init "$@"

platform_tree arm64 build-arm64 NORVALE_ARM64_TREE
tree=$PLATFORM_TREE
arm=$tree/norvale
platform_need "$arm"
qemu=$(command -v qemu-aarch64-static) || { echo "FAIL - qemu-aarch64-static is missing: run scripts/setup_cross.sh"; exit 1; }

# shellcheck disable=SC2317  # run by e2e_check
is_static_aarch64() {
  local f
  f=$(file -b "$1")
  echo "# file: $f"
  grep -q 'ELF 64-bit LSB .*ARM aarch64' <<<"$f" && grep -Eq 'statically linked|static-pie linked' <<<"$f"
}
e2e_check "file shows build-arm64/norvale as a static ARM aarch64 executable" is_static_aarch64 "$arm"
# shellcheck disable=SC2317  # run by e2e_check
not_static_aarch64() { ! is_static_aarch64 "$1" >/dev/null; }
e2e_check "the same check tells the native build apart" not_static_aarch64 "$NORVALE"

units=()
for t in "$tree"/tests/*_test; do [ -f "$t" ] && units+=("$t"); done
if [ ${#units[@]} -eq 0 ]; then
  e2e_check "the arm64 tree has unit tests in $tree/tests" false
else
  platform_loopback_ns
  for t in "${units[@]}"; do
    platform_unit "arm64: tests/${t##*/} passes under qemu" "$E2E_WORK/${t##*/}.log" \
      ip netns exec "$PLATFORM_NS" "$qemu" "$t"
  done
fi

e2e_lab nat
pass=(--norvale-pass a --norvale-pass b --bytes-match)
E2E_A_CMD="$qemu $arm offer" e2e_run arm64-offers --timeout 200
e2e_expect arm64-offers "arm64 norvale offers, amd64 answers: both pass, payload bytes match" "${pass[@]}"
E2E_B_CMD="$qemu $arm answer" e2e_run arm64-answers --timeout 200
e2e_expect arm64-answers "amd64 norvale offers, arm64 answers: both pass, payload bytes match" "${pass[@]}"
for run in arm64-offers arm64-answers; do
  echo "# $run: answer applied -> NORVALE=PASS a $(e2e_field "$run" a/answer_applied_to_pass_s) s," \
    "b $(e2e_field "$run" b/answer_applied_to_pass_s) s; cpu a $(e2e_field "$run" a/cpu_s) s, b $(e2e_field "$run" b/cpu_s) s"
done
e2e_done
