#!/usr/bin/env bash
# The README's "When it fails" table against the program: every code of the program's own errors
# has a row, and the report lines of two runs that fail on this machine stand in it word for word:
# no role, and a machine whose only address is loopback (a namespace of the test's own).
# Usage: failures_test.sh <norvale-binary> <build-dir>   (the build dir is not used; needs root)
set -uo pipefail
norvale=$(realpath "${1:?usage: failures_test.sh <norvale-binary> <build-dir>}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../support/checks.sh
source "$root/tests/support/checks.sh"
# shellcheck source=../support/netns.sh
source "$root/tests/support/netns.sh"
[ "$(id -u)" -eq 0 ] || { echo "failures_test: must run as root (a network namespace)"; exit 1; }
work=$(mktemp -d /tmp/failures_test.XXXXXX)
ns=nvfail$$
trap 'netns_remove "$ns"; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The first column of the table's rows (the header and its rule left out).
table=$(sed -n '/^## When it fails$/,/^## /p' "$root/README.md" | grep '^| ' | tail -n +3 | cut -d'|' -f2)
check "README.md has a \"When it fails\" table" test -n "$table"
in_table() { grep -qF -- "$1" <<<"$table"; }

# The codes as the program writes them, from the one function that names them.
codes=$(sed -n '/^std::string_view to_string(ProgramError code)/,/^}/s/^ *return "\([A-Z_]*\)";$/\1/p' \
  "$root/src/session/session_error.cpp" | grep -vx UNKNOWN)
check "the program's own error codes are found in src/session/session_error.cpp" test -n "$codes"
for code in $codes; do
  check "the table has a row for $code" in_table "$code"
done

# report NAME CMD...: the run's stderr "Error: " line, its exit status, and whether it built a peer.
report() {
  local name=$1
  shift
  (cd "$work" && timeout 30 "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.status"
  grep -m1 '^Error: ' "$work/$name.err" >"$work/$name.line"
}
# shellcheck disable=SC2317  # run by check
reported() { # name status
  local line
  line=$(cat "$work/$1.line")
  echo "# $1: exit $(cat "$work/$1.status"): $line"
  [ "$(cat "$work/$1.status")" = "$2" ] && [ -n "$line" ] && in_table "\`$line\`"
}

report no-role "$norvale"
check "without a role: exit 1, and its report line is a row of the table" reported no-role 1

if ip netns add "$ns" && ip -n "$ns" link set lo up; then
  report loopback-only ip netns exec "$ns" "$norvale" offer
  check "with loopback alone: exit 1, and its report line is a row of the table" reported loopback-only 1
  # shellcheck disable=SC2016  # the inner shell expands it
  check "with loopback alone: it ends before PEER_BUILD=PASS, as the row says" \
    bash -c '! grep -q "^PEER_BUILD=PASS" "$1" && grep -q "^ROLE=offer" "$1"' _ "$work/loopback-only.out"
else
  check "the network namespace $ns comes up" false
fi
checks_done
