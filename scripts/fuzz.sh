#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and runs every one of them in turn.
#
#   scripts/fuzz.sh [seconds]      each target for `seconds` (default 60), one after the other
#
# Inputs that reach new code collect in <build>/corpus/<target>/ and are reused by later runs;
# the kept seeds in tests/fuzz/corpus/<target>/ are only read. A failing input is written to
# <build>/findings/<target>-crash-* (or -leak-, -timeout-, -oom-): once it is fixed, copy it into
# tests/fuzz/corpus/<target>/ under a name that says what it was, so every replay checks it.
#
# NORVALE_FUZZ_BUILD_DIR picks the build directory (default build-fuzz/); NORVALE_FUZZ_SANITIZERS
# the sanitizers (default address,undefined; "undefined" alone runs several times faster).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2; }

cmake -S "$root" -B "$build" -DNORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DNORVALE_FUZZ_SANITIZERS="${NORVALE_FUZZ_SANITIZERS:-address,undefined}" >/dev/null
cmake --build "$build" -j2

failed=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  dict=()
  [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  mkdir -p "$build/corpus/$name" "$build/findings"
  echo "fuzz: $name for ${seconds}s"
  # nice: the machines this runs on are small and shared.
  if ! nice "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${dict[@]}" -artifact_prefix="$build/findings/$name-" \
      "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$build/findings/$name.log" 2>&1; then
    failed+=("$name")
    grep -E "broken:|ERROR:|SUMMARY:|Test unit written" "$build/findings/$name.log" >&2 || true
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" "$build/findings/$name.log" | sed 's/^/  /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (see $build/findings/)" >&2
  exit 1
fi
echo "fuzz: no findings"
