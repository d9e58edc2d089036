#!/usr/bin/env bash
# Checks the C++ sources: their format against .clang-format, src/ against .clang-tidy, src/ for
# functions that nothing in src/ calls (cppcheck), and src/rtc for what its layer may not reach
# (a clock, a socket, a thread, Asio, a system header). Checks every shell script with shellcheck
# and every Python script with pyflakes.
#
#   scripts/lint.sh [format|tidy|unused|layers|shell|python|all]     (default all)
#
# clang-tidy reads the compile commands of a clang/libc++ tree (clang 16 compiles <expected> only
# against libc++), configured in NORVALE_LINT_BUILD_DIR (default build-lint/) and never built.
# Prints only findings; exits non-zero when there are any.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVALE_LINT_BUILD_DIR:-$root/build-lint}"
what="${1:-all}"
case "$what" in
  format|tidy|unused|layers|shell|python|all) ;;
  *) echo "usage: scripts/lint.sh [format|tidy|unused|layers|shell|python|all]" >&2; exit 2 ;;
esac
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

# A function of src/ that only tests call, or nothing, is dead weight however well it is tested.
# cppcheck's check is whole-program and by name, so it runs as one job (a few seconds).
# Kept on purpose, as file:function, with why (an entry that is no longer reported is an error too,
# so the list cannot go stale):
unused_keep=(
  # The handler answers every event of the stack's interface; this program's stack raises no
  # candidate error and carries no data channel.
  src/peer/handler.cpp:on_ice_candidate_error
  src/peer/handler.cpp:on_data_channel
  # The tests read through these what a real path did: which program error a run ended with,
  # packets carrying the peer's transport-cc numbers, the events the media router delivered.
  src/session/session_error.cpp:is_program
  src/rtc/media/rtp_packet.cpp:set_extension
  src/webrtc/track_remote.cpp:next_event
  # The connection fuzz target plays a peer whose RTCP is any bytes, protected under real keys.
  src/rtc/connection.cpp:write_raw_rtcp
)
check_unused() {
  need cppcheck || return 0
  local sources found
  mapfile -t sources < <(git ls-files -- 'src/*.cpp')
  # Only unusedFunction is asked for: clang-tidy covers the rest of what cppcheck could say.
  found="$(cppcheck --quiet --enable=unusedFunction --std=c++20 --language=c++ -I src \
      --template='{file}:{line}: {id}: {message}' "${sources[@]}" 2>&1 |
    sed -nE "s/^([^:]+):([0-9]+): unusedFunction: The function '([^']+)' is never used\.$/\1:\3 \2/p")"
  local entry fn line reported=" " findings=""
  while read -r fn line; do
    [ -n "$fn" ] || continue
    reported+="$fn "
    [[ " ${unused_keep[*]} " == *" $fn "* ]] || findings+="${fn%%:*}:$line: ${fn#*:} is never called from src/"$'\n'
  done <<<"$found"
  for entry in "${unused_keep[@]}"; do
    [[ $reported == *" $entry "* ]] || findings+="scripts/lint.sh: $entry is kept as unused, but it is used or gone"$'\n'
  done
  if [ -n "$findings" ]; then
    printf '%s' "$findings" >&2
    echo "lint: unused functions (remove them, or keep one in scripts/lint.sh with the reason)" >&2
    status=1
  fi
}

# src/rtc is the stack without I/O: the time and the datagrams come in as arguments. What would
# tie it to a clock, a socket, a thread or one system belongs to src/webrtc (the driver) or
# src/platform. The module graph cannot hold that line alone: Asio and the system headers are on
# every include path.
layer_rules=(
  '#[[:space:]]*include[[:space:]]*[<"](asio|sys/|netinet/|arpa/|unistd|winsock|windows|thread>|future>|condition_variable>)'
  '#[[:space:]]*include[[:space:]]*"(platform|webrtc|peer|audio|console|main|session|signal|text)/'
  '#[[:space:]]*(if|ifdef|ifndef|elif)\b'
  '(steady_clock|system_clock|high_resolution_clock)::now|std::(this_)?thread\b|\bsleep_for\b'
)
check_layers() {
  local rule found findings=""
  for rule in "${layer_rules[@]}"; do
    found="$(git grep -nE "$rule" -- 'src/rtc/*.hpp' 'src/rtc/*.cpp' || true)"
    [ -z "$found" ] || findings+="$found"$'\n'
  done
  if [ -n "$findings" ]; then
    printf '%s' "$findings" >&2
    echo "lint: src/rtc reaches past its layer (no clock, socket, thread, Asio or system header there)" >&2
    status=1
  fi
}

check_shell() {
  need shellcheck || return 0
  local scripts
  mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
  # SCRIPTDIR: a sourced file is found beside the script that sources it, whatever $root says.
  if ! shellcheck -x -P SCRIPTDIR -f gcc "${scripts[@]}" >&2; then
    echo "lint: shellcheck findings" >&2
    status=1
  fi
}

check_python() {
  need pyflakes3 || return 0
  local scripts
  mapfile -t scripts < <(git ls-files -- '*.py')
  if ! pyflakes3 "${scripts[@]}" >&2; then
    echo "lint: pyflakes findings" >&2
    status=1
  fi
}

need() {
  command -v "$1" >/dev/null && return 0
  echo "lint: $1 is missing (scripts/setup.sh installs it)" >&2
  status=1
  return 1
}

# The quick checks first; clang-tidy takes the longest by far.
case "$what" in format|all) check_format ;; esac
case "$what" in unused|all) check_unused ;; esac
case "$what" in layers|all) check_layers ;; esac
case "$what" in shell|all) check_shell ;; esac
case "$what" in python|all) check_python ;; esac
case "$what" in tidy|all) check_tidy ;; esac
exit "$status"
