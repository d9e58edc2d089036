#!/usr/bin/env bash
# The browser page against the built program across the NAT lab, in two engines at once: Debian's
# chromium (playwright-core) and Debian's firefox-esr (puppeteer-core over WebDriver BiDi) run the
# page in host A; the program runs in host B. Each engine has labs of its own.
#   browser_test.sh <norvale-binary> <build-dir>
# Set NORVALE_KEEP_SHOTS=DIR to keep the screenshots of the passing runs there.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
engines=(chromium firefox)

# shellcheck source=web_lib.sh
source "$here/web_lib.sh"
web_prepare browser_test "${1:-}" || exit 1

# One engine, in labs of its own: a separate shell, so that the labs' names (which carry the
# shell's pid) and their traps are its own.
if [ "${2:-}" = --engine ]; then
  engine=$3 work=$4
  status=1
  driver=""
  # shellcheck source=../net/netlab.sh
  source "$root/tests/net/netlab.sh"
  # One lab at a time: the NAT lab for the runs both ways and the bad files, then the flat lab,
  # whose STUN server is silent, for the gathering bound.
  for lab in nat flat; do
    netlab_up "$lab" || { echo "browser_test: the $lab lab did not come up" >&2; exit 1; }
    # netlab_up installs its own traps; ours stop the driver first, then tear down.
    web_traps web_lab_finish
    mkdir -p "$work/$lab"
    # The driver runs in the background so that a signal reaches the trap at once.
    ip netns exec "$NETLAB_NS_A" node "$here/browser_run.mjs" --engine "$engine" --lab "$lab" --norvale "$norvale" \
      --page "$root/web/norvale.html" --ns-b "$NETLAB_NS_B" --stun-addr "$NETLAB_STUN_ADDR" \
      --addr-a "$NETLAB_ADDR_A" --wan-a "$NETLAB_WAN_A" --work "$work/$lab" &
    driver=$!
    wait "$driver"
    status=$?
    driver=""
    netlab_down
    [ "$status" -eq 0 ] || exit "$status"
  done
  exit "$status"
fi

work=$(mktemp -d /tmp/browser_test.XXXXXX)
pids=()
status=1
web_traps web_finish

# Chromium alone takes about two minutes, Firefox a little more: side by side they take the time
# of the slower one.
for engine in "${engines[@]}"; do
  bash "$0" "$norvale" --engine "$engine" "$work/$engine" >"$work/$engine.log" 2>&1 &
  pids+=($!)
done
rc=0
for i in "${!engines[@]}"; do
  wait "${pids[i]}" || rc=1
  echo "== ${engines[i]}"
  cat "$work/${engines[i]}.log"
done
pids=()

if [ "$rc" -eq 0 ] && [ -n "${NORVALE_KEEP_SHOTS:-}" ]; then
  mkdir -p "$NORVALE_KEEP_SHOTS" && for engine in "${engines[@]}"; do
    suffix=""
    [ "$engine" = chromium ] || suffix="-$engine"
    cp "$work/$engine/nat/page-offer/page.png" "$NORVALE_KEEP_SHOTS/page-offer$suffix.png" &&
      cp "$work/$engine/nat/page-answer/page.png" "$NORVALE_KEEP_SHOTS/page-answer$suffix.png" || rc=1
  done
fi
# Only now: an interrupted run keeps its folder.
status=$rc
exit "$status"
