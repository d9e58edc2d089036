# shellcheck shell=bash
# Sourced by the shell tests that make a network namespace of their own, outside tests/net's labs.
#   netns_remove NS      kills every process in NS (a bounded number of tries), deletes NS and
#                        its /etc/netns folder; harmless when NS does not exist
netns_remove() {
  local ns=$1 pids
  for _ in 1 2 3 4 5; do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] || break
    # shellcheck disable=SC2086  # every process in there was started by the test
    kill -KILL $pids 2>/dev/null
    sleep 0.2
  done
  ip netns del "$ns" 2>/dev/null
  rm -rf "/etc/netns/$ns"
}
