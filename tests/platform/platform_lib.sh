# shellcheck shell=bash
# Shared steps of the platform tests: the cross-built tree under test, a namespace of the test's
# own that has only loopback, and bounded unit test runs. Sources e2e_lib.sh.
#
#   platform_init "$@"            e2e_init, and the exit path below
#   platform_tree TARGET DEFAULT_DIR VARIABLE   sets PLATFORM_TREE (VARIABLE overrides the
#                                 repo-relative DEFAULT_DIR); ends the test with a failure naming
#                                 the build command when it is missing
#   platform_need FILE...         the same failure for a file missing from the tree
#   platform_loopback_ns          makes the namespace $PLATFORM_NS: loopback only, torn down on exit
#   platform_unit WHAT LOG CMD... one bounded GoogleTest run: must exit 0 having passed some tests
#   platform_on_exit CMD          runs CMD on every exit path, before the lab and the scratch folder go
#   platform_qemu_suite TARGET QEMU FILE_RE [QEMU_OPTION...]
#                                 the whole test of a Linux cross tree (build-TARGET/) under qemu-user
#                                 (see below); ends the test
PLATFORM_HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../e2e/e2e_lib.sh
source "$PLATFORM_HERE/../e2e/e2e_lib.sh"
PLATFORM_ROOT="$(cd "$PLATFORM_HERE/../.." && pwd)"
PLATFORM_UNIT_TIMEOUT=${PLATFORM_UNIT_TIMEOUT:-300}
PLATFORM_NS=""
PLATFORM_TARGET=""
PLATFORM_TREE=""
_platform_exit_cmds=()

