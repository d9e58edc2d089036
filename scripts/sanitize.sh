#!/usr/bin/env bash
# Builds the unit tests and the program with the sanitizers and runs them; any report fails.
#
#   scripts/sanitize.sh            (as root: the whole run needs network namespaces)
#
# 1. AddressSanitizer + UndefinedBehaviorSanitizer (tree build-asan/): every unit test, then one
#    whole run of both roles across the NAT lab and the flat segment (tests/e2e/full_run_test.sh).
# 2. ThreadSanitizer (tree build-tsan/): the runtime, link, audio, peer-connection and ICE tests,
#    then the same whole runs: the program hands its media phase from the main thread to the
#    runtime's. NORVALE_TSAN=0 skips this part.
# NORVALE_ASAN_DIR / NORVALE_TSAN_DIR pick other build directories.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asan="${NORVALE_ASAN_DIR:-$root/build-asan}"
tsan="${NORVALE_TSAN_DIR:-$root/build-tsan}"
# Each test binary gets this long; a hang fails instead of eating CI's whole limit.
limit=600

bash "$root/scripts/setup.sh"
# shellcheck source=ccache.sh
source "$root/scripts/ccache.sh"
norvale_ccache
units=()
for src in "$root"/tests/unit/*_test.cpp; do
  name=${src##*/}
  units+=("${name%.cpp}")
done

failed=()
run() {
  local what=$1; shift
  echo "== $what"
  if ! timeout --kill-after=10 "$limit" "$@"; then
    failed+=("$what")
    echo "FAIL: $what" >&2
  fi
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Each tree builds its default target, limited to what it runs (no benchmarks; the tsan tree only
# its unit tests): make builds the targets named to --target one after another, which left one of
# the two cores idle while each unit test compiled.
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_SANITIZE=address,undefined \
  -DNORVALE_BUILD_BENCH=OFF -DNORVALE_UNIT_TESTS= "${NORVALE_LAUNCHER[@]}"
cmake --build "$asan" -j2
for t in "${units[@]}"; do
  run "asan+ubsan $t" "$asan/tests/$t" --gtest_brief=1
done
run "asan+ubsan whole runs (nat, flat)" bash "$root/tests/e2e/full_run_test.sh" "$asan/norvale" "$asan"
unset ASAN_OPTIONS UBSAN_OPTIONS

if [ "${NORVALE_TSAN:-1}" != 0 ]; then
  tsan_units=()
  for t in runtime_test peer_test audio_test peer_connection_test ice_transport_test ice_agent_test; do
    [ -f "$root/tests/unit/$t.cpp" ] && tsan_units+=("$t")
  done
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_SANITIZE=thread \
    -DNORVALE_BUILD_BENCH=OFF "-DNORVALE_UNIT_TESTS=$(IFS=';'; echo "${tsan_units[*]}")" "${NORVALE_LAUNCHER[@]}"
  cmake --build "$tsan" -j2
  for t in "${tsan_units[@]}"; do
    run "tsan $t" "$tsan/tests/$t" --gtest_brief=1
  done
  run "tsan whole runs (nat, flat)" bash "$root/tests/e2e/full_run_test.sh" "$tsan/norvale" "$tsan"
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'sanitize: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "sanitize: every sanitized test passed"
