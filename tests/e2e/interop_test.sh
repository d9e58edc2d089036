#!/usr/bin/env bash
# norvale against an independent WebRTC peer (aiortc) behind the NAT routers, in both roles. The
# norvale side must pass with the full console protocol; the aiortc side must connect, receive at
# least 90 decoded frames and measure the received tone at 440 Hz.
# Usage: interop_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"
AIORTC="$E2E_PY $E2E_NET/aiortc_peer.py"

e2e_lab nat
E2E_B_CMD="$AIORTC answer --timeout 100" e2e_run norvale-offers --timeout 150
e2e_expect norvale-offers "norvale offer, aiortc answer: both pass" --norvale-pass a --aiortc-pass b

E2E_A_CMD="$AIORTC offer --timeout 100" e2e_run aiortc-offers --timeout 150
e2e_expect aiortc-offers "aiortc offer, norvale answer: both pass" --aiortc-pass a --norvale-pass b
e2e_done
