#!/usr/bin/env bash
# Runs a whole two-sided run behind the NAT routers N times and reports, per side: the time from
# the second description applied (REMOTE_ANSWER_APPLIED=PASS on the offer side) to NORVALE=PASS,
# the CPU time (user + system, from wait4 in the driver) and the peak RSS (VmHWM after the exec) of
# each norvale process, plus RTP packets seen on the wire. The CPU time includes the fork and
# `ip netns exec` before the program starts; that overhead is measured alone with /bin/true and
# shown too. Also per side: start -> signal file written, and on the offer side the time from the
# answer applied to CONNECTION_STATE=Connected. LAB=flat runs on the flat segment instead, where
# STUN requests are silently lost. As root.
#
#   [LAB=nat|flat] scripts/measure_run.sh [N] [norvale-binary]      (defaults: nat, 5, build/norvale)
#
# NORVALE_WIRE="--delay 150 --jitter 30 --reorder 0.1" puts a delay line with those options on both
# hosts' links (tests/net/wire.py); the time from the answer applied to the connection is shown too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
N=${1:-5}
NORVALE=${2:-$ROOT/build/norvale}
[[ $N =~ ^[1-9][0-9]*$ && $N -le 100 ]] || { echo "usage: $0 [N (1-100)] [norvale-binary]" >&2; exit 2; }
[ -x "$NORVALE" ] || { echo "measure: $NORVALE is missing (build it first)" >&2; exit 1; }
# The driver starts the program from each side's own folder: a relative path would not be found.
NORVALE=$(realpath "$NORVALE")
[ "$(id -u)" -eq 0 ] || { echo "measure: run as root" >&2; exit 1; }

# shellcheck source=../tests/net/netlab.sh
source "$ROOT/tests/net/netlab.sh"
WORK=$(mktemp -d /tmp/norvale-measure.XXXXXX)
LAB=${LAB:-nat}
[[ $LAB == nat || $LAB == flat ]] || { echo "measure: LAB must be nat or flat" >&2; exit 2; }
netlab_up "$LAB"
if [ -n "${NORVALE_WIRE:-}" ]; then
  # Words on purpose: the options are a list.
  # shellcheck disable=SC2086
  { netlab_wire a $NORVALE_WIRE && netlab_wire b $NORVALE_WIRE; } || { echo "measure: the delay lines did not start" >&2; exit 1; }
fi
for ((i = 1; i <= N; i++)); do
  netlab_counters_reset a
  netlab_counters_reset b
  /usr/bin/python3 "$ROOT/tests/net/driver.py" --a-netns "$NETLAB_NS_A" --b-netns "$NETLAB_NS_B" \
    --a-cmd "$NORVALE offer" --b-cmd "$NORVALE answer" --a-dir "$WORK/$i/a" --b-dir "$WORK/$i/b" \
    --out "$WORK/$i/out" --timeout 180 >/dev/null || true
  netlab_counters a >"$WORK/$i/out/counters-a.txt"
  netlab_counters b >"$WORK/$i/out/counters-b.txt"
done

/usr/bin/python3 - "$WORK" "$N" "$NETLAB_NS_A" <<'PY'
import json, os, statistics, subprocess, sys
work, n, ns = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def spawn_overhead() -> float:
    """CPU of the same spawn path as the driver's with nothing behind it."""
    p = subprocess.Popen(["ip", "netns", "exec", ns, "/bin/true"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0, start_new_session=True)
    _, _, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime

rows = {"a": [], "b": []}
print(f"{'run':>3} {'side':6} {'exit':>4} {'applied->PASS s':>15} {'cpu s':>7} {'peak RSS MB':>11} {'RTP tx/rx':>9}"
      f" {'start->file ms':>14} {'applied->Connected ms':>21}")
for i in range(1, n + 1):
    s = json.load(open(os.path.join(work, str(i), "out", "summary.json")))
    for side, role in (("a", "offer"), ("b", "answer")):
        x = s[side]
        c = dict(l.split()[0:2] for l in open(os.path.join(work, str(i), "out", f"counters-{side}.txt")))
        t = x.get("answer_applied_to_pass_s")
        up = x.get("since_answer_applied", {}).get("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS")
        rss = (x.get("peak_rss_kb") or 0) / 1024
        written = x["first_t"].get(f"SIGNAL_FILE_CREATED=norvale-{role}.json")
        start_file = (written - x["started_t"]) * 1000 if written is not None and x.get("started_t") is not None else None
        up = x.get("since_answer_applied", {}).get("CONNECTION_STATE=Connected") if side == "a" else None
        up = up * 1000 if up is not None else None
        fmt = lambda v, w: (f"{v:>{w}.1f}" if v is not None else f"{'-':>{w}}")
        print(f"{i:>3} {role:6} {str(x['exit_code']):>4} {('%.3f' % t) if t is not None else '-':>15}"
              f" {x.get('cpu_s', 0):>7.3f} {rss:>11.1f} {c.get('tx_rtp')+'/'+c.get('rx_rtp'):>9}"
              f" {fmt(start_file, 14)} {fmt(up, 21)}")
        rows[side].append((x["exit_code"], t, x.get("cpu_s"), rss, start_file, up))
print()
for side, role in (("a", "offer"), ("b", "answer")):
    ok = [r for r in rows[side] if r[0] == 0 and r[1] is not None]
    print(f"{role:6}: {len(ok)}/{n} runs passed", end="")
    if ok:
        for name, k in (("applied->PASS s", 1), ("cpu s", 2), ("peak RSS MB", 3), ("start->file ms", 4),
                        ("applied->Connected ms", 5)):
            v = [r[k] for r in ok if r[k] is not None]
            if not v:
                continue
            print(f"; {name} min {min(v):.3f} median {statistics.median(v):.3f} max {max(v):.3f}", end="")
    print()
print(f"spawn overhead inside cpu s (ip netns exec /bin/true, median of 5): "
      f"{statistics.median(spawn_overhead() for _ in range(5)):.3f}")
PY
echo "(summaries and consoles in $WORK)"
