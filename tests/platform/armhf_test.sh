#!/usr/bin/env bash
# The Linux armhf build (build-armhf/, or $NORVALE_ARMHF_TREE) under qemu-user, as arm64_test.sh
# does it: a static 32-bit ARM (EABI5) executable; the WebRTC layer's unit tests in a namespace with
# only loopback; whole runs in both roles against the native amd64 build in the NAT lab. Besides,
# the program asks for no more than ARMv7 with hard float.
# The CPU is a Cortex-A7, the Raspberry Pi 2's: the oldest the README offers this build for. qemu's
# default CPU has every extension, so a build that needed more would pass there.
# Usage: armhf_test.sh <norvale-binary> <build-dir>
set -uo pipefail
# shellcheck source=platform_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/platform_lib.sh"
platform_init "$@"

# shellcheck disable=SC2317  # run by e2e_check
armv7_hard_float() {
  local attrs
  attrs=$(readelf -A "$1" 2>/dev/null)
  grep -E 'Tag_CPU_arch:|Tag_ABI_VFP_args:' <<<"$attrs" | sed 's/^ */# /'
  grep -Eq 'Tag_CPU_arch: v7$' <<<"$attrs" && grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attrs"
}
if [ -f "${NORVALE_ARMHF_TREE:-$PLATFORM_ROOT/build-armhf}/norvale" ]; then
  e2e_check "build-armhf/norvale is built for ARMv7, floating point in VFP registers" \
    armv7_hard_float "${NORVALE_ARMHF_TREE:-$PLATFORM_ROOT/build-armhf}/norvale"
fi
platform_qemu_suite armhf qemu-arm-static 'ELF 32-bit LSB .*ARM, EABI5' -cpu cortex-a7
