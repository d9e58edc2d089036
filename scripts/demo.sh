#!/usr/bin/env bash
# The newcomer's one command, as root (through sudo when started by anyone else): installs the
# packages, builds norvale into build/, builds a test network of namespaces (two hosts behind two
# NAT routers, a STUN server between them), runs the offer role on host A and the answer role on
# host B with a driver that carries the signal files and types the paths, shows both consoles and
# tears the network down again.
#
#   bash scripts/demo.sh [nat|flat] [--no-build]
#
# flat: both hosts on one segment and STUN silently lost, so only host candidates work.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind=nat
build=1
for arg in "$@"; do
  case $arg in
    nat|flat) kind=$arg ;;
    --no-build) build=0 ;;
    *) echo "usage: $0 [nat|flat] [--no-build]" >&2; exit 2 ;;
  esac
done
# Network namespaces need root.
# shellcheck source=as_root.sh
source "$ROOT/scripts/as_root.sh"
norvale_as_root "$@"

if [ "$build" = 1 ]; then
  echo "== installing packages (scripts/setup.sh)"
  bash "$ROOT/scripts/setup.sh"
  echo "== building norvale into build/"
  cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
  cmake --build "$ROOT/build" -j2 --target norvale
fi
NORVALE="$ROOT/build/norvale"
[ -x "$NORVALE" ] || { echo "demo: $NORVALE is missing" >&2; exit 1; }

# shellcheck source=../tests/net/netlab.sh
source "$ROOT/tests/net/netlab.sh"
WORK=$(mktemp -d /tmp/norvale-demo.XXXXXX)
echo "== building the $kind test network"
netlab_up "$kind"
echo "   host A ($NETLAB_NS_A) $NETLAB_ADDR_A, host B ($NETLAB_NS_B) $NETLAB_ADDR_B," \
  "stun.l.google.com -> $NETLAB_STUN_ADDR${NETLAB_WAN_A:+, routers $NETLAB_WAN_A and $NETLAB_WAN_B}"

echo "== running: offer on host A, answer on host B (files and consoles in $WORK)"
rc=0
/usr/bin/python3 "$ROOT/tests/net/driver.py" --a-netns "$NETLAB_NS_A" --b-netns "$NETLAB_NS_B" \
  --a-cmd "$NORVALE offer" --b-cmd "$NORVALE answer" --a-dir "$WORK/a" --b-dir "$WORK/b" \
  --out "$WORK/out" --timeout 180 --show >/dev/null || rc=$?

/usr/bin/python3 - "$WORK/out/summary.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for label, role in (("a", "offer"), ("b", "answer")):
    x = s[label]
    verdict = "PASS" if x["exit_code"] == 0 and x["status"].get("NORVALE") == "PASS" else "FAIL"
    extra = ""
    if x.get("answer_applied_to_pass_s") is not None:
        extra = f", NORVALE=PASS {x['answer_applied_to_pass_s']:.3f} s after the answer was applied"
    print(f"== {role:6} side: {verdict} (exit {x['exit_code']}{extra})")
PY
echo "== tearing the network down"
exit "$rc"
