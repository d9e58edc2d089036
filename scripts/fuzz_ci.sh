#!/usr/bin/env bash
# CI's share of fuzzing: builds the fuzz targets, replays every kept corpus (the fixed findings
# among them) as a regression test, then runs each target for a short bounded time
# (NORVALE_FUZZ_SECONDS, default 20). Longer campaigns: scripts/fuzz.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -DNORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DNORVALE_FUZZ_SANITIZERS=address,undefined -DNORVALE_FUZZ_SECONDS="${NORVALE_FUZZ_SECONDS:-20}"
cmake --build "$build" -j2
cd "$build"
ctest --output-on-failure
