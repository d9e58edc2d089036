#!/usr/bin/env bash
# Runs the built program as a person would and checks standard output, standard error and the exit
# status line by line. Usage: cli_test.sh <norvale binary> [build dir]
set -uo pipefail

bin=$(realpath "${1:?usage: cli_test.sh <norvale binary>}")
work=$(mktemp -d /tmp/norvale-cli-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0

banner() {
  printf '%s\n' NORVALE=RUNNING IMPLEMENTATION_STATE=EXPERIMENTAL PRODUCTION_BUILD_AUTHORITY=NONE \
    AUTHORITY_ESTABLISHED=FALSE REAL_AUDIO_ENDPOINT_USED=FALSE TURN_CONFIGURED=FALSE \
    STUN_SERVER=stun.l.google.com:19302 ''
}
usage_and_role_error() {
  printf '%s\n' 'USAGE:' '  norvale.exe offer' '  norvale.exe answer' \
    'Error: Custom { kind: Other, error: "ROLE_REQUIRED" }'
}
# Until the peer connection exists the flow stops right after the role line.
role_accepted() {
  banner
  printf 'ROLE=%s\n' "$1"
}
peer_unavailable() {
  printf '%s\n' 'Error: Custom { kind: Other, error: "PEER_BUILD_UNAVAILABLE" }'
}

# compare <case> <what> <expected file> <actual file>
compare() {
  if ! diff -u --label "expected $2" --label "actual $2" "$3" "$4" >"$work/diff"; then
    echo "FAIL [$1] $2 differs:"
    cat "$work/diff"
    failures=$((failures + 1))
  fi
}

# check <case> <expected status> <expected stdout> <expected stderr> -- <program and arguments>
# Runs with no input and a time bound, then compares all three results.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
    printf '%s' "$want_out" >"$work/want_out"
  printf '%s' "$want_err" >"$work/want_err"
  timeout 20 "$@" </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  compare "$name" stdout "$work/want_out" "$work/out"
  compare "$name" stderr "$work/want_err" "$work/err"
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL [$name] exit status $status, expected $want_status"
    failures=$((failures + 1))
  fi
}

rejected_out=$(banner; echo x)
rejected_out=${rejected_out%x}
rejected_err=$(usage_and_role_error; echo x)
rejected_err=${rejected_err%x}

# Missing, unrecognised, abbreviated and padded roles are all refused the same way.
check "no argument" 1 "$rejected_out" "$rejected_err" -- "$bin"
for arg in "" "foo" "off" "ans" "offers" " offer" "offer " $'answer\t' $'offer\n' "o ffer" "-offer" \
  "ÖFFER" "ＯＦＦＥＲ" "ANSWÉR" $'\xff' $'offer\xff' $'\xc0\xafanswer'; do
  check "argument $(printf '%q' "$arg")" 1 "$rejected_out" "$rejected_err" -- "$bin" "$arg"
done
check "first argument unrecognised" 1 "$rejected_out" "$rejected_err" -- "$bin" x offer

# Any letter case is accepted and shown lower-cased; only the first argument counts.
for pair in offer:offer OFFER:offer Offer:offer oFfEr:offer answer:answer ANSWER:answer Answer:answer \
  aNsWeR:answer; do
  arg=${pair%%:*} role=${pair#*:}
  out=$(role_accepted "$role"; echo x)
  err=$(peer_unavailable; echo x)
  check "role $arg" 1 "${out%x}" "${err%x}" -- "$bin" "$arg"
done
out=$(role_accepted answer; echo x)
err=$(peer_unavailable; echo x)
check "answer then offer" 1 "${out%x}" "${err%x}" -- "$bin" answer offer
out_offer=$(role_accepted offer; echo x)
check "offer then more arguments" 1 "${out_offer%x}" "${err%x}" -- "$bin" offer answer --verbose

# The usage text names the program with a fixed text whatever the file is called.
cp "$bin" "$work/another-name"
check "renamed program" 1 "$rejected_out" "$rejected_err" -- "$work/another-name" help

# No run so far may have left a signal file behind.
if ls "$work"/norvale-*.json >/dev/null 2>&1; then
  echo "FAIL [no files] a signal file was written"
  failures=$((failures + 1))
fi

# A closed standard output or error neither crashes nor hangs the run; the status still tells.
closed() {  # closed <case> <expected status> <expected stderr> <redirection: out|err|pipe> <args...>
  local name=$1 want_status=$2 want_err=$3 how=$4
  shift 4
    printf '%s' "$want_err" >"$work/want_err"
  local status
  case $how in
    out) timeout 20 "$bin" "$@" </dev/null >&- 2>"$work/err"; status=$? ;;
    err) timeout 20 "$bin" "$@" </dev/null 2>&- >"$work/out"; status=$? ;;
    both) timeout 20 "$bin" "$@" </dev/null >&- 2>&-; status=$?; : >"$work/err" ;;
    pipe)
      # A pipe whose reader is gone before the program starts: every write fails with EPIPE.
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      exec 3<>"$work/fifo" 4>"$work/fifo" 3<&-
      timeout 20 "$bin" "$@" </dev/null >&4 2>"$work/err"
      status=$?
      exec 4>&-
      ;;
  esac
  case $how in out | pipe) compare "$name" stderr "$work/want_err" "$work/err" ;; esac
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL [$name] exit status $status, expected $want_status"
    failures=$((failures + 1))
  fi
}
closed "stdout closed, no role" 1 "$rejected_err" out
closed "stdout closed, offer" 1 "${err%x}" out offer
closed "stdout broken pipe, no role" 1 "$rejected_err" pipe
closed "stdout broken pipe, answer" 1 "${err%x}" pipe answer
closed "stderr closed, no role" 1 "" err
closed "stderr closed, offer" 1 "" err offer
closed "both closed" 1 "" both offer
out=$(role_accepted offer; echo x)
printf '%s' "${out%x}" >"$work/want_out"
timeout 20 "$bin" offer </dev/null 2>&- >"$work/out"
compare "stderr closed, offer" stdout "$work/want_out" "$work/out"

# An early-closing reader in an ordinary pipeline: the program's own status survives.
timeout 20 "$bin" offer </dev/null 2>/dev/null | head -c 1 >/dev/null
status=${PIPESTATUS[0]}
if [ "$status" -ne 1 ]; then
  echo "FAIL [pipeline closed early] exit status $status, expected 1"
  failures=$((failures + 1))
fi

# A runtime that cannot start its worker threads: the diagnostic and 101, nothing on stdout.
# Huge default thread stacks inside a small address space make thread creation fail.
(ulimit -s 4000000 && ulimit -v 3000000 && exec timeout 20 "$bin" offer </dev/null >"$work/out" 2>"$work/err")
status=$?
if [ "$status" -ne 101 ] || [ -s "$work/out" ] || ! grep -q '^Failed building the Runtime: ' "$work/err"; then
  echo "FAIL [runtime start] status $status, stdout $(wc -c <"$work/out") bytes, stderr: $(cat "$work/err")"
  failures=$((failures + 1))
fi

echo "cli_test: $failures failed"
[ "$failures" -eq 0 ]
