#!/usr/bin/env bash
# A whole run on the flat segment while a third host on that segment throws unwanted datagrams at
# both sides' sockets, before and after they connect: random bytes of every length, binding
# requests with a wrong or missing MESSAGE-INTEGRITY (and USE-CANDIDATE), DTLS ClientHellos, and RTP
# and RTCP with the run's SSRC that fail SRTP authentication. Both sides must still pass with the
# whole console protocol, nothing else printed, and byte-exact payload counts.
# Usage: hostile_datagrams_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"

e2e_lab flat
run=hostile
mkdir -p "$E2E_WORK/$run"
# The segment's own namespace holds the third host (the address that swallows STUN).
timeout 120 ip netns exec "$(_netlab_ns s)" "$E2E_PY" "$E2E_NET/hostile.py" \
  "$E2E_WORK/$run/a/norvale-offer.json" "$E2E_WORK/$run/b/norvale-answer.json" \
  --wait 90 --duration 12 --rate 800 >"$E2E_WORK/$run/hostile.txt" 2>&1 &
hostile_pid=$!
e2e_run "$run"
wait "$hostile_pid"
hostile_rc=$?
sed 's/^/# /' "$E2E_WORK/$run/hostile.txt"
random_sent=$(sed -n 's/.* random=\([0-9]*\) .*/\1/p' "$E2E_WORK/$run/hostile.txt")
e2e_check "the third host sent its datagrams, random ones of every length 0..1500" \
  test "$hostile_rc" -eq 0 -a "${random_sent:-0}" -ge 1501
e2e_expect "$run" "both sides pass under a stream of unwanted datagrams, counts byte-exact" \
  --norvale-pass a --norvale-pass b --bytes-match
netlab_down
e2e_done
