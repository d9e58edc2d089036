#!/usr/bin/env bash
# Self-test of the test network, without norvale: both variants are built, checked, used for a full
# aiortc-to-aiortc audio run through the driver, and torn down; teardown is also checked after a
# failing script and after SIGTERM.
# Usage: topology_test.sh <norvale-binary> <build-dir> (neither is used). Runs as root.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=netlab.sh
source "$HERE/netlab.sh"
PY=/usr/bin/python3

# shellcheck source=../support/checks.sh
source "$HERE/../support/checks.sh"

WORK=$(mktemp -d /tmp/topology_test.XXXXXX)
HOSTS_SUM=$(sha256sum /etc/hosts | awk '{print $1}')
cleanup() { netlab_down; rm -rf "$WORK"; }
trap cleanup EXIT

lab_gone() {
  local owner=$1
  ! ip netns list | awk '{print $1}' | grep -q "^${NETLAB_PREFIX}${owner}[a-z]*$" &&
    ! compgen -G "/etc/netns/${NETLAB_PREFIX}${owner}*" >/dev/null
}

counter() { netlab_counters "$1" | awk -v n="$2" '$1 == n {print $2}'; }

run_variant() {
  local kind=$1 dir="$WORK/$1" t0 owner
  t0=$SECONDS
  mkdir -p "$dir"
  echo "# $kind variant"
  if ! netlab_up "$kind"; then
    check "$kind lab comes up" false
    return
  fi
  owner=$NETLAB_OWNER
  netlab_selfcheck | sed 's/^/    /'
  check "$kind lab passes its self-check" test "${PIPESTATUS[0]}" -eq 0

  "$PY" "$HERE/driver.py" --a-netns "$NETLAB_NS_A" --b-netns "$NETLAB_NS_B" \
    --a-cmd "$PY $HERE/aiortc_peer.py offer --timeout 60" --b-cmd "$PY $HERE/aiortc_peer.py answer --timeout 60" \
    --a-dir "$dir/a" --b-dir "$dir/b" --out "$dir/out" --timeout 100 --show >/dev/null 2>"$dir/consoles.txt"
  "$PY" "$HERE/expect.py" "$dir/out/summary.json" --aiortc-pass a --aiortc-pass b | sed 's/^/    /'
  if ! check "$kind: aiortc peers connect and hear each other's tone in both directions" test "${PIPESTATUS[0]}" -eq 0; then
    sed 's/^/    | /' "$dir/consoles.txt"
  fi

  if [ "$kind" = nat ]; then
    check "nat: the offer carries a server-reflexive candidate on router A's address" \
      grep -q "udp [0-9]* $NETLAB_WAN_A [0-9]* typ srflx" "$dir/a/norvale-offer.json"
    check "nat: the answer carries a server-reflexive candidate on router B's address" \
      grep -q "udp [0-9]* $NETLAB_WAN_B [0-9]* typ srflx" "$dir/b/norvale-answer.json"
  else
    check "flat: no server-reflexive candidate in either file" \
      bash -c "! grep -q 'typ srflx' '$dir/a/norvale-offer.json' '$dir/b/norvale-answer.json'"
    check "flat: the STUN requests were sent and swallowed" \
      test "$(counter a tx_stun)" -gt 0 -a "$(counter a rx_stun)" -lt "$(counter a tx_stun)"
  fi
  check "$kind: host counters saw the RTP in both directions" \
    test "$(counter a rx_rtp)" -ge 90 -a "$(counter b rx_rtp)" -ge 90 -a "$(counter a tx_rtp)" -ge 100
  check "$kind: RTCP went both ways" test "$(counter a rx_rtcp)" -gt 0 -a "$(counter b rx_rtcp)" -gt 0

  netlab_down
  check "$kind: teardown removes every namespace and /etc/netns folder" lab_gone "$owner"
  echo "# $kind variant took $((SECONDS - t0)) s"
}

# A script that builds a lab and then fails, or is stopped by a signal, must still leave nothing:
# no namespace, no /etc/netns folder, no scratch folder, also under `set -e` (where an EXIT trap
# stops at its first failing command). The caller's own EXIT trap, set before the lab, still runs.
teardown_on() {
  local how=$1 pid rc=0 i opts="" scratch
  [ "$how" = errexit ] && opts="set -euo pipefail"
  bash -c "$opts
           trap 'echo caller >\"$WORK/caller.$how\"' EXIT
           source '$HERE/netlab.sh'; netlab_up nat || exit 9; echo \"\$NETLAB_DIR\" >'$WORK/up.$how'
           case $how in fail) false; exit 3 ;; errexit) false ;; esac
           for ((i = 0; i < 300; i++)); do sleep 0.1; done" &
  pid=$!
  if [ "$how" = term ]; then
    for ((i = 0; i < 100; i++)); do [ -f "$WORK/up.$how" ] && break; sleep 0.1; done
    kill -TERM "$pid"
  fi
  wait "$pid" || rc=$?
  scratch=$(cat "$WORK/up.$how" 2>/dev/null)
  [ -n "$scratch" ] && [ ! -e "$scratch" ] && [ -f "$WORK/caller.$how" ] &&
    [ "$rc" -ne 9 ] && [ "$rc" -ne 0 ] && lab_gone "$pid"
}

start=$SECONDS
run_variant nat
run_variant flat
check "a script that fails after building a lab leaves nothing behind" teardown_on fail
check "a script stopped by SIGTERM leaves nothing behind" teardown_on term
check "a script under set -e that fails leaves nothing behind" teardown_on errexit
check "root namespace /etc/hosts unchanged" test "$(sha256sum /etc/hosts | awk '{print $1}')" = "$HOSTS_SUM"
echo "# topology self-test took $((SECONDS - start)) s"
checks_done
