#!/usr/bin/env bash
# Two norvale instances, offer on host A and answer on host B, carried through by the driver: first
# behind two NAT routers (they can only meet through STUN), then on one flat segment where STUN is
# silently lost (host candidates only). Both sides must show the whole console protocol in order,
# end with NORVALE=PASS and exit 0, and each side must receive exactly the payload the other sent.
# The written signal files must offer Opus on 111 alone with transport-cc feedback, and on the wire
# RTCP reports must flow about once a second each way, with no NACK among them.
# Usage: full_run_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"
CHECK=("$E2E_PY" "$E2E_HERE/signal_check.py")

counter() { netlab_counters "$1" | awk -v n="$2" '$1 == n {print $2}'; }

# Seconds a side spent in the media phase: from its connection line to its exit.
media_s() {
  local up end
  up=$(e2e_field "$1" "$2/first_t/WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS")
  end=$(e2e_field "$1" "$2/ended_t")
  awk -v a="$up" -v b="$end" 'BEGIN {if (a == "" || b == "") print 0; else print b - a}'
}

# The counters see only the first RTCP packet of each datagram (the rest is encrypted), so reports
# are datagrams led by a sender or receiver report. Reports start one second after the first packet
# of a stream and the media phase lasts about two seconds: at least one each way, and never more
# than one SR and one RR per started second (plus one) of the sender's media phase.
rtcp_checks() {
  local kind=$1 from=$2 to=$3 d sent got most
  d=$(media_s "$kind" "$from")
  sent=$(($(counter "$from" tx_rtcp_sr) + $(counter "$from" tx_rtcp_rr)))
  got=$(($(counter "$to" rx_rtcp_sr) + $(counter "$to" rx_rtcp_rr)))
  most=$(awk -v d="$d" 'BEGIN {c = int(d); if (c < d) c++; print 2 * (c + 1)}')
  echo "# $kind $from->$to: $sent RTCP reports sent, $got received in a ${d} s media phase;" \
    "NACK-led $(counter "$from" tx_rtcp_nack), transport-cc-led $(counter "$from" tx_rtcp_twcc), all RTCP $(counter "$from" tx_rtcp)"
  e2e_check "$kind: host $from sent RTCP reports about once a second (1..$most in ${d} s)" \
    test "$sent" -ge 1 -a "$sent" -le "$most"
  e2e_check "$kind: host $to received host $from's RTCP reports" test "$got" -ge 1
  e2e_check "$kind: host $from sent no NACK (RTCP PT 205 FMT 1) and none arrived from it" \
    test "$(counter "$from" tx_rtcp_nack)" -eq 0 -a "$(counter "$to" rx_rtcp_nack)" -eq 0
  e2e_check "$kind: every RTCP datagram from host $from is led by SR, RR or transport-cc feedback" \
    test "$(counter "$from" tx_rtcp)" -eq "$((sent + $(counter "$from" tx_rtcp_twcc)))"
}

# A copy of a signal file with its SDP or its bytes changed: the file checks must refuse each.
mutate() {
  "$E2E_PY" - "$@" <<'EOF'
import json, sys
src, dst, how = sys.argv[1:]
raw = open(src, "rb").read()
doc = json.loads(raw)
sdp = doc["sdp"]
rtpmap = "a=rtpmap:111 opus/48000/2\r\n"
change = {
    "second-codec": lambda s: s.replace("SAVPF 111", "SAVPF 111 0").replace(rtpmap, rtpmap + "a=rtpmap:0 PCMU/8000\r\n"),
    "fmtp": lambda s: s.replace(rtpmap, rtpmap + "a=fmtp:111 minptime=10;useinbandfec=1\r\n"),
    "nack": lambda s: s.replace("transport-cc\r\n", "transport-cc\r\na=rtcp-fb:111 nack\r\n"),
    "no-extmap": lambda s: "".join(l for l in s.splitlines(True) if not l.startswith("a=extmap:")),
    "other-msid": lambda s: s.replace("a=msid:norvale-stream norvale-track", "a=msid:stream track"),
    "other-ssrc": lambda s: s.replace("a=ssrc:324478056", "a=ssrc:1"),
    "no-end-of-candidates": lambda s: s.replace("a=end-of-candidates\r\n", ""),
    "loopback-candidate": lambda s: s.replace("a=end-of-candidates", "a=candidate:9 1 UDP 1 127.0.0.1 9 typ host\r\na=end-of-candidates"),
    "lf-only": lambda s: s.replace("\r\n", "\n"),
}
if how == "line-end-after-brace":
    out = raw + b"\n"
else:
    doc["sdp"] = change[how](sdp)
    assert doc["sdp"] != sdp, how
    out = ('{\n  "type": ' + json.dumps(doc["type"]) + ',\n  "sdp": ' + json.dumps(doc["sdp"]) + "\n}").encode()
open(dst, "wb").write(out)
EOF
}

for kind in nat flat; do
  e2e_lab "$kind"
  e2e_run "$kind" --timeout 150
  e2e_expect "$kind" "$kind: both sides pass with the full console protocol, payload bytes match" \
    --norvale-pass a --norvale-pass b --bytes-match
  e2e_check "$kind: host A sent and received at least 100 RTP packets on the wire" \
    test "$(counter a tx_rtp)" -ge 100 -a "$(counter a rx_rtp)" -ge 100
  rtcp_checks "$kind" a b
  rtcp_checks "$kind" b a
  if [ "$kind" = nat ]; then
    cand_a=(--host "$NETLAB_ADDR_A" --srflx "$NETLAB_WAN_A")
    cand_b=(--host "$NETLAB_ADDR_B" --srflx "$NETLAB_WAN_B")
  else
    cand_a=(--host "$NETLAB_ADDR_A" --no-srflx)
    cand_b=(--host "$NETLAB_ADDR_B" --no-srflx)
  fi
  e2e_check "$kind: norvale-offer.json has the layout, Opus/111 alone, transport-cc, msid, ssrc and candidates" \
    "${CHECK[@]}" "$E2E_WORK/$kind/a/norvale-offer.json" --type offer "${cand_a[@]}"
  e2e_check "$kind: norvale-answer.json has the layout, Opus/111 alone, transport-cc, msid, ssrc and candidates" \
    "${CHECK[@]}" "$E2E_WORK/$kind/b/norvale-answer.json" --type answer "${cand_b[@]}"
  for side in a b; do
    echo "# $kind $side: answer applied -> NORVALE=PASS $(e2e_field "$kind" "$side/answer_applied_to_pass_s") s," \
      "cpu $(e2e_field "$kind" "$side/cpu_s") s, peak rss $(e2e_field "$kind" "$side/peak_rss_kb") kB"
  done
done

# The file checks above can fail: each change to a real offer is refused.
mkdir -p "$E2E_WORK/mutated"
for how in second-codec fmtp nack no-extmap other-msid other-ssrc no-end-of-candidates loopback-candidate \
  lf-only line-end-after-brace; do
  out="$E2E_WORK/mutated/$how.json"
  if mutate "$E2E_WORK/nat/a/norvale-offer.json" "$out" "$how"; then
    e2e_check "the signal file check refuses an offer changed by $how" \
      bash -c '! "$@" >/dev/null' _ "${CHECK[@]}" "$out" --type offer
  else
    e2e_check "the $how change applies to the nat offer" false
  fi
done
e2e_done