_platform_on_exit_run() {
  local i
  for ((i = ${#_platform_exit_cmds[@]} - 1; i >= 0; i--)); do eval "${_platform_exit_cmds[i]}"; done
  _platform_exit_cmds=()
  if [ -n "$PLATFORM_NS" ]; then
    _netlab_kill_ns "$PLATFORM_NS"
    ip netns del "$PLATFORM_NS" 2>/dev/null
    PLATFORM_NS=""
  fi
}

platform_init() {
  e2e_init "$@"
  # Chained before e2e_init's EXIT trap (netlab later puts its teardown in front of both). Signals
  # exit through it too, once the foreground command (always bounded) has ended.
  eval "set -- $(trap -p EXIT)"
  # shellcheck disable=SC2064  # the earlier trap's text is fixed now, on purpose
  trap "_platform_on_exit_run; $3" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

platform_on_exit() { _platform_exit_cmds+=("$1"); }

_platform_missing() {
  echo "FAIL - $1: build it with scripts/cross_build.sh $PLATFORM_TARGET${2:+ (or point $2 at a tree)}"
  e2e_failed=$((e2e_failed + 1))
  e2e_done
}

platform_tree() {
  local target=$1 default=$2 var=$3 dir
  PLATFORM_TARGET=$target
  dir=${!var:-$PLATFORM_ROOT/$default}
  [ -d "$dir" ] || _platform_missing "no $target tree at $dir" "$var"
  # shellcheck disable=SC2034  # read by the tests that source this file
  PLATFORM_TREE=$(cd "$dir" && pwd)
}

platform_need() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || _platform_missing "$f is missing"
  done
}

# Named like the lab's namespaces, so a later lab removes it if this shell dies without teardown.
platform_loopback_ns() {
  PLATFORM_NS=${NETLAB_PREFIX}$$u
  if ! ip netns add "$PLATFORM_NS" || ! ip -n "$PLATFORM_NS" link set lo up; then
    echo "platform: cannot make the namespace $PLATFORM_NS" >&2
    exit 1
  fi
}

platform_unit() {
  local what=$1 log=$2 rc start
  shift 2
  start=$SECONDS
  timeout -k 5 "$PLATFORM_UNIT_TIMEOUT" "$@" </dev/null >"$log" 2>&1
  rc=$?
  echo "# $what: exit $rc in $((SECONDS - start)) s, $(grep -a -m1 '^\[  PASSED  \]' "$log" | tr -d '\r')"
  if [ "$rc" -eq 0 ] && grep -aq '^\[  PASSED  \] [1-9]' "$log" && ! grep -aq '^\[  FAILED  \]' "$log"; then
    e2e_check "$what" true
  else
    e2e_check "$what" false
    [ "$rc" -ne 124 ] || echo "    timed out after $PLATFORM_UNIT_TIMEOUT s"
    tail -n 30 "$log" | sed 's/^/    | /'
  fi
}

# The signal file's bytes with the SDP string emptied: what must be the same on every platform.
platform_layout() {
  "$E2E_PY" - "$1" <<'EOF'
import re, sys
raw = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(re.sub(rb'("sdp": )"(?:[^"\\]|\\.)*"', rb'\1""', raw))
EOF
}
platform_same_layout() { cmp -s <(platform_layout "$1") <(platform_layout "$2"); }

# shellcheck disable=SC2317  # run by e2e_check
_platform_static_elf() { # file FILE_RE [quiet]
  local f
  f=$(file -b "$1")
  [ -n "${3:-}" ] || echo "# file: $f"
  grep -Eq "$2" <<<"$f" && grep -Eq 'statically linked|static-pie linked' <<<"$f"
}
# shellcheck disable=SC2317  # run by e2e_check
_platform_not_static_elf() { ! _platform_static_elf "$1" "$2" quiet; }

# The Linux cross tree of TARGET (build-TARGET/, or $NORVALE_<TARGET>_TREE) under QEMU with its
# options: file calls its norvale a static executable matching FILE_RE (an extended regex) and the
# native build not; every unit test of the tree (tests/*_test) passes in a namespace that has only
# loopback; and in the NAT lab it passes whole runs in both roles against the native amd64 build.
platform_qemu_suite() {
  local target=$1 qemu_name=$2 file_re=$3 qemu bin t run cmd
  shift 3
  local var="NORVALE_${target^^}_TREE" units=()
  platform_tree "$target" "build-$target" "$var"
  bin=$PLATFORM_TREE/norvale
  platform_need "$bin"
  qemu=$(command -v "$qemu_name") || { echo "FAIL - $qemu_name is missing: run scripts/setup_cross.sh"; exit 1; }
  # The words the driver splits the command into.
  cmd=$(printf '%q ' "$qemu" "$@" "$bin")
  [ $# -eq 0 ] || echo "# $target runs as: $qemu_name $*"

  e2e_check "file shows build-$target/norvale as a static executable for $target" \
    _platform_static_elf "$bin" "$file_re"
  e2e_check "the same check tells the native build apart" _platform_not_static_elf "$NORVALE" "$file_re"

  for t in "$PLATFORM_TREE"/tests/*_test; do [ -f "$t" ] && units+=("$t"); done
  if [ ${#units[@]} -eq 0 ]; then
    e2e_check "the $target tree has unit tests in $PLATFORM_TREE/tests" false
  else
    platform_loopback_ns
    for t in "${units[@]}"; do
      platform_unit "$target: tests/${t##*/} passes under qemu" "$E2E_WORK/${t##*/}.log" \
        ip netns exec "$PLATFORM_NS" "$qemu" "$@" "$t"
    done
  fi

  e2e_lab nat
  local pass=(--norvale-pass a --norvale-pass b --bytes-match)
  E2E_A_CMD="${cmd}offer" e2e_run "$target-offers" --timeout 200
  e2e_expect "$target-offers" "$target norvale offers, amd64 answers: both pass, payload bytes match" "${pass[@]}"
  E2E_B_CMD="${cmd}answer" e2e_run "$target-answers" --timeout 200
  e2e_expect "$target-answers" "amd64 norvale offers, $target answers: both pass, payload bytes match" "${pass[@]}"
  for run in "$target-offers" "$target-answers"; do
    echo "# $run: answer applied -> NORVALE=PASS a $(e2e_field "$run" a/answer_applied_to_pass_s) s," \
      "b $(e2e_field "$run" b/answer_applied_to_pass_s) s; cpu a $(e2e_field "$run" a/cpu_s) s, b $(e2e_field "$run" b/cpu_s) s"
  done
  e2e_done
}
