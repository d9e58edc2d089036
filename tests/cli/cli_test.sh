#!/usr/bin/env bash
# Runs the built program as a person would and checks standard output, standard error and the exit
# status line by line. Usage: cli_test.sh <norvale binary> [build dir]
#
# A run with a valid role builds a peer connection, which resolves the STUN name and opens UDP
# sockets. Those runs happen only inside a network namespace of this test's own: one veth pair with
# an address on one end, the STUN name mapped to an unused address of that subnet (nothing answers
# there) and a resolver that names the namespace's own loopback, where nothing listens. Runs with a
# rejected role never build a peer and stay in the calling namespace. Needs root for the namespace.
set -uo pipefail

bin=$(realpath "${1:?usage: cli_test.sh <norvale binary>}")
work=$(mktemp -d /tmp/norvale-cli-XXXXXX)
ns=nvcli$$
ns_made=0

# shellcheck source=../support/netns.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/netns.sh"
ns_down() {
  [ "$ns_made" = 1 ] || return 0
  netns_remove "$ns"
  ns_made=0
}
trap 'ns_down; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

ns_up() {
  ns_made=1
  ip netns add "$ns" &&
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 &&
    ip -n "$ns" link set lo up &&
    ip -n "$ns" link add v0 type veth peer name v1 &&
    ip -n "$ns" addr add 10.99.0.1/24 dev v0 &&
    ip -n "$ns" link set v0 up && ip -n "$ns" link set v1 up || return 1
  mkdir -p "/etc/netns/$ns" || return 1
  printf '127.0.0.1\tlocalhost\n10.99.0.254\tstun.l.google.com\n' >"/etc/netns/$ns/hosts" &&
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf" &&
    printf 'hosts:          files dns\n' >"/etc/netns/$ns/nsswitch.conf"
}
if [ "$(id -u)" -ne 0 ]; then
  echo "cli_test: must run as root (the valid-role runs need a network namespace of their own)"
  exit 1
fi
if ! ns_up; then
  echo "cli_test: could not build the network namespace $ns"
  exit 1
fi
in_ns() { ip netns exec "$ns" "$@"; }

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
not_found() {
  printf '%s\n' 'Error: Os { code: 2, kind: NotFound, message: "No such file or directory" }'
}
# What a valid role prints with standard input at its end: the flow's lines up to its prompt, which
# reads nothing, so the empty path fails to open. The offer role writes its file before it asks.
role_flow() {
  banner
  printf '%s\n' "ROLE=$1" PEER_BUILD=PASS LOCAL_AUDIO_TRACK_ADD=PASS
  if [ "$1" = offer ]; then
    printf '%s\n' SIGNAL_FILE_CREATED=norvale-offer.json 'COPY norvale-offer.json TO ANSWER MACHINE.'
    printf '%s' 'ENTER ANSWER JSON PATH: '
  else
    printf '%s' 'ENTER OFFER JSON PATH: '
  fi
}
# The handler's lines, each with the number of flow lines before it: the offer's gathering runs
# between adding the track and writing the file; the answer fails before it describes anything.
role_handler() {
  if [ "$1" = offer ]; then
    printf '%s\n' '11 ICE_GATHERING_STATE=Gathering' '11 ICE_GATHERING_STATE=Complete'
  fi
}
HANDLER_RE='^(ICE_GATHERING_STATE=(New|Gathering|Complete|Unspecified)|CONNECTION_STATE=(New|Connecting|Connected|Disconnected|Failed|Closed|Unspecified)|REMOTE_TRACK=OBSERVED)$'

