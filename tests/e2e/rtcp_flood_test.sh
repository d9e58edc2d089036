#!/usr/bin/env bash
# A peer that holds the keys misbehaves after connecting: it sends its 100 packets in one burst,
# then floods large SRTCP compounds (five receiver reports of 31 blocks, about 3.8 kB) for 3 s
# while norvale still sends. norvale, in either role, must pass with its whole console protocol
# and hold its memory: peak RSS at most 24 MB (about 9 MB without the flood).
# Usage: rtcp_flood_test.sh <norvale-binary> <build-dir>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
e2e_init "$@"
FLOOD_PEER="$2/tests/rtcp_flood_peer"
[ -x "$FLOOD_PEER" ] || { echo "e2e: $FLOOD_PEER is missing (build the tests)" >&2; exit 1; }
MAX_RSS_KB=$((24 * 1024))

e2e_lab nat
for side in a b; do
  if [ "$side" = a ]; then flooder=b; role=offer; else flooder=a; role=answer; fi
  run="norvale-$role"
  if [ "$flooder" = b ]; then
    E2E_B_CMD="$FLOOD_PEER answer" e2e_run "$run" --timeout 150
  else
    E2E_A_CMD="$FLOOD_PEER offer" e2e_run "$run" --timeout 150
  fi
  e2e_expect "$run" "norvale $role passes while the other side floods SRTCP" --norvale-pass "$side"
  compounds=$(e2e_field "$run" "$flooder/status/FLOOD_RTCP_COMPOUNDS")
  rss=$(e2e_field "$run" "$side/peak_rss_kb")
  echo "# $run: $compounds compounds flooded; norvale's peak RSS ${rss:-?} kB"
  e2e_check "$run: the flood ran (at least 5,000 compounds)" test "${compounds:-0}" -ge 5000
  e2e_check "$run: norvale's peak RSS stayed at most 24 MB" test "${rss:-999999}" -le "$MAX_RSS_KB"
done
netlab_down
e2e_done
