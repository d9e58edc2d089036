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
