#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#
#   scripts/test.sh [cmake options]    as root (the end-to-end tests need it); CI adds -DNORVALE_WERROR=ON
#
# NORVALE_BUILD_DIR picks another build directory than build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
# Two jobs: the machines this runs on are small and shared.
cmake --build "$build" -j2
cd "$build"
ctest --output-on-failure
