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
platform_qemu_suite arm64 qemu-aarch64-static 'ELF 64-bit LSB .*ARM aarch64'