# split_console <stdout file> <flow file> <handler file>: handler lines go to the second file, each
# with the count of flow lines before it; everything else, an unterminated last line included,
# goes to the first.
split_console() {
  local line n=0
  : >"$2"
  : >"$3"
  while IFS= read -r line || { [ -n "$line" ] && printf '%s' "$line" >>"$2" && false; }; do
    if [[ $line =~ $HANDLER_RE ]]; then
      printf '%s %s\n' "$n" "$line" >>"$3"
    else
      printf '%s\n' "$line" >>"$2"
      n=$((n + 1))
    fi
  done <"$1"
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

# The usage text names the program with a fixed text whatever the file is called.
cp "$bin" "$work/another-name"
check "renamed program" 1 "$rejected_out" "$rejected_err" -- "$work/another-name" help

# No run so far may have left a signal file behind.
if ls "$work"/norvale-*.json >/dev/null 2>&1; then
  echo "FAIL [no files] a signal file was written"
  failures=$((failures + 1))
fi

runs=0
# new_run: a fresh working folder for one run inside the namespace, in $dir.
new_run() {
  runs=$((runs + 1))
  dir="$work/run-$runs"
  mkdir -p "$dir"
}

# check_console <case> <role> <stdout file>: the flow's lines in order and the handler's lines
# where they may fall.
check_console() {
  role_flow "$2" >"$dir/want_flow"
  role_handler "$2" >"$dir/want_handler"
  split_console "$3" "$dir/flow" "$dir/handler"
  compare "$1" "stdout without the handler's lines" "$dir/want_flow" "$dir/flow"
  compare "$1" "handler lines (after how many flow lines)" "$dir/want_handler" "$dir/handler"
}

offer_start=$'{\n  "type": "offer",\n  "sdp": "v=0\\r\\no='
# check_files <case> <role>: the offer role leaves its own file and nothing else; the answer role,
# which failed before describing anything, leaves none.
check_files() {
  local want="" got
  [ "$2" = offer ] && want=norvale-offer.json
  got=$(cd "$dir" && for f in norvale-*.json; do if [ -e "$f" ]; then printf "%s " "$f"; fi; done)
  if [ "${got% }" != "$want" ]; then
    echo "FAIL [$1] signal files left: '${got% }', expected '$want'"
    failures=$((failures + 1))
  elif [ -n "$want" ] && [ "$(head -c ${#offer_start} "$dir/$want")" != "$offer_start" ]; then
    echo "FAIL [$1] $want does not start like an offer: $(head -c 60 "$dir/$want" | od -c | head -3)"
    failures=$((failures + 1))
  fi
}

# check_role <case> <role> <input: null|closed|dev-zero|long-path|zero-stdin|long-line> -- <program and arguments>
# A valid role in the namespace, standard input at its end from the start, or /dev/zero typed at
# the prompt: a file that never ends, which the reader must give up on at its size limit. A path
# longer than the system takes, and standard input that is /dev/zero itself or one 100 MB line,
# end alike with "file name too long": the prompt reads no line past 64 KiB. Those runs get 300 MB
# of address space (about 150 MB is mapped at the prompt), so a reader that kept the whole line
# would end with another error.
check_role() {
  local name=$1 role=$2 input=$3 status
  shift 4
  new_run
  not_found >"$dir/want_err"
  if [ "$input" = closed ]; then
    (cd "$dir" && exec timeout 30 ip netns exec "$ns" "$@" <&- >"$dir/out" 2>"$dir/err")
  elif [ "$input" = dev-zero ]; then
    printf '%s\n' 'Error: Error { kind: FileTooLarge, message: "file is larger than 1048576 bytes" }' >"$dir/want_err"
    (cd "$dir" && printf '/dev/zero\n' | timeout 30 ip netns exec "$ns" "$@" >"$dir/out" 2>"$dir/err")
  elif [ "$input" = long-path ] || [ "$input" = zero-stdin ] || [ "$input" = long-line ]; then
    printf '%s\n' 'Error: Os { code: 36, kind: InvalidFilename, message: "File name too long" }' >"$dir/want_err"
    case $input in
      long-path) (cd "$dir" && ulimit -v 300000 && printf '%05000d\n' 0 |
        timeout 30 ip netns exec "$ns" "$@" >"$dir/out" 2>"$dir/err") ;;
      zero-stdin) (cd "$dir" && ulimit -v 300000 &&
        exec timeout 30 ip netns exec "$ns" "$@" </dev/zero >"$dir/out" 2>"$dir/err") ;;
      long-line) (cd "$dir" && head -c 100000000 /dev/zero | tr '\0' x |
        (ulimit -v 300000 && exec timeout 30 ip netns exec "$ns" "$@" >"$dir/out" 2>"$dir/err")) ;;
    esac
  else
    (cd "$dir" && exec timeout 30 ip netns exec "$ns" "$@" </dev/null >"$dir/out" 2>"$dir/err")
  fi
  status=$?
  check_console "$name" "$role" "$dir/out"
  compare "$name" stderr "$dir/want_err" "$dir/err"
  if [ "$status" -ne 1 ]; then
    echo "FAIL [$name] exit status $status, expected 1"
    failures=$((failures + 1))
  fi
  check_files "$name" "$role"
}

