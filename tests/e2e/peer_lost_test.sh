#!/usr/bin/env bash
# The offer side dies (SIGKILL, no goodbye of any kind) in the middle of the media phase. The
# answer side must notice from the silence of its consent checks: CONNECTION_STATE=Disconnected
# within about 6 s of the kill, and it still ends with its own error, not a pass.
# Usage: peer_lost_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"

e2e_lab nat
e2e_run killed --kill-a-after REMOTE_AUDIO_TRACK=PASS --kill-delay 1 --timeout 150
e2e_expect killed "the offer side is killed mid-media; the answer side ends with REMOTE_RTP_TIMEOUT" \
  --killed a --error b 'REMOTE_RTP_TIMEOUT' --no-line b NORVALE=PASS
kill_t=$(e2e_field killed a/killed_t)
lost_t=$(e2e_field killed b/first_t/CONNECTION_STATE=Disconnected)
echo "# the answer side printed CONNECTION_STATE=Disconnected $(awk -v a="$kill_t" -v b="$lost_t" \
  'BEGIN {print (a == "" || b == "") ? "never" : b - a " s"}') after the kill"
# shellcheck disable=SC2016  # the inner shell expands them
e2e_check "the offer side was killed while the answer side was receiving (it had not received all 100)" \
  bash -c '[ -n "$1" ] && [ "$2" != 100 ]' _ "$kill_t" "$(e2e_field killed b/status/RTP_PACKETS_RECEIVED)"
e2e_check "the answer side printed CONNECTION_STATE=Disconnected within 6.5 s of the kill" \
  awk -v a="$kill_t" -v b="$lost_t" 'BEGIN {exit !(a != "" && b != "" && b > a && b - a <= 6.5)}'
e2e_done
