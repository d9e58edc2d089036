#!/usr/bin/env bash
# CI's share of fuzzing: builds the fuzz targets, replays every kept corpus (the fixed findings
# among them) as a regression test, then runs each target for a short bounded time
# (NORVALE_FUZZ_SECONDS, default 20). Longer campaigns: scripts/fuzz.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# shellcheck source=ccache.sh
source "$root/scripts/ccache.sh"
norvale_ccache
cmake -S "$root" -B "$build" -DNORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 "${NORVALE_LAUNCHER[@]}" \
  -DNORVALE_FUZZ_SANITIZERS=address,undefined -DNORVALE_FUZZ_SECONDS="${NORVALE_FUZZ_SECONDS:-20}"
cmake --build "$build" -j2
cd "$build"
# Two at a time: each target fuzzes on one core for its whole time, so two cores give each target
# the same number of runs in half the wall time. Every target writes to its own scratch folder.
ctest --output-on-failure -j2
