#!/usr/bin/env bash
# Whole runs across the NAT lab with a delay line on each host's outgoing link (tests/net/wire.py).
#  - 150 ms one-way delay, +-30 ms jitter, and one frame in ten held 50 ms more: both sides pass
#    with byte-exact counts, and RTP really arrived out of order on the way.
#  - 20% loss each way: both sides connect, and each ends either with NORVALE=PASS or with
#    REMOTE_RTP_TIMEOUT 20 s (at most about 25 s) after the last RTP packet that reached it. The
#    last packet's time comes from the other side's delay line, set beside the driver's clock.
# Usage: impaired_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"

# The delay lines' logs leave with the lab: keep them beside the run.
keep_wire_logs() { cp "$NETLAB_DIR"/wire-a.log "$NETLAB_DIR"/wire-b.log "$E2E_WORK/$1/" 2>/dev/null; }

# What one delay line did to RTP: "<passed> <dropped> <reordered> <min held ms> <max held ms>
# <CLOCK_MONOTONIC of the last RTP passed>". Reordered: passed after one that came in later.
rtp_stats() {
  awk '$3 == "rtp" && $4 == "drop" { d++ }
       $3 == "rtp" && $4 == "pass" {
         p++; if (p > 1 && $2 < hi) r++; if ($2 > hi) hi = $2
         if (p == 1 || $5 < lo) lo = $5; if ($5 > mx) mx = $5; last = $1 }
       END { printf "%d %d %d %.1f %.1f %s\n", p, d, r, lo, mx, (p ? last : "") }' "$1"
}

e2e_lab nat
netlab_wire a --delay 150 --jitter 30 --reorder 0.1 --seed 11 || e2e_check "the delay line of host a starts" false
netlab_wire b --delay 150 --jitter 30 --reorder 0.1 --seed 12 || e2e_check "the delay line of host b starts" false
e2e_run delay --timeout 150
keep_wire_logs delay
e2e_expect delay "150 +- 30 ms delay with reordering: both sides pass, payload bytes match" \
  --norvale-pass a --norvale-pass b --bytes-match
for side in a b; do
  read -r passed dropped reordered lo hi _ < <(rtp_stats "$E2E_WORK/delay/wire-$side.log")
  echo "# delay: host $side's RTP on the wire: $passed passed, $dropped dropped, $reordered overtaken, held $lo..$hi ms"
  e2e_check "delay: host $side's RTP was held 120..180 ms (+ a 50 ms reorder hold) and some arrived out of order" \
    awk -v n="$passed" -v r="$reordered" -v lo="$lo" -v hi="$hi" \
    'BEGIN {exit !(n >= 100 && r >= 1 && lo >= 119 && hi >= 150)}'
  echo "# delay: host $side: answer applied -> connected $(e2e_field delay "$side/since_answer_applied/WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS") s," \
    "-> NORVALE=PASS $(e2e_field delay "$side/answer_applied_to_pass_s") s"
done

e2e_lab nat
netlab_wire a --loss 0.2 --seed 21 || e2e_check "the delay line of host a starts" false
netlab_wire b --loss 0.2 --seed 22 || e2e_check "the delay line of host b starts" false
e2e_run loss --timeout 150
keep_wire_logs loss
t0=$(e2e_field loss t0_monotonic)
for side in a b; do
  [ $side = a ] && other=b || other=a
  e2e_check "loss: host $side printed WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS" \
    test -n "$(e2e_field loss "$side/first_t/WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS")"
  if [ "$(e2e_field loss "$side/exit_code")" = 0 ]; then
    e2e_expect loss "loss: host $side received every packet and passes" --norvale-pass "$side"
  else
    e2e_expect loss "loss: host $side ends with REMOTE_RTP_TIMEOUT" \
      --error "$side" '^Error: Custom \{ kind: Other, error: "REMOTE_RTP_TIMEOUT" \}$'
  fi
  read -r passed dropped _ _ _ last < <(rtp_stats "$E2E_WORK/loss/wire-$other.log")
  ended=$(e2e_field loss "$side/ended_t")
  gap=$(awk -v l="$last" -v t0="$t0" -v e="$ended" 'BEGIN {if (l == "" || e == "") print ""; else printf "%.2f", e - (l - t0)}')
  echo "# loss: host $other's RTP on the wire: $passed passed, $dropped dropped; host $side ended ${gap:-?} s after the last of them"
  e2e_check "loss: the delay line of host $other dropped some of its RTP" test "$dropped" -ge 1
  # Bounds of 20 s from the last packet, with room for a slow machine at the upper end; a side
  # that got every packet ends as soon as it has them.
  if [ "$(e2e_field loss "$side/exit_code")" = 0 ]; then
    e2e_check "loss: host $side ended within 25 s of its last RTP packet" \
      awk -v g="$gap" 'BEGIN {exit !(g != "" && g <= 25)}'
  else
    e2e_check "loss: host $side gave up 20 s (at most about 25 s) after its last RTP packet" \
      awk -v g="$gap" 'BEGIN {exit !(g != "" && g >= 19.5 && g <= 25)}'
  fi
done
e2e_done