# Any letter case is accepted and shown lower-cased; only the first argument counts.
for pair in offer:offer OFFER:offer Offer:offer oFfEr:offer answer:answer ANSWER:answer Answer:answer \
  aNsWeR:answer; do
  arg=${pair%%:*} role=${pair#*:}
  check_role "role $arg" "$role" null -- "$bin" "$arg"
done
check_role "answer then offer" answer null -- "$bin" answer offer
check_role "offer then more arguments" offer null -- "$bin" offer answer --verbose
# Standard input closed outright reads as its end, like an empty one.
check_role "stdin closed, answer" answer closed -- "$bin" answer
check_role "stdin closed, offer" offer closed -- "$bin" offer
check_role "/dev/zero typed at the prompt" answer dev-zero -- "$bin" answer
check_role "a path too long for the system" answer long-path -- "$bin" answer
check_role "standard input is /dev/zero" answer zero-stdin -- "$bin" answer
check_role "a 100 MB line at the prompt" offer long-line -- "$bin" offer

# A longer offer file left by an earlier run is replaced whole, not appended to or overwritten in part.
new_run
head -c 20000 /dev/zero | tr '\0' x >"$dir/norvale-offer.json"
(cd "$dir" && exec timeout 30 ip netns exec "$ns" "$bin" offer </dev/null >"$dir/out" 2>/dev/null)
check_console "earlier offer file" offer "$dir/out"
check_files "earlier offer file" offer
if [ "$(wc -c <"$dir/norvale-offer.json")" -ge 20000 ] || [ "$(tail -c 2 "$dir/norvale-offer.json")" != $'\n}' ]; then
  echo "FAIL [earlier offer file] the old file's bytes remain or the new one does not end with the brace"
  failures=$((failures + 1))
fi

# A closed standard output or error neither crashes nor hangs the run; the status still tells.
# closed <case> <expected status> <expected stderr> <how: out|err|both|pipe> <where: here|ns> <args...>
closed() {
  local name=$1 want_status=$2 want_err=$3 how=$4 where=$5 role=${6:-} status
  shift 5
  local run=("$bin" "$@")
  new_run
  [ "$where" = ns ] && run=(ip netns exec "$ns" "${run[@]}")
  printf '%s' "$want_err" >"$dir/want_err"
  cd "$dir" || return
  case $how in
    out) timeout 30 "${run[@]}" </dev/null >&- 2>"$dir/err"; status=$? ;;
    err) timeout 30 "${run[@]}" </dev/null 2>&- >"$dir/out"; status=$? ;;
    both) timeout 30 "${run[@]}" </dev/null >&- 2>&-; status=$? ;;
    pipe)
      # A pipe whose reader is gone before the program starts: every write fails with EPIPE.
      mkfifo "$dir/fifo"
      # shellcheck disable=SC2094  # opening both ends of the FIFO, then closing the reader, is the point
      exec 3<>"$dir/fifo" 4>"$dir/fifo" 3<&-
      timeout 30 "${run[@]}" </dev/null >&4 2>"$dir/err"
      status=$?
      exec 4>&-
      ;;
  esac
  cd "$work" || return
  case $how in out | pipe) compare "$name" stderr "$dir/want_err" "$dir/err" ;; esac
  if [ "$how" = err ] && [ "$where" = ns ]; then check_console "$name" "$role" "$dir/out"; fi
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL [$name] exit status $status, expected $want_status"
    failures=$((failures + 1))
  fi
}
not_found_err=$(not_found; echo x)
not_found_err=${not_found_err%x}
closed "stdout closed, no role" 1 "$rejected_err" out here
closed "stdout closed, offer" 1 "$not_found_err" out ns offer
check_files "stdout closed, offer" offer
closed "stdout broken pipe, no role" 1 "$rejected_err" pipe here
closed "stdout broken pipe, answer" 1 "$not_found_err" pipe ns answer
closed "stderr closed, no role" 1 "" err here
closed "stderr closed, offer" 1 "" err ns offer
closed "both closed, offer" 1 "" both ns offer

# An early-closing reader in an ordinary pipeline: the program's own status survives.
new_run
(cd "$dir" && timeout 30 ip netns exec "$ns" "$bin" offer </dev/null 2>/dev/null | head -c 1 >/dev/null
  exit "${PIPESTATUS[0]}")
status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL [pipeline closed early] exit status $status, expected 1"
  failures=$((failures + 1))
fi

# A runtime that cannot start its worker threads: the diagnostic and 101, nothing on stdout.
# Huge default thread stacks inside a small address space make thread creation fail. In the
# namespace all the same, in case the runtime starts after all.
new_run
(cd "$dir" && ulimit -s 4000000 && ulimit -v 3000000 &&
  exec timeout 30 ip netns exec "$ns" "$bin" offer </dev/null >"$dir/out" 2>"$dir/err")
status=$?
if [ "$status" -ne 101 ] || [ -s "$dir/out" ] || ! grep -q '^Failed building the Runtime: ' "$dir/err"; then
  echo "FAIL [runtime start] status $status, stdout $(wc -c <"$dir/out") bytes, stderr: $(cat "$dir/err")"
  failures=$((failures + 1))
fi

echo "cli_test: $failures failed"
[ "$failures" -eq 0 ]
