#!/usr/bin/env bash
# What the page shows about a run (page_cases.mjs), in Chromium and Firefox ESR, each in five NAT
# labs, all ten at once: the lab as it is three times (passing runs; a run whose media stops; the
# page without RTCPeerConnection or Web Audio), one where host B's STUN requests are dropped, and
# one with symmetric NATs on both sides. The failing runs
# spend most of their time waiting, so they run beside the passing ones.
#   page_test.sh <norvale-binary> <build-dir>
# Set NORVALE_KEEP_SHOTS=DIR to keep Chromium's screenshots of a pass and of an explained failure there.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# shellcheck source=web_lib.sh
source "$here/web_lib.sh"
web_prepare page_test "${1:-}" || exit 1

# One case in a lab of its own: a separate shell, so that the lab's names (which carry the shell's
# pid) and its traps are its own.
if [ "${2:-}" = --case ]; then
  engine=$3 case=$4 work=$5
  driver=""
  # shellcheck source=../net/netlab.sh
  source "$root/tests/net/netlab.sh"
  netlab_up nat || { echo "page_test: the lab for $case did not come up" >&2; exit 1; }
  web_traps web_lab_finish
  case $case in
    stun-drop) netlab_stun_drop b ;;
    symmetric) netlab_symmetric a && netlab_symmetric b ;;
  esac || { echo "page_test: the lab for $case could not be set up" >&2; exit 1; }
  ip netns exec "$NETLAB_NS_A" node "$here/page_cases.mjs" --engine "$engine" --case "$case" --norvale "$norvale" \
    --page "$root/web/norvale.html" --ns-b "$NETLAB_NS_B" --stun-addr "$NETLAB_STUN_ADDR" \
    --wan-a "$NETLAB_WAN_A" --wan-b "$NETLAB_WAN_B" --work "$work" ${NORVALE_KEEP_SHOTS:+--shots "$NORVALE_KEEP_SHOTS"} &
  driver=$!
  wait "$driver"
  rc=$?
  driver=""
  exit "$rc"
fi

work=$(mktemp -d /tmp/page_test.XXXXXX)
[ -n "${NORVALE_KEEP_SHOTS:-}" ] && mkdir -p "$NORVALE_KEEP_SHOTS"
pids=()
status=1
web_traps web_finish

status=0
for engine in chromium firefox; do
  for case in good media-stop stun-drop symmetric no-webrtc; do
    mkdir -p "$work/$engine/$case"
    bash "$0" "$norvale" --case "$engine" "$case" "$work/$engine/$case" >"$work/$engine-$case.log" 2>&1 &
    pids+=($!)
  done
done
for i in "${!pids[@]}"; do
  wait "${pids[i]}" || status=1
done
pids=()
for engine in chromium firefox; do cat "$work/$engine"-{good,media-stop,stun-drop,symmetric,no-webrtc}.log; done
[ "$status" -eq 0 ] && echo "all checks passed" || echo "some checks failed"
exit "$status"
