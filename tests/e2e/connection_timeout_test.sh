#!/usr/bin/env bash
# The answer is never typed at the offer side: the answer side, whose connection wait starts with
# its COPY line, gives up with WEBRTC_CONNECTION_TIMEOUT after about 60 s; the driver then stops the
# offer side, still waiting at its prompt. An answer typed half-way through that wait still connects:
# the answer side's checks must outlast a slow hand-over.
# Usage: connection_timeout_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"

e2e_lab nat
e2e_run never-applied --a-input none --stop-on-exit 3 --timeout 150
e2e_expect never-applied "the answer side times out and the offer side is stopped" \
  --error b '^Error: Custom \{ kind: Other, error: "WEBRTC_CONNECTION_TIMEOUT" \}$' \
  --no-line b WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS --no-line a REMOTE_ANSWER_APPLIED=PASS --killed a
copy_t=$(e2e_field never-applied 'b/first_t/COPY norvale-answer.json TO OFFER MACHINE.')
end_t=$(e2e_field never-applied b/ended_t)
e2e_check "the answer side applied the offer and published its answer first" \
  test -n "$copy_t" -a -n "$end_t" -a -n "$(e2e_field never-applied b/first_t/REMOTE_OFFER_APPLIED=PASS)"
echo "# the answer side gave up $(awk -v a="$copy_t" -v b="$end_t" 'BEGIN {print b - a}') s after its COPY line"
# Only a lower bound: a loaded machine can make the wait longer, never shorter.
e2e_check "the connection wait lasted at least 55 s" \
  awk -v a="$copy_t" -v b="$end_t" 'BEGIN {exit !(a != "" && b != "" && b - a >= 55)}'

e2e_run late --a-delay 30 --timeout 150
e2e_expect late "an answer applied 30 s after the answer side published it still connects; both pass" \
  --norvale-pass a --norvale-pass b --bytes-match
copy_t=$(e2e_field late 'b/first_t/COPY norvale-answer.json TO OFFER MACHINE.')
up_t=$(e2e_field late b/first_t/WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS)
e2e_check "the late run's answer side connected at least 30 s after its COPY line" \
  awk -v a="$copy_t" -v b="$up_t" 'BEGIN {exit !(a != "" && b != "" && b - a >= 30)}'
e2e_done
