#!/usr/bin/env bash
# Checks the C++ sources: their format against .clang-format, and src/ against .clang-tidy.
#
#   scripts/lint.sh [format|tidy|all]     (default all)
#
# clang-tidy reads the compile commands of a clang/libc++ tree (clang 16 compiles <expected> only
# against libc++), configured in NORVALE_LINT_BUILD_DIR (default build-lint/) and never built.
# Prints only findings; exits non-zero when there are any.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_LINT_BUILD_DIR:-$root/build-lint}"
what="${1:-all}"
case "$what" in format|tidy|all) ;; *) echo "usage: scripts/lint.sh [format|tidy|all]" >&2; exit 2 ;; esac
cd "$root"

status=0

check_format() {
  local files
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
  [ ${#files[@]} -gt 0 ] || return 0
  # 8 files per call, 2 calls at a time: bounded command lines, and the machine is shared.
  if ! printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P 2 clang-format-16 --dry-run -Werror 2>&1 |
      awk '/: error: / { n++ } { print } END { exit n > 0 }' >&2; then
    echo "lint: format findings (fix with clang-format-16 -i)" >&2
    status=1
  fi
}

check_tidy() {
  # Configure only: the tree is there for compile_commands.json, so no library needs to be built.
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
    -DNORVALE_BUILD_TESTS=OFF -DNORVALE_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; echo "lint: configuring $build failed" >&2; status=1; return; }
  local sources missing
  # The Windows side of the platform layer compiles only with mingw (scripts/cross_build.sh).
  mapfile -t sources < <(git ls-files -- 'src/*.cpp' ':!src/platform/windows/*')
  # A source that the tree does not compile would be skipped without a word: refuse instead.
  missing="$(for s in "${sources[@]}"; do
    grep -qF "\"$root/$s\"" "$build/compile_commands.json" || echo "$s"; done)"
  if [ -n "$missing" ]; then
    echo "lint: not in $build/compile_commands.json: $missing" >&2
    status=1
  fi
  local log="$build/clang-tidy.log"
  local rc=0
  printf '%s\0' "${sources[@]}" |
    xargs -0 -n 1 -P 2 clang-tidy-16 -p "$build" --quiet >"$log" 2>&1 || rc=$?
  # clang-tidy repeats a header's finding for every source that includes it: print each once.
  if grep -qE ': (error|warning): ' "$log"; then
    grep -E ': (error|warning): ' "$log" | sed "s|^$root/||" | sort -u >&2
    echo "lint: clang-tidy findings (full output in $log)" >&2
    status=1
  elif [ "$rc" -ne 0 ]; then
    tail -n 20 "$log" >&2
    echo "lint: clang-tidy failed without a finding (full output in $log)" >&2
    status=1
  fi
}

[ "$what" = tidy ] || check_format
[ "$what" = format ] || check_tidy
exit "$status"
