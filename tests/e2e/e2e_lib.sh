# shellcheck shell=bash
# Shared steps of the end-to-end scripts: a lab from tests/net, the console driver, the checks.
#
#   e2e_init "$@"                 takes <norvale-binary> <build-dir>, makes the scratch folder
#   e2e_lab nat|flat              (re)builds the lab; torn down on exit
#   e2e_run NAME [driver opts]    one two-sided run in the current lab; A and B run norvale unless
#                                 E2E_A_CMD / E2E_B_CMD are set; results under $E2E_WORK/NAME
#   e2e_expect NAME WHAT [expect.py opts]   checks the run's summary, prints both consoles on a fault
#   e2e_check WHAT CMD...         any other check
#   e2e_done                      prints "N passed, M failed" and exits accordingly
E2E_HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E_NET="$(cd "$E2E_HERE/../net" && pwd)"
E2E_PY=/usr/bin/python3
# shellcheck source=../net/netlab.sh
source "$E2E_NET/netlab.sh"

e2e_passed=0
e2e_failed=0

e2e_init() {
  NORVALE=${1:-}
  if [ -z "$NORVALE" ] || [ ! -x "$NORVALE" ]; then
    echo "e2e: norvale binary '$NORVALE' not found (usage: $0 <norvale-binary> <build-dir>)" >&2
    exit 1
  fi
  NORVALE=$(cd "$(dirname "$NORVALE")" && pwd)/$(basename "$NORVALE")
  local name=${0##*/}; name=${name%.pending}; name=${name%.sh}
  E2E_WORK=$(mktemp -d "/tmp/e2e.$name.XXXXXX")
  # Kept when something failed, so the consoles can be read afterwards.
  trap '[ "$e2e_failed" -eq 0 ] && rm -rf "$E2E_WORK" || echo "e2e: consoles kept in $E2E_WORK" >&2' EXIT
}

e2e_lab() {
  netlab_down
  netlab_up "$1" || { echo "e2e: the $1 lab did not come up" >&2; exit 1; }
  # Bash runs a trap only once its foreground command has ended; the driver runs in the
  # background instead, so a signal stops it (and its two sides) at once, before teardown.
  trap '_e2e_on_signal 130' INT
  trap '_e2e_on_signal 143' TERM
  trap '_e2e_on_signal 129' HUP
}

E2E_DRIVER_PID=""
_e2e_stop_driver() {
  local pid=$E2E_DRIVER_PID i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  # The driver gives each side up to 4 s to die before it returns.
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  E2E_DRIVER_PID=""
}
_e2e_on_signal() {
  _e2e_stop_driver
  exit "$1"
}

e2e_run() {
  local name=$1; shift
  local dir="$E2E_WORK/$name"
  mkdir -p "$dir"
  "$E2E_PY" "$E2E_NET/driver.py" --a-netns "$NETLAB_NS_A" --b-netns "$NETLAB_NS_B" \
    --a-cmd "${E2E_A_CMD:-$NORVALE offer}" --b-cmd "${E2E_B_CMD:-$NORVALE answer}" \
    --a-dir "$dir/a" --b-dir "$dir/b" --out "$dir/out" --show "$@" >/dev/null 2>"$dir/consoles.txt" &
  E2E_DRIVER_PID=$!
  wait "$E2E_DRIVER_PID"
  E2E_DRIVER_PID=""
  if [ ! -f "$dir/out/summary.json" ]; then
    echo "e2e: the driver left no summary for $name" >&2
    cat "$dir/consoles.txt" >&2
  fi
}

e2e_expect() {
  local name=$1 what=$2; shift 2
  local dir="$E2E_WORK/$name" report
  if report=$("$E2E_PY" "$E2E_NET/expect.py" "$dir/out/summary.json" "$@" 2>&1); then
    echo "ok   - $what"
    e2e_passed=$((e2e_passed + 1))
  else
    echo "FAIL - $what"
    # shellcheck disable=SC2001  # a prefix on every line
    sed 's/^/    /' <<<"$report"
    sed 's/^/    | /' "$dir/consoles.txt"
    e2e_failed=$((e2e_failed + 1))
  fi
}

e2e_check() {
  local what=$1; shift
  if "$@"; then
    echo "ok   - $what"
    e2e_passed=$((e2e_passed + 1))
  else
    echo "FAIL - $what"
    e2e_failed=$((e2e_failed + 1))
  fi
}

# A value from a run's summary, keys joined by slashes: e2e_field nat a/status/RTP_PAYLOAD_BYTES_SENT
e2e_field() {
  "$E2E_PY" - "$E2E_WORK/$1/out/summary.json" "$2" <<'EOF'
import json, sys
v = json.load(open(sys.argv[1]))
for k in sys.argv[2].split("/"):
    v = v.get(k) if isinstance(v, dict) else None
print("" if v is None else v)
EOF
}

e2e_done() {
  echo "$e2e_passed passed, $e2e_failed failed"
  [ "$e2e_failed" -eq 0 ]
  exit $?
}
